#pragma once
// Kernel-enforced limits the process puts on itself, one way only: a Landlock ruleset that
// leaves file writes to a few places and TCP to a few ports, and seccomp filters that refuse
// to start programs or to change files.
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

// Makes every call that would create, change, rename or remove a file fail with EACCES in
// every thread: opening for writing, truncating, making or removing names, changing modes,
// owners, times or attributes. Unlike a Landlock
// ruleset it leaves other processes' /proc entries readable (a Landlock domain may not look
// into processes outside it), so a process that reads them can still be kept from writing.
bool denyFileChanges();

// Makes execve and execveat fail with EPERM in every thread of the process.
bool denyProgramStart();

// Keeps every thread of the process to itself: it can neither attach to, read, write or
// signal another process (EPERM), nor type into a terminal, nor open any socket but a local
// one, nor bind or listen (EACCES; binding a local socket makes a file). Other processes'
// /proc entries stay readable: their descriptors, and, without Yama, their memory and
// environment too, which the kernel grants by the same check.
bool denyReachingOut();

// A sanitizer build's leak checker stops the process's own threads with ptrace when it ends
// (refused, it fails the process instead of reporting): in such a build, which is for tests
// and never installed, denyReachingOut leaves ptrace allowed.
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
