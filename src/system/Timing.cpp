/*
 * Hands one-shot delayed actions to the shared scheduler; a call from another thread first goes
 * through the main event loop, so its delay starts counting once the queued call runs.
 */
#include "system/Timing.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>

namespace sv {

void later(double delay, std::function<void()> action, const QObject* context) {
    // Callable from any thread: hop to the main thread before touching the scheduler.
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QPointer<const QObject> guard(context);
        // Tells no context from one destroyed while the call was queued: guard is null in both
        // cases, but only the second must drop the action.
        const bool hasContext = context != nullptr;
        QMetaObject::invokeMethod(
            app,
            [delay, action = std::move(action), guard, hasContext]() {
                if (hasContext && !guard) return;
                scheduler().after(delay, guard.data(), action);
            },
            Qt::QueuedConnection);
        return;
    }
    scheduler().after(delay, context, std::move(action));
}

double mainTimerTolerance(double interval) { return std::max(interval * 0.1, 0.5); }

Timer mainTimer(double interval, std::function<void()> action, const QObject* context) {
    return scheduler().after(interval, context, std::move(action), mainTimerTolerance(interval));
}

}  // namespace sv
