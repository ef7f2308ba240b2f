#include "platform/camera/DecoderProcess.h"

#include "platform/camera/VideoModule.h"
#include "platform/lockdown/Sandbox.h"

#include <opencv2/core/utility.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include <QDebug>

namespace sv::platform {

namespace {

// How a decoder ends when it cannot do what it must.
constexpr int kOutOfMemory = 86;  // an allocation failed under its memory limit
constexpr int kUnlocked = 87;     // its lock could not be engaged: it reads nothing unlocked
constexpr int kRefusedWithoutEnd = 70;  // its filter refused calls without end (Sandbox)

// The program's request for a decoder, the file's path after it; the decoder's end of a socket
// pair goes with it.
struct LaunchRequest {
    double fps;
    std::uint64_t memoryBytes;
};
// The decoder mode's news: a decoder started (its pid, -1 when none could be), or one ended.
struct LaunchNews {
    std::int32_t kind;  // kStarted, kEnded
    std::int32_t pid;
    std::int32_t status;  // as waitpid gives it
};
constexpr std::int32_t kStarted = 1, kEnded = 2;
constexpr size_t kPathBytes = 4096;

// One request to a decoder: 'O' open, 'G' grab, 'R' retrieve into a slot (a new block of
// shared memory when `fresh`), 'C' close.
struct Request {
    char what;
    std::uint8_t fresh;
    std::int32_t slot;
};
// One reply: 'o'/'n' opened or not, 'g'/'e' grabbed or ended, 'f' a frame in a slot (its
// shared memory passed along when new), 's' the last frame again, 'x' no frame, 'c' closed;
// and between replies, 'd' the source's description as the decoder starts, 'l' a line for
// the log. Text follows: the source's description, or the line.
struct Wire {
    char what;
    std::int32_t rows, cols, type, slot;
};
constexpr size_t kTextBytes = 1024;
constexpr size_t kLineBytes = 300;  // of a line for the log
constexpr int kLines = 50;          // lines a decoder may have said

// Sends one message, with a descriptor when `passing` is one.
bool sendMessage(int socket, const void* data, size_t size, int passing = -1) {
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passing >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passing, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(size);
    }
}

// Receives one message: its length, 0 at the end, -1 on failure or one cut short. The first
// descriptor passed along goes to `passed` (close-on-exec; -1 when none), any other is closed.
ssize_t receiveMessage(int socket, void* data, size_t size, int* passed) {
    *passed = -1;
    iovec iov{data, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (*passed < 0)
                *passed = fd;
            else
                ::close(fd);
        }
    }
    if (n > 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (*passed >= 0) ::close(*passed);
        *passed = -1;
        return -1;
    }
    return n;
}

// ---- the decoder ----

int gControl = -1;  // the decoder's socket to the program
int gLinesSent = 0;

// Lines the decoder's code says go to the program's log, a few per decoder.
void forwardLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gControl < 0 || gLinesSent >= kLines) return;
    ++gLinesSent;
    const QByteArray line = text.toUtf8().left(int(kLineBytes));
    char message[sizeof(Wire) + kLineBytes];
    Wire w{};
    w.what = 'l';
    std::memcpy(message, &w, sizeof w);
    std::memcpy(message + sizeof w, line.constData(), size_t(line.size()));
    sendMessage(gControl, message, sizeof w + size_t(line.size()));
}

[[noreturn]] void outOfMemory() { ::_exit(kOutOfMemory); }

bool gEndsOnNoMemory = false;  // set in a decoder once its limit holds

// OpenCV says an allocation failed before it throws: the decoder ends there, so that its end
// says why.
int onOpenCvError(int status, const char*, const char*, const char*, int, void*) {
    if (status == cv::Error::StsNoMem) outOfMemory();
    return 0;
}

// A frame's shared memory: sealed at its size, so the program's mapping of it stays whole.
struct Shared {
    std::uint8_t* map = nullptr;
    size_t size = 0;
    void release() {
        if (map) ::munmap(map, size);
        map = nullptr;
        size = 0;
    }
};

// A sealed block of shared memory of `size` bytes, mapped; its descriptor in `fd`.
Shared makeShared(size_t size, int& fd) {
    fd = ::memfd_create("camera frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return {};
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(size)) == 0)
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (map != MAP_FAILED) ::munmap(map, size);
        ::close(fd);
        fd = -1;
        return {};
    }
    return {static_cast<std::uint8_t*>(map), size};
}

void reply(int control, const Wire& w, const std::string& text = {}, int passing = -1) {
    char message[sizeof(Wire) + kTextBytes];
    const size_t n = std::min(text.size(), kTextBytes);
    std::memcpy(message, &w, sizeof w);
    std::memcpy(message + sizeof w, text.data(), n);
    sendMessage(control, message, sizeof w + n, passing);
}

Wire wire(char what) {
    Wire w{};
    w.what = what;
    return w;
}

}  // namespace

void allocationFailed() {
    if (gEndsOnNoMemory) outOfMemory();
}

int serveDecoder(int control, const std::string& path, FrameSource& source) {
    constexpr int kSlots = 4;
    Shared shared[kSlots];
    cv::Mat last;  // held, so that a buffer handed back again is the same picture
    int refusedSaid = 0;
    // What it is, before anything is read: the program may be asked while it opens.
    reply(control, wire('d'), source.describe());
    for (;;) {
        Request q{};
        int passed = -1;
        const ssize_t n = receiveMessage(control, &q, sizeof q, &passed);
        if (passed >= 0) ::close(passed);
        if (n <= 0) return 0;
        if (n != ssize_t(sizeof q)) continue;
        Wire w = wire('x');
        std::string text;
        int fd = -1;
        try {
            switch (q.what) {
                case 'O':
                    w = wire(source.open() ? 'o' : 'n');
                    text = source.describe();
                    break;
                case 'G':
                    if (source.grab()) {
                        w = wire('g');
                    } else {
                        w = wire('e');
                        text = source.describe();
                    }
                    break;
                case 'R': {
                    cv::Mat m;
                    if (!source.retrieve(m) || m.empty() || m.type() != CV_8UC3 || m.dims != 2) break;
                    if (m.data == last.data && m.size == last.size) {
                        w = wire('s');
                        break;
                    }
                    if (q.slot < 0 || q.slot >= kSlots) break;
                    const size_t row = size_t(m.cols) * 3, bytes = row * size_t(m.rows);
                    Shared& s = shared[q.slot];
                    if (q.fresh || s.size < bytes) {
                        s.release();
                        s = makeShared(bytes, fd);
                        if (!s.map) break;
                    }
                    for (int r = 0; r < m.rows; ++r) std::memcpy(s.map + size_t(r) * row, m.ptr(r), row);
                    last = m;
                    w = wire('f');
                    w.rows = m.rows;
                    w.cols = m.cols;
                    w.type = m.type();
                    w.slot = q.slot;
                    break;
                }
                case 'C':
                    source.close();
                    last.release();
                    w = wire('c');
                    break;
                default:
                    break;
            }
        } catch (...) {
            w = wire(q.what == 'O' ? 'n' : q.what == 'G' ? 'e' : 'x');
        }
        if (refusedCalls() > refusedSaid) {
            refusedSaid = refusedCalls();
            qWarning("%s: the decoder was refused a call by its lock (call %ld)", path.c_str(),
                     lastRefusedCall());
        }
        reply(control, w, text, fd);
        if (fd >= 0) ::close(fd);
    }
}

namespace {

// A decoder: locked, then serving the program's requests for `path`.
int decode(int control, const std::string& path, double fps, std::uint64_t memoryBytes) {
    gControl = control;
    qInstallMessageHandler(forwardLine);
    // Loaded before the lock: its libraries lie outside the one file it may read.
    prepareReaders();
    videoModule();
    // One thread: it only decodes, and its CPU is what one frame costs.
    cv::setNumThreads(0);
    // A crash leaves no picture on disk.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const rlimit data{memoryBytes, memoryBytes};
    if (::setrlimit(RLIMIT_DATA, &data) != 0) return kUnlocked;
    std::set_new_handler(outOfMemory);
    cv::redirectError(onOpenCvError);
    gEndsOnNoMemory = true;
    if (!limitToReading(path) || !confineDecoder()) return kUnlocked;
    const std::unique_ptr<FrameSource> source = makeFileSource(path, fps);
    return serveDecoder(control, path, *source);
}

// ---- the decoder mode ----

void tell(const LaunchNews& news) { sendMessage(STDIN_FILENO, &news, sizeof news); }

}  // namespace

int runDecoders() {
    // Its link to the program is its standard input; it keeps nothing else the program held.
    keepStandardDescriptorsOnly();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    // Neither it nor a decoder starts a program.
    if (!denyProgramStart()) return kUnlocked;
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, nullptr);
    const int ended = ::signalfd(-1, &children, SFD_CLOEXEC);
    if (ended < 0) return 1;
    const pid_t self = ::getpid();
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ended, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[1].revents) {
            signalfd_siginfo info;
            (void)!::read(ended, &info, sizeof info);
            int status = 0;
            pid_t pid;
            while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) tell({kEnded, pid, status});
        }
        if (!watched[0].revents) continue;
        char message[sizeof(LaunchRequest) + kPathBytes];
        int control = -1;
        const ssize_t n = receiveMessage(STDIN_FILENO, message, sizeof message, &control);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return 0;  // the program went
        if (n <= ssize_t(sizeof(LaunchRequest)) || control < 0) {
            if (control >= 0) ::close(control);
            tell({kStarted, -1, 0});
            continue;
        }
        LaunchRequest request;
        std::memcpy(&request, message, sizeof request);
        const std::string path(message + sizeof request, size_t(n) - sizeof request);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(STDIN_FILENO);
            ::close(ended);
            ::sigprocmask(SIG_UNBLOCK, &children, nullptr);
            // It never outlives the decoder mode, nor the program, which that never outlives.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(0);
            ::_exit(decode(control, path, request.fps, request.memoryBytes));
        }
        ::close(control);
        tell({kStarted, pid > 0 ? pid : -1, 0});
    }
}

// ---- the program's side ----

namespace {

struct Launcher {
    std::mutex lock;
    bool wanted = false;
    int link = -1;
    std::map<pid_t, int> ended;  // statuses told and not yet taken, the newest few
};

Launcher& launcher() {
    static Launcher l;
    return l;
}

// Reads the decoder mode's next news within `ms` (the lock held); false when none came.
bool hear(Launcher& l, int ms, LaunchNews& news) {
    pollfd p{l.link, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    int passed = -1;
    const ssize_t n = receiveMessage(l.link, &news, sizeof news, &passed);
    if (passed >= 0) ::close(passed);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        // It is gone, and no other can be started.
        ::close(l.link);
        l.link = -1;
        return false;
    }
    if (n != ssize_t(sizeof news)) return false;
    if (news.kind == kEnded) {
        l.ended[news.pid] = news.status;
        if (l.ended.size() > 64) l.ended.erase(l.ended.begin());
    }
    return true;
}

// A new decoder for `path`, `control` its end of the pair; its pid, or -1.
pid_t launch(const std::string& path, double fps, std::uint64_t memoryBytes, int control) {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.link < 0 || path.size() > kPathBytes) return -1;
    std::string message(sizeof(LaunchRequest), '\0');
    const LaunchRequest request{fps, memoryBytes};
    std::memcpy(message.data(), &request, sizeof request);
    message += path;
    if (!sendMessage(l.link, message.data(), message.size(), control)) return -1;
    LaunchNews news{};
    for (int waits = 0; waits < 50; ++waits) {
        if (!hear(l, 100, news)) {
            if (l.link < 0) return -1;
            continue;
        }
        if (news.kind == kStarted) return news.pid;
    }
    return -1;
}

// How decoder `pid` ended (as waitpid says), waiting for the news up to `ms`.
std::optional<int> endOf(pid_t pid, int ms) {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (const auto it = l.ended.find(pid); it != l.ended.end()) {
            const int status = it->second;
            l.ended.erase(it);
            return status;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || l.link < 0) return std::nullopt;
        LaunchNews news{};
        hear(l, int(left.count()), news);
    }
}

// CPU seconds process `pid` has used, from /proc; NaN when it cannot be read.
double cpuSeconds(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NAN;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return NAN;
    text[n] = '\0';
    // Its name may hold anything: the fields that follow start after its last bracket.
    const char* at = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!at || std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                           &stime) != 2)
        return NAN;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Frames' shared memory as the program maps it: read-only, let go with the last picture on it.
class MappedFrames final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        return nullptr;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        ::munmap(u->origdata, u->size);
        delete u;
    }
};

const MappedFrames& mappedFrames() {
    static const MappedFrames a;
    return a;
}

// The decoder's shared memory, when sealed at a size of at least `bytes`: a row of bytes over
// all of it, mapped read-only. Empty otherwise.
cv::Mat mapFrames(int fd, size_t bytes) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    struct stat st {};
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW) ||
        ::fstat(fd, &st) != 0 || uint64_t(st.st_size) < bytes ||
        uint64_t(st.st_size) > uint64_t(3 * kMaxJpegPixels))
        return {};
    const size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return {};
    cv::Mat whole(1, int(size), CV_8UC1, map);
    auto* u = new cv::UMatData(&mappedFrames());
    u->data = u->origdata = static_cast<uchar*>(map);
    u->size = size;
    u->refcount = 1;
    whole.u = u;
    return whole;
}

void say(const char* line) { qWarning().noquote() << QString::fromUtf8(line); }

// A line from a decoder as plain text: controls replaced.
std::string plain(std::string line) {
    for (char& c : line)
        if ((c >= 0 && c < ' ') || c == 0x7f) c = '?';
    return line;
}



}  // namespace

bool startDecoders(const std::string& program) {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    l.wanted = true;
    if (l.link >= 0) return true;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const int theirs = pair[1];
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(theirs, STDIN_FILENO);
        // What a decoder says reaches the log only through the program, bounded and as plain
        // text; the libraries' own messages are dropped.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        closeOnExecAboveStandard();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::execl(program.c_str(), program.c_str(), kDecoderFlag, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(theirs);
    if (pid < 0) {
        ::close(pair[0]);
        return false;
    }
    l.link = pair[0];
    return true;
}

bool decodersStarted() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.link >= 0;
}

bool decodersWanted() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.wanted;
}

struct DecodedSource::Reply {
    char what = 0;
    Wire wire{};
    int fd = -1;
    std::string text;
};

DecodedSource::DecodedSource(std::string path, double fps, DecoderLimits limits)
    : path_(std::move(path)), fps_(fps), limits_(limits), refusal_(say) {}

DecodedSource::DecodedSource(std::string path, int control, pid_t pid)
    : path_(std::move(path)), fps_(0), limits_(), control_(control), pid_(pid), refusal_(say) {}

DecodedSource::~DecodedSource() { stop(); }

bool DecodedSource::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t pid = launch(path_, fps_, limits_.memoryBytes, pair[1]);
    ::close(pair[1]);
    if (pid <= 0) {
        ::close(pair[0]);
        ended({SourceEnding::Why::noDecoder});
        return false;
    }
    control_ = pair[0];
    pid_ = pid;
    ++started_;
    return true;
}

bool DecodedSource::open() {
    if (failed_) {
        // Not again until the file is another.
        if (FileState::of(path_) == failedAt_) return false;
        failed_ = false;
        refusal_.clear();
    }
    if (control_ < 0 && !start()) return false;
    Reply r;
    if (!ask('O', -1, false, r)) return false;
    return r.what == 'o';
}

bool DecodedSource::grab() {
    Reply r;
    return control_ >= 0 && ask('G', -1, false, r) && r.what == 'g';
}

int DecodedSource::freeSlot() const {
    for (int i = 0; i < kSlots; ++i)
        if (!slots_[i].empty() && slots_[i].u->refcount == 1) return i;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].empty()) return i;
    return -1;
}

bool DecodedSource::retrieve(cv::Mat& frame) {
    if (control_ < 0) return false;
    int slot = freeSlot();
    const bool fresh = slot < 0;
    if (fresh) {
        // Every block is still held: the oldest is replaced, its holders keep theirs.
        slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % kSlots;
    }
    Reply r;
    if (!ask('R', slot, fresh, r)) return false;
    if (r.what == 's') {
        if (last_.empty()) return false;
        frame = last_;
        ++sentAgain_;
        return true;
    }
    if (r.what != 'f') return false;
    const Wire& w = r.wire;
    const bool sized = w.rows > 0 && w.cols > 0 && int64_t(w.rows) * w.cols <= kMaxJpegPixels &&
                       w.type == CV_8UC3 && w.slot == slot;
    const size_t bytes = sized ? size_t(w.rows) * size_t(w.cols) * 3 : 0;
    if (sized && r.fd >= 0) {
        slots_[slot] = mapFrames(r.fd, bytes);
    } else if (sized && fresh) {
        slots_[slot].release();
    }
    if (r.fd >= 0) ::close(r.fd);
    if (!sized || slots_[slot].empty() || slots_[slot].total() < bytes) {
        ::kill(pid_, SIGKILL);
        ended({SourceEnding::Why::misfit});
        return false;
    }
    frame = slots_[slot].colRange(0, int(bytes)).reshape(3, w.rows);
    last_ = frame;
    return true;
}

bool DecodedSource::ask(char what, int slot, bool fresh, Reply& reply) {
    const Request q{what, std::uint8_t(fresh ? 1 : 0), slot};
    if (!sendMessage(control_, &q, sizeof q)) {
        ended();
        return false;
    }
    const double cpuAtStart = cpuSeconds(pid_);
    const auto started = std::chrono::steady_clock::now();
    int said = 0;
    for (;;) {
        pollfd p{control_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            ended();
            return false;
        }
        if (ready > 0) {
            char message[sizeof(Wire) + kTextBytes];
            int fd = -1;
            const ssize_t n = receiveMessage(control_, message, sizeof message, &fd);
            if (n < ssize_t(sizeof(Wire))) {
                if (fd >= 0) ::close(fd);
                ended();
                return false;
            }
            std::memcpy(&reply.wire, message, sizeof(Wire));
            reply.what = reply.wire.what;
            reply.text.assign(message + sizeof(Wire), size_t(n) - sizeof(Wire));
            reply.fd = fd;
            if (reply.what != 'l' && !reply.text.empty()) {
                std::lock_guard<std::mutex> g(describedLock_);
                described_ = plain(reply.text);
            }
            if (reply.what != 'l' && reply.what != 'd') return true;
            if (fd >= 0) ::close(fd);
            // Its lines are few (kLines): one that talks without end is broken.
            if (++said > kLines + 1) {
                ::kill(pid_, SIGKILL);
                ended({SourceEnding::Why::lines, {}, double(kLines)});
                return false;
            }
            if (reply.what == 'd') continue;
            // What the decoder says is said once for the file, however often it starts.
            const std::string line = plain(reply.text);
            if (said_.size() < size_t(kLines) && said_.insert(line).second) say(line.c_str());
            continue;
        }
        const double cpu = cpuSeconds(pid_) - cpuAtStart;
        if (cpu > limits_.frameCpuSeconds) {
            ::kill(pid_, SIGKILL);
            ended({SourceEnding::Why::cpu, {}, limits_.frameCpuSeconds});
            return false;
        }
        if (std::chrono::steady_clock::now() - started >
            std::chrono::duration<double>(limits_.frameSeconds)) {
            ::kill(pid_, SIGKILL);
            ended({SourceEnding::Why::time, {}, limits_.frameSeconds});
            return false;
        }
    }
}

void DecodedSource::ended(SourceEnding why) {
    using Why = SourceEnding::Why;
    if (control_ < 0 && why.why != Why::noDecoder) return;  // said already
    const std::optional<int> status = control_ >= 0 ? endOf(pid_, 2000) : std::nullopt;
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    pid_ = -1;
    if (!why && status) {
        const int s = *status;
        if (WIFSIGNALED(s))
            why = {Why::signal, {}, double(WTERMSIG(s))};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kOutOfMemory)
            why = {Why::memory, {}, double(limits_.memoryBytes >> 20)};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kUnlocked)
            why = {Why::unlocked};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kRefusedWithoutEnd)
            why = {Why::lock};
        else if (WIFEXITED(s))
            why = {Why::status, {}, double(WEXITSTATUS(s))};
    }
    if (!why) why = {Why::status, {}, -1};
    why.path = path_;
    slots_ = {};
    last_.release();
    {
        std::lock_guard<std::mutex> g(describedLock_);
        ending_ = why;
    }
    failed_ = true;
    failedAt_ = FileState::of(path_);
    refusal_.note(why.line());
}

void DecodedSource::stop() {
    if (control_ >= 0) {
        // Its end is of no interest now: the decoder ends at the end of its input.
        ::close(control_);
        control_ = -1;
    }
    pid_ = -1;
    slots_ = {};
    last_.release();
}

void DecodedSource::close() { stop(); }

std::string DecodedSource::describe() const {
    std::lock_guard<std::mutex> g(describedLock_);
    return refusal_.describe(described_.empty() ? "file " + path_ : described_);
}

SourceEnding DecodedSource::ending() const {
    if (!failed_) return {};
    std::lock_guard<std::mutex> g(describedLock_);
    return ending_;
}

std::unique_ptr<FrameSource> makeDecodedSource(const std::string& path, double fps) {
    return std::make_unique<DecodedSource>(path, fps);
}

}  // namespace sv::platform
