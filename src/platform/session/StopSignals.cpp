#include "platform/session/StopSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sv::platform {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// The write end of the listening object's socket; -1 when none listens.
std::atomic<int> gWake{-1};
// Held by the signals' thread while it writes to the listener's socket, and by the listener as
// it closes it: a closed number is never written to.
std::mutex gWakeLock;

// Signals handed to the listener by the signals' thread, and those its drain has taken.
std::atomic<unsigned> gHanded{0};
std::atomic<unsigned> gTaken{0};

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// A program started after the signals were taken gets them as any program does.
void unblockInChild() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Async-signal-safe: one byte naming the signal, errno kept for the code it interrupted.
void onSignal(int signo) {
    const int saved = errno;
    const int fd = gWake.load();
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
    }
    errno = saved;
}

void takeLoop(int fd, double grace, const std::function<void(int)>& lastResort) {
    pthread_setname_np(pthread_self(), "stop signals");
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t n = ::read(fd, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(sizeof info)) return;
        const int signo = int(info.ssi_signo);
        bool handed = false, taken = false;
        unsigned asked = 0;
        {
            const std::lock_guard<std::mutex> hold(gWakeLock);
            const int wake = gWake.load();
            if (wake >= 0) {
                asked = ++gHanded;
                const unsigned char b = static_cast<unsigned char>(signo);
                handed = ::write(wake, &b, 1) == 1;
            }
        }
        if (handed) {
            // The listener's thread takes it at its next turn of the event loop; a thread held
            // in the kernel never does.
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
            while (!(taken = gTaken.load() >= asked) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!taken && lastResort) lastResort(signo);
    }
}

}  // namespace

bool takeStopSignals(double grace, std::function<void(int)> lastResort) {
    static std::atomic<bool> taking{false};
    if (taking.exchange(true)) return false;
    const sigset_t set = stopSet();
    sigset_t before;
    if (pthread_sigmask(SIG_BLOCK, &set, &before) != 0) return false;
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        taking = false;
        return false;
    }
    pthread_atfork(nullptr, nullptr, unblockInChild);
    std::thread([fd, grace, last = std::move(lastResort)] { takeLoop(fd, grace, last); }).detach();
    return true;
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (gWake.load() >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    gWake = fds_[1];
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::drain);
    listening_ = true;
}

StopSignals::~StopSignals() {
    if (!listening_) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    const std::lock_guard<std::mutex> hold(gWakeLock);
    gWake = -1;
    delete notifier_;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void StopSignals::drain() {
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) break;
        gTaken += unsigned(n);
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(int(buf[i]));
    }
}

}  // namespace sv::platform
