#include "platform/lockdown/Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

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
};
struct [[gnu::packed]] PortRule {
    __u64 allowed = 0;
    __u64 port = 0;
};
constexpr int kRulePort = 2;
constexpr __u64 kBindTcp = 1ULL << 0;
constexpr __u64 kConnectTcp = 1ULL << 1;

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

WriteLimit limitWrites(const std::vector<WritePlace>& places,
                       const std::optional<PortLimit>& ports) {
    WriteLimit result;
    const int abi = landlockAbi();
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
        if (fstat(fd, &st) == 0) {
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

namespace {

// The number of a call, -1 where this architecture has none. Calls newer than this libseccomp
// are named by the number Linux gives new calls on every architecture but alpha and mips.
int syscallNumber(const char* name) {
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr != __NR_SCMP_ERROR) return nr < 0 ? -1 : nr;
#if !defined(__alpha__) && !defined(__mips__)
    static constexpr std::pair<const char*, int> newer[] = {
        {"fchmodat2", 452}, {"setxattrat", 463}, {"removexattrat", 466}, {"file_setattr", 469}};
    for (const auto& [known, number] : newer)
        if (std::strcmp(known, name) == 0) return number;
#endif
    return -1;
}

// A seccomp filter that lets everything through but the calls it is told to refuse, for
// every thread of the process (those running already too); other syscall architectures are
// refused.
class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {
        ok_ = ctx_ && seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
              seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_NNP, 1) == 0;
    }
    ~Filter() {
        if (ctx_) seccomp_release(ctx_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Refuses the call with error when every comparison holds. Calls this architecture lacks
    // (open on arm64, say) are simply not there to refuse.
    void refuse(const char* name, int error, std::initializer_list<scmp_arg_cmp> when = {}) {
        const int nr = syscallNumber(name);
        if (nr < 0 || !ok_) return;
        ok_ = seccomp_rule_add_array(ctx_, SCMP_ACT_ERRNO(std::uint32_t(error)), nr,
                                     unsigned(when.size()), std::data(when)) == 0;
    }
    bool load() { return ok_ && seccomp_load(ctx_) == 0; }

private:
    scmp_filter_ctx ctx_;
    bool ok_ = false;
};

// A call's 32-bit argument (a command) equal to value, whatever the register's upper half holds.
scmp_arg_cmp argIs(unsigned arg, unsigned long value) {
    return {arg, SCMP_CMP_MASKED_EQ, 0xffffffffULL, value};
}

}  // namespace

bool denyProgramStart() {
    Filter filter;
    for (const char* name : {"execve", "execveat"}) filter.refuse(name, EPERM);
    return filter.load();
}

bool denyFileChanges() {
    Filter filter;
    // Opening for writing, creating or truncating; reading stays open.
    for (const auto& [name, arg] : {std::pair{"open", 1u}, std::pair{"openat", 2u}}) {
        const scmp_arg_cmp writes[] = {
            {arg, SCMP_CMP_MASKED_EQ, O_ACCMODE, O_WRONLY},
            {arg, SCMP_CMP_MASKED_EQ, O_ACCMODE, O_RDWR},
            {arg, SCMP_CMP_MASKED_EQ, O_ACCMODE, O_ACCMODE},
            {arg, SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT},
            {arg, SCMP_CMP_MASKED_EQ, O_TRUNC, O_TRUNC},
        };
        for (const scmp_arg_cmp& c : writes) filter.refuse(name, EACCES, {c});
    }
    // Their flags sit where a filter cannot read them (or their work runs outside the calling
    // thread): callers fall back to openat.
    for (const char* name :
         {"openat2", "open_by_handle_at", "io_uring_setup", "io_uring_enter", "io_uring_register"})
        filter.refuse(name, ENOSYS);
    for (const char* name :
         {"creat",       "truncate",     "ftruncate",    "fallocate",     "mkdir",
          "mkdirat",     "mknod",        "mknodat",      "unlink",        "unlinkat",
          "rmdir",       "rename",       "renameat",     "renameat2",     "link",
          "linkat",      "symlink",      "symlinkat",    "chmod",         "fchmod",
          "fchmodat",    "fchmodat2",    "chown",        "fchown",        "lchown",
          "fchownat",    "setxattr",     "lsetxattr",    "fsetxattr",     "setxattrat",
          "removexattr", "lremovexattr", "fremovexattr", "removexattrat", "file_setattr",
          "utime",       "utimes",       "utimensat",    "futimesat"})
        filter.refuse(name, EACCES);
    return filter.load();
}

bool denyReachingOut() {
    Filter filter;
    // Into another process: attaching, its memory, its descriptors, its kernel objects, its
    // performance counters.
    if (!kLeakCheckerAttaches) filter.refuse("ptrace", EPERM);
    for (const char* name : {"process_vm_readv", "process_vm_writev", "pidfd_getfd", "kcmp",
                             "process_madvise", "perf_event_open"})
        filter.refuse(name, EPERM);
    // Signals to itself only (a whole process group would include the application). A thread
    // id alone or a process handle may name another process.
    for (const char* name : {"tkill", "pidfd_send_signal"}) filter.refuse(name, EPERM);
    const scmp_arg_cmp another{0, SCMP_CMP_NE, scmp_datum_t(getpid()), 0};
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        filter.refuse(name, EPERM, {another});
    // Nor through a descriptor's owner, who is sent its I/O signal.
    for (const char* name : {"fcntl", "fcntl64"})
        for (const int command : {F_SETOWN, F_SETOWN_EX})
            filter.refuse(name, EPERM, {argIs(1, unsigned(command))});
    for (const unsigned long request : {FIOSETOWN, SIOCSPGRP})
        filter.refuse("ioctl", EPERM, {argIs(1, request)});
    // Typed input for a terminal, which the shell reading it would run.
    filter.refuse("ioctl", EPERM, {argIs(1, TIOCSTI)});
    // Local sockets only, connecting out: no network, nothing listening, no socket file.
    for (const char* name : {"socket", "socketpair"})
        filter.refuse(name, EACCES, {{0, SCMP_CMP_NE, AF_UNIX, 0}});
    for (const char* name : {"bind", "listen"}) filter.refuse(name, EACCES);
    return filter.load();
}

}  // namespace sv::platform
