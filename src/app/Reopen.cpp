/*
 * Puts an object on the bus under a well-known name, and lets a later launch call it; a normal
 * reply is what counts as a running copy.
 */
#include "app/Reopen.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace sv {

const QString ReopenService::kName = QStringLiteral("kr.vostrel.sorvelimak");
const QString ReopenService::kPath = QStringLiteral("/kr/vostrel/sorvelimak");

ReopenService::ReopenService(std::function<void()> onReopen, QDBusConnection bus, QObject* parent)
    : QObject(parent), onReopen_(std::move(onReopen)), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // Exported before the name is taken, so a caller that finds the name also finds Reopen behind
    // it.
    if (!bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) return;
    claimed_ = bus_.registerService(kName);
    if (!claimed_) bus_.unregisterObject(kPath);
}

ReopenService::~ReopenService() {
    if (!claimed_) return;
    bus_.unregisterService(kName);
    bus_.unregisterObject(kPath);
}

bool ReopenService::askRunning(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    auto msg = QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("kr.vostrel.sorvelimak.App"), QStringLiteral("Reopen"));
    msg.setAutoStartService(false);
    // Blocks for up to two seconds; an error, a timeout or a name nobody owns all come back as
    // false.
    const QDBusMessage reply = bus.call(msg, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void ReopenService::Reopen() {
    if (onReopen_) onReopen_();
}

}  // namespace sv
