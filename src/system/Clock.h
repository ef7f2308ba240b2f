#pragma once
// Injected time: every model asks these instead of the system clock, so tests run
// minutes of behaviour in virtual time.
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <functional>
#include <memory>

class QObject;

namespace sv {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, with sub-millisecond precision. The wall clock: it steps
    // when the user or the network sets it, so it dates things and never times them.
    virtual double now() const = 0;
    // Seconds that have passed, a suspend included (from an arbitrary origin): never steps when
    // the wall clock is set. What lifetimes a server gives, breaks, reminders, throttles,
    // time-outs and "again after N minutes" are timed on.
    virtual double elapsed() const = 0;
    // Seconds the machine was awake (same origin): stands still while it is suspended. Only for
    // what should go on where it stopped: an animation's frame pacing, a frame rate.
    virtual double awake() const = 0;
    // Seconds spent suspended since the origin: it grows only across a sleep. The two clocks are
    // read together, yet one after the other, so two readings differ a little with no sleep
    // between them (nanoseconds; milliseconds on a busy machine): never compare them, ask
    // sleptSince().
    virtual double slept() const { return elapsed() - awake(); }
    // Whether the machine slept since `before`, an earlier slept(): the time asleep grew by more
    // than its readings ever wobble.
    bool sleptSince(double before) const { return slept() - before > kSleepJump; }
    static constexpr double kSleepJump = 1.0;
    // The system's time zone, looked up once and again at most every few seconds (a change of
    // the system's zone shows within them): asking the system reads files each time, and
    // dates are worked out per record.
    virtual QTimeZone timeZone() const;

    QDateTime dateTime() const;
    // Local calendar helpers in the clock's time zone.
    QDateTime local(double seconds) const;
    double startOfDay(double seconds) const;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double elapsed() const override;
    double awake() const override;
    double slept() const override;
};

// A one-shot or repeating timer. Copies share one timer; dropping a handle does not
// cancel it (like a fire-and-forget timer), cancel() does.
class Timer {
public:
    struct State {
        bool active = true;
        std::function<void()> cancelHook;
    };
    Timer() = default;
    explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void cancel();
    bool isActive() const { return state_ && state_->active; }
    explicit operator bool() const { return isActive(); }

private:
    std::shared_ptr<State> state_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs fn once after `seconds` on the main thread. With a context, fn is never called
    // once the context object is gone.
    virtual Timer after(double seconds, const QObject* context, std::function<void()> fn,
                        double tolerance = 0) = 0;
    // Runs fn every `seconds` until cancelled (or the context dies).
    virtual Timer every(double seconds, const QObject* context, std::function<void()> fn) = 0;
    // Timers run on the awake clock, as Qt's do, so a suspend holds them back. Once the machine
    // woke: every timer whose time passed on the elapsed clock fires now, the others keep what
    // is left of theirs on it.
    virtual void resumed() {}
};

// Production scheduler on Qt's main event loop.
class QtScheduler final : public Scheduler {
public:
    Timer after(double seconds, const QObject* context, std::function<void()> fn,
                double tolerance = 0) override;
    Timer every(double seconds, const QObject* context, std::function<void()> fn) override;
    void resumed() override;
};

// The process-wide instances; tests install manual ones.
Clock& clock();
Scheduler& scheduler();
void installTime(Clock* clock, Scheduler* scheduler);

// Seconds between the Unix epoch and 2001-01-01 00:00 UTC: stored records count from there.
inline constexpr double kReferenceEpoch = 978307200.0;
inline double toReferenceDate(double unixSeconds) { return unixSeconds - kReferenceEpoch; }
inline double fromReferenceDate(double refSeconds) { return refSeconds + kReferenceEpoch; }

}  // namespace sv
