/*
 * Drives a WatchEngine through its phases with frames from the rig and checks what it concludes
 * from them. Time is virtual and r.frames() moves the clock before it hands over a frame, so a
 * state read afterwards is the state at the last frame. A watch begins with beginSetup() and then
 * calibrate(): r.running() makes both calls and by default leaves posture off, which skips the
 * calibration frames. Results come back through phase(), state() and note(), and through the rig's
 * caught and seen lists, which the engine's callbacks fill.
 */
#include "watch_rig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace sv::focus {
namespace {

using test::watchFace;
using test::WatchRig;
using Kind = WatchEngine::PhaseKind;

// Walks one engine from off through setup, calibrating and running, and back to off. Calls that do
// not fit the current phase are mixed in and must leave it as it is.
TEST(WatchEngine, PhasesAndTheWatchHold) {
    WatchRig r;
    WatchEngine& e = r.e();
    // Calls in the wrong phase change nothing.
    e.calibrate({WatchHabit::phone}, true);
    e.stop();
    EXPECT_EQ(e.phase().kind, Kind::off);
    EXPECT_TRUE(e.habits().empty());

    e.beginSetup();
    EXPECT_EQ(e.phase().kind, Kind::setup);
    // The engine keeps its own hold on the monitor, under the reason "watch", from setup until
    // stop(). The comparison with the full set also shows that beginSetup() adds no other reason.
    EXPECT_EQ(r.monitor.holdReasons(), std::set<QString>{"watch"});
    EXPECT_EQ(e.cameraInterval(), 0.25);
    EXPECT_FALSE(e.phoneCheck());
    e.beginSetup();
    EXPECT_EQ(e.phase().kind, Kind::setup);
    e.update({WatchHabit::away}, false);  // stored only
    EXPECT_EQ(e.cameraInterval(), 0.25);

    // Posture is on here, so the engine first has to collect a reference and enters calibrating.
    // With posture off it would go straight to running.
    e.calibrate({WatchHabit::phone, WatchHabit::drowsy}, true);
    EXPECT_EQ(e.phase(), WatchEngine::Phase::calibrating(0));
    EXPECT_EQ(e.habits(), (std::vector{WatchHabit::phone, WatchHabit::drowsy}));
    // Both calls come too late. If the second were obeyed, posture off would end the calibration
    // and the phase would be running instead of calibrating(0).
    e.beginSetup();
    e.calibrate({}, false);
    EXPECT_EQ(e.phase(), WatchEngine::Phase::calibrating(0));

    // Ten face frames, two faceless ones between them: medians of the face frames.
    for (int i = 0; i < 12; ++i) {
        r.time.advance(0.25);
        // Frames 3 and 7 carry no face. They must neither count towards the ten nor start the
        // count again.
        if (i == 3 || i == 7) {
            r.feed.handleMeasurement(std::nullopt);
            continue;
        }
        r.feed.handleMeasurement(watchFace(0.5 + 0.01 * (i % 5), 0.1 + 0.01 * (i % 3)));
        // Frame 5 is the fifth with a face (0, 1, 2, 4, 5), so progress is 5 / 10. Counting the
        // faceless frame 3 as well would give 0.6.
        if (i == 5) {
            EXPECT_EQ(e.phase().kind, Kind::calibrating);
            EXPECT_DOUBLE_EQ(e.phase().progress, 0.5);
        }
    }
    EXPECT_EQ(e.phase().kind, Kind::running);
    ASSERT_TRUE(e.reference());
    // The ten heights in order are 0.50 three times, 0.51 three times, 0.52, 0.53 and 0.54 twice.
    // The fifth and sixth are both 0.51, while the mean would be 0.516. The eye distances give
    // 0.11 in the same way, against a mean of 0.111, so the tight tolerance tells a median from an
    // average.
    EXPECT_NEAR(e.reference()->first, 0.51, 1e-9);
    EXPECT_NEAR(e.reference()->second, 0.11, 1e-9);
    EXPECT_EQ(e.cameraInterval(), 0.5);
    EXPECT_TRUE(e.phoneCheck());
    EXPECT_EQ(e.state(), MateState::focus);

    // While running, a new habit list takes effect at once: without phone in it the phone check
    // goes off, and the later update brings it back.
    e.update({WatchHabit::away}, true);
    EXPECT_FALSE(e.phoneCheck());
    // The power source is switched before update(), so the interval read after it must already be
    // the battery one, twice the 0.5 s used on mains power.
    r.power.battery = true;
    e.update({WatchHabit::phone}, true);
    EXPECT_EQ(e.cameraInterval(), 1.0);
    EXPECT_TRUE(e.phoneCheck());

    e.stop();
    EXPECT_EQ(e.phase().kind, Kind::off);
    EXPECT_FALSE(e.cameraInterval());
    EXPECT_FALSE(e.note());
    EXPECT_TRUE(r.monitor.holdReasons().empty());
    // The engine has to take its callback out of the feed when it stops, or later frames would
    // still reach a watch that is off.
    EXPECT_FALSE(r.feed.onMeasure);
}

TEST(WatchEngine, PausesUnderOtherHoldsAndResumesLater) {
    WatchRig r;
    WatchEngine& e = r.e();
    r.running({WatchHabit::phone});
    r.monitor.hold("coach");
    EXPECT_TRUE(e.paused());
    EXPECT_FALSE(e.cameraInterval());
    // The second hold begins before the first ends. The pause must last until no foreign reason is
    // left, not merely until the first one is released.
    r.monitor.hold("lock");
    r.monitor.release("coach");
    EXPECT_TRUE(e.paused());
    // Gone, and back within 0.8 s: the scheduled resume finds it paused again.
    r.monitor.release("lock");
    // The pause ends with the last foreign hold, but the camera stays off for another 0.8 s. That
    // is why paused() and cameraInterval() are checked separately.
    EXPECT_FALSE(e.paused());
    EXPECT_FALSE(e.cameraInterval());
    r.time.advance(0.5);
    r.monitor.hold("desk");
    EXPECT_TRUE(e.paused());
    // One second after "lock" went, its resume has come due at 0.8 s and found "desk" in the way.
    // The wait then starts afresh when "desk" is released: still off after 0.79 s, on after 0.81
    // s.
    r.time.advance(0.5);
    EXPECT_FALSE(e.cameraInterval());
    r.monitor.release("desk");
    r.time.advance(0.79);
    EXPECT_FALSE(e.cameraInterval());
    r.time.advance(0.02);
    EXPECT_EQ(e.cameraInterval(), 0.5);
    EXPECT_TRUE(e.phoneCheck());

    // Stopping while paused ends the pause and gives the hold back.
    r.monitor.hold("guide");
    e.stop();
    EXPECT_FALSE(e.paused());
    EXPECT_EQ(r.monitor.holdReasons(), std::set<QString>{"guide"});
}

// The engine must look at holds that exist when setup begins, not just react to later changes.
// After the release it returns with the setup interval of 0.25 s, so the pause has not altered the
// phase.
TEST(WatchEngine, AHoldFromBeforeTheStartKeepsTheCameraAway) {
    WatchRig r;
    WatchEngine& e = r.e();
    r.monitor.hold("coach");
    e.beginSetup();
    EXPECT_TRUE(e.paused());
    EXPECT_FALSE(e.cameraInterval());
    r.monitor.release("coach");
    r.time.advance(0.81);
    EXPECT_FALSE(e.paused());
    EXPECT_EQ(e.cameraInterval(), 0.25);
}

TEST(WatchEngine, FramingHintsInOrder) {
    // The readings build on one another: hands adds a wrist to a plain face, and the next two
    // change one thing each. One missing shoulder is enough to lose the shoulders, and a reading
    // marked fromBody does not count as a face although its eye points are set.
    Measurement hands = watchFace();
    hands.arms = Arms{};
    hands.arms->wristL = QPointF(300, 60);
    Measurement noShoulders = hands;
    noShoulders.shoulderR.reset();
    Measurement body = hands;
    body.fromBody = true;
    struct Case {
        const char* name;
        std::optional<Measurement> m;
        bool face, shoulders, handsSeen;
        // A null hint means that the engine must give none.
        const char* hint;
    };
    const std::vector<Case> cases = {
        {"nobody", std::nullopt, false, false, false,
         "얼굴이 보이게 화면을 조금 올리거나 화면 앞에 앉아 주세요"},
        {"body only", body, false, true, true,
         "얼굴이 보이게 화면을 조금 올리거나 화면 앞에 앉아 주세요"},
        {"no hands", watchFace(), true, true, false,
         "손과 책상이 보이게 화면을 조금 더 내려 주세요"},
        {"no shoulders", noShoulders, true, false, true, "어깨까지 보이게 조금 뒤로 앉아 주세요"},
        {"all seen", hands, true, true, true, nullptr},
    };
    for (const Case& c : cases) {
        WatchRig r;
        r.e().beginSetup();
        r.frames(2, c.m, 0.25);
        const auto& f = r.e().framing();
        EXPECT_EQ(f.face, c.face) << c.name;
        EXPECT_EQ(f.shoulders, c.shoulders) << c.name;
        EXPECT_EQ(f.hands, c.handsSeen) << c.name;
        EXPECT_EQ(f.hint, c.hint ? std::optional<QString>(QString::fromUtf8(c.hint)) : std::nullopt)
            << c.name;
        // Hands are left out of ok(): in the "no hands" case the framing is accepted although a
        // hint is still shown.
        EXPECT_EQ(f.ok(), c.face && c.shoulders) << c.name;
        // A new framing check starts from nothing seen.
        r.e().stop();
        r.e().beginSetup();
        EXPECT_EQ(r.e().framing(), WatchEngine::Framing()) << c.name;
    }
}

// With the last face at 5 s, the frame at 11.5 s is the first with nobody in the 6 s before it,
// and the absence counts from there. At 26.5 s it has lasted exactly 15 s, at 27 s it is over the
// limit.
TEST(WatchEngine, AwayAfterFifteenSecondsReportedOnReturnAfterSixty) {
    struct Case {
        double gone;  // seconds without anybody
        bool reported;
    };
    for (const Case& c : std::vector<Case>{{50, false}, {70, true}}) {
        WatchRig r;
        WatchEngine& e = r.e();
        r.running({WatchHabit::away});
        r.frames(5, watchFace());
        r.frames(6.5, std::nullopt);  // nobody in the last 6 s: away since this frame
        EXPECT_EQ(e.state(), MateState::focus);
        r.frames(15, std::nullopt);
        EXPECT_EQ(e.state(), MateState::focus) << "15 s is not more than 15 s";
        r.frames(0.5, std::nullopt);
        EXPECT_EQ(e.state(), MateState::away);
        EXPECT_EQ(e.note(), u"자리를 비웠어요"_s);
        EXPECT_FALSE(r.seen.back());
        // The absence is 15.5 s old here. Running gone - 16 seconds more and then one face frame
        // after 0.5 s puts the return exactly gone seconds after its start: 50 s stays unreported,
        // 70 s is reported.
        r.frames(c.gone - 16, std::nullopt);
        r.frames(0.5, watchFace());
        EXPECT_EQ(e.state(), MateState::focus);
        EXPECT_EQ(r.caught, c.reported ? std::vector{WatchHabit::away} : std::vector<WatchHabit>{})
            << c.gone;
        EXPECT_TRUE(r.seen.back());
    }
}

// Whether or not somebody was there before the sleep, the absence must begin anew with the first
// empty frame after the wake. That frame comes at 0.5 s, so 15.5 s after the wake makes exactly 15
// s, and the next frame crosses the limit.
TEST(WatchEngine, ASleepIsNeitherStudyNorTimeAway) {
    struct Case {
        const char* name;
        bool awayBefore;
    };
    for (const Case& c : {Case{"seen until the sleep", false}, Case{"away into the sleep", true}}) {
        SCOPED_TRACE(c.name);
        WatchRig r;
        WatchEngine& e = r.e();
        r.running({WatchHabit::away});
        r.frames(5, watchFace());
        if (c.awayBefore) r.frames(20, std::nullopt);
        r.time.sleep(8 * 3600);
        // Nobody at the wake: the frames from before the night say nothing of now.
        r.frames(6.5, std::nullopt);
        r.frames(9, std::nullopt);
        EXPECT_EQ(e.state(), MateState::focus) << "away only 15 s after the wake";
        r.frames(0.5, std::nullopt);
        EXPECT_EQ(e.state(), MateState::away);
        // Back within a minute of the wake: the night is no time away.
        r.frames(0.5, watchFace());
        EXPECT_EQ(e.state(), MateState::focus);
        EXPECT_TRUE(r.caught.empty());
    }
}

TEST(WatchEngine, HabitJudgementAtItsEdges) {
    const auto with = [](Measurement m, auto f) {
        f(m);
        return m;
    };
    // Wrists at the chin (chin 80 px below the eyes) or at the mouth.
    const Measurement chin = with(watchFace(0.5, 0.125), [](Measurement& m) {
        // Heights grow upwards: the eyes are at 0.5 * 480 = 240 and the chin at 160. A wrist at
        // 100 is below the chin, and the mouth case at 170 is 10 px above it.
        m.chin = QPointF(320, 160);
        m.arms = Arms{};
        m.arms->wristL = QPointF(330, 100);  // 60 px below the chin: chin rest
    });
    const Measurement mouth =
        with(chin, [](Measurement& m) { m.arms->wristL = QPointF(330, 170); });
    // The two scores lie on either side of the phone limit. At two frames a second, the table
    // below gives either two frames of 0.25 or just one within the same 2 s, so the count alone
    // decides.
    const Measurement phoneScore = with(watchFace(), [](Measurement& m) { m.phone = 0.25f; });
    const Measurement lowScore = with(watchFace(), [](Measurement& m) { m.phone = 0.2f; });
    const Measurement body = with(watchFace(), [](Measurement& m) { m.fromBody = true; });
    const Measurement shut = watchFace(0.6, 0.125, 0.1);
    // No chin: the hand zones hang 1.7 eye distances below the eyes.
    const Measurement mouthNoChin = with(watchFace(0.5, 0.125), [](Measurement& m) {
        // The eyes are at 240 and 80 px apart, which puts the zones at 240 - 1.7 * 80 = 104. The
        // wrist at 100 is as high as in the chin rest case, but 4 px from this line it counts as
        // the mouth.
        m.arms = Arms{};
        m.arms->wristR = QPointF(330, 100);
    });
    // Both hands together well below the chin while the gaze is lowered: a phone in hand.
    const Measurement handsDown = with(watchFace(0.8, 0.125), [](Measurement& m) {
        // The eyes are at 0.8 * 480 = 384, so the wrists hang 294 px below them and 60 px apart,
        // less than one eye distance. The next reading changes the pupil alone, which makes the
        // gaze the deciding part.
        m.arms = Arms{};
        m.arms->wristL = QPointF(360, 90);
        m.arms->wristR = QPointF(300, 90);
        m.pupil = QPointF(0.5, 0.3);
    });
    const Measurement handsDownLooking =
        with(handsDown, [](Measurement& m) { m.pupil = QPointF(0.5, 0.5); });

    struct Step {
        double seconds;
        std::optional<Measurement> m;
    };
    struct Case {
        const char* name;
        std::vector<WatchHabit> habits;
        bool posture;
        std::vector<Step> steps;
        MateState state;
        std::vector<WatchHabit> caught;
        std::optional<QString> note;
    };
    // In the bowed head case 8 s of body frames and 2 s of faces make 16 and 4 frames, a share of
    // 4 / 20 = 0.2. Those faces carry no aperture, so narrowed eyes cannot be what gives drowsy.
    // Two cases watch no habit at all: the state or note may still change, but nothing may be
    // reported.
    const std::vector<Case> cases = {
        {"chin rest",
         {WatchHabit::chinRest},
         false,
         {{4, chin}},
         MateState::focus,
         {WatchHabit::chinRest},
         {}},
        {"mouth",
         {WatchHabit::mouth},
         false,
         {{4, mouth}},
         MateState::focus,
         {WatchHabit::mouth},
         {}},
        {"unwatched habit is judged, not reported",
         {},
         false,
         {{4, chin}},
         MateState::focus,
         {},
         {}},
        {"two scores of 0.25 give phone",
         {WatchHabit::phone},
         false,
         {{1, phoneScore}, {1, lowScore}},
         MateState::phone,
         {WatchHabit::phone},
         {}},
        {"one score of 0.25 does not",
         {WatchHabit::phone},
         false,
         {{0.5, phoneScore}, {1.5, lowScore}},
         MateState::focus,
         {},
         {}},
        {"drowsy by narrowed eyes",
         {WatchHabit::drowsy},
         false,
         {{8, watchFace()}, {3.5, shut}},
         MateState::drowsy,
         {WatchHabit::drowsy},
         {}},
        {"fewer than 12 apertures: no drowsiness",
         {WatchHabit::drowsy},
         false,
         {{3, shut}},
         MateState::focus,
         {},
         {}},
        {"face share of exactly 0.2 is a bowed head",
         {WatchHabit::drowsy},
         false,
         {{8, body}, {2, watchFace(0.6, 0.125, std::nullopt)}},
         MateState::drowsy,
         {WatchHabit::drowsy},
         u"고개를 푹 숙이고 있어요"_s},
        {"body only: face not seen",
         {},
         false,
         {{6, body}},
         MateState::drowsy,
         {},
         u"고개를 푹 숙이고 있어요"_s},
        {"mouth without a chin",
         {WatchHabit::mouth},
         false,
         {{4, mouthNoChin}},
         MateState::focus,
         {WatchHabit::mouth},
         {}},
        {"phone in hand, gaze lowered",
         {WatchHabit::phone},
         false,
         {{4, handsDown}},
         MateState::phone,
         {WatchHabit::phone},
         {}},
        {"hands down, eyes open and level",
         {WatchHabit::phone},
         false,
         {{8, handsDownLooking}},
         MateState::focus,
         {},
         {}},
    };
    for (const Case& c : cases) {
        WatchRig r;
        r.running(c.habits, c.posture);
        // The steps follow each other on one engine, so earlier frames still weigh on the
        // judgement after the last step.
        for (const Step& s : c.steps) r.frames(s.seconds, s.m);
        EXPECT_EQ(r.e().state(), c.state) << c.name;
        EXPECT_EQ(r.caught, c.caught) << c.name;
        EXPECT_EQ(r.e().note(), c.note) << c.name;
    }
}

TEST(WatchEngine, HeadDropAgainstTheCalibration) {
    struct Case {
        // The table needs both values: a drop of 0.029 is ignored and 0.031 counts once the eyes
        // are 1.2 times as far apart as in the reference. At an unchanged distance a drop of 0.05
        // is still focus and 0.09 is a slouch.
        double y, ipd;
        MateState state;
    };
    // Reference: eye height 0.6, eye distance 0.125.
    const std::vector<Case> cases = {
        {0.571, 0.15, MateState::focus},                                    // a drop under 0.03
        {0.569, 0.15, MateState::turtle}, {0.56, 0.15, MateState::turtle},  // lower and closer
        {0.51, 0.15, MateState::turtle},   // closer wins over slouch
        {0.51, 0.125, MateState::slouch},  // lower only
        {0.55, 0.125, MateState::focus},
    };
    for (const Case& c : cases) {
        WatchRig r;
        r.e().beginSetup();
        r.e().calibrate({}, true);
        // 2.5 s at 0.25 s are exactly the ten face frames a calibration takes, so the reference
        // equals this reading.
        r.frames(2.5, watchFace(0.6, 0.125), 0.25);
        ASSERT_EQ(r.e().phase().kind, Kind::running);
        r.frames(3, watchFace(c.y, c.ipd));
        EXPECT_EQ(r.e().state(), c.state) << c.y << " " << c.ipd;
        // The habit list is empty, yet a bad posture is reported once: posture has its own switch
        // in calibrate() and update().
        EXPECT_EQ(r.caught.size(), c.state == MateState::focus ? 0u : 1u);
    }
    // Posture switched on later, without a calibration: never a dropped head.
    WatchRig r;
    // Without calibration frames there is no reference to compare with, so even a head much lower
    // and closer must not be judged.
    r.running({}, false);
    r.e().update({}, true);
    r.frames(3, watchFace(0.3, 0.2));
    EXPECT_EQ(r.e().state(), MateState::focus);
}

// The first report falls on the second phone frame, at 1 s. The 90 s therefore end at 91 s and the
// frame at 91.5 s brings the second report. The time of the last report has to survive stop(), or
// the restart at 60 s would report again early.
TEST(WatchEngine, ReportsAtMostEveryNinetySecondsAcrossRestarts) {
    WatchRig r;
    const Measurement phone = [] {
        Measurement m = watchFace();
        m.phone = 0.9f;
        return m;
    }();
    r.running({WatchHabit::phone});
    r.frames(60, phone);
    EXPECT_EQ(r.caught.size(), 1u);
    r.e().stop();
    r.running({WatchHabit::phone});
    r.frames(30, phone);
    EXPECT_EQ(r.caught.size(), 1u) << "90 s have not passed since the report";
    r.frames(1, phone);
    EXPECT_EQ(r.caught.size(), 1u) << "exactly 90 s is not more than 90 s";
    r.frames(0.5, phone);
    EXPECT_EQ(r.caught.size(), 2u);
}

}  // namespace
}  // namespace sv::focus
