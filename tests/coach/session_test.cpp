#include "coach_rig.h"

using namespace Qt::StringLiterals;

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;
using Phase = CoachSession::Phase;

namespace sv::test {
namespace {

// Good frames each tick until the frame phase ends.
int frameThrough(CoachRig& r) {
    int n = 0;
    while (r.session->phase().kind == K::frame && n < 200) {
        r.show(frontFrame());
        r.tick();
        ++n;
    }
    return n;
}

TEST(CoachSession, OneFrontStretchRunsFromIntroToOneRecord) {
    CoachRig r;
    auto& s = r.start({"chinTuck"});
    EXPECT_EQ(s.phase(), Phase::of(K::intro));
    r.ticks(5);
    EXPECT_EQ(s.phase(), Phase::of(K::intro));  // no clock before the start
    s.begin();
    EXPECT_TRUE(r.feed->running());
    EXPECT_EQ(s.phase(), Phase::of(K::frame));
    frameThrough(r);
    ASSERT_EQ(s.phase(), Phase::of(K::ready, 3));

    std::vector<int> shown;
    int ready = 0;
    while (s.phase().kind == K::ready) {
        r.tick();
        ++ready;
        if (s.phase().kind == K::ready) shown.push_back(s.phase().n);
    }
    EXPECT_EQ(ready, 30);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 3), 9);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 2), 10);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 1), 10);
    ASSERT_EQ(s.phase(), Phase::of(K::active));
    EXPECT_DOUBLE_EQ(s.remaining(), s.current().duration());
    EXPECT_EQ(*s.cue(), u"화면을 보고 편하게 앉아요"_s);

    std::vector<QString> cues;
    const int active = r.ticksUntilLeaving(K::active);
    EXPECT_NEAR(active, 304, 1);  // 30.4 s of motion
    EXPECT_EQ(s.phase(), Phase::of(K::done));
    EXPECT_FALSE(s.ticking());
    EXPECT_FALSE(r.feed->running());
    EXPECT_NEAR(s.elapsed(), 30.4, 0.11);

    const auto& log = PostureLog::shared().stretches();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ids, QStringList{"chinTuck"});
    EXPECT_EQ(log[0].seconds, qint64(s.elapsed()));
    EXPECT_EQ(r.rests, 1);
    r.ticks(20);  // the clock has stopped: nothing more is recorded
    EXPECT_EQ(PostureLog::shared().stretches().size(), 1u);
    EXPECT_EQ(r.rests, 1);
}

TEST(CoachSession, TwoSidedStretchSwitchesSidesAndCountsProgress) {
    CoachRig r(false);  // no camera: no frame phase
    auto& s = r.start({"neckSide", "chinTuck"});
    s.begin();
    EXPECT_FALSE(r.feed->running());
    ASSERT_EQ(s.phase(), Phase::of(K::ready, 3));
    r.ticksUntilLeaving(K::ready);
    EXPECT_EQ(s.progress(0), 0);
    r.ticks(50);
    EXPECT_NEAR(s.progress(0), (s.current().duration() - s.remaining()) / 51.0, 1e-9);
    r.ticksUntilLeaving(K::active);
    EXPECT_EQ(s.phase(), Phase::of(K::switching, 3));
    EXPECT_EQ(s.side(), Side::left);
    EXPECT_EQ(r.ticksUntilLeaving(K::switching), 30);
    EXPECT_EQ(s.phase(), Phase::of(K::active));
    EXPECT_EQ(*s.cue(), u"어깨 힘을 빼고 바르게 앉아요"_s);
    r.tick();
    // The right side's whole length already counts.
    EXPECT_GT(s.progress(0), 25.6 / 51);
    EXPECT_EQ(s.progress(1), 0);
    r.ticksUntilLeaving(K::active);
    EXPECT_EQ(s.phase(), Phase::of(K::rest, 5));
    EXPECT_EQ(s.index(), 1);
    EXPECT_EQ(s.progress(0), 1);
    // The rest after a two-sided stretch does not count the next one as half done.
    EXPECT_EQ(s.side(), Side::right);
    EXPECT_EQ(s.progress(1), 0);
    EXPECT_EQ(r.ticksUntilLeaving(K::rest), 51);
    EXPECT_EQ(s.phase(), Phase::of(K::active));  // the rest's count-down replaces ready
    r.ticksUntilLeaving(K::active);
    EXPECT_EQ(s.phase(), Phase::of(K::done));
    EXPECT_EQ(s.progress(0), 1);
    EXPECT_EQ(s.progress(1), 1);
    // Neither side could be followed: asked for, none done.
    ASSERT_TRUE(s.accuracy());
    EXPECT_EQ(*s.accuracy(), 0);
    EXPECT_EQ(PostureLog::shared().stretches().back().ids, (QStringList{"neckSide", "chinTuck"}));
}

TEST(CoachSession, PauseFreezesClocksAndCue) {
    CoachRig r(false);
    auto& s = r.start({"chinTuck"});
    s.begin();
    r.ticks(12);
    ASSERT_EQ(s.phase(), Phase::of(K::ready, 2));
    s.togglePause();
    r.ticks(40);
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 2));
    s.togglePause();
    r.ticksUntilLeaving(K::ready);
    r.ticks(20);
    const double remaining = s.remaining(), elapsed = s.elapsed();
    const auto cue = s.cue();
    s.togglePause();
    r.vt.advance(10);
    EXPECT_EQ(s.remaining(), remaining);
    EXPECT_EQ(s.elapsed(), elapsed);
    s.togglePause();
    r.vt.advance(0.15);  // one tick, whatever the scheduler's rounding
    EXPECT_NEAR(s.remaining(), remaining - 0.1, 0.06);
    EXPECT_NEAR(s.elapsed(), elapsed + 0.1, 0.06);
    EXPECT_EQ(s.cue(), cue);
}

TEST(CoachSession, ControlsPerPhase) {
    CoachRig r(false);
    auto& s = r.start({"chinTuck", "chest", "eyes"});
    // Before the start and after the end the controls change nothing.
    s.skip();
    s.previous();
    s.togglePause();
    s.skipFrame();
    s.skipTurn();
    EXPECT_EQ(s.phase(), Phase::of(K::intro));
    EXPECT_FALSE(s.paused());
    EXPECT_FALSE(s.ticking());

    s.begin();
    s.skipTurn();  // only in the turn phase
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 3));
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::active));
    s.skip();  // ends the only side: rest before the side-view stretch
    EXPECT_EQ(s.phase(), Phase::of(K::rest, 5));
    EXPECT_EQ(s.index(), 1);
    s.skip();  // a skipped rest starts at once, without a turn or calibration
    EXPECT_EQ(s.phase(), Phase::of(K::active));
    EXPECT_FALSE(s.sideNeutral());
    EXPECT_FALSE(s.tracks());
    s.previous();  // back to the first stretch, on its right side
    EXPECT_EQ(s.index(), 0);
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 3));
    s.previous();  // at the first stretch: starts it over
    EXPECT_EQ(s.index(), 0);
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 3));
    s.skip();
    s.skip();
    s.skip();  // rest → chest without calibration
    s.skip();  // chest done: rest before the eye rest
    s.skip();
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::done));
    // Totals already counted stay; the record lists every item, skipped ones too.
    EXPECT_EQ(PostureLog::shared().stretches().back().ids,
              (QStringList{"chinTuck", "chest", "eyes"}));
    s.previous();
    s.togglePause();
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::done));
    EXPECT_FALSE(s.paused());
    EXPECT_EQ(PostureLog::shared().stretches().size(), 1u);
}

TEST(CoachSession, SideViewStretchNeedsATurnWhichCanBeSkipped) {
    CoachRig r;
    auto& s = r.start({"chest"});
    s.begin();
    EXPECT_EQ(s.phase(), Phase::of(K::turn));
    // Nobody sideways: slow after more than 10 s, never calibrated.
    int n = 0;
    while (!s.turnSlow() && n < 200) {
        r.tick();
        ++n;
    }
    EXPECT_NEAR(n, 101, 1);  // the first tick past 10 s
    EXPECT_EQ(s.phase(), Phase::of(K::turn));
    s.skipTurn();
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 3));
    EXPECT_FALSE(s.sideNeutral());
    r.tick();
    s.skipTurn();  // only in the turn phase
    EXPECT_EQ(s.phase().kind, K::ready);
}

TEST(CoachSession, SidewaysUserIsCalibratedOnTheFifteenthTick) {
    CoachRig r;
    auto& s = r.start({"chest", "squeeze", "chinTuck", "wrist"});
    s.begin();
    ASSERT_EQ(s.phase(), Phase::of(K::turn));
    std::vector<bool> seen;
    int n = 0;
    while (s.phase().kind == K::turn && n < 100) {
        r.showSide(sideFrame());
        r.tick();
        ++n;
        seen.push_back(s.sideSeen());
    }
    EXPECT_EQ(n, 15);
    EXPECT_FALSE(seen[4]);
    EXPECT_TRUE(seen[5]);
    ASSERT_TRUE(s.sideNeutral());
    EXPECT_EQ(s.sideNeutral()->facing, 1);
    EXPECT_EQ(s.phase(), Phase::of(K::ready, 3));

    // A side-view stretch straight after another keeps the calibration.
    s.skip();
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::rest, 5));
    r.ticksUntilLeaving(K::rest);
    EXPECT_EQ(s.phase(), Phase::of(K::active));
    EXPECT_TRUE(s.sideNeutral());
    // After a front-view one it needs a new turn.
    s.skip();
    r.ticksUntilLeaving(K::rest);
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::rest, 5));
    r.ticksUntilLeaving(K::rest);
    EXPECT_EQ(s.phase(), Phase::of(K::turn));
    EXPECT_FALSE(s.sideNeutral());
}

TEST(CoachSession, FiveSidewaysTicksOutOfTenAreNotEnough) {
    CoachRig r;
    auto& s = r.start({"chest"});
    s.begin();
    for (int i = 0; i < 5; ++i) {
        r.showSide(sideFrame());
        r.tick();
    }
    r.showSide(sideFrame(false));
    r.tick();
    EXPECT_FALSE(s.sideSeen());
    r.showSide(sideFrame());
    r.tick();
    EXPECT_TRUE(s.sideSeen());
}

TEST(CoachSession, EyeRestWithoutACameraCompletesOnTheHundredAndTwentyFirstTick) {
    CoachRig r(false);
    auto& s = r.start({"eyes"});
    s.begin();
    s.skip();
    ASSERT_EQ(s.phase(), Phase::of(K::active));
    EXPECT_EQ(s.repTarget(), 1);
    r.ticks(120);
    EXPECT_EQ(s.reps(), 0);
    EXPECT_TRUE(s.lookingFar());
    r.tick();
    EXPECT_EQ(s.reps(), 1);
    EXPECT_EQ(s.reach(), 1);
    r.ticksUntilLeaving(K::active);
    ASSERT_TRUE(s.accuracy());
    EXPECT_EQ(*s.accuracy(), 1);
    EXPECT_EQ(*PostureLog::shared().stretches().back().accuracy, 1);
}

TEST(CoachSession, RoutineWithoutRepetitionsRecordsNoAccuracy) {
    CoachRig r(false);
    auto& s = r.start({"wrist"});
    s.begin();
    s.skipTurn();
    s.skip();
    s.skip();
    EXPECT_EQ(s.phase(), Phase::of(K::done));
    EXPECT_FALSE(s.accuracy());
    EXPECT_FALSE(PostureLog::shared().stretches().back().accuracy);
}

TEST(CoachSession, ADroppedSessionLeavesAnInertTimer) {
    CoachRig r;
    auto& s = r.start({"chinTuck"});
    s.begin();
    const size_t running = r.vt.scheduler.pending();  // the clock and the feed's own
    bool closed = false;
    s.onClose = [&] { closed = true; };
    r.session.reset();
    r.ticks(50);  // must not reach the dead session
    EXPECT_FALSE(closed);
    EXPECT_EQ(r.vt.scheduler.pending(), running - 1);

    auto& t = r.start({"chinTuck"});
    t.onClose = [&] { closed = true; };
    t.begin();
    t.close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(t.ticking());
    EXPECT_FALSE(r.feed->running());
}

}  // namespace
}  // namespace sv::test
