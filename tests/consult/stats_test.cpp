/*
 * Checks the figures HabitStats derives from a list of posture entries: seven daily values, the
 * means of this week and the week before, and the peak hour. Tests place entries at offsets from a
 * virtual clock, so day starts and week edges fall at known points, and hand them straight to
 * HabitStats::make. Expected values are plain means, with numbers chosen so that a wrongly counted
 * entry shows.
 */
#include "consult/HabitStats.h"
#include "posture/PostureLog.h"

#include "entries.h"
#include "support/ManualTime.h"

#include <gtest/gtest.h>
#include <cmath>

namespace sv {
namespace {

using test::entry;
using test::snap;
using Kind = PostureEntry::Kind;

class StatsTest : public ::testing::Test {
protected:
    test::VirtualTime time{1.7e9};  // 07:13:20 in Seoul
    double now() const { return time.clock.now(); }
};

TEST_F(StatsTest, EmptyHistoryAndUnknownId) {
    for (const char* id : {"tilt", "forward", "bogus"}) {
        const HabitStats s = HabitStats::make(id, {entry(now() - 60, snap(3))});
        ASSERT_EQ(s.daily.size(), 7u);
        EXPECT_DOUBLE_EQ(s.daily.back().day, time.clock.startOfDay(now()));
        EXPECT_DOUBLE_EQ(s.daily.front().day, time.clock.startOfDay(now() - 6 * 86400));
        // The one entry carries a tilt, so only the other two ids must come out empty.
        if (QString(id) == "tilt") continue;
        for (const auto& d : s.daily) EXPECT_FALSE(d.value);
        EXPECT_FALSE(s.thisWeek);
        EXPECT_FALSE(s.lastWeek);
        EXPECT_FALSE(s.peakHour);
    }
    EXPECT_EQ(HabitStats::make("bogus", {}).unit, "센티");
    EXPECT_EQ(HabitStats::make("nod", {}).unit, "도");
    EXPECT_TRUE(HabitStats::prescription("bogus").isEmpty());
    EXPECT_TRUE(HabitStats::fixes("bogus").isEmpty());
    EXPECT_EQ(HabitStats::fixes("close").last(), "Ctrl + + 로 글자를 키워요");
    EXPECT_EQ(HabitStats::prescription("lean").size(), 2);
}

// Tilts 3 and -3 average to 3 by size; signed they would give 0, and with the absent and away
// entries counted the mean would be (3 + 3 + 9 + 9) / 4 = 6. The entry without a snapshot adds
// nothing.
TEST_F(StatsTest, MeasuresByMagnitudeAndSkipsUnjudgedOrMissing) {
    Snapshot withForward = snap(-3);
    withForward.forward = 2.0f;
    const std::vector<PostureEntry> e = {
        entry(now() - 100, snap(3)),
        entry(now() - 90, withForward, Kind::alert),
        entry(now() - 80, snap(9), Kind::absent),
        entry(now() - 70, snap(9), Kind::away),
        PostureEntry{now() - 60, Kind::good, {}, std::nullopt},
    };
    EXPECT_DOUBLE_EQ(*HabitStats::make("tilt", e).thisWeek, 3.0);
    EXPECT_DOUBLE_EQ(*HabitStats::make("forward", e).thisWeek, 2.0);
    EXPECT_DOUBLE_EQ(*HabitStats::make("forward", e).daily.back().value, 2.0);
    Snapshot lean = snap();
    lean.lean = -1.5f;
    EXPECT_EQ(HabitStats::value("lean", lean), 1.5);
    EXPECT_EQ(HabitStats::value("shoulder", lean), std::nullopt);
    // close keeps its sign, unlike lean above.
    EXPECT_EQ(HabitStats::value("close", snap(0, -2)), -2.0);
}

TEST_F(StatsTest, WeekWindowsAtTheirExactEdges) {
    const double week = 604800, two = 1209600;
    // The week before is read one measurement per ten-minute slot (what the history keeps past
    // a week): the earlier edge falls between two slots here.
    const double slot = PostureLog::kThinSlot;
    // Puts now - two one second before a slot starts, so the entries of 100 and 4 land in
    // different slots; in a shared slot the first could stand for both.
    time.clock.set(std::ceil((now() - two) / slot) * slot + two - 1);
    const std::vector<PostureEntry> e = {
        entry(now() - two, snap(100)),     // neither
        entry(now() - two + 1, snap(4)),   // last week
        entry(now() - week, snap(2)),      // last week
        entry(now() - week + 1, snap(1)),  // this week (but in no day)
        entry(now() - 10, snap(3)),        // this week, today
    };
    const HabitStats s = HabitStats::make("tilt", e);
    // (4 + 2) / 2 = 3 and (1 + 3) / 2 = 2: an entry exactly a week old belongs to the week before.
    EXPECT_DOUBLE_EQ(*s.lastWeek, 3.0);
    EXPECT_DOUBLE_EQ(*s.thisWeek, 2.0);
    int withValue = 0;
    for (const auto& d : s.daily) withValue += d.value.has_value();
    // The entry just under a week old lies before the earliest of the seven calendar days, so only
    // today has a value.
    EXPECT_EQ(withValue, 1);
    EXPECT_DOUBLE_EQ(*s.daily.back().value, 3.0);
}

TEST_F(StatsTest, TheWeekBeforeReadsTheMeasurementsThinningKeeps) {
    // Three checks in one slot of the week before: its first judged one with measurements
    // stands for the slot, as the history keeps it once thinned.
    const double t =
        std::floor((now() - 10 * 86400.0) / PostureLog::kThinSlot) * PostureLog::kThinSlot;
    const std::vector<PostureEntry> e = {entry(t + 10, snap(9), Kind::absent),
                                         entry(t + 70, snap(2), Kind::alert),
                                         entry(t + 130, snap(8)), entry(t + 700, snap(6))};
    // The entry at t + 700 falls in the next ten-minute slot, so the mean is (2 + 6) / 2 = 4;
    // taking all judged entries would give (2 + 8 + 6) / 3, about 5.3.
    EXPECT_DOUBLE_EQ(*HabitStats::make("tilt", e).lastWeek, 4.0);
}

TEST_F(StatsTest, PeakHourNeedsThreePointsInsideTheWeek) {
    const double today = time.clock.startOfDay(now());
    auto at = [&](int daysAgo, int hour, float v) {
        return entry(today - daysAgo * 86400.0 + hour * 3600.0 + 60, snap(v));
    };
    std::vector<PostureEntry> e = {at(1, 14, 9), at(2, 14, 9),                // 2 points: never
                                   at(1, 10, 1), at(2, 10, 1), at(3, 10, 1),  // 3 points
                                   at(9, 14, 9), at(10, 14, 9)};              // too old
    EXPECT_EQ(HabitStats::make("tilt", e).peakHour, 10);
    // A third point brings hour 14 up to the minimum, and its mean of (9 + 9 + 0.5) / 3, about
    // 6.2, beats the 1 of hour 10.
    e.push_back(at(3, 14, 0.5f));
    EXPECT_EQ(HabitStats::make("tilt", e).peakHour, 14);
    EXPECT_FALSE(HabitStats::make("tilt", {at(1, 10, 1), at(2, 10, 1)}).peakHour);
}

}  // namespace
}  // namespace sv
