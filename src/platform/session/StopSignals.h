#pragma once
// The signals that ask a desktop program to end — SIGTERM (a logout, `kill`, the session
// manager), SIGINT and SIGHUP (its terminal) — turned into one Qt signal on the thread that
// owns the object, so the program can end as it does from its menu instead of being cut off.
// One object listens at a time; it puts the earlier handlers back when it goes.
#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace sv::platform {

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
