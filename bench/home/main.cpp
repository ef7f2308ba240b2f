// How long the home and report pages take to open over days of live-mode history (30 unless
// given; a year is 365): one judged check every 20 seconds for ten hours a day, with snapshots
// and issues, and a few stretch routines a day. The goal: the page opens within a frame or
// two (home 33 ms, report 50 ms). Run by hand.
//   home_bench [days]
#include "Figures.h"
#include "home/HistoryPage.h"
#include "home/HomePage.h"
#include "panel/PanelModel.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Defaults.h"
#include "worklife/Insights.h"
#include "worklife/WorkLife.h"
#include "worklife/WorkLifeCard.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace sv;

namespace {

// The median, in milliseconds.
double measure(const char* name, const std::function<void()>& run, int rounds = 9) {
    // Needs at least one round, since an empty list has neither a median nor a maximum. The timer
    // surrounds the whole of run(), so whatever run() builds and destroys is counted as well.
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // Sorting puts the slowest round at the back. With the default nine rounds, index 4 has four
    // values on either side; an even count would give the upper of the middle two.
    std::printf("%-34s median %8.2f ms   max %8.2f ms\n", name, ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that isn't a number becomes 0 in atoi and is raised to one day.
    const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    Defaults defaults(dir.path() + "/defaults.json");
    Defaults::setShared(&defaults);

    const double now = double(QDateTime::currentSecsSinceEpoch());
    const double today = sv::clock().startOfDay(now);
    QJsonArray postures, stretches;
    const IssueKind kinds[] = {IssueKind::forwardHead, IssueKind::slouch, IssueKind::headTilt};
    int n = 0;
    // Counts down so that entries are appended oldest first; day 0 is today.
    for (int day = days - 1; day >= 0; --day) {
        const double start = today - day * 86400.0 + 9 * 3600;
        // A full day gives 36000 / 20 = 1800 checks. Today's stop at the present moment, so a run
        // before nine adds none for today. n carries on across days.
        for (double t = start; t < start + 10 * 3600 && t < now; t += 20, ++n) {
            PostureEntry e;
            e.t = t;
            e.k = n % 7 == 0 ? PostureEntry::Kind::alert : PostureEntry::Kind::good;
            // Alerts fall on n = 0, 7, 14, and these modulo 3 are 0, 1, 2, so successive alerts go
            // through all three kinds in turn.
            if (e.k == PostureEntry::Kind::alert) e.i = {kinds[n % 3]};
            Snapshot s;
            // Spreads the values by n: forward runs from 2.5 to 6.5 and tilt from -4 to 4. At n =
            // 13 they are 5.5 and 0.
            s.forward = 2.5f + float(n % 5);
            s.tilt = float(n % 9) - 4;
            s.dist = 55;
            e.m = s;
            postures.push_back(e.toJson());
        }
        for (int k = 0; k < 3; ++k) {
            StretchEntry s{start + k * 3600.0, {"neckTilt"}, 180, 0.8};
            stretches.push_back(s.toJson());
        }
    }
    // Both histories are stored before the PostureLog is built on the same defaults; the counts
    // printed below show what it holds.
    defaults.set("postureLog", QJsonDocument(postures).toJson(QJsonDocument::Compact));
    defaults.set("stretchLog", QJsonDocument(stretches).toJson(QJsonDocument::Compact));
    PostureLog log(defaults);
    WorkLife work(defaults);
    PanelModel panel;
    std::printf("%zu checks, %zu stretch records\n", log.entries().size(), log.stretches().size());

    home::Sources src{panel, log, work};
    QImage canvas(860, 2400, QImage::Format_ARGB32_Premultiplied);
    // The layout hands the new widget to host, which deletes it on leaving this lambda, so each
    // timing includes teardown.
    auto open = [&](auto make) {
        QWidget host;
        auto* v = new QVBoxLayout(&host);
        v->addWidget(make());
        host.resize(860, 2400);
        host.show();
        QApplication::processEvents();
        host.render(&canvas);
    };
    // Shows what the host window, its events and the render cost by themselves, for judging the
    // view timings below.
    measure("  an empty window (baseline)", [&] { open([&] { return new QWidget; }); });
    // The pages hand these the log's last weeks, not the whole of it.
    const auto recent = [&] { return log.since(sv::clock().now() - home::kLookBack); };
    // recent() is called inside the timed lambda, so picking out the last weeks counts towards the
    // figure.
    measure("  today tiles' figures",
            [&] { home::tiles(recent(), log.stretches(), home::Cal::current()); });
    measure("  issues card rows", [&] { home::issueRows(recent(), home::Cal::current().now); });
    measure("  insight lines", [&] { Insights::lines(work, log); });
    measure("  sitting card", [&] { open([&] { return new WorkLifeCard(panel, work, log); }); });
    measure("  tiles view", [&] { open([&] { return new home::TodayTiles(src); }); });
    const double homeMs = measure("home page: build, lay out, paint",
                                  [&] { open([&] { return new home::HomePage(src); }); });
    const double reportMs = measure("report page: build, lay out, paint",
                                    [&] { open([&] { return new home::HistoryPage(src); }); });
    measure("posture card detail", [&] {
        QWidget area;
        area.resize(860, 760);
        panel.openHomeCard(HomeCard::posture);
        auto* h = new home::HomeCardHost(HomeCard::posture, src, &area);
        panel.expandHomeCard();
        area.show();
        QApplication::processEvents();
        area.render(&canvas);
        // Deleting the host also removes it from area's children, so area won't delete it again.
        // Dismissing the card afterwards matters because every round shares the one panel.
        delete h;
        panel.dismissHomeCard();
    });
    // The day count is part of the name, as in home-30d, which keeps runs over different lengths
    // apart.
    sv::bench::Figures figures("home-" + std::to_string(days) + "d");
    figures.add("home page, median", homeMs, "ms", 33.0);
    figures.add("report page, median", reportMs, "ms", 50.0);
    figures.report();
    return 0;
}
