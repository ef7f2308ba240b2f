/*
 * Asks power and session services over D-Bus whether power saving is on, the session is locked or
 * something keeps the display awake. Queries go through callQuickly, which blocks the calling
 * thread under the shared timeout, and firstArgument, which turns an error, a timeout or an empty
 * reply into nullopt. The value's type is checked before use, so an unexpected reply is not
 * mistaken for a yes. The overloads without a bus use the standard system and session buses.
 */
#include "platform/power/SessionBus.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <atomic>

namespace sv::platform {

namespace {

std::atomic<int> gTimeoutMs{kBusTimeoutMs};

// A closed bus gives a default message, whose type is InvalidMessage, so firstArgument reads it as
// no answer. With auto-start off, asking an absent service fails instead of launching it.
QDBusMessage callQuickly(const QDBusConnection& bus, QDBusMessage msg) {
    if (!bus.isConnected()) return {};
    msg.setAutoStartService(false);
    return QDBusConnection(bus).call(msg, QDBus::Block, gTimeoutMs.load());
}

std::optional<QVariant> firstArgument(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first();
}

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<Inhibitor>();
        qDBusRegisterMetaType<QList<Inhibitor>>();
        return true;
    }();
    (void)done;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const Inhibitor& i) {
    arg.beginStructure();
    // This is the wire order, ssssuu; it must match the reading operator and the signature
    // displayInhibited checks.
    arg << i.what << i.who << i.why << i.mode << i.uid << i.pid;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Inhibitor& i) {
    arg.beginStructure();
    arg >> i.what >> i.who >> i.why >> i.mode >> i.uid >> i.pid;
    arg.endStructure();
    return arg;
}

std::optional<QVariant> busProperty(const QDBusConnection& bus, const QString& service,
                                    const QString& path, const QString& interface,
                                    const QString& name) {
    auto msg = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << interface << name;
    auto arg = firstArgument(callQuickly(bus, msg));
    if (!arg) return std::nullopt;
    // Properties.Get wraps its result in a D-Bus variant; taking the value out lets callers test
    // its plain type.
    if (arg->canConvert<QDBusVariant>()) return arg->value<QDBusVariant>().variant();
    return arg;
}

bool powerSaverActive(const QDBusConnection& systemBus) {
    // The daemon moved under UPower's name; older releases only answer on the first one.
    static const char* const names[][2] = {
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    };
    for (const auto& n : names) {
        auto v = busProperty(systemBus, n[0], n[1], n[0], QStringLiteral("ActiveProfile"));
        // A string answer under the first name ends the search, so "balanced" there returns false
        // without trying the second name.
        if (v && v->typeId() == QMetaType::QString)
            return v->toString() == QLatin1String("power-saver");
    }
    return false;
}

bool powerSaverActive() { return powerSaverActive(QDBusConnection::systemBus()); }

std::optional<bool> sessionLockedHint(const QDBusConnection& systemBus) {
    // "auto" is this process's session, or the user's display session when it has none.
    for (const char* path :
         {"/org/freedesktop/login1/session/auto", "/org/freedesktop/login1/session/self"}) {
        auto v = busProperty(
            systemBus, QStringLiteral("org.freedesktop.login1"), QString::fromLatin1(path),
            QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint"));
        // Any value from the first path ends the loop, and one that isn't a bool gives nullopt;
        // only no answer leads to the second path.
        if (v) {
            if (v->typeId() == QMetaType::Bool) return v->toBool();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<bool> sessionLockedHint() { return sessionLockedHint(QDBusConnection::systemBus()); }

bool blocksIdle(const QList<Inhibitor>& inhibitors) {
    for (const Inhibitor& i : inhibitors) {
        // The what field is a colon-separated list compared part by part: "sleep:idle" in mode
        // block matches, the same in mode delay does not.
        if (i.mode == QLatin1String("block") &&
            i.what.split(QLatin1Char(':')).contains(QLatin1String("idle")))
            return true;
    }
    return false;
}

// Asks logind, then GNOME, then Plasma, and stops at the first yes; a service without a usable
// answer counts as a no. Three silent services can hold the caller for about 60 ms at the default
// timeout.
bool displayInhibited(const QDBusConnection& systemBus, const QDBusConnection& sessionBus) {
    registerTypes();
    {
        auto msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
        auto arg = firstArgument(callQuickly(systemBus, msg));
        if (arg && arg->canConvert<QDBusArgument>()) {
            const QDBusArgument a = arg->value<QDBusArgument>();
            // The signature is checked before extraction, since operator>> reads the fields in a
            // fixed order without testing them.
            if (a.currentSignature() == QLatin1String("a(ssssuu)")) {
                QList<Inhibitor> list;
                a >> list;
                if (blocksIdle(list)) return true;
            }
        }
    }
    {
        // GNOME's flag 8 is "inhibit the session being marked as idle".
        auto msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
            QStringLiteral("org.gnome.SessionManager"), QStringLiteral("IsInhibited"));
        // Sent as uint because the C++ type decides the D-Bus type, and the method takes an
        // unsigned flag.
        msg << uint(8);
        auto arg = firstArgument(callQuickly(sessionBus, msg));
        if (arg && arg->typeId() == QMetaType::Bool && arg->toBool()) return true;
    }
    {
        // Plasma: flag 4 is "keep the screen settings" (screen-saver inhibits end up there).
        auto msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.Solid.PowerManagement"),
            QStringLiteral("/org/kde/Solid/PowerManagement/PolicyAgent"),
            QStringLiteral("org.kde.Solid.PowerManagement.PolicyAgent"),
            QStringLiteral("HasInhibition"));
        msg << uint(4);
        auto arg = firstArgument(callQuickly(sessionBus, msg));
        if (arg && arg->typeId() == QMetaType::Bool && arg->toBool()) return true;
    }
    return false;
}

bool displayInhibited() {
    return displayInhibited(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
}

int busTimeoutMs() { return gTimeoutMs.load(); }
// Zero or less restores the default of 20 ms.
void setBusTimeoutMs(int ms) { gTimeoutMs = ms > 0 ? ms : kBusTimeoutMs; }

}  // namespace sv::platform
