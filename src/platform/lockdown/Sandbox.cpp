#include "platform/lockdown/Sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace sv::platform {

namespace {

int createRuleset(const landlock_ruleset_attr* attr, size_t size, __u32 flags) {
    return int(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int addRule(int ruleset, const landlock_path_beneath_attr* rule) {
    return int(syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, rule, 0));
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

WriteLimit limitWrites(const std::vector<WritePlace>& places) {
    WriteLimit result;
    const int abi = landlockAbi();
    if (abi < 1) return result;
    const __u64 handled = writeRights(abi);
    const __u64 fileRights =
        handled & (LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE);

    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled;
    const int ruleset = createRuleset(&attr, sizeof attr, 0);
    if (ruleset < 0) return result;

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
    }
    close(ruleset);
    return result;
}

bool denyProgramStart() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return false;
    // Threads already running get the filter too; other syscall architectures are refused.
    bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
              seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 1) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execve), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execveat), 0) == 0 &&
              seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

}  // namespace sv::platform
