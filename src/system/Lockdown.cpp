#include "system/Lockdown.h"

#include "platform/lockdown/Sandbox.h"
#include "system/Defaults.h"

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
        QDir().mkpath(folder);
        places.push_back({QFile::encodeName(folder).toStdString(), true});
    }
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
    return {Defaults::configDir(), xdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart",
            xdgFolder("XDG_CACHE_HOME", ".cache") + "/sorvelimak"};
}

Lockdown Lockdown::engage() {
    static std::optional<bool> engaged;
    if (engaged) return Lockdown(*engaged);
    // A write to a pipe whose reader is gone then fails with an error instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
    const platform::WriteLimit writes = platform::limitWrites(writePlaces());
    const bool noPrograms = platform::denyProgramStart();
    engaged = writes.applied && writes.allThreads && noPrograms;
    return Lockdown(*engaged);
}

}  // namespace sv
