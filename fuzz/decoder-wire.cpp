// The program's side of a camera file's decoder: whatever the decoder replies to a source that
// opens its file and reads a few frames. Layout: messages one after another, each a 16-bit
// little-endian length and that many bytes (a reply's fixed part, then its text), as the
// decoder would send them one at a time; its end of the pair then says no more. Every reply
// is taken or ends the source, said once; a frame handed out lies within the memory given.
#include "Support.h"
#include "platform/camera/DecoderProcess.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) abort();
    // Queued before it is asked anything: the socket holds far more than an input.
    int messages = 0;
    for (size_t at = 0; at + 2 <= size && messages < 64; ++messages) {
        const size_t n = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        iovec iov{const_cast<uint8_t*>(data + at + 2), n};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (::sendmsg(pair[1], &msg, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
        at += 2 + n;
    }
    ::shutdown(pair[1], SHUT_WR);
    {
        // Over a decoder in this very process: no process to watch or end.
        sv::platform::DecodedSource source("decoded.png", pair[0], ::getpid());
        cv::Mat frame;
        if (source.open()) {
            for (int i = 0; i < 8 && source.read(frame); ++i) {
                if (frame.empty() || frame.type() != CV_8UC3) abort();
                // Every pixel of a frame handed out can be read.
                volatile uchar last = frame.ptr(frame.rows - 1)[size_t(frame.cols) * 3 - 1];
                (void)last;
            }
        }
        (void)source.describe();
        (void)source.ending().line();
        source.close();
    }
    ::close(pair[1]);
    return 0;
}
