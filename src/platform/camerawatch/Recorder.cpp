#include "platform/camerawatch/Recorder.h"

#include "platform/camerawatch/DesktopNames.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

namespace sv::platform {

namespace {
// An id never holds white space or parentheses, so the users line stays readable.
QString cleanId(QString id) {
    for (QChar& c : id)
        if (c.isSpace() || c == '(' || c == ')') c = '_';
    return id;
}
}  // namespace

Recorder::Recorder(LogSource& log, long long ownPid, QString ownId, QString folder, QObject* parent)
    : QObject(parent),
      log_(log),
      ownPid_(ownPid),
      ownId_(std::move(ownId)),
      watch_(std::move(folder)) {
    now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    watch_.onEvent = [this](bool) {
        // The look again a while after a batch is for an opener that did not hold its
        // descriptor yet: not needed when the last look found a file for every open counted.
        if (watch_.eventsRead() == eventsSeen_ && accounted_) return;
        eventsSeen_ = watch_.eventsRead();
        overflowed_ = watch_.overflows() != overflowsSeen_;
        const bool newOpens = watch_.opensRead() != opensSeen_ || overflowed_;
        opensSeen_ = watch_.opensRead();
        overflowsSeen_ = watch_.overflows();
        // Without an open since, nobody can have come to hold a node but by inheriting it,
        // unless an opener the last look found no file for holds its descriptor by now.
        const bool unaccounted = std::exchange(openedBefore_, newOpens) && !accounted_;
        look(newOpens || unaccounted);
    };
}

QString Recorder::usersMessage(const QList<QPair<QString, QString>>& users) {
    QStringList parts;
    for (const auto& [name, id] : users) parts << QStringLiteral("[cam] %1 (%2)").arg(name, id);
    return QStringLiteral("Sorted active attributions: ") + parts.join(QStringLiteral(", "));
}

void Recorder::scan() { look(true); }

void Recorder::look(bool opened) {
    const double t = now();
    std::set<long long> held;
    for (const auto& [path, pids] : holders_.look(watch_.nodes(), opened))
        held.insert(pids.begin(), pids.end());
    // After an overflow the counts started afresh: they say nothing of what was opened.
    accounted_ = !overflowed_;
    for (const VideoNode& n : watch_.nodes()) {
        const auto files = holders_.heldFiles().find(n.path);
        const int found = files == holders_.heldFiles().end() ? 0 : files->second;
        accounted_ = accounted_ && found >= watch_.openCount(n.path);
    }

    // Holders that let go are forgotten; a later open is a new client.
    order_.erase(
        std::remove_if(order_.begin(), order_.end(), [&](long long p) { return !held.count(p); }),
        order_.end());
    QList<QPair<QString, QString>> users;
    std::vector<long long> fresh;
    for (long long pid : held)
        if (std::find(order_.begin(), order_.end(), pid) == order_.end()) fresh.push_back(pid);
    for (long long pid : fresh) {
        order_.push_back(pid);
        const QString exe = processExe(pid);
        LogEntry e;
        e.time = t;
        e.pid = pid;
        e.path = exe;
        e.message = QStringLiteral("CMIO_DAL_System.cpp: capture node opened");
        log_.add(LogSource::Query::client, e);
    }
    for (long long pid : order_) {
        if (pid == ownPid_) {
            users.append({QStringLiteral("Sorvelimak"), ownId_});
            continue;
        }
        const QString exe = processExe(pid);
        const QString command = processCommand(pid);
        if (isMediaDaemon(command) || isMediaDaemon(lastComponent(exe))) continue;
        if (auto app = desktopAppForExe(exe))
            users.append({app->name, cleanId(app->id)});
        else
            users.append({command.isEmpty() ? lastComponent(exe) : command,
                          cleanId(exe.isEmpty() ? command : exe)});
    }
    const QString message = usersMessage(users);
    if (logged_ && message == lastUsers_) return;
    logged_ = true;
    lastUsers_ = message;
    LogEntry e;
    e.time = t;
    e.message = message;
    log_.add(LogSource::Query::indicator, e);
    if (onUsers) onUsers(message);
}

}  // namespace sv::platform
