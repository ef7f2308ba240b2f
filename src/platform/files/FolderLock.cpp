#include "platform/files/FolderLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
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
