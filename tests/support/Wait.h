#pragma once
// Waiting on the event loop in tests. Tests run beside many others on loaded machines: wait for
// the event itself with a bound far above any normal run, never for a fixed time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace sv::test {

// How long a test waits for something that should happen: a minute, so that only a real
// fault (and not a busy machine) fails it.
inline constexpr int kEventBound = 60000;

// Spins the event loop until pred holds or `ms` pass; says whether it holds.
template <class Pred>
bool waitUntil(Pred pred, int ms = kEventBound) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Spins the event loop for `ms`: only for checking that something does NOT happen, after the
// thing that should have happened was waited for.
inline void spinFor(int ms) {
    waitUntil([] { return false; }, ms);
}

}  // namespace sv::test
