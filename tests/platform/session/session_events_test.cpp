// The session observers against stand-in senders on a private session bus (standing in for
// the system bus as well, which a test run does not have).
#include "platform/session/SessionEvents.h"

#include "platform/PrivateBus.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

namespace sv::platform {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);
// Stand-in services answer from another thread, slower than logind on a loaded machine.
const bool kPatient =
    test::runBeforeApplication([] { LinuxSessionEvents::setCallTimeoutMs(3000); });

// Records every signal as one letter: L lock, U unlock, A asleep, W awake, S sleep, K woken,
// E the session ends.
struct Recorder {
    explicit Recorder(SessionEvents& e) {
        QObject::connect(&e, &SessionEvents::screenLocked, [this] { log += 'L'; });
        QObject::connect(&e, &SessionEvents::screenUnlocked, [this] { log += 'U'; });
        QObject::connect(&e, &SessionEvents::displaysAsleep, [this] { log += 'A'; });
        QObject::connect(&e, &SessionEvents::displaysAwake, [this] { log += 'W'; });
        QObject::connect(&e, &SessionEvents::willSleep, [this] { log += 'S'; });
        QObject::connect(&e, &SessionEvents::didWake, [this] { log += 'K'; });
        QObject::connect(&e, &SessionEvents::sessionEnding, [this] { log += 'E'; });
    }
    std::string log;
};

void spinUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Signal subscriptions reach the bus asynchronously: a round trip on the listening connection
// (and a moment for Qt's bus thread) makes sure they are in place before a test signals.
void settle() {
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    spinUntil([] { return false; }, 100);
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

// A second connection that owns the service names the observers listen to.
class Sender {
public:
    Sender() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "sender")) {
        bus_.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~Sender() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus("sender");
    }
    void emitSignal(const QString& path, const QString& iface, const QString& name,
                    const QVariantList& args) {
        auto msg = QDBusMessage::createSignal(path, iface, name);
        msg.setArguments(args);
        bus_.send(msg);
    }
    void saver(bool active, const QString& iface = QStringLiteral("org.freedesktop.ScreenSaver"),
               const QString& path = QStringLiteral("/org/freedesktop/ScreenSaver")) {
        emitSignal(path, iface, QStringLiteral("ActiveChanged"), {active});
    }
    void prepareForSleep(bool sleeping) {
        emitSignal(QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), {sleeping});
    }

private:
    QDBusConnection bus_;
};

TEST(SessionEvents, BusSignalsBecomeChangesAndRepeatsAreDropped) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no dbus-daemon";
    Sender sender;
    LinuxSessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), {});
    Recorder rec(events);
    settle();

    // Lock twice (two screen savers telling the same thing), unlock, sleep twice, wake. Signals
    // from different senders carry no order between them, so each step waits for the last.
    sender.saver(true);
    sender.saver(true, QStringLiteral("org.gnome.ScreenSaver"),
                 QStringLiteral("/org/gnome/ScreenSaver"));
    spinUntil([&] { return rec.log.size() >= 1; });
    spinUntil([] { return false; }, 150);  // let the repeat arrive
    sender.saver(false);
    spinUntil([&] { return rec.log.size() >= 2; });
    sender.prepareForSleep(true);
    sender.prepareForSleep(true);
    spinUntil([&] { return rec.log.size() >= 3; });
    spinUntil([] { return false; }, 150);
    sender.prepareForSleep(false);
    spinUntil([&] { return rec.log.size() >= 4; });
    spinUntil([] { return false; }, 150);  // let any stray repeat arrive
    EXPECT_EQ(rec.log, "LUSK");
}

TEST(SessionEvents, AssumedLockMakesTheFirstUnlockCount) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no dbus-daemon";
    Sender sender;
    LinuxSessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), {});
    events.assumeLocked(true);
    Recorder rec(events);
    settle();
    sender.saver(true);  // already locked: nothing
    sender.saver(false);
    spinUntil([&] { return !rec.log.empty(); });
    spinUntil([] { return false; }, 150);
    EXPECT_EQ(rec.log, "U");
}

class Login : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSession(const QString& id) {
        return QDBusObjectPath("/org/freedesktop/login1/session/_" + id);
    }
};

class AutoSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ id)
public:
    QString id() const { return QStringLiteral("31"); }
};

// logind on its own thread, so the observer's blocking calls get answers.
class LoginStandIn {
public:
    LoginStandIn() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "login")) {
        thread_.start();
        login_.moveToThread(&thread_);
        session_.moveToThread(&thread_);
        bus_.registerObject("/org/freedesktop/login1", &login_, QDBusConnection::ExportAllSlots);
        bus_.registerObject("/org/freedesktop/login1/session/auto", &session_,
                            QDBusConnection::ExportAllProperties);
        bus_.registerService("org.freedesktop.login1");
    }
    ~LoginStandIn() {
        bus_.unregisterService("org.freedesktop.login1");
        bus_.unregisterObject("/org/freedesktop/login1");
        bus_.unregisterObject("/org/freedesktop/login1/session/auto");
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus("login");
    }
    void emitSignal(const QString& path, const QString& iface, const QString& name,
                    const QVariantList& args = {}) {
        auto msg = QDBusMessage::createSignal(path, iface, name);
        msg.setArguments(args);
        bus_.send(msg);
    }

private:
    QDBusConnection bus_;
    QThread thread_;
    Login login_;
    AutoSession session_;
};

TEST(SessionEvents, OnlyOurLogindSessionCounts) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no dbus-daemon";
    LoginStandIn login;
    EXPECT_EQ(LinuxSessionEvents::sessionPath(QDBusConnection::sessionBus()),
              std::optional<QString>("/org/freedesktop/login1/session/_31"));
    LinuxSessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), {});
    Recorder rec(events);
    settle();
    const QString ours = "/org/freedesktop/login1/session/_31";
    const QString session = "org.freedesktop.login1.Session";
    login.emitSignal("/org/freedesktop/login1/session/_7", session, "Lock");  // someone else's
    login.emitSignal(ours, session, "Lock");
    QVariantMap hint{{"LockedHint", QVariant::fromValue(QDBusVariant(false))}};
    login.emitSignal(ours, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     {session, hint, QStringList()});
    spinUntil([&] { return rec.log.size() >= 2; });
    spinUntil([] { return false; }, 150);
    EXPECT_EQ(rec.log, "LU");
}

// A logout shows as our session's State turning "closing"; a shutdown as the manager's
// PrepareForShutdown. Either is told once, however many follow.
TEST(SessionEvents, TheSessionsEndIsToldOnce) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no dbus-daemon";
    LoginStandIn login;
    const QString ours = "/org/freedesktop/login1/session/_31";
    const QString session = "org.freedesktop.login1.Session";
    const QString properties = "org.freedesktop.DBus.Properties";
    const QString manager = "org.freedesktop.login1.Manager";
    const auto state = [&](const QString& path, const char* value) {
        login.emitSignal(path, properties, "PropertiesChanged",
                         {session,
                          QVariantMap{{"State", QVariant::fromValue(QDBusVariant(
                                                    QString::fromLatin1(value)))}},
                          QStringList()});
    };
    {
        LinuxSessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(),
                                  {});
        Recorder rec(events);
        settle();
        state(ours, "active");
        state("/org/freedesktop/login1/session/_7", "closing");  // someone else's logout
        login.emitSignal("/org/freedesktop/login1", manager, "PrepareForShutdown", {false});
        login.emitSignal(ours, session, "Lock");  // a marker: everything before it has arrived
        spinUntil([&] { return !rec.log.empty(); });
        EXPECT_EQ(rec.log, "L");
        state(ours, "closing");
        login.emitSignal("/org/freedesktop/login1", manager, "PrepareForShutdown", {true});
        state(ours, "closing");
        spinUntil([&] { return rec.log.size() >= 2; });
        spinUntil([] { return false; }, 150);
        EXPECT_EQ(rec.log, "LE");
    }
    LinuxSessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), {});
    Recorder rec(events);
    settle();
    login.emitSignal("/org/freedesktop/login1", manager, "PrepareForShutdown", {true});
    spinUntil([&] { return !rec.log.empty(); });
    EXPECT_EQ(rec.log, "E");
}

TEST(SessionEvents, DisplayPowerIsPolledAndOnlyChangesAreTold) {
    std::vector<std::optional<bool>> answers{false, false, true, true, std::nullopt, false};
    size_t i = 0;
    LinuxSessionEvents events(
        QDBusConnection(QString()), QDBusConnection(QString()),
        [&]() -> std::optional<bool> { return i < answers.size() ? answers[i++] : std::nullopt; });
    Recorder rec(events);
    settle();
    // The constructor took the first answer as the state it starts from.
    for (int n = 0; n < 5; ++n) events.pollDisplays();
    EXPECT_EQ(rec.log, "AW");  // an unknown answer (no display) changes nothing
}

// A screen saver the test starts and stops.
class FakeSaver : public SaverWatch {
public:
    explicit FakeSaver(QObject* parent) : SaverWatch(parent) {}
    bool active() const override { return on; }
    void set(bool active) {
        on = active;
        Q_EMIT changed(active);
    }
    bool on = false;
};

TEST(SessionEvents, DisplayPowerIsReadWhenTheSaverStartsAndPolledOnlyWhileItRuns) {
    bool off = false;
    int reads = 0;
    FakeSaver* saver = nullptr;
    LinuxSessionEvents events(
        QDBusConnection(QString()), QDBusConnection(QString()),
        [&]() -> std::optional<bool> {
            ++reads;
            return off;
        },
        [&](QObject* parent) { return saver = new FakeSaver(parent); });
    Recorder rec(events);
    settle();
    ASSERT_NE(saver, nullptr);
    // Between checks, with the saver off, nothing is polled.
    EXPECT_FALSE(events.polling());
    const int atStart = reads;

    // The server powers the displays down and starts its saver with them.
    off = true;
    saver->set(true);
    EXPECT_EQ(rec.log, "A");
    EXPECT_GT(reads, atStart);
    EXPECT_TRUE(events.polling());  // a saver that blanks first may power down later

    off = false;
    saver->set(false);
    EXPECT_EQ(rec.log, "AW");
    EXPECT_FALSE(events.polling());

    // A display that gives no power state is never watched nor polled.
    FakeSaver* unused = nullptr;
    LinuxSessionEvents blind(
        QDBusConnection(QString()), QDBusConnection(QString()),
        [] { return std::optional<bool>(); },
        [&](QObject* parent) { return unused = new FakeSaver(parent); });
    EXPECT_EQ(unused, nullptr);
    EXPECT_FALSE(blind.polling());
}

TEST(SessionEvents, NoBusesNoDisplayNoSignals) {
    LinuxSessionEvents events(QDBusConnection(QString()), QDBusConnection(QString()),
                              [] { return std::optional<bool>(); });
    Recorder rec(events);
    settle();
    events.pollDisplays();
    EXPECT_EQ(rec.log, "");
    EXPECT_FALSE(LinuxSessionEvents::sessionPath(QDBusConnection(QString())).has_value());
}

}  // namespace
}  // namespace sv::platform

#include "session_events_test.moc"
