#pragma once
// Virtual time for tests: a clock that only moves when told and a scheduler that fires due
// timers as the clock passes them.
#include "system/Clock.h"

#include <QPointer>
#include <algorithm>
#include <map>
#include <vector>

namespace sv::test {

// Its monotonic side follows the wall clock (set() moves both by the same amount, as time
// passing) unless step() sets the wall clock alone, as a user or the network does. The two start
// equal, so that virtual time reads the same exact numbers on either side until a step.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1.0e9, QTimeZone zone = QTimeZone("Asia/Seoul"))
        : mono_(start), zone_(std::move(zone)) {}
    double now() const override { return mono_ + stepped_; }
    double monotonic() const override { return mono_; }
    QTimeZone timeZone() const override { return zone_; }
    void set(double t) { mono_ = t - stepped_; }
    // Steps the wall clock by dt; timers and intervals go on as if nothing happened.
    void step(double dt) { stepped_ += dt; }
    void setZone(QTimeZone z) { zone_ = std::move(z); }

private:
    friend class ManualScheduler;
    // Moves both sides to the monotonic time t (never back).
    void reach(double t) { mono_ = std::max(mono_, t); }
    double mono_;
    double stepped_ = 0;  // how far the wall clock was stepped from the monotonic side
    QTimeZone zone_;
};

class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}
    // Its timers end with it: a holder that kept one (a shared frame driver) sees it inactive.
    ~ManualScheduler() override;
    Timer after(double seconds, const QObject* context, std::function<void()> fn,
                double tolerance = 0) override;
    Timer every(double seconds, const QObject* context, std::function<void()> fn) override;

    // Moves time forward by dt, firing every timer that falls due on the way, in order. Timers
    // are due on the monotonic side: a step of the wall clock moves none of them.
    void advance(double dt);
    // Fires what is due now without moving time.
    void runDue() { advance(0); }
    size_t pending() const;
    // Seconds until the next active timer, or a negative number when none is pending.
    double nextDue() const;

private:
    struct Entry {
        double due;
        double period;  // 0 for one-shot
        QPointer<const QObject> context;
        bool hasContext;
        std::function<void()> fn;
        std::shared_ptr<Timer::State> state;
    };
    ManualClock& clock_;
    std::multimap<std::pair<double, unsigned long>, Entry> queue_;
    unsigned long seq_ = 0;
    Timer add(double due, double period, const QObject* ctx, std::function<void()> fn);
};

// Installs a manual clock and scheduler for the life of the object.
class VirtualTime {
public:
    explicit VirtualTime(double start = 1.0e9) : clock(start), scheduler(clock) {
        installTime(&clock, &scheduler);
    }
    ~VirtualTime() { installTime(nullptr, nullptr); }
    void advance(double dt) { scheduler.advance(dt); }
    ManualClock clock;
    ManualScheduler scheduler;
};

}  // namespace sv::test
