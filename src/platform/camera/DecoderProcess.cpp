#include "platform/camera/DecoderProcess.h"

#include "platform/camera/DecoderWire.h"
#include "platform/camera/Launcher.h"
#include "platform/camera/VideoModule.h"
#include "platform/files/PlainText.h"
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <QDebug>

namespace sv::platform {

using namespace decoderwire;

namespace {

using Wire = decoderwire::Reply;

// How a decoder ends when it cannot do what it must.
constexpr int kOutOfMemory = 86;  // an allocation failed under its memory limit
constexpr int kUnlocked = 87;     // its lock could not be engaged: it reads nothing unlocked
constexpr int kNoLandlock = 88;   // the kernel has no Landlock: it reads nothing unlocked

constexpr size_t kLineBytes = 300;  // of a line for the log
constexpr int kLines = 50;          // lines a decoder may have said
// New decoders one grab starts for a file renamed over again and again before it hands out
// the last picture again (the newest decoder goes on reading in the next grab).
constexpr int kReplacesInARow = 4;
// New decoders started in a row while nothing can be handed out meanwhile (an open, a first
// frame), before the source ends: a file replaced faster than it can be read.
constexpr int kReplacesWhileWaiting = 32;

// The largest frame, in bytes: BGR at the pixel cap.
constexpr std::uint64_t kFrameBytes = 3 * std::uint64_t(kMaxJpegPixels);

// ---- the decoder ----

int gControl = -1;  // the decoder's socket to the program
int gLinesSent = 0;
// While a request is answered its lines are held, and said before its reply unless that is
// "replaced": a file renamed over it is no refusal, whatever its reading met.
bool gHolding = false;
std::vector<QByteArray> gHeld;

void sendLine(const QByteArray& line) {
    char message[sizeof(Wire) + kLineBytes];
    Wire w{};
    w.what = 'l';
    std::memcpy(message, &w, sizeof w);
    std::memcpy(message + sizeof w, line.constData(), size_t(line.size()));
    sendMessage(gControl, message, sizeof w + size_t(line.size()));
}

// Lines the decoder's code says go to the program's log, a few per decoder.
void forwardLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gControl < 0 || gLinesSent >= kLines) return;
    ++gLinesSent;
    const QByteArray line = text.toUtf8().left(int(kLineBytes));
    if (gHolding)
        gHeld.push_back(line);
    else
        sendLine(line);
}

// What the decoder mode said as it loaded the readers (a video module it could not load):
// each decoder says it, as it would have had it loaded them itself.
std::vector<std::string> gLoadLines;
void keepLoadLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gLoadLines.size() < 8) gLoadLines.push_back(text.toStdString());
}

[[noreturn]] void outOfMemory() { ::_exit(kOutOfMemory); }

bool gEndsOnNoMemory = false;  // set in a decoder once its limit holds

// OpenCV says an allocation failed before it throws: the decoder ends there, so that its end
// says why.
int onOpenCvError(int status, const char*, const char*, const char*, int, void*) {
    if (status == cv::Error::StsNoMem) outOfMemory();
    return 0;
}

// A frame's shared memory as the program gave it, mapped for writing.
struct Shared {
    std::uint8_t* map = nullptr;
    size_t size = 0;
    void release() {
        if (map) ::munmap(map, size);
        map = nullptr;
        size = 0;
    }
};

// Maps the shared memory the program gave (sealed at its size by the program).
Shared mapGiven(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || std::uint64_t(st.st_size) > kFrameBytes)
        return {};
    const size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return {};
    return {static_cast<std::uint8_t*>(map), size};
}

void reply(int control, const Wire& w, const std::string& text = {}) {
    char message[sizeof(Wire) + kTextBytes];
    const size_t n = std::min(text.size(), kTextBytes);
    std::memcpy(message, &w, sizeof w);
    std::memcpy(message + sizeof w, text.data(), n);
    sendMessage(control, message, sizeof w + n);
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

int serveDecoder(int control, const std::string& path, FrameSource& source,
                 const LockedFile* lockedOn) {
    Shared shared[kDecoderSlots];
    cv::Mat last;     // held, so that a buffer handed back again is the same picture
    cv::Mat waiting;  // a frame retrieved whose slot's memory is awaited
    int refusedSaid = 0;
    // Whether the path names another file than the one the lock was built on (a still saved
    // beside and renamed over it), or names one where it named none: the lock would refuse it.
    const auto replaced = [&] {
        if (!lockedOn) return false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        return !lockedOn->named || std::uint64_t(st.st_dev) != lockedOn->device ||
               std::uint64_t(st.st_ino) != lockedOn->inode;
    };
    // What it is, before anything is read: the program may be asked while it opens.
    std::string told = source.describe();
    reply(control, wire('d'), told);
    for (;;) {
        Request q{};
        int passed = -1;
        const ssize_t n = receiveMessage(control, &q, sizeof q, &passed);
        if (n <= 0) {
            if (passed >= 0) ::close(passed);
            return 0;
        }
        if (n != ssize_t(sizeof q)) {
            if (passed >= 0) ::close(passed);
            continue;
        }
        Wire w = wire('x');
        std::string text;
        gHolding = true;
        try {
            switch (q.what) {
                case 'O':
                case 'G': {
                    const bool opening = q.what == 'O';
                    if (replaced()) {
                        w = wire('r');
                        break;
                    }
                    if (opening && q.slot == kOpenStoppedBefore) source.stoppedBefore();
                    if (opening ? source.open() : source.grab()) {
                        w = wire(opening ? 'o' : 'g');
                        // A grab tells what it is only once that changed (a file empty at first
                        // that turned out a recording).
                        text = source.describe();
                        if (!opening && text == told) text.clear();
                        told = text.empty() ? told : text;
                        break;
                    }
                    // Renamed over while it was being read: the new file is no refusal.
                    w = wire(replaced() ? 'r' : opening ? 'n' : 'e');
                    // Why it ended, where the source knows (a folder emptied, a recording that
                    // stopped being written: for how long, in whole seconds).
                    if (w.what != 'r') {
                        const SourceEnding ending = source.ending();
                        w.type = std::int32_t(ending.why);
                        w.rows = std::int32_t(std::clamp(ending.amount, 0.0, 1e6));
                    }
                    text = told = source.describe();
                    break;
                }
                case 'R': {
                    if (q.slot < 0 || q.slot >= kDecoderSlots) break;
                    Shared& s = shared[q.slot];
                    // A fresh slot's old memory is the program's pictures now: never written again.
                    if (q.fresh) s.release();
                    if (passed >= 0) {
                        s.release();
                        s = mapGiven(passed);
                        ::close(passed);
                        passed = -1;
                    }
                    cv::Mat m = waiting;
                    waiting.release();
                    if (m.empty() && !source.retrieve(m)) {
                        // A still renamed over is read again as it is retrieved: the new file
                        // is no refusal.
                        if (replaced()) w = wire('r');
                        break;
                    }
                    if (m.empty() || m.type() != CV_8UC3 || m.dims != 2) break;
                    if (m.data == last.data && m.size == last.size) {
                        w = wire('s');
                        break;
                    }
                    const size_t row = size_t(m.cols) * 3, bytes = row * size_t(m.rows);
                    w.rows = m.rows;
                    w.cols = m.cols;
                    w.type = m.type();
                    w.slot = q.slot;
                    if (s.size < bytes) {
                        // The program gives memory of the frame's size, then asks again.
                        s.release();
                        waiting = m;
                        w.what = 'z';
                        break;
                    }
                    for (int r = 0; r < m.rows; ++r) std::memcpy(s.map + size_t(r) * row, m.ptr(r), row);
                    last = m;
                    w.what = 'f';
                    break;
                }
                case 'C':
                    source.close();
                    last.release();
                    waiting.release();
                    w = wire('c');
                    break;
                default:
                    break;
            }
        } catch (...) {
            w = wire(q.what == 'C'   ? 'c'
                     : replaced()    ? 'r'
                     : q.what == 'O' ? 'n'
                     : q.what == 'G' ? 'e'
                                     : 'x');
        }
        gHolding = false;
        if (w.what != 'r')
            for (const QByteArray& line : gHeld) sendLine(line);
        gHeld.clear();
        if (passed >= 0) ::close(passed);
        if (refusedCalls() > refusedSaid) {
            refusedSaid = refusedCalls();
            qWarning("%s: the decoder was refused a call by its lock (call %ld)", path.c_str(),
                     lastRefusedCall());
        }
        reply(control, w, text);
    }
}

namespace {

bool limit(int resource, std::uint64_t bytes) {
    const rlimit l{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(resource, &l) == 0;
}

}  // namespace

bool limitDecoder(std::uint64_t memoryBytes) {
    // A crash leaves no picture on disk. Its data, and everything it maps besides (libraries,
    // the frames' shared memory): what a mapping of shared memory would leave out of the first.
    // An AddressSanitizer build (for tests, never installed) reserves terabytes of address
    // space for its shadow: no such limit can hold there.
    if (kLeakCheckerAttaches) return limit(RLIMIT_CORE, 0);
    return limit(RLIMIT_CORE, 0) && limit(RLIMIT_DATA, memoryBytes) &&
           limit(RLIMIT_AS, decoderAddressBytes(memoryBytes));
}

namespace {

// A decoder: locked, then serving the program's requests for `path`.
int decode(int control, const std::string& path, double fps, std::uint64_t memoryBytes) {
    gControl = control;
    qInstallMessageHandler(forwardLine);
    for (const std::string& line : gLoadLines) qWarning().noquote() << QString::fromStdString(line);
    // Loaded before the lock (by the decoder mode, as a rule): its libraries lie outside the
    // one file it may read.
    prepareReaders();
    videoModule();
    // One thread: it only decodes, its CPU is all spent answering, and it starts no other.
    cv::setNumThreads(0);
    if (!limitDecoder(memoryBytes)) return kUnlocked;
    std::set_new_handler(outOfMemory);
    cv::redirectError(onOpenCvError);
    gEndsOnNoMemory = true;
    // A folder is followed by the kernel's notes of its changes, watched from here: the lock
    // leaves no call that makes a watch, only reading the one made.
    struct stat st {};
    const int notes = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? watchFolder(path) : -1;
    LockedFile locked;
    switch (limitToReading(path, &locked)) {
        case ReadLimit::applied:
            break;
        case ReadLimit::noLandlock:
            return kNoLandlock;
        case ReadLimit::failed:
            return kUnlocked;
    }
    if (!confineDecoder()) return kUnlocked;
    const std::unique_ptr<FrameSource> source = makeFileSource(path, fps, nullptr, notes);
    return serveDecoder(control, path, *source, &locked);
}

// ---- the decoder mode ----

void tell(const LaunchNews& news, int passing = -1) {
    sendMessage(STDIN_FILENO, &news, sizeof news, passing);
}

}  // namespace

int runDecoders() {
    // Its link to the program is its standard input, its looks' link its standard output; it
    // keeps nothing else the program held.
    keepStandardDescriptorsOnly();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    // Neither it nor a decoder starts a program.
    if (!denyProgramStart()) return kUnlocked;
    // Looks at the camera file are answered by a process of their own, forked before the
    // readers load: small, and answering while they load.
    const pid_t self = ::getpid();
    pid_t looks = -1;
    const int lookLink = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    if (lookLink >= 0) {
        looks = ::fork();
        if (looks == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(0);
            // It holds none of the decoder mode's link: the program sees that end as it goes.
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(1);
            ::close(in);
            ::_exit(serveLooks(lookLink));
        }
        ::close(lookLink);
    }
    // The readers are loaded once, here: a decoder forked from it starts in a few
    // milliseconds instead of loading them (most of a second of CPU), so that a file put in
    // the place of another is read at once.
    qInstallMessageHandler(keepLoadLine);
    prepareReaders();
    videoModule();
    cv::setNumThreads(0);
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, nullptr);
    const int ended = ::signalfd(-1, &children, SFD_CLOEXEC);
    if (ended < 0) return 1;
    tell({kReady, 0, 0, 0});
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
            while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
                // The look server's end is its own; its pid may go to a decoder after it.
                if (pid == looks)
                    looks = -1;
                else
                    tell({kEnded, 0, pid, status});
        }
        if (!watched[0].revents) continue;
        char message[sizeof(LaunchRequest) + kPathBytes];
        int control = -1;
        bool cut = false;
        errno = 0;
        const ssize_t n = receiveMessage(STDIN_FILENO, message, sizeof message, &control, nullptr, &cut);
        if (n == 0 || (n < 0 && !cut && errno != EAGAIN)) return 0;  // the program went
        LaunchRequest request{};
        std::memcpy(&request, message, std::min(sizeof request, size_t(std::max<ssize_t>(n, 0))));
        if (n <= ssize_t(sizeof(LaunchRequest)) || control < 0) {
            if (control >= 0) ::close(control);
            tell({kStarted, request.id, -1, 0});
            continue;
        }
        const std::string path(message + sizeof request, size_t(n) - sizeof request);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Its standard input stays taken (by /dev/null): a descriptor it is given never
            // lands on a standard one.
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(kUnlocked);
            ::close(in);
            ::close(ended);
            ::sigprocmask(SIG_UNBLOCK, &children, nullptr);
            // It never outlives the decoder mode, nor the program, which that never outlives.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(0);
            ::_exit(decode(control, path, request.fps, request.memoryBytes));
        }
        ::close(control);
        // Its pidfd, taken while it cannot have been reaped: the program ends it by that,
        // never by a number another process may have taken since.
        const int pidfd = pid > 0 ? openPidfd(pid) : -1;
        tell({kStarted, request.id, pid > 0 ? pid : -1, 0}, pidfd);
        if (pidfd >= 0) ::close(pidfd);
    }
}

// ---- the program's side ----

namespace {

// A process's /proc stat file, kept open: it stays that process's (read once it has been
// reaped, it fails, whatever process takes its number), and a read costs a third of an open.
int openStat(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
    return ::open(name, O_RDONLY | O_CLOEXEC);
}

// CPU seconds the process whose stat file `fd` is has used, all its threads; NaN when it
// cannot be read.
double cpuSeconds(int fd) {
    if (fd < 0) return NAN;
    char text[1024];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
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

// Shared memory of `bytes` for a decoder to fill: sealed at its size (it can neither grow nor
// shrink it), mapped here read-only as a row of bytes in `mapped`. Its descriptor, or -1.
int makeFrameMemory(size_t bytes, cv::Mat& mapped) {
    const int fd = ::memfd_create("camera frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    cv::Mat whole(1, int(bytes), CV_8UC1, map);
    auto* u = new cv::UMatData(&mappedFrames());
    u->data = u->origdata = static_cast<uchar*>(map);
    u->size = bytes;
    u->refcount = 1;
    whole.u = u;
    mapped = whole;
    return fd;
}

void say(const char* line) { qWarning().noquote() << QString::fromUtf8(line); }


}  // namespace

struct DecodedSource::Reply {
    char what = 0;
    Wire wire{};
    std::string text;
};

// Watches a decoder's CPU, all its threads', at all times: a request may cost limits.frameCpuSeconds
// and take limits.frameSeconds; between requests it has nothing to do, and what it uses then
// comes out of a small reserve. Past any, the decoder is killed and why is kept. A request in
// which it has used no CPU for a while has its file looked at: a file system that does not
// answer that look is why it waits, and it is ended.
class DecodedSource::Watch {
public:
    Watch(pid_t pid, int pidfd, const DecoderLimits& limits, const std::string& path)
        : pid_(pid),
          pidfd_(pidfd),
          limits_(limits),
          look_(path),
          reserve_(limits.gapCpuSeconds),
          lastAt_(Clock::now()) {
        // Opened while the decoder is known to live: the file is then surely its own.
        stat_ = openStat(pid);
        if (stat_ >= 0 && gone()) {
            ::close(stat_);
            stat_ = -1;
        }
        lastCpu_ = cpuSeconds(stat_);
        if (std::isnan(lastCpu_)) lastCpu_ = 0;
        thread_ = std::thread([this] { run(); });
    }
    ~Watch() {
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (stat_ >= 0) ::close(stat_);
    }
    // A request is sent, or its reply came.
    void asking() { turn(true); }
    void answered() { turn(false); }
    // It has started (its libraries loaded, not a byte of its file decoded yet): what its first
    // request costs is counted from here. Said once; later news changes nothing.
    void started() {
        std::lock_guard<std::mutex> g(lock_);
        if (startedOnce_) return;
        startedOnce_ = true;
        look();
        if (inRequest_ && requests_ == 1) requestCpu_ = lastCpu_;
    }
    SourceEnding verdict() const {
        std::lock_guard<std::mutex> g(lock_);
        return verdict_;
    }

private:
    using Clock = std::chrono::steady_clock;

    void turn(bool asking) {
        std::lock_guard<std::mutex> g(lock_);
        // A request sent as the last was answered (a grab's frame asked for at once) has had
        // no time to cost anything: the look just taken holds for it.
        if (Clock::now() - lastAt_ >= kFreshLook) look();
        if (verdict_) return;
        inRequest_ = asking;
        if (asking) {
            ++requests_;
            requestCpu_ = lastCpu_;
            requestAt_ = lastAt_;
            busyAt_ = cpuAt_ = lastAt_;
        }
    }

    void run() {
        std::unique_lock<std::mutex> g(lock_);
        Clock::time_point tried = Clock::now();
        while (!quit_ && !verdict_) {
            // A look at least every kEvery in a request: while frames are asked for, their
            // requests' turns take them, and this thread has none to take. Between requests
            // (most of the time, when frames are wanted seldom) only the CPU it uses is watched:
            // at its reserve's pace, a decoder that spins there is ended within a reserve.
            const Clock::duration every = inRequest_ ? Clock::duration(kEvery) : Clock::duration(kBetween);
            wake_.wait_until(g, std::max(lastAt_, tried) + every);
            if (quit_) break;
            if (Clock::now() - lastAt_ < (inRequest_ ? Clock::duration(kEvery) : Clock::duration(kBetween)))
                continue;
            tried = Clock::now();
            look();
        }
    }

    // Takes its CPU now and holds it to its limits (the lock held).
    void look() {
        if (verdict_) return;
        const double cpu = cpuSeconds(stat_);
        if (std::isnan(cpu) || gone()) return;  // it has ended
        const Clock::time_point now = Clock::now();
        reserve_ = std::min(limits_.gapCpuSeconds,
                            reserve_ + limits_.gapCpuShare *
                                           std::chrono::duration<double>(now - lastAt_).count());
        // Time nobody watched (this program stopped, a suspend) is not the decoder's: a request
        // is timed only while it is watched.
        if (const Clock::duration unwatched = now - lastAt_; unwatched > kUnwatched) {
            requestAt_ += unwatched;
            busyAt_ += unwatched;
            cpuAt_ += unwatched;
        }
        if (!inRequest_) reserve_ -= cpu - lastCpu_;
        if (cpu > lastCpu_) busyAt_ = cpuAt_ = now;
        lastCpu_ = cpu;
        lastAt_ = now;
        using Why = SourceEnding::Why;
        const auto idle = std::chrono::duration<double>(limits_.idleSeconds);
        if (inRequest_ && cpu - requestCpu_ > limits_.frameCpuSeconds)
            end({Why::cpu, {}, limits_.frameCpuSeconds});
        else if (inRequest_ &&
                 now - requestAt_ > std::chrono::duration<double>(limits_.frameSeconds))
            // One that has used no CPU of late waits on its file, the one thing it reads (a read
            // that does not return), or was stopped: a folder that stopped answering, which
            // passes. One that worked to the end is past its time.
            end(now - cpuAt_ >= idle ? SourceEnding{Why::stalled, {}, 0}
                                     : SourceEnding{Why::time, {}, limits_.frameSeconds});
        else if (reserve_ < 0)
            end({Why::gapCpu, {}, limits_.gapCpuSeconds});
        else if (inRequest_)
            lookAtItsFile(now);
    }

    // A request it spends no CPU on waits on something: its file, as a rule. Looked at from
    // outside, a file whose folder does not answer is why (the lock held).
    void lookAtItsFile(Clock::time_point now) {
        const auto idle = std::chrono::duration<double>(limits_.idleSeconds);
        if (!look_.underWay()) {
            if (now - busyAt_ >= idle) look_.start();
            return;
        }
        switch (look_.wait(now)) {
            case FileLook::Now::answered:
            case FileLook::Now::failed:
                // It answers: whatever the decoder waits on, its time limit holds it.
                busyAt_ = now;
                break;
            case FileLook::Now::looking:
                if (now - look_.begunAt() >= idle) end({Why::stalled, {}, 0});
                break;
            case FileLook::Now::unstarted:
                break;  // the look server is slow, not the file
        }
    }

    bool gone() const {
        pollfd p{pidfd_, POLLIN, 0};
        return pidfd_ >= 0 && ::poll(&p, 1, 0) > 0;
    }

    void end(SourceEnding why) {
        verdict_ = why;
        killDecoder(pidfd_, pid_);
    }

    using Why = SourceEnding::Why;
    // How recent a look may be to stand for one at a request's turn; how old one may grow.
    static constexpr std::chrono::microseconds kFreshLook{500};
    static constexpr std::chrono::milliseconds kEvery{100};
    static constexpr std::chrono::milliseconds kBetween{250};
    // A gap between two looks longer than this was not watched (the program did not run).
    static constexpr std::chrono::seconds kUnwatched{1};

    const pid_t pid_;
    const int pidfd_;
    int stat_ = -1;  // its /proc stat file
    const DecoderLimits limits_;
    FileLook look_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    SourceEnding verdict_;
    bool inRequest_ = false;
    int requests_ = 0;
    bool startedOnce_ = false;
    double reserve_;
    double lastCpu_;
    Clock::time_point lastAt_;
    double requestCpu_ = 0;
    Clock::time_point requestAt_;
    Clock::time_point busyAt_;  // when it last used CPU in the request, or the request began
                                // (or its file answered a look)
    Clock::time_point cpuAt_;   // when it last used CPU in the request, or the request began
    std::thread thread_;
};

DecodedSource::DecodedSource(std::string path, double fps, DecoderLimits limits)
    : path_(std::move(path)), fps_(fps), limits_(limits), look_(std::make_unique<FileLook>(path_)),
      refusal_(say) {}

DecodedSource::DecodedSource(std::string path, int control, pid_t pid, DecoderLimits limits)
    : path_(std::move(path)), fps_(0), limits_(limits), control_(control), pid_(pid),
      look_(std::make_unique<FileLook>(path_)), refusal_(say) {
    ownsProcess_ = ownChild_ = pid > 0 && pid != ::getpid();
    if (ownsProcess_) {
        pidfd_ = openPidfd(pid);
        watch_ = std::make_unique<Watch>(pid_, pidfd_, limits_, path_);
    }
}

DecodedSource::DecodedSource(std::string path, DecoderStarter starter, DecoderLimits limits)
    : path_(std::move(path)), fps_(0), limits_(limits), starter_(std::move(starter)),
      look_(std::make_unique<FileLook>(path_)), refusal_(say) {}

DecodedSource::~DecodedSource() { stop(); }

bool DecodedSource::start() {
    int pair[2];
    Launched l;
    if (starter_) {
        const DecoderStart d = starter_();
        pair[0] = d.control;
        l.pid = d.control >= 0 ? d.pid : -1;
        if (d.control >= 0 && d.pid <= 0) ::close(d.control);
        if (l.pid > 0) l.pidfd = openPidfd(l.pid);
    } else if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
        l = launch(path_, fps_, limits_.memoryBytes, pair[1], limits_.startSeconds);
        ::close(pair[1]);
        if (l.pid <= 0) ::close(pair[0]);
    }
    if (l.pid <= 0) {
        if (l.pidfd >= 0) ::close(l.pidfd);
        ended({SourceEnding::Why::noDecoder, {}, 0});
        return false;
    }
    control_ = pair[0];
    pid_ = l.pid;
    pidfd_ = l.pidfd;
    ownsProcess_ = true;
    ownChild_ = bool(starter_);
    statusTaken_ = false;
    asked_ = 0;
    DecoderLimits raised = limits_;
    raised.frameCpuSeconds *= costRaise_;
    raised.frameSeconds *= costRaise_;
    watch_ = std::make_unique<Watch>(pid_, pidfd_, raised, path_);
    sharedGiven_ = 0;
    renew_ = false;
    ++started_;
    return true;
}

bool DecodedSource::beginReplace() {
    // The last frame handed out stays whole when its decoder goes: its mapping goes with its
    // last holder.
    const cv::Mat keep = last_.empty() ? bridge_ : last_;
    stop();
    ++replaced_;
    if (!start()) return false;
    bridge_ = keep;
    if (!send('O', -1, false)) return false;
    stage_ = Stage::open;
    return true;
}

int DecodedSource::advance(Deadline until, bool toFrame) {
    const auto failed = [&] {
        stage_ = Stage::none;
        bridge_.release();
        return -1;
    };
    int replaces = 0;
    while (stage_ != Stage::none) {
        Reply r;
        const int got = receive(r, until);
        if (got <= 0) return got;
        if (r.what == 'r') {
            // Renamed over again before it had its frame: the newest file is the one to read.
            // With nothing to hand out meanwhile, a file replaced faster than it can be read
            // ends the source.
            ++replaces;
            if (until == kForever && replaces > kReplacesWhileWaiting)
                return broke(SourceEnding::Why::replaced, kReplacesWhileWaiting);
            if (!beginReplace()) return -1;
            // The newest decoder's open is under way: the next grab goes on with it, and this
            // one hands out the last picture again.
            if (until != kForever && replaces >= kReplacesInARow) return 0;
            continue;
        }
        switch (stage_) {
            case Stage::open:
                if (r.what != 'o') return failed();
                if (!toFrame) {
                    stage_ = Stage::none;
                    return 1;
                }
                if (!send('G', -1, false)) return -1;
                stage_ = Stage::grab;
                break;
            case Stage::grab: {
                if (r.what != 'g') return failed();
                bool fresh = false;
                stageSlot_ = pickSlot(fresh);
                if (!send('R', stageSlot_, fresh)) return -1;
                stage_ = Stage::frame;
                break;
            }
            case Stage::frame:
                if (r.what == 'z') {
                    const int sent = sendMemory(r, stageSlot_);
                    if (sent < 0) return -1;
                    if (sent > 0) break;
                }
                // Its first frame, or none: the grab that sees it hands it out.
                stage_ = Stage::none;
                if (r.what == 'z' || !takeFrame(r, stageSlot_, ready_)) ready_.release();
                if (control_ < 0) return -1;
                return 1;
            case Stage::none:
                break;
        }
    }
    return 1;
}

bool DecodedSource::replace() { return beginReplace() && advance(kForever, false) == 1; }

std::optional<std::optional<FileState>> DecodedSource::lookAtFile() {
    // One look at a time: one still held by its file system is not waited for again.
    const bool fresh = !look_->underWay();
    if (fresh && !look_->start()) return std::nullopt;
    const FileLook::Now now = fresh ? look_->settle(kLookAnswer, kLookBegin)
                                    : look_->wait(std::chrono::steady_clock::now());
    if (now != FileLook::Now::answered) return std::nullopt;
    return look_->state();
}

bool DecodedSource::open() {
    // An ending whose cause passes by itself (a folder that answers again, a decoder mode that
    // was busy) is tried again as soon as the file can be looked at, the file as it was; it is
    // kept, and said no more, until a decoder opens the file. Any other ending is tried again
    // only once the file is another.
    // A file refused as it was is said once for as long as it stays refused, however often it
    // changes: what is said again is said once it has been read.
    bool quiet = false;
    // The file it set aside changed, and is read again: one refused again after that waits
    // longer for its next try.
    bool again = false;
    std::optional<FileState> current;  // the file set aside, as it is now
    if (failed_) {
        // Not while it cannot be looked at.
        const std::optional<std::optional<FileState>> now = lookAtFile();
        if (!now) return false;
        const SourceEnding was = ending();
        quiet = was.passes() || was.why == SourceEnding::Why::refused || was.why == SourceEnding::Why::stopped;
        if (!was.passes() && *now == failedAt_) return false;
        again = !was.passes();
        current = *now;
        failed_ = false;
        if (!quiet) refusal_.clear();
    }
    // A recording that stopped being written as it was followed, and has changed since (it
    // grows again, or its writer finished it): followed at its end, never played from its start.
    const bool stoppedBefore = [&] {
        return stoppedOn_ && current && current->device == stoppedOn_->device && current->inode == stoppedOn_->inode;
    }();
    const auto opened = [&] {
        if (control_ < 0 && !start()) return false;
        if (stage_ != Stage::none) return advance(kForever, true) == 1;
        Reply r;
        if (!ask('O', stoppedBefore ? kOpenStoppedBefore : -1, false, r)) return false;
        if (r.what == 'r') return replace();
        if (r.what == 'n') heardEnding(r);
        return r.what == 'o';
    }();
    // A decoder whose file did not open has nothing to do: none is left idle. The file as it
    // is now was refused, whatever the decoder said of it: it is read again once it changes.
    if (!opened) {
        stop();
        setAside();
        std::lock_guard<std::mutex> g(describedLock_);
        ending_.retried = again;
    }
    if (opened && quiet) refusal_.clear();
    return opened;
}

void DecodedSource::setAside() {
    if (failed_) return;
    stop();
    {
        std::lock_guard<std::mutex> g(describedLock_);
        ending_ = {SourceEnding::Why::refused, path_, 0};
    }
    failed_ = true;
    const std::optional<std::optional<FileState>> now = lookAtFile();
    failedAt_ = now ? *now : std::nullopt;
    // Why was said as the decoder told it; the capture says that it is read again.
}

void DecodedSource::setStopped(double seconds) {
    stop();
    {
        std::lock_guard<std::mutex> g(describedLock_);
        ending_ = {SourceEnding::Why::stopped, path_, seconds};
    }
    failed_ = true;
    const std::optional<std::optional<FileState>> now = lookAtFile();
    failedAt_ = now ? *now : std::nullopt;
    if (failedAt_) stoppedOn_ = failedAt_;
}

bool DecodedSource::grab() {
    // While a new decoder reads its file and makes its first frame, the last frame is handed
    // out again: no grab waits longer than a frame for it.
    const Deadline due = std::chrono::steady_clock::now() + frameInterval();
    if (control_ < 0) return false;
    ready_.release();
    if (renew_ && !beginReplace()) return false;
    if (stage_ == Stage::none) {
        Reply r;
        if (!ask('G', -1, false, r)) return false;
        if (r.what == 'e') {
            heardEnding(r);
            setAside();
        }
        if (r.what != 'r') return r.what == 'g';
        // Another file in the place of its own: a new decoder reads it at once.
        if (!beginReplace()) return false;
    }
    const int went = advance(bridge_.empty() ? kForever : due, true);
    // A new decoder whose open was refused: the file as it is now.
    if (went < 0) setAside();
    return went >= 0;
}

std::chrono::steady_clock::duration DecodedSource::frameInterval() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(fps_, 1.0)));
}

int DecodedSource::freeSlot() const {
    for (int i = 0; i < kDecoderSlots; ++i)
        if (!slots_[i].empty() && slots_[i].u->refcount == 1) return i;
    for (int i = 0; i < kDecoderSlots; ++i)
        if (slots_[i].empty()) return i;
    return -1;
}

int DecodedSource::giveMemory(int slot, int rows, int cols) {
    if (rows <= 0 || cols <= 0 || int64_t(rows) * cols > kMaxJpegPixels) return -1;
    const size_t bytes = size_t(rows) * size_t(cols) * 3;
    if (sharedGiven_ + bytes > kDecoderSharedBytes) return -2;
    cv::Mat mapped;
    const int fd = makeFrameMemory(bytes, mapped);
    if (fd < 0) return -1;
    slots_[slot] = mapped;
    sharedGiven_ += bytes;
    return fd;
}

int DecodedSource::pickSlot(bool& fresh) {
    int slot = freeSlot();
    fresh = slot < 0;
    if (fresh) {
        // Every block is still held: the oldest is replaced, its holders keep theirs.
        slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % kDecoderSlots;
        slots_[slot].release();
    }
    return slot;
}

int DecodedSource::sendMemory(const Reply& r, int slot) {
    if (r.wire.slot != slot) return misfit();
    const int given = giveMemory(slot, r.wire.rows, r.wire.cols);
    if (given == -2) {
        // As much shared memory as a decoder is ever given: a new one takes its place.
        renew_ = true;
        return 0;
    }
    if (given < 0) return misfit();
    const bool sent = send('R', slot, false, given);
    ::close(given);
    return sent ? 1 : -1;
}

void DecodedSource::heardEnding(const Reply& r) {
    // The decoder's word, taken only for what its source can tell and the program cannot: a
    // folder whose pictures went away, or that has none yet. It is ended: a new one lists the
    // folder afresh.
    using Why = SourceEnding::Why;
    for (const Why why : {Why::emptied, Why::noPictures})
        if (r.wire.type == int(why)) broke(why);
    // A recording that stopped being written as it was followed: set aside as it is, and, as it
    // changes, followed again, never played from its start.
    if (r.wire.type == int(Why::stopped) && !failed_) setStopped(r.wire.rows);
}

int DecodedSource::misfit() { return broke(SourceEnding::Why::misfit); }

int DecodedSource::broke(SourceEnding::Why why, double amount) {
    kill();
    ended({why, {}, amount});
    return -1;
}

bool DecodedSource::takeFrame(const Reply& r, int slot, cv::Mat& frame) {
    if (r.what == 'z') return misfit() > 0;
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
    if (!sized || slots_[slot].empty() || slots_[slot].total() < bytes) return misfit() > 0;
    frame = slots_[slot].colRange(0, int(bytes)).reshape(3, w.rows);
    last_ = frame;
    bridge_.release();
    return true;
}

bool DecodedSource::retrieve(cv::Mat& frame) {
    if (control_ < 0) return false;
    if (stage_ != Stage::none) {
        if (bridge_.empty()) return false;
        frame = bridge_;
        ++bridged_;
        return true;
    }
    if (!ready_.empty()) {
        frame = ready_;
        ready_.release();
        return true;
    }
    bool fresh = false;
    const int slot = pickSlot(fresh);
    Reply r;
    if (!ask('R', slot, fresh, r)) return false;
    if (r.what == 'z') {
        const int sent = sendMemory(r, slot);
        if (sent <= 0 || receive(r, kForever) < 1) return false;
    }
    if (r.what == 'r') {
        // Renamed over as its picture was read again: a new decoder reads the new file, and the
        // last picture is handed out meanwhile.
        if (!beginReplace() || bridge_.empty()) return false;
        frame = bridge_;
        ++bridged_;
        return true;
    }
    return takeFrame(r, slot, frame);
}

namespace {

// Whether `reply` is one of the kinds that answer `request`.
bool answers(char request, char reply) {
    switch (request) {
        case 'O':
            return reply == 'o' || reply == 'n' || reply == 'r';
        case 'G':
            return reply == 'g' || reply == 'e' || reply == 'r';
        case 'R':
            return reply == 'f' || reply == 'z' || reply == 's' || reply == 'x' || reply == 'r';
        case 'C':
            return reply == 'c';
        default:
            return false;
    }
}

}  // namespace

bool DecodedSource::ask(char what, int slot, bool fresh, Reply& reply, int passing) {
    return send(what, slot, fresh, passing) && receive(reply, kForever) == 1;
}

bool DecodedSource::send(char what, int slot, bool fresh, int passing) {
    const Request q{what, std::uint8_t(fresh ? 1 : 0), slot};
    if (watch_) watch_->asking();
    if (!sendMessage(control_, &q, sizeof q, passing)) {
        ended();
        return false;
    }
    asked_ = what;
    linesHeard_ = 0;
    return true;
}

int DecodedSource::receive(Reply& reply, Deadline until) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        Clock::duration wait = std::chrono::milliseconds(100);
        if (until != kForever) wait = std::clamp<Clock::duration>(until - Clock::now(), {}, wait);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec span{time_t(ns / 1000000000), long(ns % 1000000000)};
        pollfd p{control_, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &span, nullptr);
        if (ready < 0 && errno != EINTR) {
            ended();
            return -1;
        }
        if (ready <= 0) {
            // Past a limit the watch has killed it; a decoder the kernel holds in a file
            // system is not waited for.
            if (watch_ && watch_->verdict()) {
                ended();
                return -1;
            }
            if (until != kForever && Clock::now() >= until) return 0;
            continue;
        }
        using Why = SourceEnding::Why;
        char message[sizeof(Wire) + kTextBytes];
        int fd = -1, extra = 0;
        bool cut = false;
        const ssize_t n = receiveMessage(control_, message, sizeof message, &fd, &extra, &cut);
        if (fd >= 0 || extra > 0) {
            // A decoder is given memory, it never gives anything: whatever it passes is closed
            // here and ends it.
            if (fd >= 0) ::close(fd);
            return broke(Why::descriptor);
        }
        if (cut) return broke(Why::longMessage, double(sizeof message));
        if (n == 0) {
            // Its end of the pair closed while a request waited for its answer.
            ended({Why::unanswered, {}, 0});
            return -1;
        }
        if (n < 0) {
            ended();
            return -1;
        }
        if (n < ssize_t(sizeof(Wire))) return broke(Why::shortMessage);
        std::memcpy(&reply.wire, message, sizeof(Wire));
        reply.what = reply.wire.what;
        reply.text.assign(message + sizeof(Wire), size_t(n) - sizeof(Wire));
        if (reply.what != 'l' && !reply.text.empty()) {
            std::lock_guard<std::mutex> g(describedLock_);
            described_ = plain(reply.text);
        }
        if (reply.what != 'l' && reply.what != 'd') {
            if (!answers(asked_, reply.what)) return broke(Why::wrongReply);
            asked_ = 0;
            if (watch_) watch_->answered();
            return 1;
        }
        // Its lines are few (kLines): one that talks without end is broken.
        if (++linesHeard_ > kLines + 1) return broke(Why::lines, double(kLines));
        if (reply.what == 'd') {
            if (watch_) watch_->started();
            continue;
        }
        // What the decoder says is said once for the file, however often it starts, marked
        // as its words.
        const std::string line = "camera decoder says: " + plain(reply.text);
        if (said_.size() < size_t(kLines) && said_.insert(line).second) say(line.c_str());
    }
}

void DecodedSource::kill() {
    if (!ownsProcess_ || pid_ <= 0) return;
    killDecoder(pidfd_, pid_);
}

void DecodedSource::ended(SourceEnding seen) {
    using Why = SourceEnding::Why;
    if (control_ < 0 && seen.why != Why::noDecoder) return;  // said already
    // What the program tells from outside comes first: its own limits, then what it saw the
    // decoder do when it ended it for that.
    SourceEnding why = watch_ ? watch_->verdict() : SourceEnding{};
    const bool endedForIt = seen && seen.why != Why::unanswered && seen.why != Why::noDecoder;
    if (!why && endedForIt) why = seen;
    std::optional<int> own;  // how it ended by itself
    if (control_ >= 0 && ownsProcess_) {
        if (!why) own = endOf(pid_, 2000, ownChild_);
        statusTaken_ = own.has_value();
        if (!own) {
            // One that goes on is ended (one the kernel holds, not waited for).
            kill();
            statusTaken_ = endOf(pid_, 200, ownChild_).has_value();
        }
    }
    stop();
    if (!why && own) {
        // The signal it ended on; else the status it chose, which says why only by its word.
        const int s = *own;
        if (WIFSIGNALED(s))
            why = {Why::signal, {}, double(WTERMSIG(s))};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kOutOfMemory)
            why = {Why::memory, {}, double(limits_.memoryBytes >> 20)};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kUnlocked)
            why = {Why::unlocked, {}, 0};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kNoLandlock)
            why = {Why::noLandlock, {}, 0};
        else if (WIFEXITED(s) && WEXITSTATUS(s) == kRefusedWithoutEndStatus)
            why = {Why::lock, {}, 0};
        else if (WIFEXITED(s) && WEXITSTATUS(s) != 0)
            why = {Why::status, {}, double(WEXITSTATUS(s))};
    }
    // It ended by itself with nothing to say: what the program saw (an end before its answer).
    if (!why) why = seen;
    if (!why) why = {Why::status, {}, -1};
    why.path = path_;
    // A picture that costs more than its limits (a large one, a busy machine) is tried again
    // with them doubled, a few times.
    if ((why.why == Why::cpu || why.why == Why::time) && costRaise_ < kMostCostRaise) {
        costRaise_ *= 2;
        why.raised = true;
    }
    {
        std::lock_guard<std::mutex> g(describedLock_);
        ending_ = why;
    }
    failed_ = true;
    // The file as it is now, in a process of its own: this is the frame thread.
    const std::optional<std::optional<FileState>> now = lookAtFile();
    failedAt_ = now ? *now : std::nullopt;
    refusal_.note(why.line());
}

void DecodedSource::stop() {
    kill();
    watch_.reset();
    // A decoder ended here whose status was not taken: it is dropped as it comes.
    if (ownsProcess_ && !ownChild_ && !statusTaken_) forget(pid_);
    statusTaken_ = false;
    asked_ = 0;
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    slots_ = {};
    last_.release();
    stage_ = Stage::none;
    bridge_.release();
    ready_.release();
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
