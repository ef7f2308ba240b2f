#include "platform/session/StopSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace sv::platform {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// The write end of the listening object's socket; -1 when none listens.
std::atomic<int> gWake{-1};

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

}  // namespace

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
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(int(buf[i]));
    }
}

}  // namespace sv::platform
