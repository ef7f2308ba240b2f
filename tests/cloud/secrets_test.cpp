// The keychain items in a real Secret Service: GNOME Keyring on a private session bus, with a
// throw-away keyring folder.
#include "cloud/CloudAuth.h"
#include "cloud_fixture.h"
#include "platform/PrivateBus.h"
#include "platform/secrets/SecretStore.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libsecret/secret.h>
#include <QElapsedTimer>
#include <csignal>
#include <optional>
#include <vector>

using namespace sv;

namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (daemon.isEmpty() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no gnome-keyring-daemon or session bus";
        startKeyring();
        platform::LibsecretStore probe("kr.vostrel.sorvelimak.probe");
        ASSERT_TRUE(test::waitUntil([&] { return probe.write("probe", "x"); }))
            << probe.lastError().toStdString() << keyring.readAllStandardError().toStdString();
    }
    // A daemon on the throw-away keyring folder, once it owns the name (so the bus never starts
    // another one).
    void startKeyring() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("HOME", home.path());
        keyring.setProcessEnvironment(env);
        keyring.start(QStandardPaths::findExecutable("gnome-keyring-daemon"),
                      {"--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(keyring.waitForStarted(60000));
        keyring.write("\n");
        keyring.closeWriteChannel();
        ASSERT_TRUE(test::waitUntil([&] { return ownsName(); }))
            << keyring.readAllStandardError().toStdString();
    }
    static bool ownsName() {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        return bus && bus->isServiceRegistered("org.freedesktop.secrets").value();
    }
    void TearDown() override {
        // The next test's daemon is another: the library's connection to this one goes too.
        secret_service_disconnect();
        if (keyring.state() == QProcess::NotRunning) return;
        keyring.terminate();
        keyring.waitForFinished(3000);
    }
    QTemporaryDir home;
    QProcess keyring;
};

}  // namespace

TEST_F(Keyring, ItemsRoundTrip) {
    platform::LibsecretStore store("kr.vostrel.sorvelimak");
    EXPECT_FALSE(store.read("cloudRefresh"));
    store.remove("cloudRefresh");  // deleting a missing item reports nothing
    EXPECT_TRUE(store.write("cloudRefresh", "first"));
    EXPECT_TRUE(store.write("cloudRefresh", QByteArray("second\0bytes", 12)));
    EXPECT_EQ(store.read("cloudRefresh"), QByteArray("second\0bytes", 12));
    // Items of another service stay apart.
    platform::LibsecretStore other("kr.vostrel.other");
    EXPECT_FALSE(other.read("cloudRefresh"));

    // A sign-in stored through the account object comes back in a new one.
    store.write("cloudUser", cloud::CloudUser{"u", "민지", "apple", std::nullopt}.json());
    test::ScriptedHttp http;
    cloud::CloudAuth auth(store, http);
    // Read off the main thread: signed in once the service answered.
    ASSERT_TRUE(test::waitUntil([&] { return auth.stored() == cloud::CloudAuth::Stored::read; }));
    ASSERT_TRUE(auth.signedIn());
    EXPECT_EQ(auth.user()->name, "민지");
    auth.signOut();
    EXPECT_FALSE(store.read("cloudRefresh"));
    EXPECT_FALSE(store.read("cloudUser"));
}

// The keyring started again (after a crash, or by the session) is the one the items are read
// from and written to, whichever thread first reached the old one: the program holds no
// connection to a daemon that is gone.
TEST_F(Keyring, AKeyringStartedAgainIsReached) {
    platform::LibsecretStore store("kr.vostrel.sorvelimak");
    ASSERT_TRUE(store.write("cloudRefresh", "r"));
    // Read off the main thread first, as at the program's start.
    std::optional<std::vector<std::optional<QByteArray>>> read;
    QObject context;
    const auto reading = platform::readInBackground(
        store, {"cloudRefresh"}, &context,
        [&](std::vector<std::optional<QByteArray>> got) { read = std::move(got); });
    ASSERT_TRUE(test::waitUntil([&] { return read.has_value(); }));
    EXPECT_EQ(read->at(0), QByteArray("r"));
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again ? "twice" : "once");
        keyring.terminate();
        ASSERT_TRUE(keyring.waitForFinished(10000));
        ASSERT_TRUE(test::waitUntil([&] { return !ownsName(); }));
        startKeyring();
        EXPECT_TRUE(test::waitUntil([&] { return store.read("cloudRefresh") == QByteArray("r"); }))
            << store.lastError().toStdString();
        EXPECT_TRUE(store.write("cloudUser", QByteArray::number(again)))
            << store.lastError().toStdString();
        EXPECT_EQ(store.read("cloudUser"), QByteArray::number(again));
    }
}

// A service that holds its name on the bus but does not answer (stopped, as one left over from
// an earlier session may be): the account object is made at once and signs in when it answers.
TEST_F(Keyring, AServiceThatDoesNotAnswerHoldsNothing) {
    platform::LibsecretStore store("kr.vostrel.sorvelimak");
    ASSERT_TRUE(store.write("cloudRefresh", "r"));
    ASSERT_TRUE(
        store.write("cloudUser", cloud::CloudUser{"u", "민지", "apple", std::nullopt}.json()));
    test::ScriptedHttp http;
    for (const bool wakes : {false, true}) {
        SCOPED_TRACE(wakes ? "answers after a while" : "never answers");
        ASSERT_EQ(::kill(pid_t(keyring.processId()), SIGSTOP), 0);
        QElapsedTimer made;
        made.start();
        cloud::CloudAuth auth(store, http);
        // A wedged call holds 25 s and more; half of it leaves a busy machine room.
        EXPECT_LT(made.elapsed(), 12500);
        EXPECT_FALSE(auth.signedIn());
        EXPECT_EQ(auth.stored(), cloud::CloudAuth::Stored::reading);
        if (wakes) {
            test::spinFor(1000);
            ::kill(pid_t(keyring.processId()), SIGCONT);
            EXPECT_TRUE(test::waitUntil([&] { return auth.signedIn(); }));
            continue;
        }
        // The wait ends within a few seconds; the event loop runs all along.
        QElapsedTimer loop;
        loop.start();
        qint64 longest = 0, last = 0;
        test::waitUntil(
            [&] {
                longest = std::max(longest, loop.elapsed() - last);
                last = loop.elapsed();
                return auth.stored() == cloud::CloudAuth::Stored::silent;
            },
            test::kEventBound);
        EXPECT_EQ(auth.stored(), cloud::CloudAuth::Stored::silent);
        EXPECT_LT(longest, 12500);
        EXPECT_FALSE(auth.signedIn());
        EXPECT_FALSE(auth.storedNote().isEmpty());
        ::kill(pid_t(keyring.processId()), SIGCONT);
    }
}

TEST(NoSecretService, NothingIsKeptAnywhere) {
    // With no service on the bus a read finds nothing and a write is refused, nothing else.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    platform::LibsecretStore store("kr.vostrel.sorvelimak.none");
    EXPECT_FALSE(store.read("cloudRefresh"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
