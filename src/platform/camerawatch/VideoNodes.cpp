#include "platform/camerawatch/VideoNodes.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sv::platform {

QString videoFolder() {
    const QString injected = qEnvironmentVariable("SORVELIMAK_VIDEO_DIR");
    return injected.isEmpty() ? QStringLiteral("/dev") : injected;
}

namespace {

bool identify(const struct stat& st, unsigned long long& dev, unsigned long long& ino) {
    if (S_ISCHR(st.st_mode)) {
        dev = st.st_rdev;
        ino = 0;
    } else {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    return true;
}

bool isVideoName(const char* name) {
    if (std::strncmp(name, "video", 5) != 0) return false;
    const char* rest = name + 5;
    if (!*rest) return false;
    for (; *rest; ++rest)
        if (*rest < '0' || *rest > '9') return false;
    return true;
}

// Whether an open file, named by its link's text, may be one of the nodes: a file under /dev
// (a device node, by whatever name it was opened), or one of the nodes by its very path (a
// stand-in outside /dev). Anything else may sit on a mount whose server has gone, where a
// stat waits in the kernel for as long as the mount stalls.
bool mayBeNode(const QByteArray& text, const std::vector<QByteArray>& paths) {
    if (text.startsWith("/dev/")) return true;
    // A node removed while open reads as its path with a mark after it.
    const QByteArray path = text.endsWith(" (deleted)") ? text.chopped(10) : text;
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

long long highestPid() {
    static const long long highest = [] {
        // The most a 64-bit kernel allows, should the file not read.
        constexpr long long kLimit = 4194304;
        QFile f(QStringLiteral("/proc/sys/kernel/pid_max"));
        if (!f.open(QIODevice::ReadOnly)) return kLimit;
        bool ok = false;
        const long long n = f.read(32).trimmed().toLongLong(&ok);
        return ok && n > 0 && n <= kLimit ? n : kLimit;
    }();
    return highest;
}

std::vector<VideoNode> listNodes(const QString& folder) {
    std::vector<VideoNode> out;
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR* dir = opendir(dirPath.constData());
    if (!dir) return out;
    while (const dirent* e = readdir(dir)) {
        if (!isVideoName(e->d_name)) continue;
        const QByteArray full = dirPath + '/' + e->d_name;
        struct stat st {};
        // stat, never open: an open would itself be camera use.
        if (stat(full.constData(), &st) != 0) continue;
        if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        VideoNode n;
        n.path = QFile::decodeName(full);
        identify(st, n.dev, n.ino);
        out.push_back(n);
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

std::map<QString, std::set<long long>> holders(const std::vector<VideoNode>& nodes,
                                               const QString& procRoot) {
    std::map<QString, std::set<long long>> out;
    if (nodes.empty()) return out;
    const QByteArray root = QFile::encodeName(procRoot);
    std::vector<QByteArray> paths;
    for (const VideoNode& n : nodes) paths.push_back(QFile::encodeName(n.path));
    DIR* proc = opendir(root.constData());
    if (!proc) return out;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        const QByteArray fdPath = root + '/' + e->d_name + "/fd";
        DIR* fds = opendir(fdPath.constData());
        if (!fds) continue;  // gone (ENOENT) or not ours (EACCES)
        while (const dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            // The link's text comes from the kernel's own record of the open file: reading it
            // never asks the file's file system, which may be a network mount that no longer
            // answers. Only a file that may be a node is looked at itself.
            char text[4096];
            const ssize_t n = readlinkat(dirfd(fds), f->d_name, text, sizeof text);
            if (n <= 0 || size_t(n) >= sizeof text) continue;
            if (!mayBeNode(QByteArray::fromRawData(text, int(n)), paths)) continue;
            struct stat st {};
            // Follows the link to the open file itself; a descriptor closed meanwhile fails.
            if (fstatat(dirfd(fds), f->d_name, &st, 0) != 0) continue;
            unsigned long long dev = 0, ino = 0;
            identify(st, dev, ino);
            for (const VideoNode& node : nodes)
                if (node.dev == dev && node.ino == ino) out[node.path].insert(pid);
        }
        closedir(fds);
    }
    closedir(proc);
    return out;
}

QString processExe(long long pid, const QString& procRoot) {
    const QByteArray link = QFile::encodeName(procRoot + QStringLiteral("/%1/exe").arg(pid));
    QByteArray buf(4096, '\0');
    const ssize_t n = readlink(link.constData(), buf.data(), size_t(buf.size()));
    if (n <= 0) return {};
    QString path = QFile::decodeName(buf.left(int(n)));
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

QString processCommand(long long pid, const QString& procRoot) {
    QFile f(procRoot + QStringLiteral("/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

bool isMediaDaemon(const QString& command) {
    return command == QLatin1String("pipewire") || command == QLatin1String("wireplumber") ||
           command == QLatin1String("v4l_id") ||
           // A command name keeps 15 bytes.
           command.startsWith(QLatin1String("xdg-desktop-por"));
}

}  // namespace sv::platform
