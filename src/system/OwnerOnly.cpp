/*
 * Creates a folder, then sets its mode separately, because mkpath also succeeds on one that
 * already exists.
 */
#include "system/OwnerOnly.h"

#include <QDir>
#include <QFile>

namespace sv {

bool makeOwnerOnlyFolder(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

}  // namespace sv
