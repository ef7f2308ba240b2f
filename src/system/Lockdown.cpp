#include "system/Lockdown.h"

#include "platform/lockdown/Sandbox.h"
#include "system/Defaults.h"
#include "system/LoginItem.h"
#include "system/OwnerOnly.h"

#include <QDir>
#include <csignal>
#include <optional>

namespace sv {

namespace {

QString xdgFolder(const char* variable, const char* fallback) {
    const QString set = qEnvironmentVariable(variable);
    // Relative values are invalid by the base-directory rules and ignored.
    if (!set.isEmpty() && QDir::isAbsolutePath(set)) return set;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

std::vector<platform::WritePlace> writePlaces() {
    std::vector<platform::WritePlace> places;
    for (const QString& folder : Lockdown::ownFolders()) {
        // Made now: making one later would need a write in its parent.
        makeOwnerOnlyFolder(folder);
        places.push_back({QFile::encodeName(folder).toStdString(), true});
    }
    // The launch-at-login entry alone, not its folder: a folder rule would let code in the
    // process drop any program into the next login.
    const QString entry = LoginItem().prepareEntry();
    if (!entry.isEmpty()) places.push_back({QFile::encodeName(entry).toStdString(), false});
    places.push_back({"/dev/null", false});
    // Cameras present now and the graphics nodes; files only, nothing can be made there.
    const QStringList cameras =
        QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString& node : cameras)
        places.push_back({QFile::encodeName("/dev/" + node).toStdString(), false});
    places.push_back({"/dev/dri", false});
    return places;
}

}  // namespace

QStringList Lockdown::ownFolders() {
    return {Defaults::configDir(), xdgFolder("XDG_CACHE_HOME", ".cache") + "/sorvelimak"};
}

Lockdown Lockdown::engage(const std::vector<std::uint16_t>& servicePorts) {
    static std::optional<bool> engaged;
    if (engaged) return Lockdown(*engaged);
    // A write to a pipe whose reader is gone then fails with an error instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
    platform::PortLimit ports;
    ports.connect = servicePorts;
    const platform::WriteLimit writes = platform::limitWrites(writePlaces(), ports);
    const bool noPrograms = platform::denyProgramStart();
    engaged = writes.applied && writes.allThreads && noPrograms;
    // Said once, here: the settings page shows the same state for the rest of the run.
    if (!writes.applied)
        qWarning(
            "privacy lock: not engaged, Landlock is unavailable; files can be written "
            "anywhere");
    else if (!writes.allThreads)
        qWarning("privacy lock: not engaged for threads started before it");
    if (!noPrograms) qWarning("privacy lock: the program-start ban could not be engaged");
    if (writes.applied && !writes.portsLimited)
        qWarning(
            "privacy lock: this kernel cannot limit network ports (Landlock %d, 4 needed); "
            "connections are not limited",
            platform::landlockAbi());
    return Lockdown(*engaged);
}

bool Lockdown::lockHelper() {
    const bool confined = platform::confineHelper();
    if (!confined)
        qWarning("camera-log helper: its lock could not be engaged; it does not run unlocked");
    return confined;
}

}  // namespace sv
