#pragma once
// The app's files hold health records (work days, focus records, other programs' paths): its
// folders are open to their owner only and every file it writes is readable by the owner
// only, whatever the umask.
#include <QFileDevice>
#include <QString>

namespace sv {

inline constexpr QFileDevice::Permissions kOwnerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr unsigned kOwnerOnlyMode = 0600;  // the same, as a file mode

// Makes the folder (and missing parents) and leaves it to its owner alone (0700), also when
// an earlier version made it wider. False when it cannot be made.
bool makeOwnerOnlyFolder(const QString& path);

}  // namespace sv
