// Idle time and the active window read from a real X server (the session's, or an Xvfb started
// for the run), and GNOME's idle monitor through a stand-in on the session bus.
#include "platform/desktop/Desktop.h"

#include "platform/PrivateBus.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>
#include <csignal>
#include <string>

namespace sv::platform {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new test::PrivateBus);

// Starts Xvfb on a free display when the run has none; it ends with the process.
class XServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qunsetenv("WAYLAND_DISPLAY");
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) return;
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        const QByteArray display = server_.start(
            xvfb, {"-displayfd", std::to_string(test::OwnServer::kSaysOn), "-nolisten", "tcp",
                   "-screen", "0", "1280x800x24"});
        if (!display.trimmed().isEmpty()) qputenv("DISPLAY", ":" + display.trimmed());
    }

private:
    test::OwnServer server_;
};

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

// A client of our own that plays the window manager's part in the hints.
class Client {
public:
    Client() : d_(XOpenDisplay(nullptr)) {}
    ~Client() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }
    Window window(int width, int height, bool fullscreen) {
        const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, unsigned(width),
                                             unsigned(height), 0, 0, 0);
        if (fullscreen) {
            const Atom atoms[] = {XInternAtom(d_, "_NET_WM_STATE_ABOVE", False),
                                  XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False)};
            XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(atoms), 2);
        }
        XSync(d_, False);
        return w;
    }
    void makeActive(Window w) {
        const unsigned long id = w;
        XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id),
                        1);
        XSync(d_, False);
    }

private:
    Display* d_;
};

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!client_.display()) GTEST_SKIP() << "no X display and no Xvfb to start one";
    }
    Client client_;
};

TEST_F(X11Test, IdleTimeGrowsAndInputResetsIt) {
    const auto first = x11IdleMilliseconds();
    ASSERT_TRUE(first.has_value());
    QThread::msleep(250);
    const auto later = x11IdleMilliseconds();
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, *first + 200);
    EXPECT_EQ(idleMilliseconds().has_value(), true);

    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) return;
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "17", "23"});
    const auto afterInput = x11IdleMilliseconds();
    ASSERT_TRUE(afterInput.has_value());
    EXPECT_LT(*afterInput, *later);
}

TEST_F(X11Test, ActiveWindowFromTheWindowManagerHints) {
    Display* d = client_.display();
    const QSize root(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));

    client_.makeActive(None);
    EXPECT_FALSE(activeWindow().has_value()) << "no active window";

    const Window full = client_.window(640, 480, true);
    client_.makeActive(full);
    auto w = activeWindow();
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->fullscreenHint);
    EXPECT_EQ(w->size, QSize(640, 480));
    EXPECT_EQ(w->rootSize, root);

    const Window plain = client_.window(root.width() - 1, root.height(), false);
    client_.makeActive(plain);
    w = activeWindow();
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->fullscreenHint);
    EXPECT_EQ(w->size, QSize(root.width() - 1, root.height()));

    // A window that is gone by the time it is asked about: no answer, and no exit.
    const Window gone = client_.window(100, 100, false);
    client_.makeActive(gone);
    XDestroyWindow(d, gone);
    XSync(d, False);
    EXPECT_FALSE(activeWindow().has_value());
    client_.makeActive(None);
}

class IdleMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public Q_SLOTS:
    quint64 GetIdletime() { return 12345; }
};

TEST(MutterIdle, ReadsTheCompositorsIdleTime) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no D-Bus session bus (no dbus-daemon)";
    EXPECT_EQ(mutterIdleMilliseconds(bus), std::nullopt);

    QThread thread;
    thread.start();
    QDBusConnection standIn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "mutter");
    auto* monitor = new IdleMonitor;
    monitor->moveToThread(&thread);
    ASSERT_TRUE(standIn.registerObject("/org/gnome/Mutter/IdleMonitor/Core", monitor,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(standIn.registerService("org.gnome.Mutter.IdleMonitor"));
    // The read gives the bus 20 ms, which a loaded machine can miss now and then: a few tries,
    // so only a read that never gets the answer fails.
    const auto answered = [](auto read) {
        std::optional<quint64> ms;
        for (int i = 0; i < 50 && !ms; ++i) ms = read();
        return ms;
    };
    EXPECT_EQ(answered([&] { return mutterIdleMilliseconds(bus); }), 12345u);

    // On a Wayland session the compositor's count comes first.
    qputenv("WAYLAND_DISPLAY", "wayland-test");
    EXPECT_EQ(answered([] { return idleMilliseconds(); }), 12345u);
    qunsetenv("WAYLAND_DISPLAY");

    standIn.unregisterService("org.gnome.Mutter.IdleMonitor");
    standIn.unregisterObject("/org/gnome/Mutter/IdleMonitor/Core");
    QMetaObject::invokeMethod(monitor, &QObject::deleteLater);
    thread.quit();
    thread.wait();
    QDBusConnection::disconnectFromBus("mutter");
}

}  // namespace
}  // namespace sv::platform

#include "desktop_test.moc"
