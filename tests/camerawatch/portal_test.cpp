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

QString requestPath(const QString& caller) {
    return "/org/freedesktop/portal/desktop/request/" + platform::requestPathPart(caller) + "/t1";
}

// The answer signal to a caller's request, sent from the given connection.
void respond(QDBusConnection bus, const QString& caller, quint32 answer) {
    QDBusMessage response = QDBusMessage::createTargetedSignal(
        caller, requestPath(caller), "org.freedesktop.portal.Request", "Response");
    response << answer << QVariantMap();
    bus.send(response);
}

// The portal's camera interface: every request gets a handle and then, unless withheld, an
// answer.
class FakePortal : public QDBusVirtualObject {
public:
    std::optional<quint32> answer = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        if (call.member() != "AccessCamera") return false;
        QDBusConnection bus = connection;
        bus.send(
            call.createReply(QVariant::fromValue(QDBusObjectPath(requestPath(call.service())))));
        if (answer) respond(bus, call.service(), *answer);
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
    size_t expected = 0;  // entries so far: the request's two, and the answer's unless cancelled
    for (const Case& c : cases) {
        portal.answer = c.answer;
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Camera", "AccessCamera");
        call << QVariantMap();
        const QDBusPendingCall pending = app.asyncCall(call);
        expected += 2 + (c.answer == 1 ? 0 : 1);
        ASSERT_TRUE(waitFor([&] { return pending.isFinished(); }));
        // The answer signal follows the reply.
        waitFor([&] {
            return log.entries(platform::LogSource::Query::permission, 0, 4e9).size() >= expected;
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

// Any program on the bus may call any name and send any signal. Only a camera call the portal
// itself took becomes a request, and only the portal's own answer decides it.
TEST(PortalRequests, CallsAndAnswersNotFromThePortalAreNotRecorded) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    platform::LogSource log;
    platform::PermissionRecorder recorder(log);
    // Started before the portal exists: its owner is followed as the name is taken.
    ASSERT_TRUE(recorder.start());
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "late-portal");
    FakePortal portal;
    portal.answer = std::nullopt;  // the user has not decided yet
    portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal);
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));
    // Another program that answers camera calls just as the portal would, under its own name.
    QDBusConnection decoyBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "decoy");
    FakePortal decoy;
    decoyBus.registerVirtualObject("/org/freedesktop/portal/desktop", &decoy);
    ASSERT_TRUE(decoyBus.registerService("org.example.Decoy"));

    QDBusConnection app = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "caller");
    auto ask = [&](const QString& service) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Camera", "AccessCamera");
        call << QVariantMap();
        const QDBusPendingCall pending = app.asyncCall(call);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); })) << qPrintable(service);
    };
    auto permissionEntries = [&] {
        return log.entries(platform::LogSource::Query::permission, 0, 4e9).size();
    };
    ask("org.example.Decoy");   // taken and answered "allowed", but not by the portal
    ask("org.example.Nobody");  // a name nobody has: the bus refuses the call
    respond(decoyBus, app.baseService(), 0);
    ask("org.freedesktop.portal.Desktop");
    ASSERT_TRUE(waitFor([&] { return permissionEntries() >= 2; }));
    respond(decoyBus, app.baseService(), 0);   // a forged "allowed" for the real request
    respond(portalBus, app.baseService(), 2);  // the portal's own: refused
    ASSERT_TRUE(waitFor([&] { return permissionEntries() >= 3; }));
    // The monitor reads in order: everything forged above was seen before the last answer.
    const auto entries = log.entries(platform::LogSource::Query::permission, 0, 4e9);
    EXPECT_EQ(entries.size(), 3u);
    const auto records = LogHelper::permissionAnswer(entries, {0, QString()});
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].pid, getpid());
    EXPECT_EQ(records[0].allowed, std::optional<bool>(false));
    QDBusConnection::disconnectFromBus("late-portal");
    QDBusConnection::disconnectFromBus("decoy");
    QDBusConnection::disconnectFromBus("caller");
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
