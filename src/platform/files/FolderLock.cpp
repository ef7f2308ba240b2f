/*
 * Holds an flock through one descriptor kept open for the object's life, since closing it lets the
 * lock go. A constructor only opens, and keeps the reason when that fails. tryLock() then never
 * waits, and answers false without a descriptor.
 */
#include "platform/files/FolderLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sv::platform {

FolderLock::FolderLock(const QString& folder) {
    fd_ = ::open(QFile::encodeName(folder).constData(),
                 O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        why_ = folder + QStringLiteral(": cannot be locked, ") +
               QString::fromLocal8Bit(std::strerror(errno));
}

FolderLock::FolderLock(const QString& file, LockFile) {
    // O_NOFOLLOW: a link put in its place leads nowhere; O_CREAT alone never replaces the file
    // another copy holds its lock on.
    fd_ = ::open(QFile::encodeName(file).constData(),
                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        // Cleared so that the destructor does not close the same number again, by then perhaps
        // another file's.
        fd_ = -1;
        // Set after close(), which may change errno; the message below is made from it.
        errno = EINVAL;
    }
    if (fd_ < 0)
        why_ = file + QStringLiteral(": cannot be locked, ") +
               QString::fromLocal8Bit(std::strerror(errno));
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::tryLock() {
    if (held_) return true;
    if (fd_ < 0) return false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return false;
    }
    return held_ = true;
}

}  // namespace sv::platform
