/*
 * Finds the process id behind a session bus name by asking the bus daemon without blocking, and
 * passes the answer to a callback, with 0 standing for every kind of failure.
 */
#include "platform/camerawatch/BusPeer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace sv::platform {

// Accepts a colon, then two or more groups of digits parted by dots: ":1.42" passes, ":142" has no
// dot, and ":1..2" and ":1.4." each have an empty group.
bool isUniqueBusName(const QString& name) {
    if (name.size() < 4 || name.size() > 64 || !name.startsWith(':')) return false;
    bool dot = false, digit = false;
    for (qsizetype i = 1; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == '.') {
            if (!digit) return false;
            dot = true;
            digit = false;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return dot && digit;
}

void askBusPeerPid(const QString& sender, QObject* context, std::function<void(long long)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !isUniqueBusName(sender)) {
        // Queued even though the answer is known, so done never runs before this function returns,
        // just as with a real reply.
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(0); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << sender;
    // The context owns the watcher, so destroying it drops the pending answer. No reply within
    // 5000 ms counts as an error and gives 0.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         const QDBusPendingReply<uint> reply = *watcher;
                         watcher->deleteLater();
                         done(reply.isValid() ? static_cast<long long>(reply.value()) : 0);
                     });
}

}  // namespace sv::platform
