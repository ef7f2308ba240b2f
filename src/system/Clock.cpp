#include "system/Clock.h"

#include "platform/power/Clocks.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace sv {

QTimeZone Clock::timeZone() const {
    // On the steady clock of the machine, whichever clock is installed: only how often the
    // system is asked depends on it.
    static std::mutex lock;
    static QTimeZone zone;
    static QByteArray id;
    static std::optional<std::chrono::steady_clock::time_point> asked;
    constexpr auto kAgain = std::chrono::seconds(5);
    const auto at = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> hold(lock);
    if (!asked || at - *asked >= kAgain) {
        asked = at;
        QByteArray current = QTimeZone::systemTimeZoneId();
        if (current != id || !zone.isValid()) {
            zone = QTimeZone::systemTimeZone();
            id = std::move(current);
        }
    }
    return zone;
}

QDateTime Clock::dateTime() const { return local(now()); }

QDateTime Clock::local(double seconds) const {
    // Beyond about ±292 million years the milliseconds do not fit 64 bits: an invalid date
    // then (so for a moment that is no number), never an overflow.
    const double ms = std::floor(seconds * 1000.0);
    if (!(std::fabs(ms) < 9.2e18)) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), timeZone());
}

double Clock::startOfDay(double seconds) const {
    QDateTime d = local(seconds);
    return d.date().startOfDay(timeZone()).toMSecsSinceEpoch() / 1000.0;
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::elapsed() const { return platform::bootSeconds(); }

double SystemClock::awake() const { return platform::awakeSeconds(); }

double SystemClock::slept() const { return platform::sleptSeconds(); }

void Timer::cancel() {
    if (!state_ || !state_->active) return;
    state_->active = false;
    if (auto hook = std::move(state_->cancelHook)) hook();
}

namespace {

// SV_TRACE_TIMERS lists every timer that fires (its interval and the code that armed it) on
// stderr: the way to find what wakes the main thread of an app that should be at rest.
bool traceTimers() {
    static const bool on = qEnvironmentVariableIsSet("SV_TRACE_TIMERS");
    return on;
}

// A QTimer's interval for `seconds`.
int timerMs(double seconds) {
    return static_cast<int>(
        std::clamp(std::ceil(std::max(0.0, seconds) * 1000.0), 0.0, 2147483647.0));
}

// The main thread's running timers, with when each is due on the elapsed clock: what a wake
// looks at.
struct Armed {
    double due = 0;
    double period = 0;  // 0 for one-shot
    std::function<void()> fire;
};
std::map<QTimer*, Armed>& armed() {
    static auto& m = *new std::map<QTimer*, Armed>;
    return m;
}

Timer startQtTimer(double seconds, const QObject* context, std::function<void()> fn, bool repeat,
                   double tolerance) {
    auto state = std::make_shared<Timer::State>();
    QObject* receiver = const_cast<QObject*>(context);
    auto* timer = new QTimer();
    if (QCoreApplication::instance()) timer->moveToThread(QCoreApplication::instance()->thread());
    timer->setSingleShot(!repeat);
    // Allowed slack lets the event loop coalesce wake-ups; a coarse timer stays within 5 %.
    timer->setTimerType(tolerance >= seconds * 0.05 && seconds >= 1 ? Qt::CoarseTimer
                                                                    : Qt::PreciseTimer);
    const int ms = timerMs(seconds);
    timer->setInterval(ms);
    QPointer<QObject> guard(receiver);
    const bool hasContext = receiver != nullptr;
    QPointer<QTimer> tp(timer);
    auto fire = [state, fn, guard, hasContext, repeat, tp, ms]() {
        if (!state->active) return;
        if (repeat && tp) {
            if (auto it = armed().find(tp.data()); it != armed().end())
                it->second.due = clock().elapsed() + it->second.period;
            // A wake shortened this round to what was left of it: the next one is whole again.
            if (tp->interval() != ms) tp->start(ms);
        }
        if (traceTimers())
            std::fprintf(stderr, "timer %.3f %d ms %s\n", platform::awakeSeconds(),
                         tp ? tp->interval() : -1, fn.target_type().name());
        if (hasContext && !guard) {
            state->active = false;
            if (tp) tp->deleteLater();
            return;
        }
        if (!repeat) {
            state->active = false;
            state->cancelHook = nullptr;
            if (tp) tp->deleteLater();
        }
        fn();
    };
    QObject::connect(timer, &QTimer::timeout, timer, fire);
    QObject::connect(timer, &QObject::destroyed, [timer] { armed().erase(timer); });
    if (hasContext) {
        QObject::connect(receiver, &QObject::destroyed, timer, [state, tp]() {
            state->active = false;
            if (tp) tp->deleteLater();
        });
    }
    state->cancelHook = [tp]() {
        if (tp) {
            tp->stop();
            tp->deleteLater();
        }
    };
    const double period = repeat ? std::max(0.0, seconds) : 0.0;
    QMetaObject::invokeMethod(
        timer,
        [timer, seconds, period, fire]() {
            armed()[timer] = Armed{clock().elapsed() + std::max(0.0, seconds), period, fire};
            timer->start();
        },
        Qt::QueuedConnection);
    return Timer(state);
}

SystemClock gSystemClock;
QtScheduler gQtScheduler;
Clock* gClock = &gSystemClock;
Scheduler* gScheduler = &gQtScheduler;

}  // namespace

Timer QtScheduler::after(double seconds, const QObject* context, std::function<void()> fn,
                         double tolerance) {
    return startQtTimer(seconds, context, std::move(fn), false, tolerance);
}

Timer QtScheduler::every(double seconds, const QObject* context, std::function<void()> fn) {
    return startQtTimer(seconds, context, std::move(fn), true, 0);
}

void QtScheduler::resumed() {
    const double now = clock().elapsed();
    for (auto& [timer, a] : armed()) {
        if (!timer->isActive()) continue;
        const double left = a.due - now;
        if (a.period > 0 && left <= 0) {
            // Overdue however many times over: it fires once now and goes on a period from now.
            timer->start(timerMs(a.period));
            QMetaObject::invokeMethod(timer, a.fire, Qt::QueuedConnection);
        } else {
            // What is left of it on the elapsed clock; a repeating one takes its whole period
            // again once this round has fired.
            timer->start(timerMs(left));
        }
    }
}

Clock& clock() { return *gClock; }
Scheduler& scheduler() { return *gScheduler; }

void installTime(Clock* c, Scheduler* s) {
    gClock = c ? c : &gSystemClock;
    gScheduler = s ? s : &gQtScheduler;
}

}  // namespace sv
