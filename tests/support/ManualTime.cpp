#include "support/ManualTime.h"

namespace sv::test {

ManualScheduler::~ManualScheduler() {
    for (auto& [k, e] : queue_) e.state->active = false;
}

Timer ManualScheduler::add(double due, double period, const QObject* ctx,
                           std::function<void()> fn) {
    auto state = std::make_shared<Timer::State>();
    queue_.emplace(std::make_pair(due, seq_++), Entry{due, period, QPointer<const QObject>(ctx),
                                                      ctx != nullptr, std::move(fn), state});
    return Timer(state);
}

Timer ManualScheduler::after(double seconds, const QObject* context, std::function<void()> fn,
                             double) {
    return add(clock_.monotonic() + std::max(0.0, seconds), 0, context, std::move(fn));
}

Timer ManualScheduler::every(double seconds, const QObject* context, std::function<void()> fn) {
    const double period = std::max(seconds, 1e-6);
    return add(clock_.monotonic() + period, period, context, std::move(fn));
}

void ManualScheduler::advance(double dt) {
    const double target = clock_.monotonic() + std::max(0.0, dt);
    while (!queue_.empty()) {
        auto it = queue_.begin();
        if (it->first.first > target) break;
        Entry e = std::move(it->second);
        queue_.erase(it);
        if (!e.state->active) continue;
        if (e.hasContext && !e.context) {
            e.state->active = false;
            continue;
        }
        clock_.reach(e.due);
        if (e.period > 0) {
            queue_.emplace(
                std::make_pair(e.due + e.period, seq_++),
                Entry{e.due + e.period, e.period, e.context, e.hasContext, e.fn, e.state});
        } else {
            e.state->active = false;
        }
        e.fn();
    }
    clock_.reach(target);
}

size_t ManualScheduler::pending() const {
    size_t n = 0;
    for (const auto& [k, e] : queue_)
        if (e.state->active && (!e.hasContext || e.context)) ++n;
    return n;
}

double ManualScheduler::nextDue() const {
    for (const auto& [k, e] : queue_)
        if (e.state->active && (!e.hasContext || e.context)) return e.due - clock_.monotonic();
    return -1;
}

}  // namespace sv::test
