#include "system/Lockdown.h"

#include "platform/files/StoredFile.h"
#include "platform/lockdown/Sandbox.h"
#include "system/Defaults.h"
#include "system/LoginItem.h"
#include "system/OwnerOnly.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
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

// Whether `folder` is `place` or holds it.
bool holds(const QString& folder, const QString& place) {
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(place);
    return p == f || p.startsWith(f.endsWith(u'/') ? f : f + u'/');
}

// Of a settings file linked elsewhere (a dotfiles folder): the file its link names, the one file
// there the lock grants (saves rewrite it in place, its bytes kept whole in the settings folder
// first). Made when missing: a rule holds only what exists. Not a file the next login reads by
// its place (a dotfile of the home folder itself, anything in the autostart folder): then
// none, and the settings page says why.
QString linkedSettingsFile() {
    const QString settings = Defaults::defaultPath();
    const QString target = platform::writtenPath(settings);
    if (target == QFileInfo(settings).absoluteFilePath()) return {};
    QString real = QFileInfo(target).canonicalFilePath();
    if (real.isEmpty()) real = QFileInfo(target).absoluteFilePath();
    QString own = QFileInfo(Defaults::configDir()).canonicalFilePath();
    if (own.isEmpty()) own = QFileInfo(Defaults::configDir()).absoluteFilePath();
    if (holds(own, real)) return {};
    // A regular file alone: a link to a folder (the home folder, a dotfiles subfolder) would
    // open every file below it, a link to a device the device. Nothing is granted; the
    // settings load says once that the file is left as it is and not saved.
    const QFileInfo named(real);
    if ((named.exists() || named.isSymLink()) && !named.isFile()) return {};
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QString autostart = LoginItem::defaultFolder();
    const QString autostartReal = QFileInfo(autostart).canonicalFilePath();
    const QFileInfo file(real);
    if ((file.absolutePath() == home && file.fileName().startsWith(u'.')) ||
        holds(autostart, real) || (!autostartReal.isEmpty() && holds(autostartReal, real))) {
        Lockdown::settingsFileRefused = target;
        qWarning(
            "privacy lock: the settings file is a link to %s, which the next login reads; it is "
            "not opened for writing, the settings are not saved",
            qPrintable(real));
        return {};
    }
    if (!QFileInfo::exists(target)) {
        const platform::FileWrite made = platform::writeWholeFile(settings, "{}\n", kOwnerOnlyMode);
        if (!made.ok) qWarning("privacy lock: %s", qPrintable(made.why));
        real = QFileInfo(target).canonicalFilePath();
    }
    if (!QFileInfo(real).isFile()) return {};
    return real;
}

std::vector<platform::WritePlace> writePlaces() {
    std::vector<platform::WritePlace> places;
    for (const QString& folder : Lockdown::ownFolders()) {
        // Made now: making one later would need a write in its parent.
        makeOwnerOnlyFolder(folder);
        places.push_back({QFile::encodeName(folder).toStdString(), true});
    }
    // A linked settings file alone, not its folder: a folder rule would let code in the process
    // write beside it (the real startup files a dotfiles folder holds, user units).
    const QString linked = linkedSettingsFile();
    if (!linked.isEmpty()) places.push_back({QFile::encodeName(linked).toStdString(), false, true});
    // The launch-at-login entry alone, not its folder: a folder rule would let code in the
    // process drop any program into the next login.
    // A regular file alone: the entry may be a link the user made (to a folder, even).
    const QString entry = LoginItem().prepareEntry();
    if (!entry.isEmpty()) places.push_back({QFile::encodeName(entry).toStdString(), false, true});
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
    // The state folder holds the run's copies of a settings file kept in a repository.
    return {Defaults::configDir(), xdgFolder("XDG_CACHE_HOME", ".cache") + "/sorvelimak",
            Defaults::stateDir()};
}

Lockdown Lockdown::engage(const std::vector<std::uint16_t>& servicePorts,
                          std::optional<int> landlockAbi) {
    static std::optional<bool> engaged;
    static bool portsLimited = false;
    if (engaged) return Lockdown(*engaged, portsLimited);
    // A write to a pipe whose reader is gone then fails with an error instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
    platform::PortLimit ports;
    ports.connect = servicePorts;
    const platform::WriteLimit writes = platform::limitWrites(writePlaces(), ports, landlockAbi);
    const bool noPrograms = platform::denyProgramStart();
    engaged = writes.applied && writes.allThreads && noPrograms;
    portsLimited = writes.applied && writes.portsLimited;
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
            std::min(platform::landlockAbi(), landlockAbi.value_or(platform::landlockAbi())));
    return Lockdown(*engaged, portsLimited);
}

bool Lockdown::lockHelper() {
    const bool confined = platform::confineHelper();
    if (!confined)
        qWarning("camera-log helper: its lock could not be engaged; it does not run unlocked");
    return confined;
}

}  // namespace sv
