#pragma once
// A file system that stops answering, as a network mount does once its server has gone: a
// FUSE mount (spoken to over /dev/fuse, no library) holding one file, "file" (empty, or the
// bytes given), which a process of its own opens and keeps open. Once stalled, no request is answered: every look at the
// file (its attributes, its name looked up again) waits in the kernel, uninterruptibly, until
// the mount is let go (the connection is then aborted and the waiting calls fail). Mounting needs
// the right to mount: where it is missing, mounted() says so and the test skips.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace sv::test {

class StalledMount {
public:
    explicit StalledMount(QByteArray content = {}) : content_(std::move(content)) {
        dir_ = root_.path() + QStringLiteral("/mnt");
        QDir().mkpath(dir_);
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        const QByteArray options =
            "fd=" + QByteArray::number(fd_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("stalled", QFile::encodeName(dir_).constData(), "fuse.stalled",
                    MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        mounted_ = true;
        server_ = std::thread([this] { serve(); });
        // A process of its own holds the file open.
        holder_.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec sleep 600 < \"$0\""), file()});
        holder_.waitForStarted(5000);
        for (int i = 0; i < 500 && !holds(); ++i) usleep(10000);
    }
    ~StalledMount() { release(); }

    bool mounted() const { return mounted_ && holds(); }
    QString file() const { return dir_ + QStringLiteral("/file"); }
    qint64 holder() const { return holder_.processId(); }
    // From now on nothing is answered.
    void stall() { stalled_ = true; }
    // From now on reads of the file's data are not answered; its name and attributes still are
    // (a server that answers lookups from a cache and stalls on data).
    void stallReads() { readsStalled_ = true; }
    // From now on requests are left in the kernel unread: a call on the mount waits there
    // until the mount goes, as with a server that has gone, but a kill still ends it (a
    // request read and not answered holds even a killed process until it is answered).
    void stallUnread() { unread_ = true; }
    // Answers again, as a server that comes back does: what waits is answered in order, then
    // whatever comes.
    void resume() { resuming_ = true; }
    // Requests left waiting.
    int waiting() const { return waiting_; }
    // Requests left waiting that `pid` or a process it started made. The mount is the
    // machine's: anything else that looks at the holder's open files (a process monitor, a
    // program that another test runs beside this one) waits on it too. The holder's own are not
    // counted: on a busy machine its shell may still be touching the file when the mount stalls.
    int waitingFrom(pid_t pid) const {
        const pid_t holder = pid_t(holder_.processId());
        const std::lock_guard guard(waitersLock_);
        return int(std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
            return std::find(w.line.begin(), w.line.end(), pid) != w.line.end() &&
                   std::find(w.line.begin(), w.line.end(), holder) == w.line.end();
        }));
    }
    // Who waits: each request's process and its name, then its parents', for a failure's message.
    QString waiters() const {
        const std::lock_guard guard(waitersLock_);
        QStringList all;
        for (const Waiter& w : waiters_) all << w.said;
        return all.join(QStringLiteral("; "));
    }

    // Ends the holder and lets the mount go; calls still waiting on it fail.
    void release() {
        if (!mounted_) return;
        mounted_ = false;
        if (holder_.state() != QProcess::NotRunning) {
            ::kill(pid_t(holder_.processId()), SIGKILL);
        }
        ::umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
        stop_ = true;
        if (server_.joinable()) server_.join();
        ::close(fd_);  // the last hold on the connection: it is aborted
        fd_ = -1;
        holder_.waitForFinished(5000);
    }

private:
    bool holds() const {
        if (holder_.processId() <= 0) return false;
        char text[4096];
        const QByteArray link = "/proc/" + QByteArray::number(holder_.processId()) + "/fd/0";
        const ssize_t n = readlink(link.constData(), text, sizeof text);
        return n > 0 && QByteArray(text, int(n)) == QFile::encodeName(file());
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

    fuse_attr attr(uint64_t node) const {
        fuse_attr a{};
        a.ino = node;
        a.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        a.nlink = node == FUSE_ROOT_ID ? 2 : 1;
        a.size = node == FUSE_ROOT_ID ? 0 : uint64_t(content_.size());
        a.blksize = 4096;
        return a;
    }

    // The asking thread waits until the mount is let go, so its process and parents stand now.
    void noteWaiter(pid_t thread) {
        Waiter w;
        for (pid_t at = thread; at > 1 && w.line.size() < 64;) {
            QFile status(QStringLiteral("/proc/%1/status").arg(at));
            if (!status.open(QIODevice::ReadOnly)) break;
            pid_t process = 0, parent = 0;
            QByteArray name;
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Name:")) name = line.mid(5).trimmed();
                if (line.startsWith("Tgid:")) process = pid_t(line.mid(5).trimmed().toInt());
                if (line.startsWith("PPid:")) parent = pid_t(line.mid(5).trimmed().toInt());
            }
            if (process <= 0) break;
            w.line.push_back(process);
            w.said += QStringLiteral("%1%2 (%3)")
                          .arg(w.said.isEmpty() ? QString() : QStringLiteral(" < "))
                          .arg(process)
                          .arg(QString::fromUtf8(name));
            at = parent;
        }
        if (w.said.isEmpty()) w.said = QStringLiteral("thread %1, gone").arg(thread);
        const std::lock_guard guard(waitersLock_);
        waiters_.push_back(std::move(w));
    }

    void serve() {
        std::vector<char> buf((1 << 20) + FUSE_MIN_READ_BUFFER);
        std::vector<std::vector<char>> held;
        while (!stop_) {
            if (unread_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (resuming_.exchange(false)) {
                stalled_ = false;
                readsStalled_ = false;
                for (const std::vector<char>& r : held) answer(r.data(), ssize_t(r.size()));
                waiting_ -= int(held.size());
                held.clear();
                const std::lock_guard guard(waitersLock_);
                waiters_.clear();
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n < ssize_t(sizeof(fuse_in_header))) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
                if (n < 0) return;
                continue;
            }
            fuse_in_header in;
            std::memcpy(&in, buf.data(), sizeof in);
            const bool awaited = in.opcode != FUSE_FORGET && in.opcode != FUSE_BATCH_FORGET &&
                                 in.opcode != FUSE_INTERRUPT;
            if ((stalled_ || (readsStalled_ && in.opcode == FUSE_READ)) && awaited) {
                noteWaiter(pid_t(in.pid));
                ++waiting_;  // answered only if the mount resumes
                held.emplace_back(buf.data(), buf.data() + n);
                continue;
            }
            answer(buf.data(), n);
        }
    }

    void answer(const char* request, ssize_t n) {
        constexpr uint64_t kFile = 2;
        {
            fuse_in_header in;
            std::memcpy(&in, request, sizeof in);
            const char* arg = request + sizeof in;
            switch (in.opcode) {
                case FUSE_INIT: {
                    fuse_init_in ask;
                    std::memcpy(
                        &ask, arg,
                        sizeof ask < size_t(n) - sizeof in ? sizeof ask : size_t(n) - sizeof in);
                    fuse_init_out out{};
                    out.major = FUSE_KERNEL_VERSION;
                    out.minor = std::min<uint32_t>(ask.minor, FUSE_KERNEL_MINOR_VERSION);
                    out.max_readahead = ask.max_readahead;
                    out.max_write = 4096;
                    out.time_gran = 1;
                    reply(in, 0, &out, sizeof out);
                    break;
                }
                case FUSE_LOOKUP: {
                    if (in.nodeid != FUSE_ROOT_ID || std::strcmp(arg, "file") != 0) {
                        reply(in, ENOENT);
                        break;
                    }
                    fuse_entry_out out{};
                    out.nodeid = kFile;
                    out.attr = attr(kFile);
                    reply(in, 0, &out, sizeof out);
                    break;
                }
                case FUSE_GETATTR: {
                    fuse_attr_out out{};
                    out.attr = attr(in.nodeid);
                    reply(in, 0, &out, sizeof out);
                    break;
                }
                case FUSE_OPEN:
                case FUSE_OPENDIR: {
                    fuse_open_out out{};
                    out.fh = 1;
                    reply(in, 0, &out, sizeof out);
                    break;
                }
                case FUSE_READ: {
                    fuse_read_in ask{};
                    std::memcpy(&ask, arg, std::min(sizeof ask, size_t(n) - sizeof in));
                    const qint64 at = std::min<qint64>(qint64(ask.offset), content_.size());
                    const qint64 count = std::min<qint64>(qint64(ask.size), content_.size() - at);
                    reply(in, 0, content_.constData() + at, size_t(count));
                    break;
                }
                case FUSE_FLUSH:
                case FUSE_RELEASE:
                case FUSE_RELEASEDIR:
                    reply(in, 0);
                    break;
                case FUSE_FORGET:
                case FUSE_BATCH_FORGET:
                case FUSE_INTERRUPT:
                    break;  // no answer is awaited
                default:
                    reply(in, ENOSYS);
            }
        }
    }

    QByteArray content_;
    QTemporaryDir root_;
    QString dir_;
    int fd_ = -1;
    bool mounted_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> readsStalled_{false};
    std::atomic<bool> resuming_{false};
    std::atomic<bool> unread_{false};
    std::atomic<int> waiting_{0};
    std::thread server_;
    QProcess holder_;
    struct Waiter {
        std::vector<pid_t> line;  // its process, then each parent's
        QString said;
    };
    mutable std::mutex waitersLock_;
    std::vector<Waiter> waiters_;
};

}  // namespace sv::test
