#pragma once
// What the program, the decoder mode and its look server say to each other: one message at a
// time on socket pairs (SOCK_SEQPACKET), a descriptor along where one is given. Used by the
// decoders (DecoderProcess.cpp), the program's launcher of them (Launcher.cpp) and the look
// server (LookServer.cpp); nothing else speaks it.
#include "platform/camera/DecoderProcess.h"
#include "platform/files/RegularFile.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sv::platform::decoderwire {

// The program's request for a decoder, the file's path after it; the decoder's end of a socket
// pair goes with it. Each names itself, and the news of its decoder names it back.
struct LaunchRequest {
    std::uint32_t id;
    double fps;
    std::uint64_t memoryBytes;
};
// The decoder mode's news: a decoder started for a request (its pid, -1 when none could be; a
// pidfd for it along where the kernel has them), one ended, or the mode ready (its readers
// loaded: it reads no request before).
struct LaunchNews {
    std::int32_t kind;  // kStarted, kEnded, kReady
    std::uint32_t request;
    std::int32_t pid;
    std::int32_t status;  // as waitpid gives it
};
inline constexpr std::int32_t kStarted = 1, kEnded = 2, kReady = 3;
// How long a start may wait for the decoder mode to load its readers (most of a second of CPU,
// far more on a machine that is busy as the program starts); once it has, a start waits its
// limit (DecoderLimits::startSeconds).
inline constexpr double kLoadingSeconds = 60;
inline constexpr size_t kPathBytes = 4096;

// A look's answer (the path's state and what it is as the camera), the reason after it; a
// looker says 'b' as it begins, so that a look not answered is told from one not begun.
struct LookWire {
    char what;  // 'b' begun, 'a' answer
    std::int32_t permission;
    std::uint8_t stated;
    FileState state;
};

// Sends one message, with a descriptor when `passing` is one (`flags` added to the send's).
bool sendMessage(int socket, const void* data, size_t size, int passing = -1, int flags = 0);

// Receives one message: its length, 0 at the end, -1 on failure or one cut short (`cut` set
// when it was longer than `size`). The first descriptor passed along goes to `passed`
// (close-on-exec; -1 when none), any other is closed; `extra` counts those (and descriptors
// cut off with the message's control data).
ssize_t receiveMessage(int socket, void* data, size_t size, int* passed, int* extra = nullptr,
                       bool* cut = nullptr);

// A pidfd for `pid`, -1 where the kernel has none.
int openPidfd(pid_t pid);
// Ends a decoder through its pidfd where there is one, so that a process number taken again is
// never hit.
void killDecoder(int pidfd, pid_t pid);

// A decoder's or a looker's text as plain text, as every other process's text is shown.
std::string plain(const std::string& text);

}  // namespace sv::platform::decoderwire
