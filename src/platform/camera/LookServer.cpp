/*
 * Looks at files on the program's behalf from separate processes, so that a stalled path delays
 * neither the program nor later looks. FileLook::start makes a socket pair and passes one end with
 * the path through askLook; serveLooks forks a looker that writes to that end. Two messages come
 * back, 'b' once the looker runs and 'a' with its findings, and FileLook::wait turns them into a
 * state. Call start before settle or wait, which only read the socket it opened.
 */
#include "platform/camera/LookServer.h"

#include "platform/camera/DecoderWire.h"
#include "platform/camera/Launcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sv::platform {

using namespace decoderwire;

namespace {

// ---- the look server's side ----

// A look at `path` for the program, answered on `control`: that it has begun, then what it
// found. Made in a process of its own, which a stalled file system holds instead of the program.
int look(int control, const std::string& path) {
    LookWire w{};
    // Sent before the path is touched, so the asker can tell a looker held by the file system from
    // one that has not run yet.
    w.what = 'b';
    sendMessage(control, &w, sizeof w);
    const std::optional<FileState> state = FileState::of(path);
    const StandInLook seen = lookAtStandIn(path);
    w.what = 'a';
    w.permission = std::int32_t(seen.permission);
    w.stated = state ? 1 : 0;
    if (state) w.state = *state;
    std::string message(sizeof w, '\0');
    std::memcpy(message.data(), &w, sizeof w);
    // Capped so that the whole message fits the buffer in FileLook::wait, which is
    // sizeof(LookWire) + kTextBytes long.
    message += seen.why.substr(0, kTextBytes);
    sendMessage(control, message.data(), message.size());
    return 0;
}

}  // namespace

int serveLooks(int link) {
    // Its lookers are reaped by the kernel.
    ::signal(SIGCHLD, SIG_IGN);
    const pid_t self = ::getpid();
    for (;;) {
        char path[kPathBytes];
        int control = -1;
        bool cut = false;
        errno = 0;
        const ssize_t n = receiveMessage(link, path, sizeof path, &control, nullptr, &cut);
        // The program went (a message cut short is only dropped).
        if (n == 0 || (n < 0 && !cut && errno != EAGAIN && errno != EINTR)) return 0;
        if (control < 0) continue;
        // A failed fork or a cut message leads only to the close below; the asker then reads the
        // end of its socket and gets failed.
        if (n > 0 && ::fork() == 0) {
            ::close(link);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the server died before prctl took effect, no death signal will come; the changed
            // parent pid reveals it.
            if (::getppid() != self) ::_exit(0);
            ::_exit(look(control, std::string(path, size_t(n))));
        }
        ::close(control);
    }
}

// ---- the program's side ----

FileLook::FileLook(std::string path) : path_(std::move(path)) {}

FileLook::~FileLook() {
    // A looker still held by its file system ends as that answers, its answer unread.
    if (socket_ >= 0) ::close(socket_);
}

bool FileLook::start() {
    if (socket_ >= 0) return true;
    int pair[2];
    if (path_.size() > kPathBytes ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        last_ = Now::failed;
        return false;
    }
    // Our copy of pair[1] is closed either way: while it stayed open, a looker's death would not
    // show as the end of the socket.
    const bool sent = askLook(path_, pair[1]);
    ::close(pair[1]);
    if (!sent) {
        ::close(pair[0]);
        last_ = Now::failed;
        return false;
    }
    socket_ = pair[0];
    begun_ = false;
    return true;
}

FileLook::Now FileLook::settle(std::chrono::steady_clock::duration answer,
                               std::chrono::steady_clock::duration begin) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point asked = Clock::now();
    for (;;) {
        // Waiting in slices of at most 50 ms lets the deadline move once 'b' arrives. With begin 2
        // s and answer 1 s, a looker begun at 1.5 s has until 2.5 s.
        const Deadline until = begun_ ? std::max(asked, begunAt_) + answer : asked + begin;
        const Now now = wait(std::min(until, Clock::now() + std::chrono::milliseconds(50)));
        if (now == Now::answered || now == Now::failed || Clock::now() >= until) return now;
    }
}

void FileLook::finish(Now how) {
    ::close(socket_);
    socket_ = -1;
    last_ = how;
}

FileLook::Now FileLook::wait(Deadline until) {
    while (socket_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{socket_, POLLIN, 0};
        // A deadline already past still gives one poll of 0 ms, so a message that is waiting is
        // read.
        const int ready = ::poll(&p, 1, int(std::clamp<long>(left.count(), 0, 100)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            finish(Now::failed);
            break;
        }
        if (ready == 0) {
            if (std::chrono::steady_clock::now() < until) continue;
            return begun_ ? Now::looking : Now::unstarted;
        }
        char message[sizeof(LookWire) + kTextBytes];
        int passed = -1;
        const ssize_t n = receiveMessage(socket_, message, sizeof message, &passed);
        if (passed >= 0) ::close(passed);
        LookWire w{};
        if (n < ssize_t(sizeof w)) {
            finish(Now::failed);  // it ended without an answer
            break;
        }
        std::memcpy(&w, message, sizeof w);
        if (w.what == 'b') {
            begun_ = true;
            begunAt_ = std::chrono::steady_clock::now();
            continue;
        }
        const auto permission = Permission(w.permission);
        // The number comes from another process, so a value outside these four ends the look as
        // failed.
        switch (permission) {
            case Permission::undetermined:
            case Permission::granted:
            case Permission::denied:
            case Permission::missing:
                break;
            default:
                finish(Now::failed);
                return last_;
        }
        state_ = w.stated ? std::optional<FileState>(w.state) : std::nullopt;
        standIn_ = {plain(std::string(message + sizeof w, size_t(n) - sizeof w)), permission};
        finish(Now::answered);
    }
    return last_;
}

}  // namespace sv::platform
