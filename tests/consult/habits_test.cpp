/*
 * Feeds made-up histories to HabitReport::make and checks which habits come out, with their level,
 * wording, order and the poses for the figures. Most histories repeat one snapshot ten times, so
 * the mean is simply that value and the share is 100 %; the mixed ones are there to separate the
 * two. Time is virtual, which lets entries sit exactly on the edge of the seven-day window.
 */
#include "consult/Habits.h"

#include "entries.h"
#include "support/ManualTime.h"
#include "system/Math.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using test::checks;
using test::entry;
using test::snap;
using Kind = PostureEntry::Kind;

class HabitsTest : public ::testing::Test {
protected:
    // The tests mix now() with checks(), which reads the global clock, so both have to give the
    // same time.
    test::VirtualTime time{1.7e9};
    double now() const { return time.clock.now(); }
};

TEST_F(HabitsTest, GateCountsOnlyJudgedChecksWithSnapshotsInsideTheWindow) {
    // The window is open at this end: an entry dated exactly here is out, and one a second later
    // is in.
    const double cutoff = now() - 7 * 86400;
    std::vector<PostureEntry> e = checks(9, [](int) { return snap(-3); });
    e.push_back(entry(cutoff, snap(-3)));                    // exactly at the cut-off
    e.push_back(entry(now() - 60, snap(-3), Kind::absent));  // not judged
    e.push_back(entry(now() - 50, snap(-3), Kind::away));
    e.push_back(PostureEntry{now() - 40, Kind::alert, {}, std::nullopt});  // no snapshot
    e.push_back(entry(now() + 86400, snap(-3)));  // dated ahead: counts from its day on
    HabitReport r = HabitReport::make(e);
    // Of the fourteen entries the five added by hand all drop out. Nine is one short of the ten a
    // habit needs, so a steady tilt of 3 degrees is not reported and both poses keep their
    // defaults.
    EXPECT_EQ(r.samples, 9);
    EXPECT_TRUE(r.habits.empty());
    EXPECT_EQ(r.front, Pose::front);
    EXPECT_EQ(r.side, Pose::side);
    EXPECT_EQ(r.summaryForModel(), "최근 7일 확인 9회, 뚜렷한 자세 습관은 아직 없음.");

    // A corrected check counts as judged. It is the tenth sample, and being appended out of time
    // order does not matter.
    e.push_back(entry(cutoff + 1, snap(-3), Kind::corrected));
    r = HabitReport::make(e);
    EXPECT_EQ(r.samples, 10);
    ASSERT_EQ(r.habits.size(), 1u);
    EXPECT_EQ(r.habits[0].id, "tilt");

    // A window of zero or fewer days holds nothing and gives an empty report.
    EXPECT_EQ(HabitReport::make(e, 0).samples, 0);
    EXPECT_EQ(HabitReport::make(e, -1).samples, 0);
}

TEST_F(HabitsTest, TiltSidesWordsAndLevels) {
    struct Case {
        float tilt;
        bool found;
        Habit::Level level;
        QString title;
        QString measure;
    };
    // Negative is left and positive is right. The rows step through the levels by size: 1.9 is
    // nothing, 2.5 and 3 are mild, 4 is watch and 6.4 is clear. The measure prints the size
    // without its sign.
    const Case cases[] = {
        {0, false, {}, {}, {}},
        {-3, true, Habit::Level::mild, "고개가 왼쪽으로 기우는 습관",
         "평균 3.0도 · 확인의 100%가 같은 쪽"},
        {-4, true, Habit::Level::watch, "고개가 왼쪽으로 기우는 습관",
         "평균 4.0도 · 확인의 100%가 같은 쪽"},
        {-6.4f, true, Habit::Level::clear, "고개가 왼쪽으로 기우는 습관",
         "평균 6.4도 · 확인의 100%가 같은 쪽"},
        {2.5f, true, Habit::Level::mild, "고개가 오른쪽으로 기우는 습관",
         "평균 2.5도 · 확인의 100%가 같은 쪽"},
        {1.9f, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tilt);
        const HabitReport r = HabitReport::make(checks(10, [&](int) { return snap(c.tilt); }));
        ASSERT_EQ(r.habits.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        const Habit& h = r.habits[0];
        EXPECT_EQ(h.level, c.level);
        EXPECT_EQ(h.title, c.title);
        EXPECT_EQ(h.measure, c.measure);
        EXPECT_EQ(h.stage, Stage::front);
        // The lit side follows the sign of the tilt, as the title does.
        EXPECT_EQ(h.focus, std::vector<Focus>{Focus::neckSide(c.tilt > 0 ? 1 : -1)});
        EXPECT_NEAR(r.front.neckSide, double(c.tilt), 1e-5);
    }
    // Right tilt: the left neck is the strained one.
    const Habit h = HabitReport::make(checks(10, [](int) { return snap(3); })).habits.at(0);
    // The side the head tilts to is the tight one, and the opposite side is the strained one.
    EXPECT_EQ(h.tight, QStringList({"오른쪽 목 옆(사각근·목빗근)", "오른쪽 어깨 위(위 등세모근)"}));
    EXPECT_EQ(h.strained, QStringList({"왼쪽 목 옆"}));
    EXPECT_EQ(h.release,
              "목 옆 늘리기에서 고개를 왼쪽으로 기울이는 쪽(오른쪽 근육이 늘어나는 쪽)을 조금 더 "
              "길게 해 주세요.");
}

TEST_F(HabitsTest, SharePrintsHalfAwayFromZeroAndGatesUnrounded) {
    // 16 forward values of which 10 qualify: 62.5 % prints 63.
    auto e = checks(16, [](int i) {
        Snapshot s = snap();
        // The sum is 10 × 3 + 6 × 1 = 36, so the mean is 36 / 16 = 2.25. The checks at 1.0 enter
        // the mean but not the share.
        s.forward = i < 10 ? 3.0f : 1.0f;
        return s;
    });
    HabitReport r = HabitReport::make(e);
    ASSERT_EQ(r.habits.size(), 1u);
    // The two numbers treat a tie differently: the mean 2.25 prints as 2.2, while the share 62.5
    // prints as 63.
    EXPECT_EQ(r.habits[0].measure, "평균 2.2센티 · 확인의 63%");

    // Tilt share just under 0.6 does not pass though it would print 60.
    e = checks(20, [](int i) { return snap(i < 11 ? -4.0f : -0.5f); });  // 11/20 = 0.55
    EXPECT_TRUE(HabitReport::make(e).habits.empty());
    // A share of exactly 0.6 passes. The mean is (12 × -4 + 8 × 0.5) / 20 = -2.2.
    e = checks(20, [](int i) { return snap(i < 12 ? -4.0f : 0.5f); });  // 12/20 on the left side
    r = HabitReport::make(e);
    ASSERT_EQ(r.habits.size(), 1u);
    EXPECT_EQ(r.habits[0].measure, "평균 2.2도 · 확인의 60%가 같은 쪽");
}

TEST_F(HabitsTest, OptionalFieldsNeedTenPresentValues) {
    struct Case {
        const char* id;
        // A pointer to member, so that one loop can fill a different optional field for each row.
        std::optional<float> Snapshot::*field;
        float value;
    };
    const Case cases[] = {{"forward", &Snapshot::forward, 5},
                          {"slouch", &Snapshot::drop, 5},
                          {"nod", &Snapshot::nod, 20},
                          {"shoulder", &Snapshot::shoulder, 5},
                          {"lean", &Snapshot::lean, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto make = [&](int present) {
            return HabitReport::make(checks(15, [&](int i) {
                Snapshot s = snap();
                // The dot binds tighter than the pointer-to-member operator, so this reads as
                // s.*(c.field).
                if (i < present) s.*c.field = c.value;
                return s;
            }));
        };
        // All fifteen checks count as samples, yet only nine carry this field: the minimum of ten
        // holds for each field by itself.
        EXPECT_TRUE(make(9).habits.empty());
        const HabitReport r = make(10);
        ASSERT_EQ(r.habits.size(), 1u);
        EXPECT_EQ(r.habits[0].id, c.id);
    }
}

TEST_F(HabitsTest, TitlesLevelsAndPoseClamps) {
    // Applies one change to ten equal snapshots, so every mean equals the value that was set.
    auto with = [](auto set) {
        return HabitReport::make(checks(10, [&](int) {
            Snapshot s = snap();
            set(s);
            return s;
        }));
    };
    // The name depends on the size: from 4.0 the habit gets the stronger title, just below it the
    // plainer one.
    EXPECT_EQ(with([](Snapshot& s) { s.forward = 4.0f; }).habits.at(0).title, "거북목 습관");
    EXPECT_EQ(with([](Snapshot& s) { s.forward = 3.9f; }).habits.at(0).title,
              "머리가 앞으로 나오는 습관");
    EXPECT_DOUBLE_EQ(with([](Snapshot& s) { s.forward = 10; }).side.headForward, 1.4);
    EXPECT_DOUBLE_EQ(with([](Snapshot& s) { s.drop = 12; }).side.spineFlex, 22);
    EXPECT_DOUBLE_EQ(with([](Snapshot& s) { s.nod = 50; }).side.neckFlex, 35);
    // The sign turns around between snapshot and pose: a positive lean is to the left, as the
    // right-hand title for -3 below shows, but it bends the figure negatively.
    EXPECT_DOUBLE_EQ(with([](Snapshot& s) { s.lean = 12; }).front.spineSide, -18);
    // For small tilts the pose equals the mean; here it stops at 30 degrees.
    EXPECT_DOUBLE_EQ(with([](Snapshot& s) { s.tilt = -40; }).front.neckSide, -30);

    // The weakest nod, slouch and close habits are already at watch level.
    EXPECT_EQ(with([](Snapshot& s) { s.nod = 8; }).habits.at(0).level, Habit::Level::watch);
    EXPECT_EQ(with([](Snapshot& s) { s.drop = 2; }).habits.at(0).level, Habit::Level::watch);
    const HabitReport close = with([](Snapshot& s) { s.close = 6; });
    EXPECT_EQ(close.habits.at(0).level, Habit::Level::watch);
    EXPECT_EQ(close.habits.at(0).measure, "평균 6센티 가까워져요");
    // Nod prints whole degrees with a half rounded up, 12.5 to 13, where tilt keeps one decimal.
    EXPECT_EQ(with([](Snapshot& s) { s.nod = 12.5f; }).habits.at(0).measure,
              "평균 13도 숙여요 · 확인의 100%");

    // A raised left shoulder lifts the left shoulder of the figure and lights the other side.
    const HabitReport sh = with([](Snapshot& s) { s.shoulder = 4; });
    const Habit& h = sh.habits.at(0);
    EXPECT_EQ(h.title, "왼쪽 어깨가 올라가는 습관");
    EXPECT_EQ(h.focus, std::vector<Focus>{Focus::neckSide(-1)});
    // Comes to about 0.206. The left shoulder rises by this much and the right one sinks by the
    // same.
    const double lift = std::tan(rad(4.0)) * 0.236 / 0.04 * 0.5;
    EXPECT_NEAR(sh.front.shrugL, lift, 1e-6);
    EXPECT_NEAR(sh.front.shrugR, -lift, 1e-6);
    EXPECT_EQ(with([](Snapshot& s) { s.lean = -3; }).habits.at(0).title,
              "몸이 오른쪽으로 기우는 습관");
}

TEST_F(HabitsTest, StableOrderByLevelAndSummary) {
    // tilt −3 (mild), shoulder 3 (watch), close 7 (watch), forward 1.8 (mild).
    const HabitReport r = HabitReport::make(checks(10, [](int) {
        Snapshot s = snap(-3, 7);
        s.shoulder = 3;
        s.forward = 1.8f;
        return s;
    }));
    QStringList ids;
    for (const Habit& h : r.habits) ids << h.id;
    // The higher level goes first, and equal levels keep the order in which habits are found:
    // shoulder stays ahead of close although 7 is the larger number, and tilt stays ahead of
    // forward.
    EXPECT_EQ(ids, QStringList({"shoulder", "close", "tilt", "forward"}));
    EXPECT_EQ(r.summaryForModel(),
              "최근 7일 확인 10회에서 찾은 습관: 왼쪽 어깨가 올라가는 습관(평균 3.0도 · 확인의 "
              "100%가 같은 쪽, 주의); "
              "화면에 다가가는 습관(평균 7센티 가까워져요, 주의); "
              "고개가 왼쪽으로 기우는 습관(평균 3.0도 · 확인의 100%가 같은 쪽, 가벼움); "
              "머리가 앞으로 나오는 습관(평균 1.8센티 · 확인의 100%, 가벼움)");
}

TEST_F(HabitsTest, AMeanThatOverflowsFindsNothing) {
    // Ten huge tilts sum past the largest float: no habit, and nothing made of an infinity.
    const HabitReport r = HabitReport::make(checks(10, [](int) { return snap(3.0e38f, 3.0e38f); }));
    EXPECT_EQ(r.samples, 10);
    EXPECT_TRUE(r.habits.empty());
    EXPECT_EQ(r.front, Pose::front);
}

TEST_F(HabitsTest, LevelFromRaw) {
    EXPECT_EQ(Habit::levelFromRaw(2), Habit::Level::clear);
    // A number outside the levels gives no value; it is not pulled to the nearest one.
    EXPECT_EQ(Habit::levelFromRaw(3), std::nullopt);
    EXPECT_EQ(Habit::levelFromRaw(-1), std::nullopt);
    EXPECT_EQ(Habit::levelTitle(Habit::Level::watch), "주의");
}

}  // namespace
}  // namespace sv
