#pragma once
// A server a test process runs for itself (a session bus, an X server). It holds none of the
// test's output (ctest waits for every holder of it before it calls a test done, so a server
// left running would hold a passed test until its timeout) and it ends with the process that
// started it, on a parent-death signal: nothing at the end of a run waits for it, and a test
// process that is killed or crashes leaves no server behind. Start it from the main thread
// (the signal comes when the starting thread ends).
#include "support/Wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace sv::test {

class OwnServer {
public:
    // The descriptor the server says its address on (its --print-address, its -displayfd).
    static constexpr int kSaysOn = 3;

    // Starts `program` with `arguments` and returns the first line it says on kSaysOn, empty
    // when it did not start or said nothing within `ms`.
    QByteArray start(const QString& program, const std::vector<std::string>& arguments,
                     int ms = kEventBound) {
        if (pid_ > 0) return {};
        int said[2];
        if (pipe2(said, O_CLOEXEC) != 0) return {};
        // All the child uses is made before the fork: other threads may hold locks it would need.
        std::vector<std::string> words{QFile::encodeName(program).toStdString()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
            if (said[1] == kSaysOn)
                fcntl(kSaysOn, F_SETFD, 0);
            else
                dup2(said[1], kSaysOn);
            syscall(SYS_close_range, unsigned(kSaysOn + 1), ~0U, 0U);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(said[1]);
        if (pid < 0) {
            ::close(said[0]);
            return {};
        }
        pid_ = pid;
        QByteArray line;
        QElapsedTimer t;
        t.start();
        while (!line.contains('\n') && t.elapsed() < ms) {
            pollfd p{said[0], POLLIN, 0};
            const int ready = poll(&p, 1, int(std::max<qint64>(1, ms - t.elapsed())));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char buf[256];
            const ssize_t n = ::read(said[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            line.append(buf, int(n));
        }
        ::close(said[0]);
        return line.contains('\n') ? line.left(line.indexOf('\n')) : QByteArray();
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

}  // namespace sv::test
