#include "platform/camerawatch/PermissionRecorder.h"

#include "platform/camerawatch/DesktopNames.h"
#include "platform/camerawatch/VideoNodes.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <algorithm>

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

namespace {
// Requests waiting for their caller's process (the oldest is written without one beyond it),
// callers asked about, and callers whose process is known, each kept to this many.
constexpr size_t kKept = 64;
}  // namespace

PermissionRecorder::PermissionRecorder(LogSource& log, QObject* parent)
    : QObject(parent), log_(log) {
    now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
}

bool PermissionRecorder::start(const QString& busAddress) {
    monitor_ = std::make_unique<PortalMonitor>(busAddress);
    monitor_->onCall = [this](const QString& sender) { called(sender); };
    monitor_->onRequest = [this](const PortalRequest& r) { requested(r); };
    monitor_->onResponse = [this](const QString& part, quint32 response) {
        answered(part, response);
    };
    return monitor_->start();
}

void PermissionRecorder::called(const QString& sender) {
    if (!askForCallerPid) return;
    const auto isSender = [&](const auto& k) { return k.first == sender; };
    if (std::find(asked_.begin(), asked_.end(), sender) != asked_.end() ||
        std::any_of(known_.begin(), known_.end(), isSender))
        return;
    asked_.push_back(sender);
    if (asked_.size() > kKept) asked_.erase(asked_.begin());
    askForCallerPid(sender);
}

void PermissionRecorder::requested(const PortalRequest& r) {
    const QString id = QString::number(next_++);
    pending_.insert(requestPathPart(r.sender), id);
    if (!askForCallerPid) {
        write(id, now(), Caller{});
        return;
    }
    const auto known = std::find_if(known_.begin(), known_.end(),
                                    [&](const auto& k) { return k.first == r.sender; });
    if (known != known_.end()) {
        write(id, now(), known->second);
        return;
    }
    waiting_.push_back({r.sender, id, std::nullopt});
    if (waiting_.size() > kKept) flush(waiting_.front().sender, Caller{});
    called(r.sender);  // a call the monitor missed the start of
}

void PermissionRecorder::pidFound(const QString& sender, long long pid) {
    const auto asked = std::find(asked_.begin(), asked_.end(), sender);
    if (asked == asked_.end()) return;  // nothing was asked about it
    asked_.erase(asked);
    // Read now, while its call waits for the portal: a caller may be gone once answered.
    known_.emplace_back(sender, caller(pid));
    if (known_.size() > kKept) known_.erase(known_.begin());
    flush(sender, known_.back().second);
}

PermissionRecorder::Caller PermissionRecorder::caller(long long pid) {
    Caller c;
    c.pid = pid;
    c.exe = pid > 0 ? processExe(pid) : QString();
    c.app = applicationId(pid, c.exe);
    return c;
}

void PermissionRecorder::flush(QString sender, const Caller& found) {
    std::vector<Waiting> taken;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->sender == sender) {
            taken.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    // Stamped when written, not when asked: a query that ran meanwhile saw nothing of it, and
    // the next one, from where that one ended, must.
    const double t = now();
    for (const Waiting& w : taken) {
        write(w.id, t, found);
        if (w.response) writeResult(w.id, *w.response);
    }
}

void PermissionRecorder::write(const QString& id, double t, const Caller& c) {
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
                      .arg(id, QString(c.app).remove(',').remove('}'))
                      .arg(c.pid)
                      .arg(QString(c.exe).remove('}'));
    log_.add(LogSource::Query::permission, who);
}

void PermissionRecorder::answered(const QString& pathPart, quint32 response) {
    const QString id = pending_.take(pathPart);
    if (id.isEmpty() || response == 1) return;  // unknown, or dismissed without a decision
    for (Waiting& w : waiting_)
        if (w.id == id) {
            w.response = response;
            return;
        }
    writeResult(id, response);
}

void PermissionRecorder::writeResult(const QString& id, quint32 response) {
    LogEntry e;
    e.time = now();
    e.message =
        QStringLiteral("AUTHREQ_RESULT: msgID=%1, authValue=%2").arg(id, response == 0 ? "2" : "0");
    log_.add(LogSource::Query::permission, e);
}

}  // namespace sv::platform
