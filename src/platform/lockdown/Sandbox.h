#pragma once
// Kernel-enforced limits the process puts on itself, one way only: a Landlock ruleset that
// leaves file writes to a few places and TCP to a few ports, a seccomp filter that refuses to
// start programs, and the camera-log helper's seccomp filter that allows only its own calls.
#include <cstdint>
#include <optional>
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

// TCP the process may still use once limited.
struct PortLimit {
    std::vector<std::uint16_t> connect;  // ports outgoing connections may reach, on any host
    bool listenOnFreePort = true;        // a listener may bind port 0 (one the kernel picks)
};

struct WriteLimit {
    bool applied = false;       // the ruleset is in force for the calling thread
    bool allThreads = false;    // the process had no other thread, so it binds the whole process
    bool portsLimited = false;  // the kernel took the port limit too (Landlock 4 and later)
};

// Denies every file write outside the given places. Places that do not exist are left out.
// With ports, TCP binds and connects outside them are refused too where the kernel can (UDP,
// local sockets and connections already made stay untouched). Reads and already open files
// are untouched. Threads that exist at the time of the call keep writing freely, so it belongs
// before any thread starts.
WriteLimit limitWrites(const std::vector<WritePlace>& places,
                       const std::optional<PortLimit>& ports = std::nullopt);

// Makes execve and execveat fail with EPERM in every thread of the process.
bool denyProgramStart();

// Keeps every thread of the process to the calls the camera-log helper makes once its
// connections are made: reading files and /proc, its own memory, threads and timers, reading and
// writing the descriptors it holds. Every other call (opening for writing, a new socket or
// connection, anything aimed at another process, starting a program) fails with EPERM and is
// said on standard error, the first few times. Arguments are held where they decide what a call
// reaches: files open read-only, clone makes threads, limits, priority and affinity are its own,
// signals go to itself. False when the filter could not be loaded.
bool confineHelper();

// Closes every descriptor but standard input, output and error: a process started by another
// keeps what that one left open without close-on-exec.
void keepStandardDescriptorsOnly();

// For a parent between fork and exec: marks every descriptor above standard error
// close-on-exec, so the program started keeps none of them. Async-signal-safe.
void closeOnExecAboveStandard();

// A sanitizer build's leak checker stops the process's own threads with ptrace when it ends
// (refused, it fails the process instead of reporting), and its checks look at memory through a
// pipe: in such a build, which is for tests and never installed, confineHelper also allows
// what the sanitizers' runtime does.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLeakCheckerAttaches = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLeakCheckerAttaches = true;
#else
inline constexpr bool kLeakCheckerAttaches = false;
#endif
#else
inline constexpr bool kLeakCheckerAttaches = false;
#endif

// Threads of this process, from /proc; 0 when unknown.
int threadCount();

}  // namespace sv::platform
