#pragma once
// The program's side of the decoder mode: starts it (startDecoders, DecoderProcess.h), asks it
// for a decoder and waits for its news, keeps the statuses of ended decoders for their sources,
// and hands the look server its looks. One per process, safe from any thread.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sv::platform {

// A decoder the decoder mode started: its pid (-1 when none could be) and a pidfd for it (-1
// where the kernel has none).
struct Launched {
    pid_t pid = -1;
    int pidfd = -1;
};

// A new decoder for `path`, `control` its end of the pair, waited for up to `seconds` once the
// decoder mode is ready (kLoadingSeconds before): none when it was not started within that,
// and one started for it later is ended as it is heard of.
Launched launch(const std::string& path, double fps, std::uint64_t memoryBytes, int control,
                double seconds);
// How decoder `pid` ended (as waitpid says), waiting for it up to `ms`: reaped here when
// `child` (a stand-in this process started), else as the decoder mode tells it.
std::optional<int> endOf(pid_t pid, int ms, bool child);
// A decoder ended by its source, whose status none will take: dropped if told already, else
// as it is told.
void forget(pid_t pid);
// Hands the look server a look at `path`, answered on `control` (given along). False when
// there is no look server, or it takes no more now.
bool askLook(const std::string& path, int control);

}  // namespace sv::platform
