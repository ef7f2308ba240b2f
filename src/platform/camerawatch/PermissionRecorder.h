#pragma once
// Writes the portal's camera requests into the helper's log: the request when an application
// asks, who asked (its process, executable and application id), and the answer when it comes.
#include "platform/camerawatch/LogSource.h"
#include "platform/camerawatch/PortalMonitor.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

namespace sv::platform {

class PermissionRecorder : public QObject {
    Q_OBJECT
public:
    PermissionRecorder(LogSource& log, QObject* parent = nullptr);
    bool start(const QString& busAddress = {});

    std::function<double()> now;
    // The process behind a bus name (0 when unknown); the session bus is asked by default.
    std::function<long long(const QString& sender)> pidOf;

    // What the monitor reports, also fed by tests.
    void requested(const PortalRequest& r);
    void answered(const QString& pathPart, quint32 response);

private:
    LogSource& log_;
    std::unique_ptr<PortalMonitor> monitor_;
    QHash<QString, QString> pending_;  // request path part of the caller → request id
    quint64 next_ = 1;
};

// The application id of a process: a sandboxed application's own, else its desktop entry's,
// else its command name.
QString applicationId(long long pid, const QString& exe);

}  // namespace sv::platform
