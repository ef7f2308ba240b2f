#pragma once
// A D-Bus session bus of the test process's own, so stand-in services that take well-known
// names, and signals, never meet those of tests running beside it. It starts no service by
// itself (support/session-bus.conf). Registered as a test environment, it starts before the
// QApplication (which may connect to the session bus) and points DBUS_SESSION_BUS_ADDRESS at
// the new bus. It ends with the process (support/OwnServer.h), never before: a connection GLib
// shares (the key store's) raises SIGTERM in its process when its bus goes away, and nothing
// at the end of a run connects to it or waits for it.
#include "support/BeforeApplication.h"
#include "support/OwnServer.h"
#include "support/Paths.h"

#include <gtest/gtest.h>
#include <QStandardPaths>

#include <string>

namespace sv::test {

class PrivateBus : public ::testing::Environment {
public:
    PrivateBus() {
        runBeforeApplication([this] { start(); });
    }
    void start() {
        if (server_.pid() > 0) return;
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        const QByteArray address = server_.start(
            daemon,
            {"--config-file=" +
                 testSource(QStringLiteral("support/session-bus.conf")).toStdString(),
             "--nofork", "--nopidfile",
             "--print-address=" + std::to_string(OwnServer::kSaysOn)});
        if (!address.trimmed().isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    }

private:
    OwnServer server_;
};

}  // namespace sv::test
