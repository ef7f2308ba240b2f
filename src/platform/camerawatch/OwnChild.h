#pragma once
// A child process the program starts and waits for itself, and never waits on for long: a
// helper stuck in the kernel (a stat on a mount whose server went away) ends only once that
// call returns, not even SIGKILL ends it sooner, and a quit must not wait for that.
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace sv::platform {

class OwnChild {
public:
    OwnChild() = default;
    // A child still running is killed and left to end by itself; nothing waits for it.
    ~OwnChild();
    OwnChild(const OwnChild&) = delete;
    OwnChild& operator=(const OwnChild&) = delete;

    // Starts `program` (a path) with `arguments`, its standard input, output and error on the
    // given descriptors and nothing else this process holds (`niceness` lower in priority),
    // ending with its parent. False when it did not start; then no child is left running.
    bool start(const QString& program, const QStringList& arguments, int in, int out, int err,
               int niceness);

    pid_t pid() const { return pid_; }
    // Waits for it without blocking; true once it has ended and been waited for.
    bool reap();
    bool ended() const { return ended_; }
    bool running() const { return pid_ > 0 && !ended_; }
    // How it ended, once it has: by a signal (its number is the code) or with a status.
    bool signalled() const { return signalled_; }
    int code() const { return code_; }
    void kill();
    // Reaps it for up to `ms`; true once it has ended.
    bool endedWithin(int ms);

private:
    pid_t pid_ = 0;
    bool ended_ = false;
    bool signalled_ = false;
    int code_ = 0;
};

}  // namespace sv::platform
