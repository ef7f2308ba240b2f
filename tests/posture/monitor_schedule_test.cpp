// When checks run, which ones are skipped, how holds stop them and how a check ends.
#include "monitor_harness.h"

#include <gtest/gtest.h>

namespace sv::test {
namespace {

using Phase = Monitor::Phase;
using Kind = Monitor::Outcome::Kind;

// Three rigs cover the ready monitor, a disabled one and one without a baseline. The last two arm
// nothing, and without a baseline even a check asked for by hand leaves the phase idle.
TEST(MonitorSchedule, StartArmsOneCheckInEightSecondsOnlyWhenItCanCheck) {
    {
        MonitorRig rig;
        rig.monitor->start();
        ASSERT_TRUE(rig.monitor->nextCheck());
        EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 8);
        // 7.9 s stops just short of the 8 s deadline and the next 0.2 s crosses it, so the pair
        // pins the delay from both sides.
        rig.advance(7.9);
        EXPECT_EQ(rig.camera.starts, 0);
        rig.advance(0.2);
        EXPECT_EQ(rig.monitor->phase(), Phase::sampling);
        EXPECT_EQ(rig.camera.starts, 1);
    }
    {
        MonitorRig rig;
        rig.monitor->setEnabled(false);
        rig.monitor->start();
        EXPECT_FALSE(rig.monitor->nextCheck());
        rig.advance(60);
        EXPECT_EQ(rig.camera.starts, 0);
    }
    {
        MonitorRig rig(std::nullopt);
        rig.monitor->start();
        EXPECT_FALSE(rig.monitor->nextCheck());
        rig.monitor->checkNow();
        EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    }
}

TEST(MonitorSchedule, CheckNowIgnoredWhileRunningOrHeld) {
    MonitorRig rig;
    rig.monitor->checkNow();
    ASSERT_EQ(rig.monitor->phase(), Phase::sampling);
    EXPECT_TRUE(rig.monitor->manualRun());
    // A second request during sampling must not open the camera again. The start count stays at 1
    // here, and also after the held request below, which is dropped before it reaches the camera.
    rig.monitor->checkNow();
    EXPECT_EQ(rig.camera.starts, 1);
    rig.runToIdle();
    rig.monitor->hold("guide");
    rig.monitor->checkNow();
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_EQ(rig.camera.starts, 1);
}

// Each skip rule, and the cases that pass it; manual checks ignore the battery pause and idling.
TEST(MonitorSchedule, SkipRules) {
    // One row is one fresh rig: `set` prepares the machine, `manual` picks checkNow() over the
    // timed check from start(), and `text` is the expected skip reason.
    struct Case {
        const char* name;
        std::function<void(MonitorRig&)> set;
        bool manual;
        const char* text;  // nullptr: the check runs
    };
    // Several rows sit on a limit. On mains, 300 s of idling still runs and 301 s skips; a lid at
    // 29° skips and one at 30° runs. 200 s of idling skips on battery but not on mains, so the
    // idle limit depends on the power source. A missing lid sensor must not count as a closed lid.
    const std::vector<Case> cases = {
        {"no permission", [](MonitorRig& r) { r.camera.allowed = false; }, true,
         "카메라 권한이 없어요"},
        {"battery pause",
         [](MonitorRig& r) {
             Store::setPauseOnBattery(true);
             r.machine.battery = true;
         },
         false, "배터리라 쉬고 있어요"},
        {"battery pause, manual",
         [](MonitorRig& r) {
             Store::setPauseOnBattery(true);
             r.machine.battery = true;
         },
         true, nullptr},
        {"battery without pause", [](MonitorRig& r) { r.machine.battery = true; }, false, nullptr},
        {"screen locked", [](MonitorRig&) { Power::setScreenLocked(true); }, true,
         "화면이 잠겨 있어 건너뛰었어요"},
        {"session locked", [](MonitorRig& r) { r.machine.locked = true; }, false,
         "화면이 잠겨 있어 건너뛰었어요"},
        {"displays asleep", [](MonitorRig&) { Power::setDisplaysAsleep(true); }, true,
         "화면이 꺼져 있어 건너뛰었어요"},
        {"idle 200 s on battery",
         [](MonitorRig& r) {
             r.machine.battery = true;
             r.machine.idle = 200;
         },
         false, "3분 넘게 입력이 없어 건너뛰었어요"},
        {"idle 200 s on mains", [](MonitorRig& r) { r.machine.idle = 200; }, false, nullptr},
        {"idle 300 s on mains", [](MonitorRig& r) { r.machine.idle = 300; }, false, nullptr},
        {"idle 301 s on mains", [](MonitorRig& r) { r.machine.idle = 301; }, false,
         "5분 넘게 입력이 없어 건너뛰었어요"},
        {"idle an hour, manual", [](MonitorRig& r) { r.machine.idle = 3600; }, true, nullptr},
        {"lid at 29°", [](MonitorRig& r) { r.machine.lid = 29; }, true,
         "덮개가 닫혀 있어 건너뛰었어요"},
        {"lid at 30°", [](MonitorRig& r) { r.machine.lid = 30; }, false, nullptr},
        {"no lid sensor", [](MonitorRig& r) { r.machine.lid.reset(); }, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        // The state is changed before the check is triggered, because the outcome is decided as
        // the check begins: both routes below are asserted without any further time passing.
        c.set(rig);
        if (c.manual) {
            rig.monitor->checkNow();
        } else {
            rig.monitor->start();
            // The advance ends exactly on the 8 s deadline, and the timed check is expected to
            // have fired by then.
            rig.advance(8);
        }
        if (!c.text) {
            EXPECT_EQ(rig.monitor->phase(), Phase::sampling);
            continue;
        }
        EXPECT_EQ(rig.monitor->phase(), Phase::idle);
        ASSERT_EQ(rig.lastOutcome(), Kind::skipped);
        EXPECT_EQ(rig.monitor->report()->outcome.text(), QString::fromUtf8(c.text));
        // A skip never shows a camera phase, yet it is still announced through the phase callback:
        // idle, with an outcome attached. A hold differs, as it announces idle without one.
        ASSERT_FALSE(rig.phases.empty());
        EXPECT_EQ(rig.phases.back().phase, Phase::idle);
        EXPECT_TRUE(rig.phases.back().outcome);
        EXPECT_TRUE(rig.history().empty());
        // A skipped check says nothing about whether the user is there, so the presence list stays
        // empty as well as the history.
        EXPECT_TRUE(rig.presence.empty());
        EXPECT_FALSE(rig.camera.running());
        // The next try follows at the power-dependent interval.
        ASSERT_TRUE(rig.monitor->nextCheck());
        EXPECT_DOUBLE_EQ(rig.gap(), rig.machine.battery ? 90 : 60);
    }
}

TEST(MonitorSchedule, IntervalStretchesAfterFiveGoodChecksAndResetsOnABadOne) {
    MonitorRig rig;
    std::vector<double> gaps;
    rig.monitor->start();
    rig.advance(8);
    // Every pass finishes the running check, notes the gap to the next one and then moves the
    // clock to that check, so the following pass finds it begun. The fifth good result is the
    // first to give 90 s, at index 4 of the gaps.
    for (int i = 0; i < 6; ++i) {
        rig.runToIdle();
        ASSERT_EQ(rig.lastOutcome(), Kind::good);
        gaps.push_back(rig.gap());
        rig.advance(*rig.monitor->nextCheck() - rig.now());
    }
    EXPECT_EQ(gaps, (std::vector<double>{60, 60, 60, 60, 90, 90}));

    // A corrected alert brings it back to the plain interval.
    bool bad = true;
    // The scene reads `bad` by reference, so flipping the flag later fixes the posture in the
    // middle of the alert without replacing the scene.
    rig.camera.scene = [&] { return Frame(bad ? close() : good()); };
    // The loop's last advance has already brought another timed check due. If that one is running,
    // this request is ignored and the running check sees the bad posture instead.
    rig.monitor->checkNow();
    rig.runTo(Phase::alerting, 20);
    ASSERT_EQ(rig.monitor->phase(), Phase::alerting);
    // The posture may be fixed only once the alert is up. Earlier, the check could end without an
    // alert and there would be nothing to correct.
    bad = false;
    rig.runToIdle();
    EXPECT_EQ(rig.lastOutcome(), Kind::corrected);
    EXPECT_DOUBLE_EQ(rig.gap(), 60);

    // The interval follows the power state: saving energy, on battery.
    rig.machine.lowPower = true;
    rig.camera.scene = [] { return Frame(good()); };
    rig.monitor->checkNow();
    rig.runToIdle();
    EXPECT_DOUBLE_EQ(rig.gap(), 180);
    rig.machine.lowPower = false;
    rig.machine.battery = true;
    rig.monitor->checkNow();
    rig.runToIdle();
    EXPECT_DOUBLE_EQ(rig.gap(), 90);
}

TEST(MonitorSchedule, FirstAwayOrFarResultRetriesInThirtySeconds) {
    MonitorRig rig;
    // The steps share one rig and run in order, because the expected gap depends on the result
    // before it as well as on the step's own outcome.
    struct Step {
        std::function<Frame()> scene;
        bool camera;  // else the check is skipped (no permission)
        Kind outcome;
        double gap;
    };
    // Away and far count as one run of unusable results. The first away gets the 30 s retry, and
    // the far result right after it gets the plain 60 s. The skip ends that run, so the next far
    // result is a first one again with 30 s. The good check does the same for the final away.
    const std::vector<Step> steps = {
        {[] { return Frame(away()); }, true, Kind::lookingAway, 30},
        {[] { return Frame(far()); }, true, Kind::tooFar, 60},
        {[] { return Frame(far()); }, false, Kind::skipped, 60},
        {[] { return Frame(far()); }, true, Kind::tooFar, 30},
        {[] { return Frame(good()); }, true, Kind::good, 60},
        {[] { return Frame(away()); }, true, Kind::lookingAway, 30},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        rig.camera.scene = steps[i].scene;
        rig.camera.allowed = steps[i].camera;
        rig.monitor->checkNow();
        rig.runToIdle();
        EXPECT_EQ(rig.lastOutcome(), steps[i].outcome);
        ASSERT_TRUE(rig.monitor->nextCheck());
        EXPECT_DOUBLE_EQ(rig.gap(), steps[i].gap);
    }
}

// Follows a set of hold tokens from the first hold to the last release. A halted check leaves no
// report, history entry or next check, and checks are armed again only when the set becomes empty.
TEST(MonitorHolds, HoldStopsACheckWithoutOutcomeAndLastReleaseRearms) {
    MonitorRig rig;
    rig.monitor->checkNow();
    rig.advance(0.5);
    ASSERT_EQ(rig.monitor->phase(), Phase::sampling);
    const int changes = rig.changes;

    rig.monitor->hold("coach");
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_FALSE(rig.camera.running());
    // The frame handler has to go along with the camera, so that a frame arriving late has no way
    // into the halted check.
    EXPECT_FALSE(rig.camera.hasHandler());
    EXPECT_FALSE(rig.camera.light());
    EXPECT_EQ(rig.phases.back().phase, Phase::idle);
    EXPECT_FALSE(rig.phases.back().outcome);
    EXPECT_FALSE(rig.monitor->report());
    EXPECT_TRUE(rig.history().empty());
    EXPECT_FALSE(rig.monitor->nextCheck());
    EXPECT_GT(rig.changes, changes);
    EXPECT_TRUE(rig.monitor->isHeld());

    // Held twice: halts again and reports the same set.
    rig.monitor->hold("coach");
    rig.monitor->hold("lock");
    // The repeated "coach" hold still makes a callback, giving three calls, but the tokens form a
    // set. One release is therefore enough to undo both "coach" holds.
    ASSERT_EQ(rig.holdCalls.size(), 3u);
    EXPECT_EQ(rig.holdCalls[1], std::set<QString>{"coach"});
    EXPECT_EQ(rig.holdCalls[2], (std::set<QString>{"coach", "lock"}));

    // A token never held changes nothing and calls nothing.
    const int before = rig.changes;
    rig.monitor->release("desk");
    EXPECT_EQ(rig.holdCalls.size(), 3u);
    EXPECT_EQ(rig.changes, before);

    // Releasing one of two only reports the rest.
    rig.monitor->release("coach");
    EXPECT_EQ(rig.holdCalls.back(), std::set<QString>{"lock"});
    EXPECT_FALSE(rig.monitor->nextCheck());
    EXPECT_EQ(rig.changes, before);

    rig.monitor->release("lock");
    EXPECT_TRUE(rig.holdCalls.back().empty());
    ASSERT_TRUE(rig.monitor->nextCheck());
    // The last release arms a timed check 10 s ahead. It does not resume the manual check that the
    // hold stopped, which is why manualRun() is false once sampling begins.
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 10);
    EXPECT_GT(rig.changes, before);
    rig.advance(10);
    EXPECT_EQ(rig.monitor->phase(), Phase::sampling);
    EXPECT_FALSE(rig.monitor->manualRun());
}

// The same alert is ended in two ways, by a hold and then by disabling. Either way it is withdrawn
// as not corrected, adds no history entry, and is gone before the camera is released.
TEST(MonitorHolds, HoldOrDisablingDuringAnAlertRemovesItBeforeTheCameraStops) {
    for (int disable = 0; disable < 2; ++disable) {
        SCOPED_TRACE(disable);
        MonitorRig rig;
        rig.camera.scene = [] { return Frame(close()); };
        rig.monitor->checkNow();
        rig.runTo(Phase::alerting, 20);
        ASSERT_EQ(rig.monitor->phase(), Phase::alerting);
        // Starts false so that the test also fails if the callback is never made.
        bool runningAtRemoval = false;
        // Installed once the alert is showing, so it sees just the removal. It replaces the rig's
        // own callback, hence it appends to `alerts` itself, and it reads the camera state at the
        // moment of removal, which could not be recovered afterwards.
        rig.monitor->onAlert = [&](const std::optional<Issue>& i, bool c) {
            rig.alerts.push_back({i ? std::optional(i->kind) : std::nullopt, c});
            runningAtRemoval = rig.camera.running();
        };
        const auto entries = rig.history().size();
        if (disable)
            rig.monitor->setEnabled(false);
        else
            rig.monitor->hold("breathe");
        ASSERT_FALSE(rig.alerts.empty());
        EXPECT_FALSE(rig.alerts.back().issue);
        EXPECT_FALSE(rig.alerts.back().corrected);
        EXPECT_TRUE(runningAtRemoval);
        EXPECT_FALSE(rig.camera.running());
        EXPECT_EQ(rig.monitor->phase(), Phase::idle);
        EXPECT_EQ(rig.history().size(), entries);
        // Disabling is also written to the store, not just kept in the monitor.
        if (disable) {
            EXPECT_FALSE(Store::enabled());
        }
    }
}

TEST(MonitorSchedule, SettingsAndModeChanges) {
    // start() is not called here, so the monitor begins with nothing armed. New sensitivity and
    // baseline values must leave it that way, while enabling and a mode change each arm a check
    // with their own delay.
    MonitorRig rig;
    const int changes = rig.changes;
    rig.monitor->setSensitivity(Sensitivity::strict);
    rig.monitor->setBaseline(learnedBaseline());
    EXPECT_EQ(rig.changes, changes);
    EXPECT_FALSE(rig.monitor->nextCheck());
    EXPECT_EQ(Store::sensitivity(), Sensitivity::strict);

    rig.monitor->setEnabled(true);
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 3);
    // The mode change replaces the check armed 3 s ahead with one 2 s ahead; the advance below
    // relies on that to reach sampling.
    rig.monitor->modeChanged();
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 2);

    // During a first look the check goes on, and its end reads the new mode.
    rig.advance(2);
    ASSERT_EQ(rig.monitor->phase(), Phase::sampling);
    Store::setCheckMode(CheckMode::live);
    rig.monitor->modeChanged();
    EXPECT_EQ(rig.monitor->phase(), Phase::sampling);
    // Since the mode is read when the check ends, a good result now leads to watching instead of
    // idle. The camera keeps running and no next check is armed.
    rig.runTo(Phase::watching, 10);
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_EQ(rig.lastOutcome(), Kind::good);
    EXPECT_TRUE(rig.camera.running());
    EXPECT_TRUE(rig.camera.light());
    EXPECT_FALSE(rig.monitor->nextCheck());

    // Leaving live mode stops the camera and checks again in 2 s.
    Store::setCheckMode(CheckMode::interval);
    // Unlike the first look above, watching is cut off at once by a mode change. It ends without
    // an outcome, since no check was completed.
    rig.monitor->modeChanged();
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_FALSE(rig.camera.running());
    EXPECT_FALSE(rig.phases.back().outcome);
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 2);
}

TEST(MonitorSchedule, LiveEndsReturnToWatchingButSkipsAndFailuresReleaseTheCamera) {
    MonitorRig rig;
    Store::setCheckMode(CheckMode::live);
    rig.camera.allowed = false;
    rig.monitor->checkNow();
    EXPECT_EQ(rig.lastOutcome(), Kind::skipped);
    EXPECT_DOUBLE_EQ(rig.gap(), 60);

    rig.camera.allowed = true;
    // A limit of 0 lets the camera start but deliver nothing. The phase is already watching before
    // any frame arrives, so it is the silence that has to end it.
    rig.camera.frameLimit = 0;
    rig.monitor->checkNow();
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    // Just over 6 s of silence fails the run. Live mode does not go back to watching after this:
    // it lets the camera go and tries again in 60 s, as it does after the skip.
    rig.advance(6.1);
    EXPECT_EQ(rig.lastOutcome(), Kind::failed);
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_FALSE(rig.camera.running());
    EXPECT_DOUBLE_EQ(rig.gap(), 60);
}

// A camera that goes silent, at the start or later, never leaves a check (or an alert) behind.
TEST(MonitorSchedule, SilentCameraFailsTheCheckInEveryCameraPhase) {
    struct Case {
        const char* name;
        // Needs a value in every row, as the loop below dereferences it without a check.
        std::optional<int> frames;  // frames delivered before the camera goes silent
        std::function<Frame()> scene;
        Phase silentIn;
    };
    // The frame budgets decide where the silence falls: 16 frames of bad posture carry the check
    // into the recheck but not to an alert, while 40 carry it into the alert.
    const std::vector<Case> cases = {
        {"never a frame", 0, [] { return Frame(good()); }, Phase::sampling},
        {"one frame", 1, [] { return Frame(good()); }, Phase::sampling},
        {"in the recheck", 16, [] { return Frame(close()); }, Phase::rechecking},
        {"in the alert", 40, [] { return Frame(close()); }, Phase::alerting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        rig.camera.scene = c.scene;
        rig.camera.frameLimit = c.frames;
        rig.monitor->checkNow();
        // The phase may be reached with frames still left. The loop below uses them up in 0.01 s
        // steps, so the silence is timed from the last frame with hardly any error. With a budget
        // of 0 it does not run, and the time counts from the start of the check.
        rig.runTo(c.silentIn, 20);
        while (rig.camera.delivered < *c.frames) rig.advance(0.01);
        EXPECT_EQ(rig.monitor->phase(), c.silentIn);
        // 5.9 s of silence must be tolerated and 6.1 s must not, which places the limit at about 6
        // s in each of these phases.
        rig.advance(5.9);
        EXPECT_EQ(rig.monitor->phase(), c.silentIn);
        rig.advance(0.2);
        EXPECT_EQ(rig.monitor->phase(), Phase::idle);
        ASSERT_EQ(rig.lastOutcome(), Kind::failed);
        EXPECT_EQ(rig.monitor->report()->outcome.text(),
                  QStringLiteral("카메라 화면을 받지 못했어요"));
        EXPECT_FALSE(rig.camera.running());
        // An alert cannot outlive the camera that would see it corrected, so it is withdrawn with
        // the corrected flag false.
        if (c.silentIn == Phase::alerting) {
            EXPECT_FALSE(rig.alerts.back().issue);
            EXPECT_FALSE(rig.alerts.back().corrected);
        }
        EXPECT_TRUE(rig.presence.empty());
    }
}

TEST(MonitorSchedule, FramesAfterTheEndAndFramesWithoutMeasurementChangeNothing) {
    MonitorRig rig;
    rig.monitor->checkNow();
    // The handler is taken while the check runs and kept past its end, to play the part of frames
    // still on their way when the camera stopped. Thirty bad frames and an empty one must then
    // neither raise an alert nor make a phase callback.
    const auto stale = rig.camera.handler();
    rig.runToIdle();
    ASSERT_EQ(rig.lastOutcome(), Kind::good);
    const auto entries = rig.history().size();
    const auto phaseCalls = rig.phases.size();
    for (int i = 0; i < 30; ++i) stale(Frame(close()));
    stale(std::nullopt);
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_EQ(rig.history().size(), entries);
    EXPECT_EQ(rig.phases.size(), phaseCalls);

    // A measurement the geometry cannot use counts as no face.
    Measurement broken = good();
    // With both eyes on one point the distance between them is zero, which leaves no scale to
    // measure by. Frames do keep arriving, so the check ends as absent and not as failed.
    broken.eyeL = broken.eyeR;
    rig.camera.scene = [&] { return Frame(broken); };
    rig.monitor->checkNow();
    rig.runToIdle();
    EXPECT_EQ(rig.lastOutcome(), Kind::absent);
}

TEST(MonitorSchedule, OutcomeTexts) {
    using O = Monitor::Outcome;
    // The reason given to relearnNeeded() does not appear in its text, which is a fixed sentence,
    // whereas a skip shows its reason as the whole text.
    const std::vector<std::pair<O, const char*>> cases = {
        {O::relearnNeeded(QStringLiteral("얼굴이 잘 보이지 않았어요")),
         "바른 자세를 다시 잡아야 해요"},
        {O::skipped(QStringLiteral("배터리라 쉬고 있어요")), "배터리라 쉬고 있어요"},
        {O::of(Kind::good), "바른 자세예요"},
        {O::of(Kind::corrected), "알림 뒤 자세를 바로잡았어요"},
        {O::of(Kind::absent), "자리에 없어 건너뛰었어요"},
        {O::of(Kind::lookingAway), "다른 곳을 보고 있어 다음에 볼게요"},
        {O::of(Kind::tooFar), "화면에서 멀어 자세를 보기 어려웠어요"},
        {O::of(Kind::relearned), "바른 자세를 다시 잡았어요"},
    };
    for (const auto& [o, text] : cases) EXPECT_EQ(o.text(), QString::fromUtf8(text));

    // An alert names the top issue of its reading, and nothing after the dot without one.
    const Baseline base = learnedBaseline();
    // The reading is built from a single measurement. Dereferencing the result directly relies on
    // these poses being measurable against the learned baseline.
    const Reading bad({*Metrics::measure(close(), base, std::nullopt)}, Sensitivity::normal);
    EXPECT_EQ(O::alerted(bad).text(), QStringLiteral("자세 알림 · 화면과 너무 가까움"));
    const Reading clean({*Metrics::measure(good(), base, std::nullopt)}, Sensitivity::normal);
    EXPECT_EQ(O::alerted(clean).text(), QStringLiteral("자세 알림 · "));
}

// The monitor reports through two channels: the `changed` signal, which views repaint on, and the
// `onChange` callback for state. These two setters may use just the first, once per call.
TEST(MonitorSchedule, NewBaselineOrSensitivityRepaintsViewsWithoutAStateCallback) {
    MonitorRig rig(std::nullopt);
    int repaints = 0, stateCalls = 0;
    QObject::connect(rig.monitor.get(), &Monitor::changed, [&] { ++repaints; });
    rig.monitor->onChange = [&] { ++stateCalls; };
    // A second rig serves only to supply a learned baseline, as the one under test starts without
    // any.
    MonitorRig learned;
    rig.monitor->setBaseline(learned.monitor->baseline());
    rig.monitor->setSensitivity(Sensitivity::strict);
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(stateCalls, 0);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

// The settings are written straight to the store, not through the monitor's setters, and the
// monitor must pick them up by itself.
TEST(MonitorSchedule, FollowsItsOwnSettingsWhoeverWritesThem) {
    MonitorRig rig;
    rig.monitor->start();
    int changes = 0;
    QObject::connect(rig.monitor.get(), &Monitor::changed, [&] { ++changes; });

    Store::setSensitivity(Sensitivity::strict);
    EXPECT_EQ(rig.monitor->sensitivity(), Sensitivity::strict);
    EXPECT_EQ(changes, 1);
    Store::setSensitivity(Sensitivity::strict);  // unchanged: no redraw
    EXPECT_EQ(changes, 1);

    // A new check mode or battery rule brings the next check to 2 s from now.
    Store::setCheckMode(CheckMode::live);
    ASSERT_TRUE(rig.monitor->nextCheck());
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 2);
    // One second passes so that a check left alone would be 1 s away. Reading 2 s again proves
    // that the battery rule armed it anew.
    rig.advance(1);
    Store::setPauseOnBattery(false);
    EXPECT_DOUBLE_EQ(*rig.monitor->nextCheck() - rig.now(), 2);

    Store::setEnabled(false);
    EXPECT_FALSE(rig.monitor->enabled());
    EXPECT_FALSE(rig.monitor->nextCheck());
}

}  // namespace
}  // namespace sv::test
