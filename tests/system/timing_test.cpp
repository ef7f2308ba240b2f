/*
 * Runs the timer calls against two kinds of time, then checks the Korean clock and duration texts.
 * The first tests hold a VirtualTime, where advance moves the clock and fires what falls due, so
 * no real waiting takes place. The Qt scheduler tests instead spin a real event loop, two of them
 * over a clock that can jump as if the machine had slept. The time source is shared by the whole
 * program, so a test that installs its own clock puts the default back at its end.
 */
#include "system/Timing.h"
#include "support/ManualTime.h"
#include "system/Fmt.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

using namespace sv;

TEST(Timing, MainTimerFiresOnceAndCanBeCancelled) {
    test::VirtualTime vt;
    int fired = 0;
    double at = 0;
    const double start = vt.clock.now();
    Timer t = mainTimer(2, [&] {
        ++fired;
        at = sv::clock().now();
    });
    // Stops a hundredth short of the delay, so a timer that fires early shows up here; the long
    // advance below then proves it fires once and does not repeat.
    vt.advance(1.99);
    EXPECT_EQ(fired, 0);
    vt.advance(10);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(at - start, 2.0);
    // The timer may be late by its tolerance: for 2 seconds that is 0.5, so it must fire between
    // 2.0 and 2.5 seconds after the start.
    EXPECT_LE(at - start, 2.0 + mainTimerTolerance(2));
    EXPECT_FALSE(t.isActive());

    Timer c = mainTimer(60, [&] { ++fired; });
    vt.advance(59);
    // Cancelled at 59 of 60 seconds; the next advance goes to 69, past the latest moment of 60 +
    // 6, so a timer still alive would have fired.
    c.cancel();
    vt.advance(10);
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(mainTimerTolerance(60), 6);
    EXPECT_DOUBLE_EQ(mainTimerTolerance(2), 0.5);
}

TEST(Timing, DeadContextIsNeverCalledButLaterWithoutOneIs) {
    test::VirtualTime vt;
    int fired = 0;
    auto* owner = new QObject;
    mainTimer(
        1, [&] { ++fired; }, owner);
    Timer rep = scheduler().every(0.5, owner, [&] { ++fired; });
    delete owner;
    // Adds 10 where the owned timers add 1, so a total of exactly 10 proves that this one ran once
    // and neither of the others ran at all.
    later(0.5, [&] { fired += 10; });
    vt.advance(5);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(rep.isActive() && vt.scheduler.pending() > 0);
}

TEST(Timing, RepeatingTimerKeepsItsPeriod) {
    test::VirtualTime vt;
    std::vector<double> times;
    const double start = vt.clock.now();
    Timer t = scheduler().every(10, nullptr, [&] { times.push_back(sv::clock().now() - start); });
    vt.advance(35);
    t.cancel();
    vt.advance(100);
    // The advance to 35 covers three whole periods, and the 100 seconds after the cancel add
    // nothing.
    EXPECT_EQ(times, (std::vector<double>{10, 20, 30}));
}

TEST(Timing, QtSchedulerRunsOnTheEventLoopAndHonoursCancel) {
    installTime(nullptr, nullptr);
    QEventLoop loop;
    bool cancelledRan = false, ran = false;
    Timer c = scheduler().after(0.01, nullptr, [&] { cancelledRan = true; });
    c.cancel();
    auto* owner = new QObject;
    // The returned Timer is dropped on purpose here: deleting the owner must be enough to stop the
    // call.
    scheduler().after(0.01, owner, [&] { cancelledRan = true; });
    delete owner;
    // Due after the two stopped timers, at 0.03 against 0.01 seconds, so by the time this one ends
    // the wait they would have had their chance to run.
    scheduler().after(0.03, nullptr, [&] {
        ran = true;
        loop.quit();
    });
    // Bounds the wait to about five seconds, so a timer that does not fire fails the test instead
    // of hanging it.
    QElapsedTimer guard;
    guard.start();
    while (!ran && guard.elapsed() < 5000) loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(cancelledRan);
}

TEST(Timing, QtSchedulerAtAWakeFiresWhatTheSleepMadeDue) {
    // Qt's timers over a clock the test can put to sleep.
    test::ManualClock clock(1.0e9);
    QtScheduler qt;
    installTime(&clock, &qt);
    QEventLoop loop;
    int hour = 0, longer = 0, every = 0;
    Timer a = scheduler().after(3600, nullptr, [&] { ++hour; });
    Timer b = scheduler().after(9000, nullptr, [&] { ++longer; });
    Timer repeat = scheduler().every(600, nullptr, [&] { ++every; });
    const auto spin = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) loop.processEvents(QEventLoop::AllEvents, 10);
    };
    spin(50);  // the timers start
    // 7200 seconds pass the 3600 timer and twelve rounds of the 600 one, but stay short of 9000.
    clock.suspend(7200);
    qt.resumed();
    spin(200);
    EXPECT_EQ(hour, 1);
    EXPECT_EQ(every, 1);  // overdue many times over: once at the wake
    EXPECT_EQ(longer, 0);
    EXPECT_TRUE(b.isActive());
    b.cancel();
    repeat.cancel();
    // The clock and scheduler are locals of this test, so they must be uninstalled before they go
    // out of scope.
    installTime(nullptr, nullptr);
}

TEST(Timing, QtSchedulerAfterAWakeFiresARepeatingTimerAtItsDueTimeThenEveryPeriod) {
    // A sleep shorter than what was left of a repeating timer: it is due what is left of it on
    // the elapsed clock after the wake, not its whole round on the awake one.
    test::ManualClock clock(1.0e9);
    QtScheduler qt;
    installTime(&clock, &qt);
    QEventLoop loop;
    std::vector<double> fired;  // on the test's own clock, since the wake
    QElapsedTimer woke;
    Timer repeat = scheduler().every(600, nullptr, [&] { fired.push_back(woke.elapsed() / 1e3); });
    const auto spin = [&](const std::function<bool()>& until, int ms) {
        QElapsedTimer t;
        t.start();
        while (!until() && t.elapsed() < ms) loop.processEvents(QEventLoop::AllEvents, 10);
    };
    spin([] { return false; }, 50);  // the timer starts
    // Leaves 600 - 599.5 = 0.5 seconds of the round, which should then pass in real time after the
    // wake.
    clock.suspend(599.5);
    woke.start();
    qt.resumed();
    // Within any time a busy machine takes, where its whole round would be ten minutes.
    spin([&] { return !fired.empty(); }, 60000);
    ASSERT_EQ(fired.size(), 1u) << "not fired after the wake";
    EXPECT_GE(fired[0], 0.45);
    // Its next round is a whole period again, not the half second the wake left.
    spin([&] { return fired.size() > 1; }, 2000);
    // Two seconds of spinning would hold several more calls if the timer went on repeating at the
    // half second that was left.
    EXPECT_EQ(fired.size(), 1u);
    repeat.cancel();
    installTime(nullptr, nullptr);
}

TEST(Fmt, KoreanClockTexts) {
    test::VirtualTime vt;
    const QTimeZone seoul("Asia/Seoul");
    auto t = [&](int mo, int d, int h, int mi, int s) {
        return double(QDateTime(QDate(2026, mo, d), QTime(h, mi, s), seoul).toSecsSinceEpoch());
    };
    EXPECT_EQ(Fmt::clock(t(3, 5, 15, 7, 0)), QString::fromUtf8("오후 3:07"));
    EXPECT_EQ(Fmt::clock(t(3, 5, 9, 5, 0)), QString::fromUtf8("오전 9:05"));
    EXPECT_EQ(Fmt::clock(t(3, 5, 0, 0, 0)), QString::fromUtf8("오전 12:00"));
    EXPECT_EQ(Fmt::full(t(3, 5, 15, 7, 9)), QString::fromUtf8("3월 5일 오후 3:07:09"));
}

TEST(MinutesText, RoundsHalvesAwayAndSplitsHours) {
    // Rounding comes before the split into hours: 59.5 becomes 60 and so reads as 1 hour 0
    // minutes, not as 60 minutes. Not-a-number gives a dash.
    const std::pair<double, const char*> cases[] = {
        {0.4, "0분"},        {0.5, "1분"},        {59.4, "59분"},
        {59.5, "1시간 0분"}, {59.6, "1시간 0분"}, {75, "1시간 15분"},
        {125, "2시간 5분"},  {600, "10시간 0분"}, {std::nan(""), "—"},
    };
    for (const auto& [minutes, text] : cases) {
        EXPECT_EQ(sv::hm(minutes), QString::fromUtf8(text)) << minutes;
        EXPECT_EQ(sv::Fmt2::minutes(minutes), sv::hm(minutes));
    }
}
