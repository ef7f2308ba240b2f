#pragma once
// A D-Bus session bus of the test process's own, so stand-in services that take well-known
// names, and signals, never meet those of tests running beside it. It starts no service by
// itself (support/session-bus.conf). Registered as a test environment, it starts before the
// QApplication (which may connect to the session bus) and points DBUS_SESSION_BUS_ADDRESS at
// the new bus.
#include "support/BeforeApplication.h"
#include "support/Paths.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QStandardPaths>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>

#if __has_include(<gio/gio.h>)
#include <gio/gio.h>
#define SV_PRIVATE_BUS_GIO 1
#endif

extern char** environ;

namespace sv::test {

class PrivateBus : public ::testing::Environment {
public:
    PrivateBus() {
        runBeforeApplication([this] { start(); });
    }
    void SetUp() override {}
    void start() {
        if (pid_ > 0) return;
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string path = daemon.toStdString();
        const std::string config =
            "--config-file=" + testSource(QStringLiteral("support/session-bus.conf")).toStdString();
        const std::string print = "--print-address=" + std::to_string(fds[1]);
        const char* argv[] = {path.c_str(),  config.c_str(), "--nofork",
                              "--nopidfile", print.c_str(),  nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = 0;
        close(fds[1]);
        QByteArray address;
        char buf[256];
        ssize_t n = 0;
        while (pid_ > 0 && !address.contains('\n') && (n = read(fds[0], buf, sizeof buf)) > 0)
            address.append(buf, int(n));
        close(fds[0]);
        address = address.trimmed();
        if (!address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override { stop(); }
    // Also when no test ran (listing the tests starts the bus too).
    ~PrivateBus() override { stop(); }
    void stop() {
        if (pid_ <= 0) return;
#ifdef SV_PRIVATE_BUS_GIO
        // GLib's shared connection (the key store's) raises SIGTERM in this process when its
        // bus goes away, which would end a test run that has already passed.
        if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(c, FALSE);
            g_object_unref(c);
        }
#endif
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

}  // namespace sv::test
