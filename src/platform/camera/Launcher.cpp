#include "platform/camera/Launcher.h"

#include "platform/camera/DecoderProcess.h"
#include "platform/camera/DecoderWire.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sv::platform {

using namespace decoderwire;

namespace {

// Statuses of ended decoders kept for their sources, and decoders ended whose statuses are
// not wanted.
constexpr size_t kStatusesKept = 64;

struct Launcher {
    std::mutex lock;
    bool wanted = false;
    int link = -1;   // the decoder mode
    int looks = -1;  // its look server
    pid_t mode = -1;
    // Whether it has loaded its readers, and since when that is known here.
    bool ready = false;
    std::chrono::steady_clock::time_point readyAt;
    std::uint32_t lastRequest = 0;
    // Requests whose decoders are awaited, and the news of those heard for them.
    std::set<std::uint32_t> awaited;
    std::map<std::uint32_t, Launched> started;
    // Statuses told and not yet taken, oldest first; decoders ended by their sources, whose
    // statuses none will take (dropped as they come).
    std::deque<std::pair<pid_t, int>> ended;
    std::deque<pid_t> forgotten;
};

Launcher& launcher() {
    static Launcher l;
    return l;
}

// How long one wait for news holds the lock: another thread's request waits no longer.
constexpr int kHearMs = 10;

// Reads the decoder mode's next news within `ms` (the lock held) and files it: a decoder
// started for a request awaited is kept for it, one started for a request given up on (or
// none) is ended at once; a status is kept for its source unless that ended the decoder
// itself. False when none came.
bool hear(Launcher& l, int ms) {
    pollfd p{l.link, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    LaunchNews news{};
    int passed = -1;
    const ssize_t n = receiveMessage(l.link, &news, sizeof news, &passed);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        if (passed >= 0) ::close(passed);
        // It is gone, and no other can be started.
        ::close(l.link);
        l.link = -1;
        return false;
    }
    if (n != ssize_t(sizeof news) || news.kind != kStarted) {
        if (passed >= 0) ::close(passed);
        passed = -1;
    }
    if (n != ssize_t(sizeof news)) return false;
    if (news.kind == kStarted) {
        // A status of a decoder of that number is an older one's: its end was told first.
        const pid_t pid = news.pid;
        std::erase_if(l.ended, [pid](const auto& e) { return e.first == pid; });
        std::erase(l.forgotten, pid);
        if (l.awaited.count(news.request)) {
            l.started[news.request] = {pid > 0 ? pid : -1, passed};
        } else {
            // Started for a request given up on: it serves no source.
            if (pid > 0) {
                killDecoder(passed, pid);
                l.forgotten.push_back(pid);
                if (l.forgotten.size() > kStatusesKept) l.forgotten.pop_front();
            }
            if (passed >= 0) ::close(passed);
        }
    } else if (news.kind == kReady) {
        l.ready = true;
        l.readyAt = std::chrono::steady_clock::now();
    } else if (news.kind == kEnded) {
        const auto it = std::find(l.forgotten.begin(), l.forgotten.end(), pid_t(news.pid));
        if (it != l.forgotten.end()) {
            l.forgotten.erase(it);
        } else {
            l.ended.emplace_back(news.pid, news.status);
            if (l.ended.size() > kStatusesKept) l.ended.pop_front();
        }
    }
    return true;
}

}  // namespace

// A new decoder for `path`, `control` its end of the pair, waited for up to `seconds` once the
// decoder mode is ready.
Launched launch(const std::string& path, double fps, std::uint64_t memoryBytes, int control,
                double seconds) {
    Launcher& l = launcher();
    std::uint32_t id = 0;
    {
        std::lock_guard<std::mutex> g(l.lock);
        if (l.link < 0 || path.size() > kPathBytes) return {};
        id = ++l.lastRequest;
        std::string message(sizeof(LaunchRequest), '\0');
        const LaunchRequest request{id, fps, memoryBytes};
        std::memcpy(message.data(), &request, sizeof request);
        message += path;
        // A decoder mode that reads nothing (stopped) is not waited on here either.
        if (!sendMessage(l.link, message.data(), message.size(), control, MSG_DONTWAIT)) return {};
        l.awaited.insert(id);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point sent = Clock::now();
    const auto span = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    for (;;) {
        std::lock_guard<std::mutex> g(l.lock);
        const Clock::time_point deadline =
            l.ready ? std::max(sent, l.readyAt) + span(seconds) : sent + span(kLoadingSeconds);
        if (const auto it = l.started.find(id); it != l.started.end()) {
            const Launched started = it->second;
            l.started.erase(it);
            l.awaited.erase(id);
            return started;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (l.link < 0 || left.count() <= 0) {
            // Given up on: a decoder that starts for it later is ended as it is heard of.
            l.awaited.erase(id);
            return {};
        }
        hear(l, int(std::min<long>(left.count(), kHearMs)));
    }
}

// How decoder `pid` ended (as waitpid says), waiting for it up to `ms`: reaped here when
// `child` (a stand-in this process started), else as the decoder mode tells it.
std::optional<int> endOf(pid_t pid, int ms, bool child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (child) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) break;  // not a child of this process
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Launcher& l = launcher();
    for (;;) {
        std::lock_guard<std::mutex> g(l.lock);
        const auto it = std::find_if(l.ended.begin(), l.ended.end(),
                                     [pid](const auto& e) { return e.first == pid; });
        if (it != l.ended.end()) {
            const int status = it->second;
            l.ended.erase(it);
            return status;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || l.link < 0) return std::nullopt;
        hear(l, int(std::min<long>(left.count(), kHearMs)));
    }
}

// A decoder ended by its source, whose status none will take: dropped if told already, else
// as it is told.
void forget(pid_t pid) {
    if (pid <= 0) return;
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    const auto it = std::find_if(l.ended.begin(), l.ended.end(),
                                 [pid](const auto& e) { return e.first == pid; });
    if (it != l.ended.end()) {
        l.ended.erase(it);
        return;
    }
    if (std::find(l.forgotten.begin(), l.forgotten.end(), pid) != l.forgotten.end()) return;
    l.forgotten.push_back(pid);
    if (l.forgotten.size() > kStatusesKept) l.forgotten.pop_front();
}

bool askLook(const std::string& path, int control) {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.looks >= 0 && sendMessage(l.looks, path.data(), path.size(), control, MSG_DONTWAIT);
}

bool startDecoders(const std::string& program) {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    l.wanted = true;
    if (l.link >= 0) return true;
    // Its environment is its own: nothing of the program's (the session bus, a preloaded
    // library, whatever the user's shell exports), but the few variables that narrow what it
    // does. Made before the fork, where nothing may be allocated.
    std::vector<std::string> kept;
    for (const char* name : {"OPENCV_IO_MAX_IMAGE_PIXELS", "ASAN_OPTIONS", "LSAN_OPTIONS",
                             "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
    std::vector<char*> environment;
    for (std::string& v : kept) environment.push_back(v.data());
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kDecoderFlag),
                               nullptr};
    // Its standard input is its link, its standard output its look server's (which it hands
    // on as it starts).
    int pair[2], looks[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, looks) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], STDIN_FILENO);
        ::dup2(looks[1], STDOUT_FILENO);
        // What a decoder says reaches the log only through the program, bounded and as plain
        // text; the libraries' own messages are dropped.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        closeOnExecAboveStandard();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::execve(program.c_str(), arguments, environment.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    ::close(looks[1]);
    if (pid < 0) {
        ::close(pair[0]);
        ::close(looks[0]);
        return false;
    }
    l.link = pair[0];
    l.looks = looks[0];
    l.mode = pid;
    return true;
}

bool decodersStarted() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.link >= 0;
}

pid_t decoderModePid() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.link >= 0 ? l.mode : -1;
}

int decoderStatusesKept() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return int(l.ended.size() + l.forgotten.size());
}

bool decodersWanted() {
    Launcher& l = launcher();
    std::lock_guard<std::mutex> g(l.lock);
    return l.wanted;
}

}  // namespace sv::platform
