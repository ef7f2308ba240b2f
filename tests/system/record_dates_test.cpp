// The moment a record list vouches for when it is read: records past a long gap count only once
// they span it, so a start under a clock still set ahead prunes nothing early.
#include "system/RecordDates.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace sv;

namespace {
constexpr double kDay = 86400;
}  // namespace

TEST(RecordDates, RecordsPastALongGapAreVouchedForOnlyOnceTheySpanIt) {
    // Eras of use, in days, each with records every six hours (and at its end); the clock at
    // the start reads `now`.
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> eras;
        std::optional<double> vouched;
        double window = 30, now = INFINITY;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"daily use", {{0, 29}}, 29},
        {"a weekend, then a day", {{0, 4.4}, {7.1, 7.5}}, 4.4},
        {"a weekend, then more than it", {{0, 4.4}, {7.1, 9.9}}, 9.9},
        {"40 days ahead for 3 days", {{0, 30}, {70, 73}}, 30},
        {"ahead, a weekend inside it", {{0, 30}, {70, 73}, {75.5, 78}}, 30},
        {"ahead, then further ahead", {{0, 30}, {70, 73}, {113, 116}}, 30},
        {"ahead for the window", {{0, 30}, {70, 100}}, 100},
        {"away, back for less than the time away", {{0, 20}, {30, 35}}, 20},
        {"away, back for as long", {{0, 20}, {30, 40}}, 40},
        {"away for months, back for the window", {{0, 30}, {100, 131}}, 131},
        {"a window of 120 days", {{0, 30}, {200, 230}}, 30, 120},
        {"a year ahead, then put back to a month ahead", {{0, 30}, {60, 62}, {400, 440}}, 30, 30, 63},
        {"every record ahead of the clock", {{10, 20}}, std::nullopt, 30, 5},
    };
    for (const auto& c : cases) {
        std::vector<double> dates{NAN, INFINITY};  // never vouched for
        for (const auto& [from, to] : c.eras) {
            for (double d = from; d < to; d += 0.25) dates.push_back(kReferenceEpoch + d * kDay);
            dates.push_back(kReferenceEpoch + to * kDay);
        }
        const auto got = records::vouchedAmongSorted(records::sortedDates(dates), c.window * kDay,
                                                  kReferenceEpoch + c.now * kDay);
        ASSERT_EQ(got.has_value(), c.vouched.has_value()) << c.name;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, kReferenceEpoch + *c.vouched * kDay) << c.name;
        }
    }
}

TEST(RecordDates, ThePruneCountsFromTheVouchedRecordAndTheTimeThatPassed) {
    records::AgreedNow agreed;
    const double t0 = kReferenceEpoch + 1000 * kDay;
    EXPECT_EQ(agreed.at(t0, 5), t0);  // nothing read: the wall clock
    // Read at elapsed 100 s vouching for t0, with the wall clock 40 days ahead.
    agreed.read(t0, 100);
    EXPECT_DOUBLE_EQ(agreed.at(t0 + 40 * kDay, 160), t0 + 60);
    // A clock behind counts from itself.
    EXPECT_DOUBLE_EQ(agreed.at(t0 - kDay, 160), t0 - kDay);
    agreed.wrote(t0 + 50 * kDay, 200);  // records written meanwhile move nothing
    EXPECT_DOUBLE_EQ(agreed.at(t0 + 50 * kDay, 200), t0 + 100);
    EXPECT_DOUBLE_EQ(agreed.at(t0 + 40 * kDay, NAN), t0 + 40 * kDay);

    // A record written by a clock more than a day behind what the list vouches for ages from
    // that moment; one a little behind, or ahead, from its date.
    EXPECT_EQ(agreed.behind(t0 - 40 * kDay, 160), std::optional<double>(t0 + 60));
    EXPECT_EQ(agreed.behind(t0 - 0.5 * kDay, 160), std::nullopt);
    EXPECT_EQ(agreed.behind(t0 + kDay, 160), std::nullopt);
    EXPECT_EQ(agreed.behind(NAN, 160), std::nullopt);
    // Records dated ahead of the clock vouch for nothing the prunes count from, but a record
    // written behind them is kept as long as they are.
    records::AgreedNow ahead;
    ahead.read(std::vector<double>{t0 - kDay, t0}, 30 * kDay, t0 - 3 * kDay, 0);
    EXPECT_DOUBLE_EQ(ahead.at(t0 - 3 * kDay, 0), t0 - 3 * kDay);
    EXPECT_EQ(ahead.behind(t0 - 3 * kDay, 0), std::optional<double>(t0));
    records::AgreedNow empty;
    EXPECT_EQ(empty.behind(t0, 0), std::nullopt);
}
