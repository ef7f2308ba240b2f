// The built program against a camera-log helper turned against it by code inside it
// (tests/camerawatch/inside, loaded into the real helper): one that asks without end, floods
// either channel, breaks the protocol, closes its output, ends or cannot be locked. The program
// cuts it off (or notes that it ended) and goes on: it answers on its bus, stays small, spends
// little CPU, says why in one line, leaves no helper, not even unwaited for, and ends on a stop
// signal. What it spends is held against the same program run without code in its helper, on
// the same machine as busy, with room: never against the clock.
#include "program_rig.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <signal.h>
#include <algorithm>
#include <iostream>
#include <limits>
#include <vector>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class HelperFloodTest : public test::ProgramTest {
protected:
    // The program on a still as its camera, its posture checks off (a check's CPU is no
    // helper's), with code loaded into its helper, which `inside` ("NAME=value") sets going;
    // none: the program as it is.
    void launchWith(const QString& inside) {
        const QString photo = home_.path() + u"/photo.png"_s;
        ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
        // Kept by the learned user the launch writes over it.
        QDir().mkpath(home_.path() + u"/config"_s);
        Defaults(home_.path() + u"/config/defaults.json"_s).set(u"enabled"_s, false);
        QStringList more;
        if (!inside.isEmpty())
            more = {u"LD_PRELOAD="_s + test::binDir() + u"/libinside_helper.so"_s, inside};
        launch(photo, {}, more);
    }

    // How long the program takes to answer a call on its bus: the middle of five, in ms.
    double answerMs() {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            if (!answers(test::kEventBound)) return std::numeric_limits<double>::infinity();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        return ms[2];
    }
    // The CPU the program spends over `ms` of the event loop, in seconds.
    double cpuOver(int ms) {
        const double before = cpuSeconds();
        test::spinFor(ms);
        return cpuSeconds() - before;
    }
    // The CPU another process has spent, in seconds.
    static double cpuOf(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 13) return 0;
        return (rest[11].toDouble() + rest[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    // Ends it with a stop signal; how long that took, in ms.
    double quitMs() {
        QElapsedTimer quit;
        quit.start();
        app_.terminate();
        EXPECT_TRUE(app_.waitForFinished(test::kEventBound));
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app_.exitCode(), 0);
        return double(quit.nsecsElapsed()) / 1e6;
    }

    // The same program without code in its helper, measured as a case is once it is up.
    struct Reference {
        double answer = 0, cpu = 0, total = 0, quit = 0;
    };
    Reference quiet(int spanMs) {
        Reference r;
        launchWith({});
        EXPECT_TRUE(test::waitUntil([&] { return up(); }));
        r.answer = answerMs();
        r.cpu = cpuOver(spanMs);
        r.total = cpuSeconds();
        r.quit = quitMs();
        std::cout << "without a flood: answer " << r.answer << " ms, CPU " << r.cpu << " s over "
                  << spanMs << " ms, " << r.total << " s in all, quit " << r.quit << " ms\n";
        return r;
    }
    // Within room of what the program does without the flood: four times as much, a quiet
    // figure taken as at least `least` (a call's turn, a quit's own work).
    static bool within(double value, double reference, double least) {
        return value <= 4 * std::max(reference, least);
    }
    // CPU over a span within what the program spends without the flood and a `share` of one
    // core more: a loop left running, or a scan at each event, takes most of a core.
    static bool cpuWithin(double cpu, double reference, int spanMs, double share) {
        return cpu <= reference + share * spanMs / 1000;
    }
};

TEST_F(HelperFloodTest, TheProgramCutsOffAHelperThatFloodsItAndGoesOn) {
    struct Case {
        const char* flood;
        QString why;  // the one line that says it
    };
    const QString cut = u"camera-log helper: cut off, "_s;
    const Case cases[] = {
        {"questions", cut + u"it left 1024 requests unanswered"_s},
        {"lines", cut + u"it wrote an answer of more than"_s},
        {"longline", cut + u"it wrote a line longer than 64 KB"_s},
        {"spin", u"refused without end; the helper ends"_s},
        {"unread", cut + u"it ended an answer to no request it had been sent"_s},
        {"milder", cut + u"it ended an answer to no request it had been sent"_s},
        {"records", cut + u"it ended an answer to no request it had been sent"_s},
        {"balanced", cut + u"it woke us more than 1200 times within a minute on its output"_s},
        {"pushes", cut + u"it wrote more than 50000 lines or 20 MB within a minute"_s},
        {"stderr", cut + u"its log ran past 1000 lines or 256 KB within a minute"_s},
        {"closed", u"camera-log helper: it closed its output, and is ended"_s},
        {"exit", u"camera-log helper: it ended with status 5"_s},
        {"abort", u"camera-log helper: it ended on signal 6"_s},
    };
    const Reference ref = quiet(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flood);
        launchWith(u"SV_INSIDE_FLOOD="_s + QString::fromLatin1(c.flood));
        ASSERT_TRUE(test::waitUntil([&] { return said(c.why); })) << qPrintable(logText());
        ASSERT_TRUE(up());
        const double answer = answerMs();
        EXPECT_TRUE(within(answer, ref.answer, 250)) << "answers in " << answer << " ms";
        EXPECT_EQ(logText().count(c.why), 1);
        EXPECT_TRUE(test::waitUntil([&] { return helper() == 0; })) << "the helper is still there";
        EXPECT_TRUE(test::waitUntil([&] { return children() == 0; })) << "not waited for";
        // Once it is over the program is as quiet as before.
        const double cpu = cpuOver(2000);
        EXPECT_TRUE(cpuWithin(cpu, ref.cpu, 2000, 0.25)) << cpu << " s of CPU in 2 s";
        const double peak = peakMb();
        const double total = cpuSeconds();
        EXPECT_LT(peak, 300);
        // What the flood cost it, from its start to its end, is the helper bench's to measure:
        // here only that it did not run away.
        EXPECT_TRUE(within(total, ref.total, 0.5)) << total << " s of CPU in all";
        EXPECT_FALSE(said(u"call 186 refused"_s)) << "abort's own calls are refused";
        const double quit = quitMs();
        EXPECT_TRUE(within(quit, ref.quit, 250)) << "a stop signal took " << quit << " ms";
        std::cout << c.flood << ": answer " << answer << " ms, CPU " << cpu << " s in 2 s, "
                  << total << " s in all, peak " << peak << " MB, quit " << quit << " ms\n";
    }
}

// The camera node opened and closed without end (from inside the helper, as any program of
// the user could): the program's watch on the nodes reads the events a few times a second, not
// at the rate they come.
TEST_F(HelperFloodTest, TheNodeOpenedWithoutEndCostsLittle) {
    QFile node(home_.path() + u"/video0"_s);
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    const Reference ref = quiet(3000);
    launchWith(u"SV_INSIDE_FLOOD=opens"_s);
    ASSERT_TRUE(test::waitUntil([&] { return up(); }));
    const pid_t flooder = helper();
    const double flooded = cpuOf(flooder);
    const double cpu = cpuOver(3000);
    const double answer = answerMs();
    const double flood = cpuOf(flooder) - flooded;
    std::cout << "the node opened without end: CPU " << cpu << " s over 3 s (the opener's " << flood
              << " s), answer " << answer << " ms\n";
    EXPECT_TRUE(cpuWithin(cpu, ref.cpu, 3000, 0.5)) << cpu << " s of CPU in 3 s";
    EXPECT_TRUE(within(answer, ref.answer, 250)) << "answers in " << answer << " ms";
    quitMs();
}

// A helper whose lock cannot be engaged does not run: it says so and ends, and the program
// goes on without application names.
TEST_F(HelperFloodTest, AHelperThatCannotBeLockedEnds) {
    launchWith(u"SV_INSIDE_LOCK=fail"_s);
    const QString ended = u"camera-log helper: it ended with status 3"_s;
    ASSERT_TRUE(test::waitUntil([&] { return said(ended); })) << qPrintable(logText());
    EXPECT_EQ(logText().count(u"its lock could not be engaged"_s), 1);
    EXPECT_EQ(logText().count(ended), 1);
    ASSERT_TRUE(up());
    EXPECT_TRUE(test::waitUntil([&] { return children() == 0; }));
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
    EXPECT_EQ(app_.exitCode(), 0);
}

}  // namespace
