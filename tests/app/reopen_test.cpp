// One running copy per session, on a private bus.
#include "app/Reopen.h"

#include "platform/PrivateBus.h"

#include <gtest/gtest.h>
#include <QThread>

#include <atomic>

namespace sv {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

TEST(Reopen, ALaterLaunchShowsTheRunningCopy) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no dbus-daemon";
    EXPECT_FALSE(ReopenService::askRunning(bus));  // nobody runs yet

    std::atomic<int> reopened = 0;
    {
        // The running copy answers from a thread of its own, as another process would.
        QThread running;
        running.start();
        auto* first = new ReopenService([&] { ++reopened; }, bus);
        ASSERT_TRUE(first->claimed());
        first->moveToThread(&running);
        ReopenService second([] {}, bus);
        EXPECT_FALSE(second.claimed());

        EXPECT_TRUE(ReopenService::askRunning(bus));
        running.quit();
        running.wait();
        delete first;
    }
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(ReopenService::askRunning(bus));  // the name went with the first copy
}

TEST(Reopen, NoBusNoClaimNoAnswer) {
    ReopenService s([] {}, QDBusConnection(QString()));
    EXPECT_FALSE(s.claimed());
    EXPECT_FALSE(ReopenService::askRunning(QDBusConnection(QString())));
}

}  // namespace
}  // namespace sv
