#include "platform/camerawatch/VideoNodes.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

namespace {

// The nodes among one process's open files, by index (a node open twice, twice); none when its
// files may not be read (it is gone, or not ours). `files` counts the open files looked at.
std::optional<std::vector<int>> nodeFiles(const QByteArray& root, const char* pid,
                                          const std::vector<VideoNode>& nodes,
                                          const std::vector<QByteArray>& paths, long long& files) {
    const QByteArray fdPath = root + '/' + pid + "/fd";
    DIR* fds = opendir(fdPath.constData());
    if (!fds) return std::nullopt;  // gone (ENOENT) or not ours (EACCES)
    std::vector<int> out;
    while (const dirent* f = readdir(fds)) {
        if (f->d_name[0] == '.') continue;
        ++files;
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
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].dev == dev && nodes[i].ino == ino) out.push_back(int(i));
    }
    closedir(fds);
    return out;
}

std::vector<QByteArray> nodePaths(const std::vector<VideoNode>& nodes) {
    std::vector<QByteArray> paths;
    for (const VideoNode& n : nodes) paths.push_back(QFile::encodeName(n.path));
    return paths;
}

// The first number of a file of /proc under `dir`: a thread's nanoseconds on the CPU in its
// scheduler statistics.
std::optional<unsigned long long> firstNumber(int dir, const char* path) {
    const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    return std::strtoull(text, nullptr, 10);
}

// How long a process's threads have run so far, and which threads it has: what moves whenever
// it makes a call. None when a thread's time cannot be read (no scheduler statistics, or a
// thread ended while they were listed).
struct Ran {
    unsigned long long time = 0, threads = 0, ids = 0;
};

std::optional<Ran> ranSoFar(const QByteArray& root, int proc, const char* pid) {
    char path[300];
    std::snprintf(path, sizeof path, "%.40s/task", pid);
    // The task folder's links count its threads: most processes have one, whose time is the
    // process's own file's.
    struct stat st {};
    if (fstatat(proc, path, &st, 0) != 0) return std::nullopt;
    if (st.st_nlink == 3) {
        std::snprintf(path, sizeof path, "%.40s/schedstat", pid);
        const auto time = firstNumber(proc, path);
        if (!time) return std::nullopt;
        return Ran{*time, 1, std::strtoull(pid, nullptr, 10)};
    }
    DIR* tasks = opendir((root + '/' + path).constData());
    if (!tasks) return std::nullopt;
    Ran r;
    bool whole = true;
    while (const dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::snprintf(path, sizeof path, "%.40s/schedstat", t->d_name);
        const auto time = firstNumber(dirfd(tasks), path);
        if (!time) {
            whole = false;
            break;
        }
        r.time += *time;
        r.threads += 1;
        r.ids += std::strtoull(t->d_name, nullptr, 10);
    }
    closedir(tasks);
    if (!whole || r.threads == 0) return std::nullopt;
    return r;
}

}  // namespace

std::map<QString, std::set<long long>> holders(const std::vector<VideoNode>& nodes,
                                               const QString& procRoot) {
    std::map<QString, std::set<long long>> out;
    if (nodes.empty()) return out;
    const QByteArray root = QFile::encodeName(procRoot);
    const std::vector<QByteArray> paths = nodePaths(nodes);
    DIR* proc = opendir(root.constData());
    if (!proc) return out;
    long long files = 0;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        if (const auto held = nodeFiles(root, e->d_name, nodes, paths, files))
            for (const int i : *held) out[nodes[size_t(i)].path].insert(pid);
    }
    closedir(proc);
    return out;
}

std::map<QString, int> heldBy(long long pid, const std::vector<VideoNode>& nodes,
                              const QString& procRoot) {
    std::map<QString, int> out;
    if (nodes.empty()) return out;
    long long files = 0;
    const QByteArray id = QByteArray::number(pid);
    if (const auto held =
            nodeFiles(QFile::encodeName(procRoot), id.constData(), nodes, nodePaths(nodes), files))
        for (const int i : *held) ++out[nodes[size_t(i)].path];
    return out;
}

HolderScan::HolderScan(QString procRoot) : root_(std::move(procRoot)) {}

std::map<QString, std::set<long long>> HolderScan::look(const std::vector<VideoNode>& nodes,
                                                        bool opened) {
    std::map<QString, std::set<long long>> out;
    work_ = {};
    heldFiles_.clear();
    const auto same = [](const VideoNode& a, const VideoNode& b) {
        return a.path == b.path && a.dev == b.dev && a.ino == b.ino;
    };
    // Other nodes: what was found of the last ones says nothing of these.
    if (!std::equal(nodes.begin(), nodes.end(), nodes_.begin(), nodes_.end(), same)) {
        known_.clear();
        nodes_ = nodes;
    }
    if (nodes.empty() || cancelled_.load(std::memory_order_relaxed)) return out;
    const QByteArray root = QFile::encodeName(root_);
    const std::vector<QByteArray> paths = nodePaths(nodes);
    DIR* proc = opendir(root.constData());
    if (!proc) return out;
    ++generation_;
    const long long self = getpid();
    while (const dirent* e = readdir(proc)) {
        if (cancelled_.load(std::memory_order_relaxed)) break;
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        ++work_.processes;
        const auto [it, fresh] = known_.try_emplace(pid);
        Known& k = it->second;
        k.generation = generation_;
        // This process is on the CPU as it looks: its times move only at the scheduler's ticks,
        // so a file it opened since the last look may leave them as they were.
        bool read = fresh || !k.held.empty() || !k.signed_ || pid == self;
        // Its threads' times are read before its files: a call it makes after this moves them,
        // and the next look reads its files again.
        if (read || opened) {
            const std::optional<Ran> ran = ranSoFar(root, dirfd(proc), e->d_name);
            read = read || !ran || ran->time != k.ran || ran->threads != k.threads ||
                   ran->ids != k.ids;
            k.signed_ = ran.has_value();
            if (ran) {
                k.ran = ran->time;
                k.threads = ran->threads;
                k.ids = ran->ids;
            }
        }
        if (!read) continue;
        ++work_.read;
        k.readAt = generation_;
        const auto held = nodeFiles(root, e->d_name, nodes, paths, work_.files);
        k.held = held ? *held : std::vector<int>();
    }
    closedir(proc);
    // Processes that ended are forgotten; their numbers may come back as new ones.
    for (auto it = known_.begin(); it != known_.end();)
        it = it->second.generation == generation_ ? std::next(it) : known_.erase(it);
    for (const auto& [pid, k] : known_)
        for (const int i : k.held) {
            out[nodes[size_t(i)].path].insert(pid);
            ++heldFiles_[nodes[size_t(i)].path];
        }
    return out;
}

bool HolderScan::readLast(long long pid) const {
    const auto it = known_.find(pid);
    return it != known_.end() && it->second.readAt == generation_;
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
