#include "platform/camerawatch/PermissionRecorder.h"

#include "platform/camerawatch/DesktopNames.h"
#include "platform/camerawatch/VideoNodes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QFile>
#include <QSettings>

namespace sv::platform {

QString applicationId(long long pid, const QString& exe) {
    // A sandboxed application names itself in its sandbox's info file.
    QFile info(QStringLiteral("/proc/%1/root/.flatpak-info").arg(pid));
    if (pid > 0 && info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("name=")) return QString::fromUtf8(line.mid(5)).trimmed();
    }
    if (const auto app = desktopAppForExe(exe)) return app->id;
    return pid > 0 ? processCommand(pid) : QString();
}

PermissionRecorder::PermissionRecorder(LogSource& log, QObject* parent)
    : QObject(parent), log_(log) {
    now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    pidOf = [](const QString& sender) -> long long {
        const auto reply = QDBusConnection::sessionBus().interface()->servicePid(sender);
        return reply.isValid() ? reply.value() : 0;
    };
}

bool PermissionRecorder::start(const QString& busAddress) {
    monitor_ = std::make_unique<PortalMonitor>(busAddress);
    monitor_->onRequest = [this](const PortalRequest& r) { requested(r); };
    monitor_->onResponse = [this](const QString& part, quint32 response) {
        answered(part, response);
    };
    return monitor_->start();
}

void PermissionRecorder::requested(const PortalRequest& r) {
    const double t = now();
    const QString id = QString::number(next_++);
    const long long pid = pidOf ? pidOf(r.sender) : 0;
    const QString exe = pid > 0 ? processExe(pid) : QString();
    LogEntry ctx;
    ctx.time = t;
    ctx.message =
        QStringLiteral("AUTHREQ_CTX: msgID=%1, service=kTCCServiceCamera, preflight=no").arg(id);
    log_.add(LogSource::Query::permission, ctx);
    LogEntry who;
    who.time = t;
    who.message = QStringLiteral(
                      "AUTHREQ_ATTRIBUTION: msgID=%1, requesting={TCCDProcess: identifier=%2, "
                      "pid=%3, binary_path=%4}")
                      .arg(id, applicationId(pid, exe).remove(',').remove('}'))
                      .arg(pid)
                      .arg(QString(exe).remove('}'));
    log_.add(LogSource::Query::permission, who);
    pending_.insert(requestPathPart(r.sender), id);
}

void PermissionRecorder::answered(const QString& pathPart, quint32 response) {
    const QString id = pending_.take(pathPart);
    if (id.isEmpty() || response == 1) return;  // unknown, or dismissed without a decision
    LogEntry e;
    e.time = now();
    e.message =
        QStringLiteral("AUTHREQ_RESULT: msgID=%1, authValue=%2").arg(id, response == 0 ? "2" : "0");
    log_.add(LogSource::Query::permission, e);
}

}  // namespace sv::platform
