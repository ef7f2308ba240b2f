#pragma once
// Kernel-enforced limits the process puts on itself, one way only: a Landlock ruleset that
// leaves file writes to a few places and TCP to a few ports, a seccomp filter that refuses to
// start programs, the camera-log helper's and the camera decoder's seccomp filters that allow
// only their own calls, and the decoder's Landlock ruleset that leaves it one file to read.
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
    // only existing files (device nodes, a file alone) at or below the path may be opened for
    // writing and, where the kernel limits it (Landlock 3), truncated; nothing is made there.
    bool folder = true;
    // Granted only when it is a regular file as the rule is made (looked at on the very
    // descriptor the rule is built on, so a link pointed elsewhere meanwhile widens nothing):
    // a file alone whose path a user's link decides. A folder there would open every file
    // below it, a device the device.
    bool regularFile = false;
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
// before any thread starts. With `abi`, the rules are those of that Landlock version where it
// is older than the kernel's (0: none, as on a kernel without it).
WriteLimit limitWrites(const std::vector<WritePlace>& places,
                       const std::optional<PortLimit>& ports = std::nullopt,
                       std::optional<int> abi = std::nullopt);

// Makes execve and execveat fail with EPERM in every thread of the process.
bool denyProgramStart();

// Keeps every thread of the process to the calls the camera-log helper makes once its
// connections are made (helperCalls): reading files and /proc, its own memory, threads, signals
// to itself, time, and reading and writing the descriptors it holds. Every other call (opening
// for writing, a new socket or connection, anything aimed at another process, starting a
// program) fails with EPERM and is said on standard error, the first few times; calls refused
// without end (a loop that cannot run) end the process with one line. Arguments are held where
// they decide what a call reaches: files open read-only, clone makes threads, signals go to
// itself. What stays open: any file or /proc entry the user may read (another process's
// environment, and its memory where the kernel runs without Yama), and writes on every
// descriptor it holds (its answers, its log, the bus connection, which the bus closes on a
// monitor's first write). False when the filter could not be loaded.
bool confineHelper();

// Keeps every thread of the process to the calls a camera decoder makes once it is set up
// (decoderCalls): its own memory, threads, signals to itself, time, reading files (which the
// Landlock rules of limitToReading narrow to its one file), shared memory it makes for its
// frames, and messages on the descriptors it holds. Refused calls are said and counted as the
// helper's are. False when the filter could not be loaded.
bool confineDecoder();

// How a process locked by confineHelper or confineDecoder ends when its calls are refused
// without end (a loop that cannot run).
inline constexpr int kRefusedWithoutEndStatus = 70;

// Calls refused so far by the helper's or the decoder's filter, and the number of the last.
int refusedCalls();
long lastRefusedCall();

// The file a read limit was built on (its inode, which the kernel's rule follows, not its
// name); none when the path named nothing then.
struct LockedFile {
    bool named = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

enum class ReadLimit { applied, noLandlock, failed };

// Leaves the process nothing of the file system but reading `path` (a file; a folder: its
// files and listings, below it too): no other file read or written, nothing made or removed,
// and where the kernel can, no TCP and no signal or abstract socket outside the process. A
// path that names nothing (or nothing this user may reach) leaves nothing to read: its reader
// then says why it is missing. `locked` receives what the rule was built on.
ReadLimit limitToReading(const std::string& path, LockedFile* locked = nullptr);

// What an allowed call may reach, where its arguments decide it.
enum class CallLimit {
    none,
    readOnly,     // opens without a write mode, creating, truncating or appending
    threadsOnly,  // clone with CLONE_THREAD
    toItself,     // a signal to the process's own id
    // fcntl on a descriptor itself only: its flags (never O_ASYNC), close-on-exec, seals.
    // Owners, signals, leases, notices and locks reach other processes or hold the kernel on
    // their behalf.
    ownDescriptor,
};

// The fcntl commands an ownDescriptor call may give (F_SETFL only without O_ASYNC).
const std::vector<int>& ownDescriptorCommands();

// One thing the helper does once locked, with every kernel call that does it on some
// architecture: the C library and Qt pick among them by architecture and version (poll on
// x86_64, ppoll on arm64 and in Qt's own event loop; readlinkat and faccessat where readlink and
// access do not exist).
struct HelperCall {
    const char* does;
    std::vector<const char*> forms;
    CallLimit limit = CallLimit::none;
};
const std::vector<HelperCall>& helperCalls();
const std::vector<HelperCall>& decoderCalls();

enum class Arch { build, x86_64, aarch64 };
// The kernel's number for a call on an architecture; -1 where that architecture has no such
// call, -2 when this libseccomp knows no call of that name.
int callNumber(const char* name, Arch arch = Arch::build);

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
