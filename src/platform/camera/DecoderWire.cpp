/*
 * Wraps sendmsg and recvmsg so that one call moves one message, with at most one descriptor handed
 * on to the caller. The result of openPidfd is meant for killDecoder, where -1 selects the kill by
 * process number. No state is kept between calls.
 */
#include "platform/camera/DecoderWire.h"

#include "platform/files/PlainText.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <QString>

namespace sv::platform::decoderwire {

bool sendMessage(int socket, const void* data, size_t size, int passing, int flags) {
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
        // With MSG_NOSIGNAL a peer that has gone gives EPIPE, and so false, instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(size);
    }
}

ssize_t receiveMessage(int socket, void* data, size_t size, int* passed, int* extra, bool* cut) {
    *passed = -1;
    if (extra) *extra = 0;
    if (cut) *cut = false;
    iovec iov{data, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for four descriptors though one is kept, so that surplus ones arrive here and can be
    // closed.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Two descriptors of 4 bytes leave 8 bytes after the header, so count is 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (*passed < 0) {
                *passed = fd;
            } else {
                ::close(fd);
                if (extra) ++*extra;
            }
        }
    }
    // Adds one however many descriptors were cut off, as their number is not known.
    if (n >= 0 && (msg.msg_flags & MSG_CTRUNC) && extra) ++*extra;
    // The kept descriptor is closed too, so a caller given -1 owns nothing.
    if (n > 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (cut && (msg.msg_flags & MSG_TRUNC)) *cut = true;
        if (*passed >= 0) ::close(*passed);
        *passed = -1;
        return -1;
    }
    return n;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void killDecoder(int pidfd, pid_t pid) {
#ifdef SYS_pidfd_send_signal
    // Returns whatever the send gave: a failure here never falls back to the number.
    if (pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        return;
    }
#endif
    ::kill(pid, SIGKILL);
}

std::string plain(const std::string& text) {
    // Bytes that are not valid UTF-8 become replacement characters before plainText sees them.
    return plainText(QString::fromUtf8(text.data(), qsizetype(text.size()))).toStdString();
}

}  // namespace sv::platform::decoderwire
