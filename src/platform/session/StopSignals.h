#pragma once
// The signals that ask a desktop program to end — SIGTERM (a logout, `kill`, the session
// manager), SIGINT and SIGHUP (its terminal) — turned into one Qt signal on the thread that
// owns the object, so the program can end as it does from its menu instead of being cut off.
// One object listens at a time; it puts the earlier handlers back when it goes.
#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

namespace sv::platform {

// From now on the stop signals are taken by a thread of their own (a signalfd), never by
// another: the window's thread can be held in the kernel by a file system that does not
// answer (a font folder looked at as the window is made), where no signal reaches it. Call
// once, from main before any other thread starts: the threads started after it keep the
// signals blocked (a child started after it gets them back). A signal is handed to the
// listening StopSignals, whose drain on its thread takes it; when nothing takes it within
// `grace` seconds (the window's thread held), or nothing listens yet, `lastResort` runs on
// the signals' thread with the signal: what must not be lost, then the end (_exit). False
// when the signals could not be taken so (they stay as they were).
bool takeStopSignals(double grace, std::function<void(int signal)> lastResort);

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // Whether the handlers are in place (false when another object already listens or the
    // wake-up socket could not be made).
    bool listening() const { return listening_; }

Q_SIGNALS:
    void received(int signal);

private:
    void drain();
    int fds_[2] = {-1, -1};
    bool listening_ = false;
    struct sigaction previous_[3] = {};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace sv::platform
