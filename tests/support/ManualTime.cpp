/*
 * Runs timers in virtual time from a queue ordered by due moment on the awake clock. Both kinds of
 * timer are queued through add(), and advance() takes them off the front, moving the clock to each
 * due time before its callback. After a suspend, resumed() reworks the due times from the elapsed
 * clock, then fires what is overdue.
 */
#include "support/ManualTime.h"

namespace sv::test {

ManualScheduler::~ManualScheduler() {
    for (auto& [k, e] : queue_) e.state->active = false;
}

Timer ManualScheduler::add(double due, double period, const QObject* ctx,
                           std::function<void()> fn) {
    auto state = std::make_shared<Timer::State>();
    const double elapsedDue = clock_.elapsed() + (due - clock_.awake());
    // The sequence number makes timers with equal due times fire in the order they were queued.
    queue_.emplace(std::make_pair(due, seq_++),
                   Entry{due, elapsedDue, period, QPointer<const QObject>(ctx), ctx != nullptr,
                         std::move(fn), state});
    return Timer(state);
}

Timer ManualScheduler::after(double seconds, const QObject* context, std::function<void()> fn,
                             double) {
    return add(clock_.awake() + std::max(0.0, seconds), 0, context, std::move(fn));
}

Timer ManualScheduler::every(double seconds, const QObject* context, std::function<void()> fn) {
    // A period of 0 would mark the entry as one-shot, and advance() would not requeue it.
    const double period = std::max(seconds, 1e-6);
    return add(clock_.awake() + period, period, context, std::move(fn));
}

void ManualScheduler::advance(double dt) {
    const double target = clock_.awake() + std::max(0.0, dt);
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
            // Queued before the callback runs, so a callback that turns the shared state inactive
            // stops the repeat. Counting from due avoids drift: every(2) set at 0 fires at 2 and 4
            // in advance(5), then waits for 6.
            queue_.emplace(std::make_pair(e.due + e.period, seq_++),
                           Entry{e.due + e.period, clock_.elapsed() + e.period, e.period, e.context,
                                 e.hasContext, e.fn, e.state});
        } else {
            e.state->active = false;
        }
        e.fn();
    }
    clock_.reach(target);
}

void ManualScheduler::resumed() {
    // Due again on the awake side: at once when its time passed on the elapsed clock, else what
    // is left of it. Overdue ones fire in the order they fell due.
    std::vector<Entry> entries;
    for (auto& [k, e] : queue_) entries.push_back(std::move(e));
    queue_.clear();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.elapsedDue < b.elapsedDue; });
    const double awake = clock_.awake(), elapsed = clock_.elapsed();
    for (Entry& e : entries) {
        // Set at 0 for 10, after 4 awake and 5 asleep: elapsed is 9, 1 is left, so due becomes 5.
        // After 8 asleep it becomes 4, which is now.
        e.due = std::min(e.due, awake + std::max(0.0, e.elapsedDue - elapsed));
        const double due = e.due;
        queue_.emplace(std::make_pair(due, seq_++), std::move(e));
    }
    runDue();
}

size_t ManualScheduler::pending() const {
    size_t n = 0;
    // Inactive entries stay queued until their due time comes up, so the queue's size would count
    // too many.
    for (const auto& [k, e] : queue_)
        if (e.state->active && (!e.hasContext || e.context)) ++n;
    return n;
}

double ManualScheduler::nextDue() const {
    for (const auto& [k, e] : queue_)
        if (e.state->active && (!e.hasContext || e.context)) return e.due - clock_.awake();
    return -1;
}

}  // namespace sv::test
