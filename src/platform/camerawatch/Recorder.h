#pragma once
// The helper's camera recorder: follows the capture nodes, and on every open or close finds
// the processes holding them, reading again only what may have changed (HolderScan). A process
// newly holding a node is written as a camera client; every change of the set of holders is
// written as the camera's current users.
#include "platform/camerawatch/LogSource.h"
#include "platform/camerawatch/NodeWatch.h"

#include <QObject>
#include <functional>
#include <set>

namespace sv::platform {

class Recorder : public QObject {
    Q_OBJECT
public:
    // ownPid's use is named with ownId, so the application can tell its own use apart.
    Recorder(LogSource& log, long long ownPid, QString ownId, QString folder = videoFolder(),
             QObject* parent = nullptr);

    // Each new users line ("[cam] name (id)" per user), as it is logged.
    std::function<void(const QString& message)> onUsers;
    std::function<double()> now;

    // Looks at the holders now (also done on every node event).
    void scan();
    // What the last look read.
    const HolderScan::Work& work() const { return holders_.work(); }

    // The latest users line ("" before the first look).
    const QString& lastUsers() const { return lastUsers_; }

    static QString usersMessage(const QList<QPair<QString, QString>>& users);

private:
    // `opened`: a node may have been opened since the last look.
    void look(bool opened);
    LogSource& log_;
    long long ownPid_;
    QString ownId_;
    NodeWatch watch_;
    HolderScan holders_;
    // The opens read as of the last look, and whether any had come since the one before: an
    // opener may hold its descriptor only after the first look, so the next looks for it too
    // when that one found a file for fewer than the opens counted.
    unsigned long long opensSeen_ = 0, overflowsSeen_ = 0;
    bool openedBefore_ = true;
    // The events read as of the last look, and whether it found a file for every open counted.
    unsigned long long eventsSeen_ = 0;
    bool accounted_ = false;
    bool overflowed_ = false;       // the kernel's queue overflowed before this look
    std::vector<long long> order_;  // holders in the order first seen
    QString lastUsers_;
    bool logged_ = false;
};

}  // namespace sv::platform
