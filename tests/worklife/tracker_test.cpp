#include "system/Store.h"
#include "worklife/WorkLife.h"
#include "worklife_rig.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace sv;
using test::seoul;

namespace {

class Tracker : public test::WorkRig {
protected:
    std::unique_ptr<WorkLife> make() {
        auto w = std::make_unique<WorkLife>(store.defaults());
        w->onNudge = [this](const Nudge& n) { nudges.push_back(n); };
        return w;
    }
    // Present ticks from now until `until` (which ticks too), close enough to keep one span.
    void sit(WorkLife& w, double until) {
        power.idle = 0;
        for (double t = now(); t < until; t += 150) {
            at(t);
            w.refresh();
        }
        at(until);
        w.refresh();
    }
    QJsonArray stored() {
        return QJsonDocument::fromJson(*store.defaults().typedData("workDays")).array();
    }
    std::vector<Nudge> nudges;
};

}  // namespace

TEST_F(Tracker, PresenceFollowsLockIdleAndFaceSightings) {
    struct Case {
        const char* name;
        bool locked, asleep, session;
        double idle;
        std::optional<double> faceAgo;
        bool present;
    } cases[] = {
        {"input 89 s ago", false, false, false, 89, {}, true},
        {"input 90 s ago, no face", false, false, false, 90, {}, false},
        {"face 149 s ago", false, false, false, 600, 149, true},
        {"face 150 s ago", false, false, false, 600, 150, false},
        {"locked, fresh input", true, false, false, 0, 0, false},
        {"displays asleep", false, true, false, 0, {}, false},
        {"session locked", false, false, true, 0, {}, false},
    };
    for (const Case& c : cases) {
        auto w = make();
        if (c.faceAgo) {
            at(seoul(10) - *c.faceAgo);
            w->observed(true);
        }
        at(seoul(10));
        Power::setScreenLocked(c.locked);
        Power::setDisplaysAsleep(c.asleep);
        power.session = c.session;
        power.idle = c.idle;
        EXPECT_EQ(w->present(), c.present) << c.name;
    }
}

TEST_F(Tracker, NotSeenForgetsTheFaceOnlyPastAMinuteOfIdleInput) {
    for (auto [idle, kept] : {std::pair{60.0, true}, {61.0, false}}) {
        auto w = make();
        w->observed(true);
        power.idle = idle;
        w->observed(false);
        power.idle = 600;
        EXPECT_EQ(w->present(), kept) << idle;
    }
}

TEST_F(Tracker, SpansOpenExtendAndBreakAtThreeMinutes) {
    auto w = make();
    const double t0 = now();
    w->refresh();
    ASSERT_EQ(w->today().spans.size(), 1u);
    EXPECT_EQ(w->sittingSince(), t0);

    // Away: ticks within 180 s keep the streak, the one at 210 s ends it; no record changes.
    power.idle = 1000;
    at(t0 + 180);
    w->refresh();
    EXPECT_EQ(w->sittingSince(), t0);
    const auto before = w->days();
    at(t0 + 210);
    w->refresh();
    EXPECT_EQ(w->sittingSince(), std::nullopt);
    EXPECT_EQ(w->days(), before);

    // Back exactly 180 s after the last present tick: the span grows over the gap.
    auto w2 = make();
    at(seoul(11));
    power.idle = 0;
    w2->refresh();
    at(seoul(11) + 180);
    w2->refresh();
    EXPECT_EQ(w2->today().spans.back().end, seoul(11) + 180);
    EXPECT_EQ(w2->today().spans.size(), 2u);  // the first tracker's span of 9:00 plus this
    // 181 s later: a new span, a new streak and the stand-up count starts over.
    at(seoul(11) + 361);
    w2->refresh();
    ASSERT_EQ(w2->today().spans.size(), 3u);
    EXPECT_EQ(w2->today().spans.back().start, seoul(11) + 361);
    EXPECT_EQ(w2->sittingSince(), seoul(11) + 361);
}

TEST_F(Tracker, AClockSetBackOpensASpanInsteadOfEndingOneBeforeItStarts) {
    auto w = make();
    w->refresh();
    at(now() + 60);
    w->refresh();
    at(now() - 100);  // 40 s before the span began
    w->refresh();
    for (const auto& s : w->today().spans) EXPECT_LE(s.start, s.end);
    EXPECT_EQ(w->today().spans.size(), 2u);
    EXPECT_EQ(w->streakMinutes(), 0);
}

// Sitting on through midnight: yesterday's span ends at it and today's begins there, so the
// tick across it counts on both days and the streak goes on; a break across it is a break.
TEST_F(Tracker, MidnightSplitsASpanWithoutLosingTheTickAcrossIt) {
    auto w = make();
    at(seoul(23, 20));
    sit(*w, seoul(23, 59, 50));
    at(seoul(0, 0, 20, 1));
    w->refresh();
    ASSERT_EQ(w->days().size(), 2u);
    EXPECT_EQ(w->days()[0].spans.back().end, seoul(0, 0, 0, 1));
    EXPECT_EQ(w->days()[1].day, seoul(0, 0, 0, 1));
    EXPECT_EQ(w->days()[1].spans.front().start, seoul(0, 0, 0, 1));
    EXPECT_EQ(w->days()[1].spans.front().end, seoul(0, 0, 20, 1));
    EXPECT_DOUBLE_EQ(w->days()[0].seated() + w->days()[1].seated(), 40 + 20 / 60.0);
    EXPECT_EQ(w->sittingSince(), seoul(23, 20));
    // Fifty minutes into the streak, past midnight, the stand-up comes.
    sit(*w, seoul(0, 10, 0, 1));
    ASSERT_EQ(nudges.size(), 1u);
    EXPECT_EQ(nudges[0].kind, Nudge::Kind::stand);
    EXPECT_EQ(w->days()[1].spans.size(), 1u);
    const auto stored = this->stored();
    ASSERT_EQ(stored.size(), 2);

    // Away over midnight: yesterday's span ends where the user left, today's begins on return.
    store.defaults().remove("workDays");
    auto again = make();
    at(seoul(23, 50, 0, 2));
    again->refresh();
    at(seoul(0, 5, 0, 3));
    again->refresh();
    ASSERT_EQ(again->days().size(), 2u);
    EXPECT_EQ(again->days()[0].spans.back().end, seoul(23, 50, 0, 2));
    EXPECT_EQ(again->days()[1].spans.front().start, seoul(0, 5, 0, 3));
    EXPECT_EQ(again->sittingSince(), seoul(0, 5, 0, 3));
}

TEST_F(Tracker, ARelaunchResumesAStreakEndedUnderThreeMinutesAgo) {
    for (auto [ago, resumed] : {std::pair{100.0, true}, {200.0, false}}) {
        store.defaults().remove("workDays");
        {
            WorkLife before(store.defaults());
            at(seoul(9));
            sit(before, seoul(9, 20));
        }
        at(seoul(9, 20) + ago);
        WorkLife after(store.defaults());
        EXPECT_EQ(after.today().spans.size(), 1u);  // loaded, nothing written yet
        after.refresh();
        EXPECT_EQ(after.today().spans.size(), resumed ? 1u : 2u) << ago;
        EXPECT_EQ(after.sittingSince(), resumed ? seoul(9) : now()) << ago;
        EXPECT_EQ(after.streakMinutes(), resumed ? 21 : 0) << ago;
    }
}

TEST_F(Tracker, StartTicksOnceAndThenEveryThirtySeconds) {
    auto w = make();
    w->start();
    w->start();  // neither a second timer nor a second tick
    ASSERT_EQ(w->today().spans.size(), 1u);
    EXPECT_EQ(w->today().spans[0].end, seoul(9));
    time.advance(30);
    EXPECT_EQ(w->today().spans[0].end, seoul(9) + 30);
    time.advance(60);
    EXPECT_EQ(w->today().spans[0].end, seoul(9) + 90);
    EXPECT_EQ(time.scheduler.pending(), 1u);
}

TEST_F(Tracker, ASleepIsNoSitting) {
    auto w = make();
    w->start();
    time.advance(40 * 60);
    ASSERT_EQ(w->today().spans.size(), 1u);
    EXPECT_EQ(w->streakMinutes(), 40);
    w->observed(true);
    power.idle = 1000;  // from here only the face says present
    // A two-hour sleep: the timer stood still, the face seen before it is long forgotten.
    time.sleep(7200);
    EXPECT_FALSE(w->present());
    ASSERT_EQ(w->today().spans.size(), 1u);
    EXPECT_EQ(w->today().spans[0].end, seoul(9, 40));
    EXPECT_EQ(w->streakMinutes(), 0);
    // Back at the desk: a new span from the wake, and the stand-up counts from there.
    w->observed(true);
    time.advance(30);
    ASSERT_EQ(w->today().spans.size(), 2u);
    EXPECT_EQ(w->today().spans[1].start, seoul(11, 40, 30));
    EXPECT_EQ(w->today().seated(), 40.0);
    EXPECT_TRUE(nudges.empty());
}

TEST_F(Tracker, StandUpAtFiftyMinutesThenEveryThirty) {
    auto w = make();
    const double t0 = now();
    sit(*w, t0 + 49.9 * 60);
    EXPECT_TRUE(nudges.empty());
    sit(*w, t0 + 50 * 60);
    ASSERT_EQ(nudges.size(), 1u);
    EXPECT_EQ(nudges[0].kind, Nudge::Kind::stand);
    EXPECT_EQ(nudges[0].minutes, 50);
    sit(*w, t0 + 79.5 * 60);
    EXPECT_EQ(nudges.size(), 1u);
    sit(*w, t0 + 80 * 60);
    ASSERT_EQ(nudges.size(), 2u);
    EXPECT_EQ(nudges[1].minutes, 80);

    // A closed gate changes nothing; the next open tick raises it.
    nudges.clear();
    bool open = false;
    w->canNudge = [&] { return open; };
    sit(*w, t0 + 110 * 60);
    EXPECT_TRUE(nudges.empty());
    open = true;
    sit(*w, t0 + 110.5 * 60);
    ASSERT_EQ(nudges.size(), 1u);
    EXPECT_EQ(nudges[0].minutes, 110);

    // Switched off: no stand-ups at all.
    Store::setSittingNudge(false);
    nudges.clear();
    sit(*w, t0 + 150 * 60);
    EXPECT_TRUE(nudges.empty());
}

TEST_F(Tracker, WrapUpOnceADayAfterWorkEndWithAnHourSeated) {
    Store::setSittingNudge(false);
    auto w = make();
    at(seoul(17, 40));
    sit(*w, seoul(18, 30));  // 50 minutes seated: not yet
    EXPECT_TRUE(nudges.empty());
    sit(*w, seoul(18, 39, 30));
    EXPECT_TRUE(nudges.empty());
    sit(*w, seoul(18, 40));  // 60 minutes
    ASSERT_EQ(nudges.size(), 1u);
    EXPECT_EQ(nudges[0].kind, Nudge::Kind::wrapUp);
    EXPECT_DOUBLE_EQ(nudges[0].seated, 60);
    EXPECT_EQ(Store::workWrapped(), seoul(18, 40));

    // Not again today, also not after a relaunch.
    sit(*w, seoul(19));
    w.reset();
    auto again = make();
    sit(*again, seoul(19, 30));
    EXPECT_EQ(nudges.size(), 1u);

    // Away after work end the next day: nothing; sitting an hour brings the day's wrap-up.
    power.idle = 5000;
    at(seoul(19, 0, 0, 1));
    again->refresh();
    EXPECT_EQ(nudges.size(), 1u);
    sit(*again, seoul(20, 0, 0, 1));
    ASSERT_EQ(nudges.size(), 2u);
    EXPECT_EQ(nudges[1].kind, Nudge::Kind::wrapUp);
    EXPECT_EQ(Store::workWrapped(), seoul(20, 0, 0, 1));
}

TEST_F(Tracker, AStandUpTickLeavesTheWrapUpForALaterTick) {
    auto w = make();
    at(seoul(17, 30));
    sit(*w, seoul(18, 20));  // stand(50) at 18:20
    ASSERT_EQ(nudges.size(), 1u);
    sit(*w, seoul(18, 49));  // 79 min streak, 29 min since the stand-up: the wrap-up comes
    ASSERT_EQ(nudges.size(), 2u);
    EXPECT_EQ(nudges[1].kind, Nudge::Kind::wrapUp);
    EXPECT_EQ(Store::workWrapped(), seoul(18, 30));
}

TEST_F(Tracker, RestsCountAndBreathingRestartsTheStreak) {
    auto w = make();
    w->rested(RestKind::breathe);  // a day without a record
    ASSERT_EQ(w->days().size(), 1u);
    EXPECT_EQ(w->today().breathes, 1);
    EXPECT_TRUE(w->today().spans.empty());
    EXPECT_EQ(w->sittingSince(), now());

    sit(*w, seoul(9, 30));
    w->rested(RestKind::eyes);
    EXPECT_EQ(w->today().eyeBreaks, 1);
    EXPECT_EQ(w->sittingSince(), seoul(9));  // eye breaks leave the streak
    w->rested(RestKind::stretch);
    EXPECT_EQ(w->today().stands, 1);
    EXPECT_EQ(w->sittingSince(), seoul(9, 30));
    EXPECT_EQ(w->today().spans.size(), 1u);  // no span closed or opened
    const auto j = stored();
    EXPECT_EQ(j[0].toObject()["breathes"].toInteger(), 1);
    EXPECT_EQ(j[0].toObject()["stands"].toInteger(), 1);
}

TEST_F(Tracker, KeepsThirtyDaysOfRecords) {
    // Thirty days of work up to yesterday.
    QJsonArray old;
    for (int back = 30; back >= 1; --back) {
        WorkDay d;
        d.day = seoul(0, 0, 0, -back);
        d.spans = {{seoul(9, 0, 0, -back), seoul(18, 0, 0, -back)}};
        old.append(*d.toJson());
    }
    store.defaults().set("workDays", QJsonDocument(old).toJson());
    auto w = make();
    EXPECT_EQ(w->days().size(), 30u);  // no pruning on loading
    at(seoul(0, 0, 5));
    w->rested(RestKind::eyes);
    // This run cuts from the newest day it read (the clock alone may be ahead of the days);
    // the next counts from today's.
    ASSERT_EQ(w->days().size(), 31u);
    w = make();
    at(seoul(0, 1));
    w->rested(RestKind::eyes);
    ASSERT_EQ(w->days().size(), 30u);
    EXPECT_EQ(w->days()[0].day, seoul(0, 0, 0, -29));
    EXPECT_EQ(stored().size(), 30);
}

// After time away a start cannot tell the days since from days a clock set ahead dated: the
// days before the gap stay until those after it span it.
TEST_F(Tracker, DaysBeforeTimeAwayStayUntilTheDaysAfterItSpanIt) {
    QJsonArray old;
    for (int back : {30, 29}) {
        WorkDay d;
        d.day = seoul(0, 0, 0, -back);
        old.append(*d.toJson());
    }
    store.defaults().set("workDays", QJsonDocument(old).toJson());
    for (int day = 0; day <= 30; ++day) {
        auto w = make();
        at(seoul(10, 0, 0, day));
        w->rested(RestKind::eyes);
        // Day -30 would go today with a right clock; it stays until the days read at a start
        // span the gap's 29 days, then both old days go as a right clock would have cut them.
        const size_t kept = day < 30 ? 2 : 0;
        ASSERT_EQ(w->days().size(), kept + size_t(day) + 1) << "day " << day;
    }
}

TEST_F(Tracker, OneBadRecordCostsOnlyItselfAndIsKeptBeforeTheFirstWrite) {
    WorkDay good;
    good.day = seoul(0, 0, 0, -1);
    good.spans = {{seoul(9, 0, 0, -1), seoul(10, 0, 0, -1)}};
    QJsonObject missing = *good.toJson();
    missing.remove("stands");
    QJsonObject wrongType = *good.toJson();
    wrongType["eyeBreaks"] = "3";
    QJsonObject fraction = *good.toJson();
    fraction["breathes"] = 1.5;
    const QJsonArray mixed{missing, *good.toJson(), wrongType, 7, fraction};
    const QByteArray raw = QJsonDocument(mixed).toJson();
    store.defaults().set("workDays", raw);

    auto w = make();
    ASSERT_EQ(w->days().size(), 1u);
    EXPECT_EQ(w->days()[0], good);
    EXPECT_FALSE(store.defaults().contains("workDays.unreadable"));  // reading writes nothing
    w->rested(RestKind::eyes);
    // The records that did not read, and only those.
    EXPECT_EQ(
        store.defaults().typedData("workDays.unreadable"),
        QJsonDocument(QJsonArray{missing, wrongType, 7, fraction}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(stored().size(), 2);

    // Not an array, not data at all: an empty list, the old value kept on the first write.
    for (const QVariant& bad :
         {QVariant(QByteArray("{\"day\":1}")), QVariant(QString("x")), QVariant(qint64(4))}) {
        test::TempStore other;
        other.defaults().set("workDays", bad);
        WorkLife t(other.defaults());
        EXPECT_TRUE(t.days().empty());
        t.rested(RestKind::eyes);
        EXPECT_EQ(other.defaults().object("workDays.unreadable"), bad);
    }
}

TEST_F(Tracker, WrappedOfAnotherTypeReadsAsNone) {
    store.defaults().set("workWrapped", QString("yesterday"));
    EXPECT_EQ(make()->wrapped(), std::nullopt);
    store.defaults().set("workWrapped", 12.5);
    EXPECT_EQ(make()->wrapped(), std::nullopt);
    Store::setWorkWrapped(seoul(18, 31));
    EXPECT_EQ(make()->wrapped(), seoul(18, 31));
}
