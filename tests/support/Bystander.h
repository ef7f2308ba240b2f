#pragma once
// Another process of the same user, there to be reached for by code under a lock: it only
// waits, and is killed and reaped when the test is done with it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sv::test {

struct Bystander {
    pid_t pid = fork();
    Bystander() {
        if (pid == 0)
            for (;;) pause();
    }
    ~Bystander() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;
};

}  // namespace sv::test
