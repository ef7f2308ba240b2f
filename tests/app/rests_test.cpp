// The breathing rest, the sit-closer hint and the lock, display and sleep holds.
#include "app_fixture.h"

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using RestTest = AppTest;
const QString kBreathe = QStringLiteral("breathe");

TEST_F(RestTest, BreathingRestLeftAloneIsCounted) {
    make();
    app->breathe();
    EXPECT_EQ(holds(), std::set<QString>{kBreathe});
    time.advance(59);
    EXPECT_EQ(holds(), std::set<QString>{kBreathe});
    time.advance(1);
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(rests, std::vector<RestKind>{RestKind::breathe});
    EXPECT_EQ(pillTitle(), u"잘했어요"_s);
    time.advance(2.1);
    EXPECT_FALSE(pill());
}

TEST_F(RestTest, BreathingRestCountsOnlyIfItsOwnPillSurvives) {
    make();
    // Replaced mid-rest by another pill.
    app->breathe();
    time.advance(20);
    PillCenter::shared().show(Pill(QStringLiteral("wind"), Theme::blue(), u"x"_s), std::nullopt);
    time.advance(40);
    EXPECT_TRUE(holds().empty());
    EXPECT_TRUE(rests.empty());
    EXPECT_EQ(pillTitle(), u"x"_s);
    PillCenter::shared().hide();

    // During an alert nothing starts.
    app->alert(Issue{IssueKind::slouch, 2, "d"}, false);
    app->breathe();
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(pill()->art, Pill::Art::fix(IssueKind::slouch));
}

TEST_F(RestTest, SecondBreatheDuringARestIsIgnored) {
    make();
    app->breathe();
    const Pill first = *pill();
    time.advance(30);
    app->breathe();
    EXPECT_EQ(*pill(), first);
    time.advance(30);
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(rests.size(), 1u);
}

TEST_F(RestTest, AnEarlierRestNeverEndsANewerOne) {
    make();
    app->breathe();
    time.advance(10);
    PillCenter::shared().show(Pill(QStringLiteral("wind"), Theme::blue(), u"x"_s), 1);
    time.advance(10);
    app->breathe();    // the first rest's pill is gone: a new rest starts
    time.advance(40);  // the first rest's minute is over
    EXPECT_EQ(holds(), std::set<QString>{kBreathe});
    time.advance(20);
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(rests.size(), 1u);
}

TEST_F(RestTest, ASleepMidRestIsNoRest) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    app->breathe();
    time.advance(20);
    Q_EMIT session.willSleep();
    time.clock.suspend(7200);
    Q_EMIT session.didWake();  // the rest's minute passed while asleep: it ends now
    EXPECT_TRUE(holds().empty());
    EXPECT_TRUE(rests.empty());
    EXPECT_NE(pillTitle(), u"잘했어요"_s);
    time.advance(40);
    EXPECT_TRUE(rests.empty());
}

TEST_F(RestTest, AWakeFiresWhatFellDueAndRunsTheWakeHooks) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    int woke = 0;
    app->hooks().woke.push_back([&] { ++woke; });
    bool due = false, later = false;
    scheduler().after(600, app.get(), [&] { due = true; });
    scheduler().after(9000, app.get(), [&] { later = true; });
    time.advance(60);
    Q_EMIT session.willSleep();
    time.clock.suspend(7200);
    EXPECT_FALSE(due);  // asleep: nothing runs
    Q_EMIT session.didWake();
    EXPECT_TRUE(due);
    EXPECT_FALSE(later);
    EXPECT_EQ(woke, 1);
    time.advance(9000 - 60 - 7200 - 1);  // what was left of it on the elapsed clock
    EXPECT_FALSE(later);
    time.advance(1);
    EXPECT_TRUE(later);
}

TEST_F(RestTest, TheCloserHintsSpacingCountsASleep) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    app->closer(false);
    PillCenter::shared().hide();
    time.advance(300);
    Q_EMIT session.willSleep();
    time.clock.suspend(7200);
    Q_EMIT session.didWake();
    app->closer(false);
    EXPECT_EQ(pillTitle(), u"화면 가까이 앉아 주세요"_s);
}

TEST_F(RestTest, CloserHintSpacing) {
    make();
    app->closer(false);
    EXPECT_EQ(pillTitle(), u"화면 가까이 앉아 주세요"_s);  // the first one always shows
    PillCenter::shared().hide();
    time.advance(300);
    app->closer(false);
    EXPECT_FALSE(pill());
    app->closer(true);
    EXPECT_TRUE(pill());
    PillCenter::shared().hide();
    power.heldAwake = true;  // a video call: never, even forced
    app->closer(true);
    EXPECT_FALSE(pill());
}

TEST_F(RestTest, LockDisplayAndSleepHoldInPairs) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    struct Step {
        void (platform::SessionEvents::*signal)();
        std::set<QString> holds;
        bool locked, asleep;
    };
    using S = platform::SessionEvents;
    const Step steps[] = {
        {&S::screenLocked, {"lock"}, true, false},
        {&S::willSleep, {"lock", "sleep"}, true, false},
        {&S::didWake, {"lock"}, true, false},  // woke to the lock screen
        {&S::displaysAsleep, {"lock", "display"}, true, true},
        {&S::displaysAwake, {"lock"}, true, false},
        {&S::screenUnlocked, {}, false, false},
        {&S::didWake, {}, false, false},  // a wake without a sleep changes nothing
        {&S::displaysAsleep, {"display"}, false, true},
        {&S::displaysAwake, {}, false, false},
    };
    for (const Step& s : steps) {
        (session.*s.signal)();
        EXPECT_EQ(holds(), s.holds);
        EXPECT_EQ(Power::screenLocked(), s.locked);
        EXPECT_EQ(Power::displaysAsleep(), s.asleep);
    }
    // The watch pauses at the lock and the sleep, stays paused after a wake to the lock
    // screen, resumes at the unlock and after a wake to an open screen.
    EXPECT_EQ(watchPauses, (std::vector<bool>{true, true, false, false}));
    EXPECT_FALSE(pill());  // no unseen camera events: no pill at the unlock
}

}  // namespace
}  // namespace sv::test
