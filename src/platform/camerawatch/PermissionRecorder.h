#pragma once
// Writes the portal's camera requests into the helper's log: the request when an application
// asks, who asked (its process, executable and application id), and the answer when it comes.
#include "platform/camerawatch/LogSource.h"
#include "platform/camerawatch/PortalMonitor.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv::platform {

class PermissionRecorder : public QObject {
    Q_OBJECT
public:
    PermissionRecorder(LogSource& log, QObject* parent = nullptr);
    bool start(const QString& busAddress = {});

    std::function<double()> now;
    // Asks for the process behind a caller's bus name, answered through pidFound (at once or
    // later): the locked helper sends nothing on the bus, so the application asks the bus. It
    // is asked as the caller calls, while it is surely there; a request is written once its
    // caller's process is known. Without it requests are written with no process.
    std::function<void(const QString& sender)> askForCallerPid;
    void pidFound(const QString& sender, long long pid);

    // What the monitor reports, also fed by tests.
    void called(const QString& sender);
    void requested(const PortalRequest& r);
    void answered(const QString& pathPart, quint32 response);

private:
    // A caller's process, its executable and application id, read while it is there.
    struct Caller {
        long long pid = 0;
        QString exe;
        QString app;
    };
    static Caller caller(long long pid);
    struct Waiting {
        QString sender;
        QString id;
        std::optional<quint32> response;  // an answer that came before the caller was known
    };
    void write(const QString& id, double time, const Caller& caller);
    void writeResult(const QString& id, quint32 response);
    void flush(QString sender, const Caller& found);  // sender copied: it may name a waiting entry

    LogSource& log_;
    std::unique_ptr<PortalMonitor> monitor_;
    QHash<QString, QString> pending_;  // request path part of the caller → request id
    std::vector<Waiting> waiting_;     // oldest first
    // Callers asked about and callers known (a unique name is never given again), oldest first.
    std::vector<QString> asked_;
    std::vector<std::pair<QString, Caller>> known_;
    quint64 next_ = 1;
};

// The application id of a process: a sandboxed application's own, else its desktop entry's,
// else its command name.
QString applicationId(long long pid, const QString& exe);

}  // namespace sv::platform
