// What the desktop shows when the sign-in lapses: a notification that says so and how to get
// back, sent to the notification service on the session bus (a stand-in here, on the test
// process's private bus).
#include "cloud/Install.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QObject>

namespace sv {
namespace {

// Plays the desktop's notification service so a test can read what the lapse notice says. The test
// exports this object under the well-known name on a second bus connection, has sayLapsed send
// over the first, then checks the texts recorded in shown.
class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    // The parameter types must give the D-Bus signature susssasa{sv}i, or a standard Notify call
    // finds no matching slot.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        shown.push_back({app, summary, body});
        // Counted after the push, so the first id is 1; the notification specification reserves 0.
        return uint(shown.size());
    }

public:
    struct Shown {
        QString app, summary, body;
    };
    std::vector<Shown> shown;
};

TEST(LapseNotice, TellsWhyAndHowToGetBack) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no D-Bus session bus (no dbus-daemon)";
    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices"));
    Notifications notifications;
    // Exported before the name is claimed, so a caller that finds the name also finds the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                       &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    cloud::sayLapsed(bus);
    EXPECT_TRUE(test::waitUntil([&] { return !notifications.shown.empty(); }));
    // Stops the test on zero or repeated notices, which also keeps the index below in range.
    ASSERT_EQ(notifications.shown.size(), 1u);
    EXPECT_EQ(notifications.shown[0].app, QStringLiteral("솔벨리막"));
    EXPECT_EQ(notifications.shown[0].summary, QStringLiteral("로그인이 만료됐어요"));
    EXPECT_TRUE(notifications.shown[0].body.contains(QStringLiteral("다시 로그인해 주세요")));
    EXPECT_TRUE(notifications.shown[0].body.contains(QStringLiteral("기록은 그대로")));

    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    // Drops only the name; the link closes once service, the last reference, goes.
    QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
}

}  // namespace
}  // namespace sv

#include "lapse_notice_test.moc"
