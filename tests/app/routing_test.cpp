// Alert routing, the mascot's peeks and the gates, driven as the monitor would drive them.
#include "app_fixture.h"

#include "overlays/Alerts.h"

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using RoutingTest = AppTest;
using Phase = Monitor::Phase;
using Outcome = Monitor::Outcome;

Issue issue(IssueKind k, QString detail = QStringLiteral("12°")) {
    Issue i;
    i.kind = k;
    i.score = 2;
    i.detail = std::move(detail);
    return i;
}

TEST_F(RoutingTest, BlurFollowsTheSmoothedSeverity) {
    Store::setAlertStyle(AlertStyle::blur);
    make();
    app->severity(2.0);  // no alert yet: nothing
    EXPECT_DOUBLE_EQ(app->blur().target(), 0.0);

    app->alert(issue(IssueKind::slouch), false);
    EXPECT_TRUE(app->border().windows().empty());
    app->severity(2.0);
    EXPECT_DOUBLE_EQ(app->blur().target(), 1.0);
    app->severity(1.0);
    EXPECT_NEAR(app->blur().target(), 0.726, 1e-3);

    // Another issue mid-alert keeps the severity state; the next alert starts afresh.
    app->alert(issue(IssueKind::forwardHead), false);
    app->severity(1.0);
    EXPECT_NEAR(app->blur().target(), std::pow((1.36 - 0.85) / 1.15, 0.75), 1e-3);
    app->alert(std::nullopt, false);
    EXPECT_DOUBLE_EQ(app->blur().target(), 0.0);
    app->alert(issue(IssueKind::slouch), false);
    app->severity(1.0);
    EXPECT_NEAR(app->blur().target(), std::pow(0.15 / 0.45, 0.75), 1e-9);
}

TEST_F(RoutingTest, FixPillBorderAndTheEndOfAnAlert) {
    make();
    app->alert(issue(IssueKind::slouch, "a"), false);
    ASSERT_TRUE(pill());
    EXPECT_EQ(pill()->art, Pill::Art::fix(IssueKind::slouch));
    EXPECT_EQ(pillTitle(), fix(IssueKind::slouch));
    EXPECT_EQ(app->border().windows().empty(), false);
    const Pill first = *pill();

    // The same issue again keeps the pill as it was shown.
    time.advance(1);
    app->alert(issue(IssueKind::slouch, "b"), false);
    EXPECT_EQ(*pill(), first);

    app->alert(issue(IssueKind::headTilt), false);
    EXPECT_EQ(pill()->art, Pill::Art::fix(IssueKind::headTilt));

    app->alert(std::nullopt, true);
    EXPECT_FALSE(app->alerting());
    EXPECT_TRUE(app->border().windows().empty());
    EXPECT_EQ(pillTitle(), u"좋아요, 바른 자세예요"_s);
    time.advance(1.7);
    EXPECT_FALSE(pill());

    // An end without an alert shows nothing; an uncorrected end takes the pill away.
    app->alert(std::nullopt, true);
    EXPECT_FALSE(pill());
    app->alert(issue(IssueKind::lean), false);
    app->alert(std::nullopt, false);
    EXPECT_FALSE(pill());
}

TEST_F(RoutingTest, PeeksAtMostOnceIn900SecondsUnlessOften) {
    make();
    struct Step {
        double at;  // seconds after the start
        bool often;
        bool peeks;
    };
    const Step steps[] = {{0, false, true},   {100, false, false}, {899, false, false},
                          {901, false, true}, {950, true, true},   {960, true, true}};
    const double start = clock().now();
    for (const Step& s : steps) {
        time.clock.set(start + s.at);
        Store::setBuddyOften(s.often);
        app->phaseChanged(Phase::sampling, std::nullopt);
        EXPECT_EQ(pill().has_value(), s.peeks) << s.at;
        if (s.peeks) {
            EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::looking));
        }
        PillCenter::shared().hide();
    }
}

TEST_F(RoutingTest, PeekNeedsAQuietScreenAndNoPill) {
    make();
    power.fullscreen = true;
    app->phaseChanged(Phase::sampling, std::nullopt);
    EXPECT_FALSE(pill());
    EXPECT_EQ(app->lastBuddy(), Store::kDistantPast);  // a refused peek does not count
    power.fullscreen = false;

    PillCenter::shared().show(Pill(QStringLiteral("wind"), Theme::blue(), u"x"_s));
    app->phaseChanged(Phase::sampling, std::nullopt);
    EXPECT_EQ(pillTitle(), u"x"_s);
    // The second look replaces only a mascot pill.
    app->phaseChanged(Phase::rechecking, std::nullopt);
    EXPECT_EQ(pillTitle(), u"x"_s);
    PillCenter::shared().hide();
    app->phaseChanged(Phase::rechecking, std::nullopt);
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::focus));
}

TEST_F(RoutingTest, LateNightPeekIsSleepyAndAGoodCheckEndsHappy) {
    make();
    // 23:30 in Seoul.
    const QDateTime night(QDate(2026, 12, 12), QTime(23, 30), QTimeZone("Asia/Seoul"));
    time.clock.set(night.toSecsSinceEpoch());
    app->phaseChanged(Phase::sampling, std::nullopt);
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::sleepy));
    app->phaseChanged(Phase::idle, Outcome::of(Outcome::Kind::good));
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::happy));
}

TEST_F(RoutingTest, RelearnPillsStayWithPeeksOff) {
    Store::setPeekEyes(false);
    make();
    app->phaseChanged(Phase::relearning, std::nullopt);
    EXPECT_EQ(pill()->art, Pill::Art::countdown(6));
    app->phaseChanged(Phase::idle, Outcome::relearnNeeded(u"어깨가 안 보여요"_s));
    EXPECT_EQ(pill()->detail, u"어깨가 안 보여요 · 눌러서 다시 학습"_s);
    PillCenter::shared().hide();
    app->phaseChanged(Phase::sampling, std::nullopt);
    EXPECT_FALSE(pill());
}

TEST_F(RoutingTest, GatesRefuseWhileSomethingMatters) {
    make();
    EXPECT_TRUE(app->canRelearn());
    EXPECT_TRUE(app->canNudge());
    // Another process keeping the display awake blocks relearning but not a nudge.
    power.heldAwake = true;
    EXPECT_FALSE(app->canRelearn());
    EXPECT_TRUE(app->canNudge());
    power.heldAwake = false;
    app->openGuide(GuideStep::learn);
    EXPECT_FALSE(app->canRelearn());
    EXPECT_FALSE(app->canNudge());
    guides.close();
    PillCenter::shared().show(Pill(QStringLiteral("wind"), Theme::blue(), u"x"_s));
    EXPECT_TRUE(app->canRelearn());
    EXPECT_FALSE(app->canNudge());
}

// The overlays are raised over every window, a full-screen one's too. With a full-screen
// window in front the pills the design keeps off it stay off (the mascot's peek, the
// sit-closer hint, nudges, relearning); a posture alert's pill shows over it.
TEST_F(RoutingTest, AFullScreenWindowKeepsOffThePillsMeantToStayOffIt) {
    make();
    power.fullscreen = true;
    app->phaseChanged(Phase::sampling, std::nullopt);
    EXPECT_FALSE(pill());
    app->closer(true);
    EXPECT_FALSE(pill());
    EXPECT_FALSE(app->canNudge());
    EXPECT_FALSE(app->canRelearn());
    app->alert(issue(IssueKind::slouch, "a"), false);
    ASSERT_TRUE(pill());
    EXPECT_EQ(pill()->art, Pill::Art::fix(IssueKind::slouch));
}

TEST_F(RoutingTest, WrapUpTexts) {
    make();
    app->nudge({Nudge::Kind::wrapUp, 0, 45});
    EXPECT_EQ(pillTitle(), u"오늘 0시간 45분 앉아 있었어요"_s);
    EXPECT_EQ(pill()->detail, u"눌러서 리포트 보기"_s);
    for (int i = 0; i < 6; ++i)
        PostureLog::shared().record(i < 5 ? PostureEntry::Kind::good : PostureEntry::Kind::alert,
                                    {}, std::nullopt);
    app->nudge({Nudge::Kind::wrapUp, 0, 200.4});
    EXPECT_EQ(pillTitle(), u"오늘 3시간 20분 앉아 있었어요"_s);
    EXPECT_EQ(pill()->detail, u"바른 자세 83% · 눌러서 리포트 보기"_s);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST_F(RoutingTest, StandReminderFollowsTheModesSwitch) {
    make();
    // The focus coach's active preset allows stretching reminders by default.
    app->nudge({Nudge::Kind::stand, 52, 0});
    EXPECT_EQ(pillTitle(), u"52분째 앉아 있어요"_s);
    PillCenter::shared().hide();
    app->hooks().standReminders = nullptr;  // no focus coach: no stretching reminders
    app->nudge({Nudge::Kind::stand, 52, 0});
    EXPECT_FALSE(pill());
    bool stretch = false;
    app->hooks().standReminders = [&] { return stretch; };
    app->nudge({Nudge::Kind::stand, 52, 0});
    EXPECT_FALSE(pill());
    stretch = true;
    app->nudge({Nudge::Kind::stand, 52, 0});
    EXPECT_EQ(pillTitle(), u"52분째 앉아 있어요"_s);
    EXPECT_EQ(pill()->art, Pill::Art::say(Mood::curious));
    // The screen locked between the gate and the nudge: dropped.
    PillCenter::shared().hide();
    Power::setScreenLocked(true);
    app->nudge({Nudge::Kind::stand, 60, 0});
    EXPECT_FALSE(pill());
}

TEST_F(RoutingTest, CameraAnnouncements) {
    make();
    struct Case {
        CameraUse event;
        bool resolved;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {{u"화상회의"_s, std::nullopt},
         false,
         "다른 앱이 카메라를 켰어요",
         "어떤 앱인지 확인하는 중…"},
        {{u"화상회의"_s, std::nullopt}, true, "다른 앱이 카메라를 켰어요", "화상회의"},
        {{u"x"_s, u"처음 보는 앱"_s}, true, "주의: 카메라가 켜졌어요", "x · 처음 보는 앱"},
    };
    for (const Case& c : cases) {
        app->announce(c.event, c.resolved);
        EXPECT_EQ(pillTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(pill()->detail, QString::fromUtf8(c.detail));
    }
    PillCenter::shared().hide();
    Store::setNotifyCamera(false);
    app->announce(cases[1].event, true);
    EXPECT_FALSE(pill());
}

}  // namespace
}  // namespace sv::test
