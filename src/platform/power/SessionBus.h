#pragma once
// The desktop's power and session services over D-Bus: power-profiles-daemon, logind, and the
// session managers that track screen-saver inhibitors. Every call is synchronous with a short
// timeout and never starts a service; an absent or silent service gives the default answer.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace sv::platform {

// Milliseconds a single bus call may hold the calling thread.
inline constexpr int kBusTimeoutMs = 20;
// The timeout in force (tests on a loaded machine give stand-in services longer).
int busTimeoutMs();
void setBusTimeoutMs(int ms);

// A property read with the short timeout; none when the service, object or property is absent.
std::optional<QVariant> busProperty(const QDBusConnection& bus, const QString& service,
                                    const QString& path, const QString& interface,
                                    const QString& name);

// The active profile of power-profiles-daemon is "power-saver" (false when it is absent).
bool powerSaverActive(const QDBusConnection& systemBus);
bool powerSaverActive();

// logind's LockedHint for this process's session; none when logind gives no answer.
std::optional<bool> sessionLockedHint(const QDBusConnection& systemBus);
std::optional<bool> sessionLockedHint();

// One entry of logind's inhibitor list.
struct Inhibitor {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
};
QDBusArgument& operator<<(QDBusArgument& arg, const Inhibitor& i);
const QDBusArgument& operator>>(const QDBusArgument& arg, Inhibitor& i);

// An inhibitor that blocks (not merely delays) idle handling.
bool blocksIdle(const QList<Inhibitor>& inhibitors);

// Some process keeps the display from idling: a blocking logind "idle" inhibitor, an idle
// inhibit held through the GNOME session manager, or a screen inhibit held through Plasma's
// policy agent (where those desktops route screen-saver inhibits).
bool displayInhibited(const QDBusConnection& systemBus, const QDBusConnection& sessionBus);
bool displayInhibited();

}  // namespace sv::platform

Q_DECLARE_METATYPE(sv::platform::Inhibitor)
