// Camera requests through the desktop portal, seen by the helper's bus monitor.
#include "camerawatch/LogHelper.h"
#include "camerawatch/LogLink.h"
#include "platform/PrivateBus.h"
#include "platform/camerawatch/PermissionRecorder.h"
#include "support/Paths.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    bool hold = false;  // a call waits for take() before it is taken
    std::optional<QDBusMessage> held;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        if (call.member() != "AccessCamera") return false;
        if (hold) {
            held = call;
            return true;
        }
        take(call, connection);
        return true;
    }
    void take(const QDBusMessage& call, const QDBusConnection& connection) {
        QDBusConnection bus = connection;
        bus.send(
            call.createReply(QVariant::fromValue(QDBusObjectPath(requestPath(call.service())))));
        if (answer) respond(bus, call.service(), *answer);
    }
};

// The caller's process as the bus knows it (the helper has the application ask for it).
long long busPid(const QString& sender) {
    const auto reply = QDBusConnection::sessionBus().interface()->servicePid(sender);
    return reply.isValid() ? reply.value() : 0;
}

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
    recorder.askForCallerPid = [&recorder](const QString& s) { recorder.pidFound(s, busPid(s)); };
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
    recorder.askForCallerPid = [&recorder](const QString& s) { recorder.pidFound(s, busPid(s)); };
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

// The locked helper sends nothing on the bus, so it has the application ask for a caller's
// process as the caller calls; a request is written once that is known, with an answer that
// came before it after it.
TEST(PortalRequests, ARequestWaitsForItsCallersProcess) {
    platform::LogSource log;
    platform::PermissionRecorder recorder(log);
    double now = 100;
    recorder.now = [&] { return now; };
    QStringList asked;
    recorder.askForCallerPid = [&](const QString& sender) { asked << sender; };
    auto records = [&] {
        return LogHelper::permissionAnswer(
            log.entries(platform::LogSource::Query::permission, 0, 4e9), {-1, QString()});
    };

    recorder.called(":1.7");
    recorder.requested({":1.7", 5});
    recorder.called(":1.7");  // the same caller again: asked once
    recorder.requested({":1.7", 6});
    recorder.answered("1_7", 0);  // the portal's answer to its latest request
    EXPECT_EQ(asked, QStringList{":1.7"});
    EXPECT_TRUE(records().isEmpty());
    now = 101;
    recorder.pidFound(":1.9", 1);  // never asked about: nothing
    recorder.pidFound(":1.7", getpid());
    QList<CameraRecord> found = records();
    ASSERT_EQ(found.size(), 2);
    for (const CameraRecord& r : found) {
        EXPECT_EQ(r.pid, getpid());
        EXPECT_EQ(r.time, 101);  // when written: a query meanwhile saw nothing of it
        EXPECT_EQ(r.allowed, r.key.startsWith("2@") ? std::optional<bool>(true) : std::nullopt);
    }
    recorder.requested({":1.7", 7});  // known by now: written at once
    EXPECT_EQ(records().size(), 3);
    EXPECT_EQ(asked.size(), 1);

    // Callers never told of: beyond 64 waiting, the oldest is written without its process.
    for (int i = 0; i < 65; ++i) recorder.requested({":2." + QString::number(i), 1});
    found = records();
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found.last().pid, 0);
}

// The real helper, locked, still sees the portal's camera requests and names their callers:
// the application finds the caller's process while its call waits for the portal.
TEST(PortalRequests, TheLockedHelperRecordsThemWithTheCallersProcess) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    const QString dbusSend = QStandardPaths::findExecutable("dbus-send");
    if (dbusSend.isEmpty()) GTEST_SKIP() << "no dbus-send";
    QDBusConnection portalBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "helper-portal");
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));
    FakePortal portal;
    portal.hold = true;
    portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal);

    QTemporaryDir dir;
    qputenv("SORVELIMAK_VIDEO_DIR", dir.path().toUtf8());
    auto link = LogLink::spawn(test::appProgram());
    qunsetenv("SORVELIMAK_VIDEO_DIR");
    ASSERT_TRUE(link);
    std::optional<long long> lookedUp;
    link->peerPid = [&, ask = link->peerPid](const QString& sender, QObject* context,
                                             std::function<void(long long)> done) {
        ask(sender, context, [&, done](long long pid) {
            lookedUp = pid;
            done(pid);
        });
    };
    // An answer means the helper is past its start: its monitor is in place.
    bool ready = false;
    link->query(1, 2, false, [&](QList<CameraRecord>) { ready = true; });
    ASSERT_TRUE(waitFor([&] { return ready; }));

    // Another program asks for the camera and waits for the portal.
    QProcess caller;
    caller.start(dbusSend, {"--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                            "/org/freedesktop/portal/desktop",
                            "org.freedesktop.portal.Camera.AccessCamera", "dict:string:string:"});
    ASSERT_TRUE(caller.waitForStarted());
    const long long callerPid = caller.processId();
    ASSERT_TRUE(waitFor([&] { return lookedUp.has_value() && portal.held.has_value(); }));
    EXPECT_EQ(*lookedUp, callerPid);
    // Answered in order: once this is, the helper has heard of the caller's process.
    bool heard = false;
    link->query(1, 2, false, [&](QList<CameraRecord>) { heard = true; });
    ASSERT_TRUE(waitFor([&] { return heard; }));
    portal.take(*portal.held, portalBus);

    QList<CameraRecord> records;
    ASSERT_TRUE(waitFor([&] {
        bool answered = false;
        link->query(0, 4e9, false, [&](QList<CameraRecord> r) {
            records = r;
            answered = true;
        });
        waitFor([&] { return answered; });
        return !records.isEmpty() && records[0].allowed.has_value();
    }));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].pid, callerPid);
    EXPECT_EQ(records[0].path, QFileInfo(dbusSend).canonicalFilePath());
    EXPECT_EQ(records[0].allowed, std::optional<bool>(true));
    caller.waitForFinished();
    QDBusConnection::disconnectFromBus("helper-portal");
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
