/*
 * Sends a single OpenURI method call to the desktop portal over D-Bus without blocking, and turns
 * its reply into a yes or no for the callback.
 */
#include "platform/portal/OpenUri.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace sv::platform {

void openUri(const QUrl& url, std::function<void(bool)> done) {
    openUri(QDBusConnection::sessionBus(), url, std::move(done));
}

void openUri(const QDBusConnection& bus, const QUrl& url, std::function<void(bool)> done) {
    if (!bus.isConnected() || !url.isValid()) {
        // A closed bus or an invalid address is answered here, before openUri returns; otherwise
        // done runs later, from the watcher's signal.
        if (done) done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    // No parent window; the address as text; no options.
    call << QString() << url.toString(QUrl::FullyEncoded) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 25000));
    // The watcher has no parent, so the handler schedules its deletion itself. After 25000 ms
    // without a reply the call finishes as an error and done gets false.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         QDBusPendingReply<QDBusObjectPath> reply = *w;
                         if (done) done(!reply.isError());
                         w->deleteLater();
                     });
}

}  // namespace sv::platform
