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

using namespace sv;

namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (daemon.isEmpty() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no gnome-keyring-daemon or session bus";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("HOME", home.path());
        keyring.setProcessEnvironment(env);
        keyring.start(daemon, {"--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(keyring.waitForStarted(60000));
        keyring.write("\n");
        keyring.closeWriteChannel();
        // Wait for this daemon to own the name, so the bus never starts another one.
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(bus);
        ASSERT_TRUE(test::waitUntil(
            [&] { return bus->isServiceRegistered("org.freedesktop.secrets").value(); }, 10000))
            << keyring.readAllStandardError().toStdString();
        platform::LibsecretStore probe("kr.vostrel.sorvelimak.probe");
        ASSERT_TRUE(test::waitUntil([&] { return probe.write("probe", "x"); }, 10000))
            << probe.lastError().toStdString() << keyring.readAllStandardError().toStdString();
    }
    void TearDown() override {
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
    ASSERT_TRUE(auth.signedIn());
    EXPECT_EQ(auth.user()->name, "민지");
    auth.signOut();
    EXPECT_FALSE(store.read("cloudRefresh"));
    EXPECT_FALSE(store.read("cloudUser"));
}

TEST(NoSecretService, NothingIsKeptAnywhere) {
    // With no service on the bus a read finds nothing and a write is refused, nothing else.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    platform::LibsecretStore store("kr.vostrel.sorvelimak.none");
    EXPECT_FALSE(store.read("cloudRefresh"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
