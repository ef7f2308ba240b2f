#include "platform/lockdown/Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace sv::platform {

namespace {

// The ruleset attribute and port rule as Landlock 4 reads them (the system headers may
// predate them); the kernel takes the attribute's first field alone from older callers.
struct RulesetAttr {
    __u64 handledFs = 0;
    __u64 handledNet = 0;
    __u64 scoped = 0;  // Landlock 6
};
struct [[gnu::packed]] PortRule {
    __u64 allowed = 0;
    __u64 port = 0;
};
constexpr int kRulePort = 2;
constexpr __u64 kBindTcp = 1ULL << 0;
constexpr __u64 kConnectTcp = 1ULL << 1;
constexpr __u64 kScopeAbstractSockets = 1ULL << 0;
constexpr __u64 kScopeSignals = 1ULL << 1;

int createRuleset(const void* attr, size_t size, __u32 flags) {
    return int(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int addRule(int ruleset, const landlock_path_beneath_attr* rule) {
    return int(syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, rule, 0));
}

int addPortRule(int ruleset, __u64 allowed, __u64 port) {
    const PortRule rule{allowed, port};
    return int(syscall(SYS_landlock_add_rule, ruleset, kRulePort, &rule, 0));
}

int restrictSelf(int ruleset) { return int(syscall(SYS_landlock_restrict_self, ruleset, 0)); }

// Every right that changes the file system, as far as this kernel knows them. Making sockets
// is left alone: binding a local socket is communication, not a file written.
__u64 writeRights(int abi) {
    __u64 r = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
              LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
              LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
              LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
              LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) r |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) r |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return r;
}

// Every file-system right this kernel knows: what a process that may only read one file is
// refused besides.
__u64 allFileRights(int abi) {
    __u64 r = writeRights(abi) | LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
              LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_MAKE_SOCK;
    if (abi >= 5) r |= 1ULL << 15;  // device ioctls
    return r;
}

}  // namespace

int landlockAbi() {
    const int abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : abi;
}

int threadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    int n = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

WriteLimit limitWrites(const std::vector<WritePlace>& places, const std::optional<PortLimit>& ports,
                       std::optional<int> older) {
    WriteLimit result;
    const int abi = std::min(landlockAbi(), older.value_or(landlockAbi()));
    if (abi < 1) return result;
    const __u64 handled = writeRights(abi);
    const __u64 fileRights =
        handled & (LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE);

    RulesetAttr attr;
    attr.handledFs = handled;
    const bool limitPorts = ports && abi >= 4;
    if (limitPorts) attr.handledNet = kBindTcp | kConnectTcp;
    const int ruleset = createRuleset(&attr, limitPorts ? sizeof attr : sizeof attr.handledFs, 0);
    if (ruleset < 0) return result;
    bool portsTaken = limitPorts;
    if (limitPorts) {
        for (const std::uint16_t port : ports->connect)
            if (port != 0 && addPortRule(ruleset, kConnectTcp, port) != 0) portsTaken = false;
        // Port 0 stands for the kernel's choice among the free ephemeral ports.
        if (ports->listenOnFreePort && addPortRule(ruleset, kBindTcp, 0) != 0) portsTaken = false;
    }

    for (const WritePlace& place : places) {
        const int fd = open(place.path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && (!place.regularFile || S_ISREG(st.st_mode))) {
            landlock_path_beneath_attr rule{};
            rule.parent_fd = fd;
            // Rights that only make sense on folders are refused on a file.
            rule.allowed_access = (place.folder && S_ISDIR(st.st_mode)) ? handled : fileRights;
            // A place the kernel refuses stays closed, like one that does not exist.
            addRule(ruleset, &rule);
        }
        close(fd);
    }
    const int threads = threadCount();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && restrictSelf(ruleset) == 0) {
        result.applied = true;
        result.allThreads = threads == 1;
        result.portsLimited = portsTaken;
    }
    close(ruleset);
    return result;
}

ReadLimit limitToReading(const std::string& path, LockedFile* locked) {
    if (locked) *locked = {};
    const int abi = landlockAbi();
    if (abi < 1) return ReadLimit::noLandlock;
    RulesetAttr attr;
    attr.handledFs = allFileRights(abi);
    size_t size = sizeof attr.handledFs;
    if (abi >= 4) {
        attr.handledNet = kBindTcp | kConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractSockets | kScopeSignals;
        size = sizeof attr;
    }
    const int ruleset = createRuleset(&attr, size, 0);
    if (ruleset < 0) return ReadLimit::failed;
    bool ok = true;
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
        if (S_ISDIR(st.st_mode)) rule.allowed_access |= LANDLOCK_ACCESS_FS_READ_DIR;
        ok = addRule(ruleset, &rule) == 0;
        if (locked) *locked = {true, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    } else if (fd >= 0) {
        ok = false;
    }
    // A path that names nothing is no reason to stay unlocked: nothing is left to read, and
    // the reader says it is missing.
    if (fd >= 0) close(fd);
    ok = ok && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && restrictSelf(ruleset) == 0;
    close(ruleset);
    return ok ? ReadLimit::applied : ReadLimit::failed;
}

namespace {

std::uint32_t archToken(Arch arch) {
    switch (arch) {
        case Arch::x86_64:
            return SCMP_ARCH_X86_64;
        case Arch::aarch64:
            return SCMP_ARCH_AARCH64;
        case Arch::build:
            break;
    }
    return SCMP_ARCH_NATIVE;
}

}  // namespace

int callNumber(const char* name, Arch arch) {
    const int nr = seccomp_syscall_resolve_name_arch(archToken(arch), name);
    if (nr == __NR_SCMP_ERROR) return -2;
    // A call the architecture lacks resolves to a negative stand-in number.
    return nr < 0 ? -1 : nr;
}

namespace {

// A seccomp filter for every thread of the process (those running already too): calls not
// named go to `otherwise`, which for a filter that allows only what it names also takes calls
// of another architecture (int 0x80 on x86_64).
class Filter {
public:
    explicit Filter(std::uint32_t otherwise = SCMP_ACT_ALLOW) : ctx_(seccomp_init(otherwise)) {
        ok_ = ctx_ && seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
              seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_NNP, 1) == 0 &&
              (otherwise == SCMP_ACT_ALLOW ||
               seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, otherwise) == 0);
    }
    ~Filter() {
        if (ctx_) seccomp_release(ctx_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Allows the call when every comparison holds; several allows of one call are alternatives.
    void allow(const char* name, std::initializer_list<scmp_arg_cmp> when = {}) {
        add(name, SCMP_ACT_ALLOW, when);
    }
    // Fails the call with error, without running it, when every comparison holds. Calls this
    // architecture lacks (open on arm64, say) are simply not there to refuse.
    void refuse(const char* name, int error, std::initializer_list<scmp_arg_cmp> when = {}) {
        add(name, SCMP_ACT_ERRNO(std::uint32_t(error)), when);
    }
    bool load() { return ok_ && seccomp_load(ctx_) == 0; }

private:
    void add(const char* name, std::uint32_t action, std::initializer_list<scmp_arg_cmp> when) {
        const int nr = callNumber(name);
        if (nr == -2) {
            // A name this libseccomp does not know (older than the call): said, not hidden.
            const std::string line =
                std::string("seccomp filter: no call named ") + name + " here, left out\n";
            (void)!write(STDERR_FILENO, line.data(), line.size());
        }
        if (nr < 0 || !ok_) return;
        ok_ = seccomp_rule_add_array(ctx_, action, nr, unsigned(when.size()), std::data(when)) == 0;
    }
    scmp_filter_ctx ctx_;
    bool ok_ = false;
};

}  // namespace

bool denyProgramStart() {
    Filter filter;
    for (const char* name : {"execve", "execveat"}) filter.refuse(name, EPERM);
    return filter.load();
}

namespace {

// What any locked process of the program calls once locked, or the C library and Qt call on
// their own as memory grows, a thread starts, a timer waits or the process aborts, each in all
// its forms; each kind of process adds its own.
std::vector<HelperCall> lockedCalls(std::vector<HelperCall> own) {
    std::vector<HelperCall> calls = {
        {"grow the heap", {"brk"}},
        {"map memory", {"mmap"}},
        {"unmap memory", {"munmap"}},
        {"remap memory", {"mremap"}},
        {"protect memory", {"mprotect"}},
        {"advise on memory", {"madvise"}},
        // A new process would share nothing the filter watches over: threads only.
        {"start a thread", {"clone"}, CallLimit::threadsOnly},
        {"wait on a futex", {"futex"}},
        {"list robust futexes", {"set_robust_list"}},
        {"register restartable sequences", {"rseq"}},
        {"end a thread", {"exit"}},
        {"return from a signal handler", {"rt_sigreturn"}},
        {"set a signal's action", {"rt_sigaction"}},
        {"mask signals", {"rt_sigprocmask"}},
        {"signal itself", {"kill", "tgkill"}, CallLimit::toItself},
        // abort() signals its own thread by its id.
        {"know its thread id", {"gettid"}},
        {"restart an interrupted call", {"restart_syscall"}},
        {"read the clock", {"clock_gettime", "gettimeofday", "time"}},
        {"read the clock's resolution", {"clock_getres"}},
        {"sleep", {"nanosleep", "clock_nanosleep"}},
        {"open a file for reading", {"open", "openat"}, CallLimit::readOnly},
        {"read", {"read", "readv", "pread64"}},
        {"seek", {"lseek"}},
        {"close", {"close"}},
        {"look at a file", {"stat", "lstat", "fstat", "newfstatat", "statx"}},
        {"list a folder", {"getdents", "getdents64"}},
        {"read a link", {"readlink", "readlinkat"}},
        {"check access", {"access", "faccessat", "faccessat2"}},
        {"write on a held descriptor", {"write", "writev"}},
        {"know its process id", {"getpid"}},
        {"take random bytes", {"getrandom"}},
        {"end the process", {"exit_group"}},
    };
    calls.insert(calls.end(), own.begin(), own.end());
    return calls;
}

}  // namespace

const std::vector<int>& ownDescriptorCommands() {
    // What the decoder's readers ask: a descriptor's flags (O_NONBLOCK off once a file is known
    // to be regular) and close-on-exec.
    static const std::vector<int> commands = {F_GETFD, F_SETFD, F_GETFL, F_SETFL};
    return commands;
}

const std::vector<HelperCall>& helperCalls() {
    // What the helper was seen to call once locked besides: its start, answers, /proc scans,
    // the portal monitor, desktop entries. A write on the bus connection gets it dropped by the
    // bus.
    static const std::vector<HelperCall> calls = lockedCalls({
        {"wait on its descriptors", {"poll", "ppoll"}},
        {"know its folder", {"getcwd"}},
        {"watch the capture nodes", {"inotify_add_watch"}},
        {"stop watching a node", {"inotify_rm_watch"}},
        {"receive the bus's messages", {"recvfrom"}},
    });
    return calls;
}

const std::vector<HelperCall>& decoderCalls() {
    // What a decoder was seen to call once locked besides (reading a still, a folder, a
    // recording with the video module loaded, its frames put in the shared memory the program
    // gives), and what OpenCV and FFmpeg call on their own. It runs one thread (OpenCV's pool
    // off, FFmpeg's decoders on one) and starts none: all its CPU is spent answering, where the
    // program charges it. It makes no shared memory of its own.
    static const std::vector<HelperCall> calls = [] {
        std::vector<HelperCall> all = lockedCalls({
            {"know its processors", {"sched_getaffinity"}},
            {"know the system's name", {"uname"}},
            {"know the memory's size", {"sysinfo"}},
            {"yield", {"sched_yield"}},
            {"set a descriptor's flags", {"fcntl"}, CallLimit::ownDescriptor},
            {"exchange messages with the program", {"sendmsg", "recvmsg"}},
        });
        // A sanitizer build's leak checker starts its tracer task at exit (confine).
        if (!kLeakCheckerAttaches)
            std::erase_if(all, [](const HelperCall& c) { return c.limit == CallLimit::threadsOnly; });
        return all;
    }();
    return calls;
}

namespace {

// Who says a refused call (the helper or the decoder), and what it says as it ends.
const char* gLocked = "camera-log helper";
const char* gEnding = " refused without end; the helper ends";

// Said on standard error for each call the helper's filter refuses, up to this many.
constexpr int kRefusalsSaid = 20;
std::atomic<int> refusals{0};
std::atomic<long> lastRefused{-1};
// More refusals than this within a second is a loop that cannot run (an event loop whose wait
// is refused spins at a full core): the helper then ends, rather than spin.
constexpr int kRefusalsEnding = 1000;
std::atomic<long> refusalSecond{-1};
std::atomic<int> refusalsThisSecond{0};

// Writes "<who>: call N <what>" with nothing but write: it runs in a signal handler.
void sayCall(long call, const char* what) {
    char line[160];
    size_t at = std::min(std::strlen(gLocked), size_t(40));
    std::memcpy(line, gLocked, at);
    std::memcpy(line + at, ": call ", 7);
    at += 7;
    char digits[24];
    size_t n = 0;
    unsigned long v =
        call < 0 ? 0UL - static_cast<unsigned long>(call) : static_cast<unsigned long>(call);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    if (call < 0) line[at++] = '-';
    while (n) line[at++] = digits[--n];
    const size_t tail = std::min(std::strlen(what), sizeof line - at - 1);
    std::memcpy(line + at, what, tail);
    at += tail;
    line[at++] = '\n';
    (void)!write(STDERR_FILENO, line, at);
}

// A refused call returns EPERM to its caller, as a failed call would, instead of running.
void refused(int, siginfo_t* info, void* context) {
    const int saved = errno;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
    uc->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#endif
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (refusalSecond.exchange(now.tv_sec, std::memory_order_relaxed) != now.tv_sec)
        refusalsThisSecond.store(0, std::memory_order_relaxed);
    if (refusalsThisSecond.fetch_add(1, std::memory_order_relaxed) >= kRefusalsEnding) {
        sayCall(info->si_syscall, gEnding);
        _exit(kRefusedWithoutEndStatus);
    }
    lastRefused.store(info->si_syscall, std::memory_order_relaxed);
    const int n = refusals.fetch_add(1, std::memory_order_relaxed);
    if (n < kRefusalsSaid) {
        sayCall(info->si_syscall, " refused");
    } else if (n == kRefusalsSaid) {
        sayCall(info->si_syscall, " refused; further refused calls not said");
    }
    errno = saved;
}

// Open flags that write: a write mode, creating, truncating, appending, an unnamed file.
constexpr scmp_datum_t kWriting =
    O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kTrapsRefusals = true;
#else
constexpr bool kTrapsRefusals = false;
#endif

// Loads an allow-list filter of `calls` for every thread; refused calls are said as `who`'s.
bool confine(const std::vector<HelperCall>& calls, const char* who, const char* ending) {
    gLocked = who;
    gEnding = ending;
    if (kTrapsRefusals) {
        struct sigaction action {};
        action.sa_sigaction = refused;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    }
    Filter f(kTrapsRefusals ? SCMP_ACT_TRAP : SCMP_ACT_ERRNO(EPERM));
    const scmp_datum_t self = scmp_datum_t(getpid());
    for (const HelperCall& call : calls) {
        for (const char* name : call.forms) {
            switch (call.limit) {
                case CallLimit::none:
                    f.allow(name);
                    break;
                case CallLimit::readOnly:
                    // open takes its flags second, openat third.
                    f.allow(name, {{std::strcmp(name, "open") == 0 ? 1U : 2U, SCMP_CMP_MASKED_EQ,
                                    kWriting, 0}});
                    break;
                case CallLimit::threadsOnly:
                    // The leak checker of a sanitizer build makes a tracer task at exit (below).
                    if (kLeakCheckerAttaches)
                        f.allow(name);
                    else
                        f.allow(name, {{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD}});
                    break;
                case CallLimit::toItself:
                    f.allow(name, {{0, SCMP_CMP_EQ, self, 0}});
                    break;
                case CallLimit::ownDescriptor:
                    for (const int command : ownDescriptorCommands()) {
                        if (command == F_SETFL)
                            f.allow(name, {{1, SCMP_CMP_EQ, scmp_datum_t(command), 0},
                                           {2, SCMP_CMP_MASKED_EQ, scmp_datum_t(O_ASYNC), 0}});
                        else
                            f.allow(name, {{1, SCMP_CMP_EQ, scmp_datum_t(command), 0}});
                    }
                    break;
            }
        }
    }
    // clone3's flags lie in memory a filter cannot read: callers fall back to clone.
    f.refuse("clone3", ENOSYS);
    // A process that starts no thread is refused clone with an error, not through SIGSYS:
    // the C library blocks every signal around it, and a blocked SIGSYS would kill the process.
    if (std::none_of(calls.begin(), calls.end(),
                     [](const HelperCall& c) { return c.limit == CallLimit::threadsOnly; }))
        f.refuse("clone", EPERM);
    if (kLeakCheckerAttaches) {
        // The tracer task stops the threads with ptrace and is waited for; the sanitizers also
        // check whether memory can be read (written into a pipe of their own) and whether
        // standard error is a terminal.
        for (const char* name : {"ptrace", "wait4", "prctl", "sched_getaffinity", "sigaltstack",
                                 "sched_yield", "getppid", "pipe2"})
            f.allow(name);
        f.allow("ioctl", {{1, SCMP_CMP_MASKED_EQ, 0xffffffffULL, TCGETS}});
    }
    return f.load();
}

}  // namespace

bool confineHelper() {
    return confine(helperCalls(), "camera-log helper", " refused without end; the helper ends");
}

bool confineDecoder() {
    return confine(decoderCalls(), "camera decoder", " refused without end; the decoder ends");
}

int refusedCalls() { return refusals.load(std::memory_order_relaxed); }

long lastRefusedCall() { return lastRefused.load(std::memory_order_relaxed); }

void keepStandardDescriptorsOnly() {
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    // Without close_range: the open ones as /proc lists them, gathered before any is closed.
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && !*end && fd > STDERR_FILENO && fd != dirfd(dir))
                open.push_back(int(fd));
        }
        closedir(dir);
    }
    for (const int fd : open) close(fd);
}

void closeOnExecAboveStandard() {
    syscall(SYS_close_range, 3U, ~0U, unsigned(CLOSE_RANGE_CLOEXEC));
}

}  // namespace sv::platform
