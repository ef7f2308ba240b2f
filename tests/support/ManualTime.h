#pragma once
// Virtual time for tests: a clock that only moves when told and a scheduler that fires due
// timers as the clock passes them.
#include "system/Clock.h"

#include <QPointer>
#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

namespace sv::test {

// Three sides: the awake clock, the elapsed clock (the awake one plus the time spent asleep)
// and the wall clock (the elapsed one plus the steps it was set by). set() moves all three by the
// same amount, as time passing; step() sets the wall clock alone, as a user or the network does;
// suspend() moves the wall and elapsed clocks, as a sleep of the machine does. The three start
// equal, so that virtual time reads the same exact numbers on every side until a step or a sleep.
// slept() alone reads two clocks at once, and as on a real machine its readings wobble: each is
// off by a little (nanoseconds to tens of milliseconds, either way) that changes from one
// reading to the next, so code that compares two of them rather than asking sleptSince() sees a
// sleep at every reading.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1.0e9, QTimeZone zone = QTimeZone("Asia/Seoul"))
        : awake_(start), zone_(std::move(zone)) {}
    double now() const override { return awake_ + slept_ + stepped_; }
    double elapsed() const override { return awake_ + slept_; }
    double awake() const override { return awake_; }
    double slept() const override {
        // Rising through each round, so that a later reading is mostly the larger one too.
        static constexpr double kWobble[] = {-0.04, -3.1e-4, -2.6e-6, -1.1e-8,
                                             3e-9,  4.2e-7,  1.9e-5,  0.012};
        return slept_ + kWobble[readings_++ % std::size(kWobble)];
    }
    QTimeZone timeZone() const override { return zone_; }
    void set(double t) { awake_ = t - stepped_ - slept_; }
    // Steps the wall clock by dt; timers and intervals go on as if nothing happened.
    void step(double dt) { stepped_ += dt; }
    // The machine sleeps for dt: no timer fires (the scheduler's resumed() says it woke).
    void suspend(double dt) { slept_ += std::max(0.0, dt); }
    void setZone(QTimeZone z) { zone_ = std::move(z); }

private:
    friend class ManualScheduler;
    // Moves every side to the awake time t (never back).
    void reach(double t) { awake_ = std::max(awake_, t); }
    double awake_;
    double slept_ = 0;               // how long the machine slept
    double stepped_ = 0;             // how far the wall clock was stepped from the elapsed one
    mutable unsigned readings_ = 0;  // of slept(), which set its wobble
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
    // are due on the awake side, as Qt's are: a step of the wall clock moves none of them, a
    // suspend holds them back until resumed().
    void advance(double dt);
    void resumed() override;
    // Fires what is due now without moving time.
    void runDue() { advance(0); }
    size_t pending() const;
    // Seconds until the next active timer, or a negative number when none is pending.
    double nextDue() const;

private:
    struct Entry {
        double due;  // awake
        double elapsedDue;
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
    // The machine sleeps for dt and wakes: what fell due meanwhile fires.
    void sleep(double dt) {
        clock.suspend(dt);
        scheduler.resumed();
    }
    ManualClock clock;
    ManualScheduler scheduler;
};

}  // namespace sv::test
