#pragma once
// Kernel-enforced limits the process puts on itself, one way only: a Landlock ruleset that
// leaves file writes to a few places, and a seccomp filter that refuses to start programs.
#include <string>
#include <vector>

namespace sv::platform {

// The kernel's Landlock version, 0 when it has none or it is switched off.
int landlockAbi();

struct WritePlace {
    std::string path;
    // A folder: everything below it may be created, written, renamed and removed. Otherwise
    // only existing files (device nodes) at or below the path may be opened for writing.
    bool folder = true;
};

struct WriteLimit {
    bool applied = false;     // the ruleset is in force for the calling thread
    bool allThreads = false;  // the process had no other thread, so it binds the whole process
};

// Denies every file write outside the given places. Places that do not exist are left out.
// Reads, sockets and already open files are untouched. Threads that exist at the time of the
// call keep writing freely, so it belongs before any thread starts.
WriteLimit limitWrites(const std::vector<WritePlace>& places);

// Makes execve and execveat fail with EPERM in every thread of the process.
bool denyProgramStart();

// Threads of this process, from /proc; 0 when unknown.
int threadCount();

}  // namespace sv::platform
