#include "platform/camerawatch/DesktopNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <vector>

namespace sv::platform {

namespace {

// Folders programs are installed in, where links are common (/usr/bin/x to /usr/lib/x/x) and
// network mounts are not. A program elsewhere (a home folder, a mount) is taken as its entry
// names it and never looked at: a mount whose server has gone holds any look at a file on it.
bool installedFolder(const QString& path) {
    static const char* const folders[] = {
        "/usr/", "/opt/", "/bin/", "/sbin/", "/snap/", "/app/", "/var/lib/flatpak/"};
    for (const char* f : folders)
        if (path.startsWith(QLatin1String(f))) return true;
    return false;
}

QString canonical(const QString& path) {
    if (!installedFolder(path)) return QDir::cleanPath(path);
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// The program of an Exec line: its first word that is not "env" or a variable assignment. A
// bare name is looked for in the search path's installed folders only.
QString program(const QString& exec) {
    const QStringList words = QProcess::splitCommand(exec);
    for (const QString& w : words) {
        if (w == QLatin1String("env") || (w.contains('=') && !w.startsWith('/'))) continue;
        if (w.startsWith('/')) return canonical(w);
        QStringList folders;
        for (const QString& f : qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts))
            if (installedFolder(f + '/')) folders << f;
        if (folders.isEmpty()) return {};
        const QString found = QStandardPaths::findExecutable(w, folders);
        return found.isEmpty() ? QString() : canonical(found);
    }
    return {};
}

std::optional<DesktopApp> readEntry(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&f);
    bool inMain = false;
    QString name, nameKo, exec;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const int eq = line.indexOf('=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QLatin1String("Name[ko]"))
            nameKo = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
    }
    if (exec.isEmpty() || (name.isEmpty() && nameKo.isEmpty())) return std::nullopt;
    DesktopApp app;
    app.id = QFileInfo(file).completeBaseName();
    app.name = nameKo.isEmpty() ? name : nameKo;
    app.exe = program(exec);
    return app;
}

QMutex mutex;
std::vector<DesktopApp>* apps = nullptr;

const std::vector<DesktopApp>& all() {
    if (apps) return *apps;
    apps = new std::vector<DesktopApp>();
    QStringList seen;
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QFileInfoList files =
            QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QFileInfo& fi : files) {
            if (seen.contains(fi.fileName())) continue;  // earlier folders win
            seen << fi.fileName();
            if (auto app = readEntry(fi.absoluteFilePath())) apps->push_back(*app);
        }
    }
    return *apps;
}

}  // namespace

std::optional<DesktopApp> desktopAppForExe(const QString& exePath) {
    if (exePath.isEmpty()) return std::nullopt;
    QMutexLocker lock(&mutex);
    // Taken as it comes: a process's executable, as the kernel names it, is free of links
    // already, and resolving it would look at a file that may sit on a mount that no longer
    // answers.
    for (const DesktopApp& a : all())
        if (!a.exe.isEmpty() && a.exe == exePath) return a;
    return std::nullopt;
}

std::optional<DesktopApp> desktopAppForId(const QString& id) {
    if (id.isEmpty()) return std::nullopt;
    QMutexLocker lock(&mutex);
    for (const DesktopApp& a : all())
        if (a.id == id) return a;
    return std::nullopt;
}

void reloadDesktopApps() {
    QMutexLocker lock(&mutex);
    delete apps;
    apps = nullptr;
}

}  // namespace sv::platform
