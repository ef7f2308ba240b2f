#pragma once
// A busy desktop's processes as far as a look at open files sees them: a few processes that
// each hold many descriptors (pipes, sockets, a file, a device node) and sleep. Ended (killed
// and waited for) with the object.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sv::test {

class Crowd {
public:
    // `processes` processes of `files` descriptors each (fewer where the kernel allows fewer).
    Crowd(int processes, int files) {
        for (int i = 0; i < processes; ++i) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0) break;
            const pid_t pid = fork();
            if (pid == 0) {
                // Only calls that are safe after a fork of a threaded process.
                rlimit lim{};
                getrlimit(RLIMIT_NOFILE, &lim);
                lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, rlim_t(files) + 64);
                setrlimit(RLIMIT_NOFILE, &lim);
                int base[6];
                (void)!pipe(base);
                (void)!socketpair(AF_UNIX, SOCK_STREAM, 0, base + 2);
                base[4] = open("/proc/self/stat", O_RDONLY);
                base[5] = open("/dev/null", O_RDONLY);
                // Mostly pipes and sockets, as a desktop's are; a device now and then.
                for (int n = 6; n < files; ++n)
                    if (dup(base[n % 20 == 0 ? 5 : n % 5]) < 0) break;
                (void)!write(ready[1], "r", 1);
                for (;;) pause();
            }
            close(ready[1]);
            if (pid < 0) {
                close(ready[0]);
                break;
            }
            pids_.push_back(pid);
            char c;
            (void)!read(ready[0], &c, 1);
            close(ready[0]);
        }
    }
    ~Crowd() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    const std::vector<pid_t>& pids() const { return pids_; }

private:
    std::vector<pid_t> pids_;
};

}  // namespace sv::test
