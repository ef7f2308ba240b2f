// Camera requests through the desktop portal, seen by the helper's bus monitor.
#include "camerawatch/LogHelper.h"
#include "platform/PrivateBus.h"
#include "platform/camerawatch/PermissionRecorder.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

namespace sv {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

// The portal's camera interface: every request gets a handle and, later, an answer.
class FakePortal : public QDBusVirtualObject {
public:
    quint32 answer = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        if (call.member() != "AccessCamera") return false;
        const QString path = "/org/freedesktop/portal/desktop/request/" +
                             platform::requestPathPart(call.service()) + "/t1";
        QDBusConnection bus = connection;
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage response = QDBusMessage::createTargetedSignal(
            call.service(), path, "org.freedesktop.portal.Request", "Response");
        response << answer << QVariantMap();
        bus.send(response);
        return true;
    }
};

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(PortalRequests, AskedAndAnsweredRequestsBecomePermissionRecords) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));
    FakePortal portal;
    portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal);

    platform::LogSource log;
    platform::PermissionRecorder recorder(log);
    ASSERT_TRUE(recorder.start());

    struct Case {
        quint32 answer;
        std::optional<bool> allowed;
    };
    const Case cases[] = {{0, true}, {2, false}, {1, std::nullopt}};
    QDBusConnection app = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "app");
    int n = 0;
    for (const Case& c : cases) {
        portal.answer = c.answer;
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Camera", "AccessCamera");
        call << QVariantMap();
        const QDBusPendingCall pending = app.asyncCall(call);
        ++n;
        ASSERT_TRUE(waitFor([&] { return pending.isFinished(); }));
        // The answer signal follows the reply.
        waitFor([&] {
            return log.entries(platform::LogSource::Query::permission, 0, 4e9).size() >=
                   size_t(2 * n + (c.answer == 1 ? 0 : 1));
        });
    }
    const auto records = LogHelper::permissionAnswer(
        log.entries(platform::LogSource::Query::permission, 0, 4e9), {0, QString()});
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& r = *std::find_if(records.begin(), records.end(), [&](const CameraRecord& x) {
            return x.key.startsWith(QString::number(i + 1) + "@");
        });
        EXPECT_EQ(r.pid, getpid());
        EXPECT_FALSE(r.preflight);
        EXPECT_FALSE(r.path.isEmpty());
        EXPECT_EQ(r.allowed, cases[i].allowed) << i;
    }
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("app");
}

TEST(PortalRequests, BrokenMessagesAreRefused) {
    EXPECT_EQ(platform::PortalMonitor::messageLength("l\1\0\1"), 0);
    EXPECT_EQ(
        platform::PortalMonitor::messageLength(QByteArray("x\1\0\1", 4) + QByteArray(12, '\0')),
        -1);
    QByteArray huge("l\1\0\1\xff\xff\xff\x7f", 8);
    huge += QByteArray(8, '\0');
    EXPECT_EQ(platform::PortalMonitor::messageLength(huge), -1);
    platform::PortalMonitor m;
    int calls = 0;
    m.onRequest = [&](const platform::PortalRequest&) { ++calls; };
    m.handleMessage(
        QByteArray("l\1\0\1\0\0\0\0\1\0\0\0\xf0\0\0\0", 16));  // fields run past the end
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace sv
