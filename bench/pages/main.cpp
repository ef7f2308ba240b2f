// How long each page of the main window takes to open with a year of history beside none:
// the application's own composition root, offscreen, in a process of its own per settings
// file (a learned user with no history; a year of live use, 18 h a day, with every kind of
// record; the same in interval mode). A page opens when it is asked for until it is laid out
// and painted once, the arrival's first frame included. Figures: the median over the rounds,
// wall time and the main thread's CPU time (what a loaded machine moves least). The goal: each
// page with a year within 1.5 times its time with none.
//   pages_bench [--rounds N] [--results DIR]
#include "Figures.h"
#include "app/AppDelegate.h"
#include "panel/Pages.h"
#include "platform/session/SessionEvents.h"
#include "posture/Baseline.h"
#include "support/YearOfUse.h"
#include "system/Defaults.h"
#include "system/Lockdown.h"
#include "system/Store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace sv;

namespace {

const std::vector<panel::Page>& pages() {
    using P = panel::Page;
    static const std::vector<P> all = {P::home,    P::focus,    P::pomiro, P::groups,
                                       P::ranking, P::doctor,   P::desk,   P::stretch,
                                       P::history, P::calendar, P::camera, P::settings};
    return all;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

class NoGuide : public GuideWindow {
public:
    void present() override {}
    void go(GuideStep) override {}
};

// One settings file, in this process: prints "<page index> <wall ms> <cpu ms>" per opening.
int child(const QString& history, int rounds) {
    QTemporaryDir dir;
    Defaults d(dir.path() + "/defaults.json");
    Defaults::setShared(&d);
    Baseline b;
    b.eyeDistance = 60;
    b.learnedAt = sv::clock().now() - 400 * 86400.0;
    Store::setBaseline(b);
    Store::setGuideDone(true);
    if (history != "none") {
        test::YearOfUse y;
        y.now = sv::clock().now();
        y.live = history == "live";
        test::writeYearOfUse(d, y);
    }
    platform::SessionEvents session;
    AppDelegate::Options o;
    o.reader = [](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; };
    o.sources = [] { return std::unique_ptr<platform::FrameSource>(); };
    o.session = &session;
    o.guide = [](GuideStep, std::function<void()>) { return std::make_unique<NoGuide>(); };
    o.tray = false;
    o.reopenService = false;
    AppDelegate app(Lockdown::notEngaged(), nullptr, o);
    app.launch({"pages_bench", "--login-item"});
    QApplication::processEvents();
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < pages().size(); ++i) {
            QElapsedTimer t;
            t.start();
            const double cpu = threadCpuMs();
            app.present(pages()[i]);
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->repaint();
            QApplication::processEvents();
            std::printf("%zu %.3f %.3f\n", i, double(t.nsecsElapsed()) / 1e6, threadCpuMs() - cpu);
            std::fflush(stdout);
            // The arrival plays out before the next page is asked for, as a user's click would.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    Defaults::setShared(nullptr);
    return 0;
}

struct Times {
    std::vector<double> wall, cpu;
};

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 5;
    std::string results;
    QString childOf;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--results" && i + 1 < argc)
            results = argv[++i];
        else if (a == "--child" && i + 1 < argc)
            childOf = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: pages_bench [--rounds N] [--results DIR]\n");
            return 2;
        }
    }
    if (!childOf.isEmpty()) {
        QApplication qapp(argc, argv);
        return child(childOf, rounds);
    }
    QCoreApplication qapp(argc, argv);
    std::map<std::string, std::vector<Times>> runs;
    for (const char* history : {"none", "live", "interval"}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(),
                {"--child", history, "--rounds", QString::number(rounds)});
        p.waitForFinished(600000);
        std::vector<Times> times(pages().size());
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 3) continue;
            const size_t i = f[0].toULong();
            if (i >= times.size()) continue;
            times[i].wall.push_back(f[1].toDouble());
            times[i].cpu.push_back(f[2].toDouble());
        }
        runs[history] = times;
    }
    bench::Figures figures("pages");
    if (!results.empty()) figures.setResultsDir(results);
    for (size_t i = 0; i < pages().size(); ++i) {
        const std::string name = panel::rawValue(pages()[i]).toStdString();
        const double none = median(runs["none"][i].cpu);
        for (const char* history : {"none", "live", "interval"}) {
            const std::string h =
                std::string(history) == "none" ? "no history" : std::string("a year, ") + history;
            const double cpu = median(runs[history][i].cpu);
            figures.add(
                name + ", " + h + ": CPU", cpu, "ms",
                std::string(history) == "none" ? std::nullopt : std::optional<double>(1.5 * none));
            figures.add(name + ", " + h + ": wall", median(runs[history][i].wall), "ms");
        }
    }
    figures.report();
    return 0;
}
