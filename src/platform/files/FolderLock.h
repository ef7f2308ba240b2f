#pragma once
// A lock one process at a time holds on a folder (flock on the folder itself: nothing is
// written, so a folder on a read-only mount locks too). The kernel lets it go when the process
// ends, however it ends: a copy that crashed leaves nothing stale behind.
#include <QString>

namespace sv::platform {

class FolderLock {
public:
    // Opens the folder; locks nothing yet.
    explicit FolderLock(const QString& folder);
    // Of a lock file of the program's own, made (owner-only) when missing and never replaced: a
    // lock on it outlasts every save of the file it stands for.
    struct LockFile {};
    FolderLock(const QString& file, LockFile);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether the folder could be opened (a lock can be tried), and why not.
    bool usable() const { return fd_ >= 0; }
    const QString& why() const { return why_; }
    // Takes the lock when no other process holds it; true while this one holds it.
    bool tryLock();
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
    QString why_;
};

}  // namespace sv::platform
