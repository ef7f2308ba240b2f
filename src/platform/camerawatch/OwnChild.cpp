#include "platform/camerawatch/OwnChild.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace sv::platform {

OwnChild::~OwnChild() {
    if (running() && !reap()) kill();
}

bool OwnChild::start(const QString& program, const QStringList& arguments, int in, int out, int err,
                     int niceness) {
    // Everything the child needs is made before the fork: between the fork and the exec it
    // may only make calls that are safe in a copy of a threaded process.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Says why the exec failed; closed by a successful one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // It gets its standard descriptors and nothing else we hold.
        syscall(SYS_close_range, 3U, ~0U, unsigned(CLOSE_RANGE_CLOEXEC));
        setpriority(PRIO_PROCESS, 0, niceness);
        // It never outlives us, whatever state it is in.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        const int why = errno;
        [[maybe_unused]] const ssize_t said = ::write(report[1], &why, sizeof why);
        _exit(127);
    }
    ::close(report[1]);
    pid_ = pid;
    pollfd p{report[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 5000);
    } while (ready < 0 && errno == EINTR);
    int why = 0;
    ssize_t got = 0;
    if (ready > 0) {
        do {
            got = ::read(report[0], &why, sizeof why);
        } while (got < 0 && errno == EINTR);
    }
    ::close(report[0]);
    // Read to its end: the exec closed it. A word came: the exec failed. Nothing within the
    // time: it is not taken as started.
    if (ready > 0 && got == 0) return true;
    kill();
    endedWithin(100);
    return false;
}

bool OwnChild::reap() {
    if (pid_ <= 0 || ended_) return ended_;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == 0) return false;
    ended_ = true;
    if (got == pid_ && WIFSIGNALED(status)) {
        signalled_ = true;
        code_ = WTERMSIG(status);
    } else if (got == pid_ && WIFEXITED(status)) {
        code_ = WEXITSTATUS(status);
    } else {
        code_ = -1;  // waited for elsewhere: how it ended is not known
    }
    return true;
}

void OwnChild::kill() {
    if (running()) ::kill(pid_, SIGKILL);
}

bool OwnChild::endedWithin(int ms) {
    QElapsedTimer t;
    t.start();
    while (!reap()) {
        if (t.elapsed() >= ms) return false;
        usleep(2000);
    }
    return true;
}

}  // namespace sv::platform
