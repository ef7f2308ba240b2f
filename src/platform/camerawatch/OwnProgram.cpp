/*
 * Gives a path from which this same program can be started again, and sets the process's command
 * name from its executable's file name.
 */
#include "platform/camerawatch/OwnProgram.h"

#include "platform/camerawatch/VideoNodes.h"

#include <QFile>
#include <QFileInfo>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv::platform {

namespace {
constexpr char kSelf[] = "/proc/self/exe";
}

QString ownProgram() {
    const QString path = processExe(getpid());
    struct stat named {
    }, running{};
    // Device and inode together identify a file, so another file now at the path is noticed and
    // the /proc link returned.
    if (!path.isEmpty() && stat(QFile::encodeName(path).constData(), &named) == 0 &&
        stat(kSelf, &running) == 0 && named.st_dev == running.st_dev &&
        named.st_ino == running.st_ino)
        return path;
    return QString::fromLatin1(kSelf);
}

void nameAfterOwnProgram() {
    // The kernel keeps 15 bytes of it.
    const QByteArray name = QFile::encodeName(QFileInfo(processExe(getpid())).fileName()).left(15);
    if (!name.isEmpty()) prctl(PR_SET_NAME, name.constData(), 0, 0, 0);
}

}  // namespace sv::platform
