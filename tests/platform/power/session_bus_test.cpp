// The bus readers against stand-in services on a private session bus (the real services live
// on the system bus, which a test run does not have).
#include "platform/power/SessionBus.h"

#include "platform/PrivateBus.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QThread>

#include <memory>

namespace sv::platform {
namespace {

// The variable is there so that the call runs before main; gtest then owns the environment and
// sets it up ahead of the first test.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

// Callers ask for the interface by the name in Q_CLASSINFO; without it Qt would derive one from
// the class name.
class Profiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    // Read in the StandIn's thread when a call comes in. The tests set it between their blocking
    // calls, not during one.
    QString profile;
    QString activeProfile() const { return profile; }
};

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    // Set between calls, as Profiles::profile is.
    bool locked = false;
    bool lockedHint() const { return locked; }
};

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QList<Inhibitor> inhibitors;
public Q_SLOTS:
    // A public slot, since those are what serve() exports as methods. Its return type can be sent
    // only once SetUp has registered it with D-Bus.
    QList<Inhibitor> ListInhibitors() { return inhibitors; }
};

class GnomeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    uint inhibitedFlags = 0;
public Q_SLOTS:
    // True if one of the asked bits is held: with 8 held, asking for 8 gives true; with 1 held, it
    // gives false.
    bool IsInhibited(uint flags) { return (inhibitedFlags & flags) != 0; }
};

// Answers late with the one profile that means saving, so a reader that did wait for it would
// return true and be noticed.
class Silent : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    // Holds its thread far longer than any caller may wait.
    QString activeProfile() const {
        QThread::msleep(300);
        return QStringLiteral("power-saver");
    }
};

// Serves objects from a thread of their own on a second connection, so the test thread can
// call them with blocking calls.
class StandIn {
public:
    // A connection apart from sessionBus(), under a name that holds for the whole process, so one
    // StandIn lives at a time. The thread runs its own event loop, which handles the calls.
    StandIn() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in")) {
        thread_.start();
    }
    // The order matters: names and paths go first so that no new call reaches an object, then the
    // objects, then the thread that must still run to delete them.
    ~StandIn() {
        for (const QString& name : names_) bus_.unregisterService(name);
        for (const QString& path : paths_) bus_.unregisterObject(path);
        // Deleted in their own thread before it stops: a deleteLater queued behind a busy object
        // could still be waiting when the loop quits, and the object would never go.
        for (QObject* o : objects_)
            QMetaObject::invokeMethod(o, [o] { delete o; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        // A QThread may not be destroyed while it runs.
        thread_.wait();
        // Frees the name, so the next test's StandIn opens a new connection.
        QDBusConnection::disconnectFromBus("stand-in");
    }
    bool connected() const { return bus_.isConnected(); }
    // Creates a T, without a parent because it changes threads, and exports its slots and
    // properties. The pointer stays valid until the StandIn is destroyed, which deletes the
    // object.
    template <class T>
    T* serve(const QString& service, const QString& path) {
        auto* o = new T;
        // Moved before it is registered, so calls are handled in the other thread from the first
        // one on.
        o->moveToThread(&thread_);
        objects_.push_back(o);
        EXPECT_TRUE(bus_.registerObject(
            path, o, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        // One service may have objects at several paths; its name is taken once, and only after
        // the first object is there to answer.
        if (!names_.contains(service)) {
            EXPECT_TRUE(bus_.registerService(service));
            names_.append(service);
        }
        paths_.append(path);
        return o;
    }

private:
    QDBusConnection bus_;
    QThread thread_;
    QList<QObject*> objects_;
    QStringList names_, paths_;
};

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the element and the list need registering before ListInhibitors can pass over the
        // bus; doing so again for each test does no harm.
        qDBusRegisterMetaType<Inhibitor>();
        qDBusRegisterMetaType<QList<Inhibitor>>();
        // Skipping here also skips the test body, but TearDown still runs.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus (no dbus-daemon)";
        // Stand-ins answer from another thread; on a loaded machine that can take longer
        // than the production limit.
        setBusTimeoutMs(2000);
    }
    // The limit outlives the test, so it is put back for those that follow.
    void TearDown() override { setBusTimeoutMs(kBusTimeoutMs); }
    QDBusConnection bus() const { return QDBusConnection::sessionBus(); }
};

TEST_F(SessionBusTest, AbsentServicesGiveTheDefaults) {
    EXPECT_FALSE(powerSaverActive(bus()));
    // No value means the state is not known, which is different from unlocked.
    EXPECT_EQ(sessionLockedHint(bus()), std::nullopt);
    EXPECT_FALSE(displayInhibited(bus(), bus()));
    // Naming a connection that was never opened gives a disconnected one, so these calls cover
    // having no bus at all, where those above had a bus without the services.
    const QDBusConnection none = QDBusConnection(QStringLiteral("never-connected"));
    EXPECT_FALSE(powerSaverActive(none));
    EXPECT_EQ(sessionLockedHint(none), std::nullopt);
    EXPECT_FALSE(displayInhibited(none, none));
}

TEST_F(SessionBusTest, PowerSaverProfile) {
    StandIn standIn;
    auto* profiles =
        standIn.serve<Profiles>("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles");
    // The first pair fixes the element type for the rest. One object serves all the rounds, so a
    // reader that kept an earlier profile would fail.
    for (const auto& [profile, saving] : {std::pair{"power-saver", true},
                                          {"balanced", false},
                                          {"performance", false},
                                          {"", false}}) {
        SCOPED_TRACE(profile);
        profiles->profile = QString::fromLatin1(profile);
        EXPECT_EQ(powerSaverActive(bus()), saving);
    }
}

TEST_F(SessionBusTest, ASilentServiceGivesTheDefault) {
    StandIn standIn;
    standIn.serve<Silent>("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles");
    // Undoes the 2000 ms from SetUp, within which the answer would arrive after 300 ms and give
    // true.
    setBusTimeoutMs(kBusTimeoutMs);
    EXPECT_FALSE(powerSaverActive(bus()));
}

TEST_F(SessionBusTest, LockedHintOfTheSession) {
    StandIn standIn;
    auto* session =
        standIn.serve<Session>("org.freedesktop.login1", "/org/freedesktop/login1/session/auto");
    session->locked = true;
    // An empty optional equals neither true nor false, so a missing answer fails both checks.
    EXPECT_EQ(sessionLockedHint(bus()), true);
    session->locked = false;
    EXPECT_EQ(sessionLockedHint(bus()), false);
}

TEST_F(SessionBusTest, IdleInhibitors) {
    StandIn standIn;
    // Both sources are served throughout; a case sets one and leaves the other with nothing held,
    // so each is seen to be enough by itself.
    auto* manager = standIn.serve<Manager>("org.freedesktop.login1", "/org/freedesktop/login1");
    auto* gnome =
        standIn.serve<GnomeSession>("org.gnome.SessionManager", "/org/gnome/SessionManager");
    // An inhibitor's first text is a list parted by colons: "sleep:idle:handle-lid-switch" holds
    // the display because idle is one of its items, "sleep:shutdown" does not. The fourth must be
    // "block".
    struct Case {
        const char* name;
        QList<Inhibitor> inhibitors;
        uint gnomeFlags;
        bool held;
    } cases[] = {
        {"nothing held", {}, 0, false},
        {"video player blocks idle", {{"idle", "mpv", "playing", "block", 1000, 42}}, 0, true},
        {"idle among other locks",
         {{"sleep:idle:handle-lid-switch", "player", "", "block", 1000, 42}},
         0,
         true},
        {"a delay lock does not hold the display", {{"idle", "x", "", "delay", 0, 1}}, 0, false},
        {"sleep only", {{"sleep:shutdown", "x", "", "block", 0, 1}}, 0, false},
        {"GNOME idle inhibit", {}, 8, true},
        {"GNOME logout inhibit only", {}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->inhibitors = c.inhibitors;
        gnome->inhibitedFlags = c.gnomeFlags;
        // The private bus takes the place of both connections that the reader asks for.
        EXPECT_EQ(displayInhibited(bus(), bus()), c.held);
    }
}

// Outside the fixture, since it talks to the real system bus and changes nothing there.
TEST(SystemBus, LockedHintFromTheRealLogind) {
    const QDBusConnection system = QDBusConnection::systemBus();
    // The connection is checked first, because only a connected bus can be asked for its services.
    if (!system.isConnected() ||
        !system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")))
        GTEST_SKIP() << "no logind on a system bus here";
    const auto locked = sessionLockedHint(system);
    // Inside a login session logind always knows the answer; outside one there may be none.
    if (!qEnvironmentVariableIsEmpty("XDG_SESSION_ID")) {
        // Only that there is an answer is checked; whether the session is locked depends on the
        // machine.
        EXPECT_TRUE(locked.has_value());
    }
}

}  // namespace
}  // namespace sv::platform

#include "session_bus_test.moc"
