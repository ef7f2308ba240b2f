#pragma once
// A folder on a FUSE mount (spoken to over /dev/fuse, no library) that passes every request on to
// a folder of its own, until its writes are held: from hold() on, every request that would change
// something (making, writing, renaming or removing a file, changing its mode or size, syncing it)
// is left unanswered, as a network mount whose server has gone leaves it, and the call waits in
// the kernel, uninterruptibly once the request is read; reads go on being answered (but for
// names in a folder a held change has locked). answer() lets the held requests through in order,
// as a server that comes back does. The folder behind it (backing()) can be read at any time
// without the mount. A test that never lets them through still ends: past a bound far above any
// run, they are let through and gaveUp() says so. Where mounting is not allowed, mounted() says so
// and the test skips.
#include "support/Wait.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace sv::test {

class StalledFolder {
public:
    StalledFolder() {
        dir_ = root_.path() + QStringLiteral("/mnt");
        backing_ = root_.path() + QStringLiteral("/backing");
        QDir().mkpath(dir_);
        QDir().mkpath(backing_);
        nodes_[FUSE_ROOT_ID] = QFile::encodeName(backing_).toStdString();
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        const QByteArray options = "fd=" + QByteArray::number(fd_) +
                                   ",rootmode=40000,user_id=0,group_id=0,allow_other,"
                                   "default_permissions";
        if (::mount("stalledfolder", QFile::encodeName(dir_).constData(), "fuse.stalledfolder",
                    MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        mounted_ = true;
        server_ = std::thread([this] { serve(); });
        // The first look at the mount waits for its start.
        struct stat st {};
        ::stat(QFile::encodeName(dir_).constData(), &st);
    }
    ~StalledFolder() { release(); }

    bool mounted() const { return mounted_; }
    // The folder on the mount, and the folder it passes requests on to.
    QString path() const { return dir_; }
    QString backing() const { return backing_; }

    // From now on changes are not answered.
    void hold() { held_ = true; }
    // The held requests are answered in order, and every later one.
    void answer() { answering_ = true; }
    // Requests waiting for an answer.
    int waiting() const { return waiting_; }
    bool gaveUp() const { return gaveUp_; }

    // Lets the mount go: requests still waiting fail.
    void release() {
        if (!mounted_) return;
        mounted_ = false;
        ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
        stop_ = true;
        if (server_.joinable()) server_.join();
        ::close(fd_);  // the last hold on the connection: it is aborted
        fd_ = -1;
        for (const auto& [fh, fd] : files_) ::close(fd);
        files_.clear();
    }

private:
    static bool changes(uint32_t opcode) {
        switch (opcode) {
            case FUSE_MKNOD:
            case FUSE_MKDIR:
            case FUSE_UNLINK:
            case FUSE_RMDIR:
            case FUSE_RENAME:
            case FUSE_RENAME2:
            case FUSE_LINK:
            case FUSE_SYMLINK:
            case FUSE_CREATE:
            case FUSE_WRITE:
            case FUSE_SETATTR:
            case FUSE_FSYNC:
            case FUSE_FSYNCDIR:
            case FUSE_FALLOCATE:
                return true;
            default:
                return false;
        }
    }

    void reply(const fuse_in_header& in, int error, const void* body = nullptr, size_t size = 0) {
        fuse_out_header out{};
        out.len = uint32_t(sizeof out + size);
        out.error = -error;
        out.unique = in.unique;
        std::vector<char> bytes(sizeof out + size);
        std::memcpy(bytes.data(), &out, sizeof out);
        if (size) std::memcpy(bytes.data() + sizeof out, body, size);
        [[maybe_unused]] const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    }

    static fuse_attr attrOf(const struct stat& st) {
        fuse_attr a{};
        a.ino = st.st_ino;
        a.size = uint64_t(st.st_size);
        a.blocks = uint64_t(st.st_blocks);
        a.atime = uint64_t(st.st_atim.tv_sec);
        a.mtime = uint64_t(st.st_mtim.tv_sec);
        a.ctime = uint64_t(st.st_ctim.tv_sec);
        a.atimensec = uint32_t(st.st_atim.tv_nsec);
        a.mtimensec = uint32_t(st.st_mtim.tv_nsec);
        a.ctimensec = uint32_t(st.st_ctim.tv_nsec);
        a.mode = st.st_mode;
        a.nlink = uint32_t(st.st_nlink);
        a.uid = st.st_uid;
        a.gid = st.st_gid;
        a.blksize = 4096;
        return a;
    }

    std::string pathOf(uint64_t node) const {
        const auto it = nodes_.find(node);
        return it == nodes_.end() ? std::string() : it->second;
    }

    uint64_t nodeFor(const std::string& path) {
        for (const auto& [id, p] : nodes_)
            if (p == path) return id;
        nodes_[next_] = path;
        return next_++;
    }

    // Answers with the entry of `path`, made a node.
    void entry(const fuse_in_header& in, const std::string& path,
               const fuse_open_out* opened = nullptr) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return reply(in, errno);
        fuse_entry_out out{};
        out.nodeid = nodeFor(path);
        out.attr = attrOf(st);
        if (!opened) return reply(in, 0, &out, sizeof out);
        std::vector<char> both(sizeof out + sizeof *opened);
        std::memcpy(both.data(), &out, sizeof out);
        std::memcpy(both.data() + sizeof out, opened, sizeof *opened);
        reply(in, 0, both.data(), both.size());
    }

    void attr(const fuse_in_header& in, const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return reply(in, errno);
        fuse_attr_out out{};
        out.attr = attrOf(st);
        reply(in, 0, &out, sizeof out);
    }

    int fileOf(uint64_t fh) const {
        const auto it = files_.find(fh);
        return it == files_.end() ? -1 : it->second;
    }

    uint64_t keep(int fd) {
        files_[nextFile_] = fd;
        return nextFile_++;
    }

    void handle(const std::vector<char>& request) {
        fuse_in_header in;
        std::memcpy(&in, request.data(), sizeof in);
        const char* arg = request.data() + sizeof in;
        const std::string at = pathOf(in.nodeid);
        const auto child = [&](const char* name) { return at + "/" + name; };
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in ask{};
                std::memcpy(&ask, arg, std::min(sizeof ask, request.size() - sizeof in));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<uint32_t>(ask.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = ask.max_readahead;
                out.max_write = 1 << 16;
                out.time_gran = 1;
                return reply(in, 0, &out, sizeof out);
            }
            case FUSE_LOOKUP:
                return entry(in, child(arg));
            case FUSE_GETATTR:
                return attr(in, at);
            case FUSE_SETATTR: {
                fuse_setattr_in set;
                std::memcpy(&set, arg, sizeof set);
                if ((set.valid & FATTR_MODE) && ::chmod(at.c_str(), set.mode & 07777) != 0)
                    return reply(in, errno);
                if (set.valid & FATTR_SIZE) {
                    const int fd = (set.valid & FATTR_FH) ? fileOf(set.fh) : -1;
                    if ((fd >= 0 ? ::ftruncate(fd, off_t(set.size))
                                 : ::truncate(at.c_str(), off_t(set.size))) != 0)
                        return reply(in, errno);
                }
                return attr(in, at);
            }
            case FUSE_READLINK: {
                char target[4096];
                const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
                if (n < 0) return reply(in, errno);
                return reply(in, 0, target, size_t(n));
            }
            case FUSE_SYMLINK: {
                const char* name = arg;
                const char* target = arg + std::strlen(name) + 1;
                if (::symlink(target, child(name).c_str()) != 0) return reply(in, errno);
                return entry(in, child(name));
            }
            case FUSE_MKNOD: {
                fuse_mknod_in make;
                std::memcpy(&make, arg, sizeof make);
                const std::string path = child(arg + sizeof make);
                if (::mknod(path.c_str(), make.mode, make.rdev) != 0) return reply(in, errno);
                return entry(in, path);
            }
            case FUSE_MKDIR: {
                fuse_mkdir_in make;
                std::memcpy(&make, arg, sizeof make);
                const std::string path = child(arg + sizeof make);
                if (::mkdir(path.c_str(), make.mode & 07777) != 0) return reply(in, errno);
                return entry(in, path);
            }
            case FUSE_UNLINK:
                return reply(in, ::unlink(child(arg).c_str()) == 0 ? 0 : errno);
            case FUSE_RMDIR:
                return reply(in, ::rmdir(child(arg).c_str()) == 0 ? 0 : errno);
            case FUSE_RENAME:
            case FUSE_RENAME2: {
                uint64_t to = 0;
                size_t skip = 0;
                if (in.opcode == FUSE_RENAME) {
                    fuse_rename_in r;
                    std::memcpy(&r, arg, sizeof r);
                    to = r.newdir;
                    skip = sizeof r;
                } else {
                    fuse_rename2_in r;
                    std::memcpy(&r, arg, sizeof r);
                    if (r.flags) return reply(in, EINVAL);
                    to = r.newdir;
                    skip = sizeof r;
                }
                const char* from = arg + skip;
                const std::string oldPath = child(from);
                const std::string newPath = pathOf(to) + "/" + (from + std::strlen(from) + 1);
                if (::rename(oldPath.c_str(), newPath.c_str()) != 0) return reply(in, errno);
                for (auto& [id, p] : nodes_)
                    if (p == newPath) p.clear();
                for (auto& [id, p] : nodes_)
                    if (p == oldPath) p = newPath;
                return reply(in, 0);
            }
            case FUSE_LINK: {
                fuse_link_in l;
                std::memcpy(&l, arg, sizeof l);
                const std::string path = child(arg + sizeof l);
                if (::link(pathOf(l.oldnodeid).c_str(), path.c_str()) != 0) return reply(in, errno);
                return entry(in, path);
            }
            case FUSE_OPEN: {
                fuse_open_in o;
                std::memcpy(&o, arg, sizeof o);
                const int fd =
                    ::open(at.c_str(), (int(o.flags) & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC);
                if (fd < 0) return reply(in, errno);
                fuse_open_out out{};
                out.fh = keep(fd);
                return reply(in, 0, &out, sizeof out);
            }
            case FUSE_CREATE: {
                fuse_create_in c;
                std::memcpy(&c, arg, sizeof c);
                const std::string path = child(arg + sizeof c);
                const int fd =
                    ::open(path.c_str(), int(c.flags) | O_CREAT | O_CLOEXEC, c.mode & 07777);
                if (fd < 0) return reply(in, errno);
                fuse_open_out opened{};
                opened.fh = keep(fd);
                return entry(in, path, &opened);
            }
            case FUSE_READ: {
                fuse_read_in r;
                std::memcpy(&r, arg, sizeof r);
                std::vector<char> bytes(r.size);
                const ssize_t n = ::pread(fileOf(r.fh), bytes.data(), r.size, off_t(r.offset));
                if (n < 0) return reply(in, errno);
                return reply(in, 0, bytes.data(), size_t(n));
            }
            case FUSE_WRITE: {
                fuse_write_in w;
                std::memcpy(&w, arg, sizeof w);
                const ssize_t n = ::pwrite(fileOf(w.fh), arg + sizeof w, w.size, off_t(w.offset));
                if (n < 0) return reply(in, errno);
                fuse_write_out out{};
                out.size = uint32_t(n);
                return reply(in, 0, &out, sizeof out);
            }
            case FUSE_FSYNC: {
                fuse_fsync_in f;
                std::memcpy(&f, arg, sizeof f);
                return reply(in, ::fsync(fileOf(f.fh)) == 0 ? 0 : errno);
            }
            case FUSE_RELEASE: {
                fuse_release_in r;
                std::memcpy(&r, arg, sizeof r);
                if (const int fd = fileOf(r.fh); fd >= 0) ::close(fd);
                files_.erase(r.fh);
                return reply(in, 0);
            }
            case FUSE_STATFS: {
                struct statvfs v {};
                ::statvfs(backing_.toLocal8Bit().constData(), &v);
                fuse_statfs_out out{};
                out.st.blocks = v.f_blocks;
                out.st.bfree = v.f_bfree;
                out.st.bavail = v.f_bavail;
                out.st.files = v.f_files;
                out.st.ffree = v.f_ffree;
                out.st.bsize = uint32_t(v.f_bsize);
                out.st.namelen = uint32_t(v.f_namemax);
                out.st.frsize = uint32_t(v.f_frsize);
                return reply(in, 0, &out, sizeof out);
            }
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                return reply(in, 0, &out, sizeof out);
            }
            case FUSE_READDIR: {
                fuse_read_in r;
                std::memcpy(&r, arg, sizeof r);
                std::vector<char> out;
                DIR* d = ::opendir(at.c_str());
                if (!d) return reply(in, errno);
                uint64_t index = 0;
                while (const dirent* e = ::readdir(d)) {
                    if (index++ < r.offset) continue;
                    const size_t nameSize = std::strlen(e->d_name);
                    const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + nameSize);
                    if (out.size() + size > r.size) break;
                    std::vector<char> one(size, 0);
                    fuse_dirent entry{};
                    entry.ino = e->d_ino;
                    entry.off = index;
                    entry.namelen = uint32_t(nameSize);
                    entry.type = e->d_type;
                    std::memcpy(one.data(), &entry, FUSE_NAME_OFFSET);
                    std::memcpy(one.data() + FUSE_NAME_OFFSET, e->d_name, nameSize);
                    out.insert(out.end(), one.begin(), one.end());
                }
                ::closedir(d);
                return reply(in, 0, out.data(), out.size());
            }
            case FUSE_FLUSH:
            case FUSE_RELEASEDIR:
            case FUSE_FSYNCDIR:
                return reply(in, 0);
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
            case FUSE_DESTROY:
                return;  // no answer is awaited
            default:
                return reply(in, ENOSYS);
        }
    }

    void serve() {
        std::vector<char> buf((1 << 17) + FUSE_MIN_READ_BUFFER);
        QElapsedTimer heldFor;
        while (!stop_) {
            if (answering_) {
                while (!heldRequests_.empty()) {
                    handle(heldRequests_.front());
                    heldRequests_.pop_front();
                    --waiting_;
                }
                held_ = answering_ = false;
            }
            // A test that never answers still ends.
            if (!heldRequests_.empty() && heldFor.isValid() &&
                heldFor.elapsed() > 2 * kEventBound) {
                gaveUp_ = true;
                answering_ = true;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n < ssize_t(sizeof(fuse_in_header))) {
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT) return;
                continue;
            }
            std::vector<char> request(buf.begin(), buf.begin() + n);
            fuse_in_header in;
            std::memcpy(&in, request.data(), sizeof in);
            if (held_ && changes(in.opcode)) {
                if (heldRequests_.empty()) heldFor.start();
                heldRequests_.push_back(std::move(request));
                ++waiting_;
                continue;
            }
            handle(request);
        }
    }

    QTemporaryDir root_;
    QString dir_, backing_;
    int fd_ = -1;
    bool mounted_ = false;
    std::thread server_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> answering_{false};
    std::atomic<bool> gaveUp_{false};
    std::atomic<int> waiting_{0};
    // Only the server's thread touches these once it runs.
    std::map<uint64_t, std::string> nodes_;
    uint64_t next_ = FUSE_ROOT_ID + 1;
    std::map<uint64_t, int> files_;
    uint64_t nextFile_ = 1;
    std::deque<std::vector<char>> heldRequests_;
};

}  // namespace sv::test
