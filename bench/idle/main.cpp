// What the process does between two checks when nothing is on screen: after a pill has come
// and gone, timer wake-ups per second and CPU time per minute of the main thread's idling.
//   idle_bench [seconds]
#include "Figures.h"
#include "overlays/PillCenter.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Counts the timer events the application receives.
class TimerCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Timer) ++count;
        return false;
    }
};

void wait(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5;
    sv::PillCenter pills;
    // A character pill, so its decorations spring in and out.
    pills.show(sv::Pill(sv::Pill::Art::buddy(sv::Mood::happy), sv::Theme::blue()), 1.0);
    wait(2.0);  // shown, hidden and cleared
    TimerCounter counter;
    app.installEventFilter(&counter);
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    wait(seconds);
    const double wall = double(t.elapsed()) / 1000;
    const double cpu = cpuSeconds() - cpu0;
    app.removeEventFilter(&counter);
    // The waiting loop's own single timer is one wake-up.
    const double wakeups = std::max(0, counter.count - 1) / wall;
    std::printf("%.1f s with nothing on screen: %d timer events, %.1f ms CPU\n", wall,
                counter.count, cpu * 1000);
    sv::bench::Figures figures("idle");
    figures.add("timer wake-ups per second, nothing on screen", wakeups, "1/s", 0.0);
    figures.add("idle CPU per minute", cpu / wall * 60, "s");
    figures.report();
    return 0;
}
