// Live watching, relearning the baseline and learning the gaze.
#include "monitor_harness.h"

#include <gtest/gtest.h>

namespace sv::test {
namespace {

using Phase = Monitor::Phase;
using Kind = Monitor::Outcome::Kind;
using Entry = PostureEntry::Kind;

struct LiveRig : MonitorRig {
    explicit LiveRig(std::optional<Baseline> base = learnedBaseline())
        : MonitorRig(std::move(base)) {
        Store::setCheckMode(CheckMode::live);
    }
    void watchNow() {
        monitor->checkNow();
        ASSERT_EQ(monitor->phase(), Phase::watching);
    }
    // When the camera last switched to this interval.
    std::optional<double> lastSwitchTo(double interval) const {
        for (size_t i = camera.intervals.size(); i-- > 0;)
            if (camera.intervals[i] == interval) return camera.intervalTimes[i];
        return std::nullopt;
    }
    size_t reports(Kind k) const {
        size_t n = 0;
        for (const auto& r : reportLog)
            if (r == k) ++n;
        return n;
    }
    std::vector<Kind> reportLog;
    double lastReport = -1;
};

// Follows every report the monitor publishes.
void followReports(LiveRig& rig) {
    rig.monitor->onChange = [&rig] {
        ++rig.changes;
        const auto& r = rig.monitor->report();
        if (r && r->time != rig.lastReport) {
            rig.lastReport = r->time;
            rig.reportLog.push_back(r->outcome.kind);
        }
    };
}

TEST(MonitorLive, CleanPostureReportsAndRecordsOnceAMinute) {
    Baseline bare = learnedBaseline();
    bare.frame.reset();
    LiveRig rig(bare);
    rig.watchNow();
    EXPECT_TRUE(rig.camera.light());
    EXPECT_EQ(rig.camera.frameInterval(), 0.25);
    EXPECT_FALSE(rig.monitor->nextCheck());
    rig.advance(59.9);
    EXPECT_TRUE(rig.history().empty());
    rig.advance(0.5);
    EXPECT_EQ(rig.history(), std::vector{Entry::good});
    EXPECT_EQ(rig.lastOutcome(), Kind::good);
    ASSERT_TRUE(Store::baseline()->frame);
    rig.advance(60);
    EXPECT_EQ(rig.history(), (std::vector{Entry::good, Entry::good}));
    EXPECT_EQ(rig.presence, (std::vector{true, true}));
    EXPECT_EQ(rig.frames, 0);  // live frames never reach onFrame
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_EQ(rig.camera.starts, 1);
}

TEST(MonitorLive, BadStretchOfFiveSecondsRaisesTheAlert) {
    struct Case {
        double goodFrom;  // seconds after the stretch began when the posture is fixed
        bool alert;
    };
    // The combined view over five frames keeps the issue two frames (0.2 s) past the fix.
    for (const auto& c : {Case{4.65, false}, Case{4.95, true}}) {
        SCOPED_TRACE(c.goodFrom);
        LiveRig rig;
        rig.watchNow();
        rig.advance(2);
        const double t0 = rig.now();
        rig.camera.scene = [&] {
            const auto fast = rig.lastSwitchTo(0.1);
            const bool fixed = fast && *fast > t0 && rig.now() - *fast >= c.goodFrom;
            return Frame(fixed ? good() : close());
        };
        rig.advance(8);
        const auto fast = rig.lastSwitchTo(0.1);
        ASSERT_TRUE(fast);
        if (c.alert) {
            // Raised, then corrected by the fixed posture, and live watching resumed.
            ASSERT_FALSE(rig.alerts.empty());
            EXPECT_EQ(rig.alerts.front().issue, IssueKind::tooClose);
            EXPECT_FALSE(rig.alerts.back().issue);
            EXPECT_TRUE(rig.alerts.back().corrected);
            EXPECT_EQ(rig.monitor->phase(), Phase::watching);
            EXPECT_EQ(rig.history(), (std::vector{Entry::alert, Entry::corrected}));
            EXPECT_TRUE(rig.camera.running());
            EXPECT_EQ(rig.camera.starts, 1);
            EXPECT_EQ(rig.camera.frameInterval(), 0.25);
            EXPECT_TRUE(rig.camera.light());
            EXPECT_FALSE(rig.monitor->nextCheck());
        } else {
            EXPECT_EQ(rig.monitor->phase(), Phase::watching);
            EXPECT_TRUE(rig.history().empty());
            EXPECT_TRUE(rig.alerts.empty());
            EXPECT_EQ(rig.camera.frameInterval(), 0.25);
        }
    }
}

TEST(MonitorLive, OneGlanceAwayEndsABadStretch) {
    LiveRig rig;
    rig.watchNow();
    rig.advance(2);
    int n = 0;
    rig.camera.scene = [&] { return Frame(++n == 20 ? away() : close()); };
    rig.advance(6);
    // The glance (frame 20) set the normal interval back; the next frame began a new stretch.
    EXPECT_EQ(rig.camera.intervals, (std::vector{0.25, 0.1, 0.25, 0.1}));
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
}

TEST(MonitorLive, MinuteReportsForAwayAndFarUsers) {
    LiveRig rig;
    followReports(rig);
    rig.watchNow();
    // A minute of looking away: a looking-away report with an away entry. Then a minute of
    // mostly no face, a frontal face now and then: few facing frames but no glance away since
    // the last report, so the report comes without an entry.
    int n = 0;
    rig.camera.scene = [&] {
        if (rig.reportLog.empty()) return Frame(away());
        return ++n % 5 == 0 ? Frame(good()) : Frame();
    };
    rig.advance(60.3);
    EXPECT_EQ(rig.lastOutcome(), Kind::lookingAway);
    EXPECT_EQ(rig.history(), std::vector{Entry::away});
    rig.advance(62);
    EXPECT_EQ(rig.reports(Kind::lookingAway), 2u);
    EXPECT_EQ(rig.history(), std::vector{Entry::away});

    // Three minutes sitting far back: a too-far report and a suggestion each minute, no entry.
    rig.camera.scene = [] { return Frame(far()); };
    rig.advance(181);
    EXPECT_EQ(rig.reports(Kind::tooFar), 3u);
    EXPECT_EQ(rig.suggestions.size(), 3u);
    for (const auto& s : rig.suggestions) EXPECT_EQ(s.kind, Monitor::Suggestion::Kind::closer);
    EXPECT_EQ(rig.history(), std::vector{Entry::away});
}

TEST(MonitorLive, GlancesAwayAreCountedOnlyUntilTheNextReport) {
    LiveRig rig;
    rig.watchNow();
    // A minute with a few glances away but mostly facing: a good report.
    int n = 0;
    rig.camera.scene = [&] { return Frame(++n % 40 ? good() : away()); };
    rig.advance(60.3);
    EXPECT_EQ(rig.history(), std::vector{Entry::good});
    // Then few facing frames and no glance: looking away, yet no away entry.
    rig.camera.scene = [&] { return ++n % 5 ? Frame() : Frame(good()); };
    rig.advance(62);
    EXPECT_EQ(rig.lastOutcome(), Kind::lookingAway);
    EXPECT_EQ(rig.history(), std::vector{Entry::good});
}

TEST(MonitorLive, NobodyThereSlowsTheCameraUntilAFaceReturns) {
    LiveRig rig;
    rig.watchNow();
    rig.advance(1);
    int n = 0;
    rig.camera.scene = [&] { return ++n <= 30 ? Frame() : Frame(good()); };
    // 15 frames at 0.25 s: the 15th tells the tracker once and slows the camera.
    rig.advance(15 * 0.25 + 0.2);
    EXPECT_EQ(rig.presence, std::vector{false});
    EXPECT_EQ(rig.camera.frameInterval(), 1.0);
    rig.advance(14.5);
    EXPECT_EQ(rig.presence, std::vector{false});
    EXPECT_EQ(rig.camera.frameInterval(), 1.0);
    rig.advance(2);
    EXPECT_EQ(rig.camera.frameInterval(), 0.25);
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
}

TEST(MonitorLive, BatteryPauseStopsLiveWatchingWithinFifteenSeconds) {
    LiveRig rig;
    Store::setPauseOnBattery(true);
    rig.watchNow();
    rig.machine.battery = true;
    rig.advance(15.5);
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    ASSERT_EQ(rig.lastOutcome(), Kind::skipped);
    EXPECT_EQ(rig.monitor->report()->outcome.text(), QStringLiteral("배터리라 쉬고 있어요"));
    EXPECT_FALSE(rig.camera.running());
    EXPECT_DOUBLE_EQ(rig.gap(), 90);  // on battery
}

TEST(MonitorLive, ImplausibleBaselineWithRelearningRefusedKeepsWatchingAndSaysSo) {
    Baseline odd = learnedBaseline();
    odd.eyeDistance = 120;
    LiveRig rig(odd);
    followReports(rig);
    int asked = 0;
    rig.monitor->canRelearn = [&] {
        ++asked;
        return false;
    };
    rig.watchNow();
    rig.advance(185);
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_TRUE(rig.camera.running());
    EXPECT_GT(asked, 0);
    EXPECT_EQ(rig.reports(Kind::relearnNeeded), 3u);
    EXPECT_TRUE(rig.history().empty());
}

TEST(MonitorLive, CameraSetupChangeIsAdjustedOrRelearnedWithoutLeavingLiveMode) {
    struct Case {
        double lid;
        bool adjusted;
    };
    for (const auto& c : {Case{122, true}, Case{135, false}}) {
        SCOPED_TRACE(c.lid);
        LiveRig rig(learnedBaseline(110));
        rig.machine.lid = c.lid;
        rig.watchNow();
        // Clean frames: the setup is only tested when the minute's report is due.
        rig.advance(59.9);
        EXPECT_EQ(Store::baseline()->lid, 110);
        rig.advance(0.5);
        if (c.adjusted) {
            EXPECT_EQ(rig.monitor->phase(), Phase::watching);
        } else {
            EXPECT_EQ(rig.monitor->phase(), Phase::relearning);
            rig.advance(6.1);
            EXPECT_EQ(rig.lastOutcome(), Kind::relearned);
            EXPECT_EQ(rig.monitor->phase(), Phase::watching);
            EXPECT_TRUE(rig.history().empty());
        }
        EXPECT_EQ(Store::baseline()->lid, c.lid);
        EXPECT_EQ(rig.camera.starts, 1);
    }
}

TEST(MonitorRelearn, LearnsFromTheFramesAfterTheSettlingTime) {
    Baseline odd = learnedBaseline();
    odd.eyeDistance = 120;
    MonitorRig rig(odd);
    std::optional<double> began;
    rig.camera.scene = [&] {
        if (rig.monitor->phase() == Phase::relearning && !began) began = rig.now();
        const bool settled = began && rig.now() - *began >= 3.0;
        return Frame(settled ? good() : person({.distance = 45}));
    };
    rig.monitor->checkNow();
    rig.runTo(Phase::relearning, 10);
    ASSERT_EQ(rig.monitor->phase(), Phase::relearning);
    EXPECT_EQ(rig.camera.frameInterval(), 0.1);
    EXPECT_FALSE(rig.camera.light());
    rig.advance(5.9);
    EXPECT_EQ(rig.monitor->phase(), Phase::relearning);
    rig.runToIdle(1);
    EXPECT_EQ(rig.lastOutcome(), Kind::relearned);
    ASSERT_TRUE(Store::baseline());
    EXPECT_NEAR(Store::baseline()->eyeDistance, 55, 0.01);
    EXPECT_TRUE(rig.history().empty());
    EXPECT_EQ(rig.presence, std::vector{true});
}

TEST(MonitorRelearn, HiddenFaceAndTheSpacingOfRelearnings) {
    Baseline odd = learnedBaseline();
    odd.eyeDistance = 120;
    MonitorRig rig(odd);
    rig.camera.scene = [&] {
        return rig.monitor->phase() == Phase::relearning ? Frame() : Frame(good());
    };
    rig.monitor->start();
    rig.advance(8);
    rig.runTo(Phase::relearning, 10);
    rig.runToIdle(7);
    ASSERT_EQ(rig.lastOutcome(), Kind::relearnNeeded);
    EXPECT_EQ(rig.monitor->report()->outcome.message, QStringLiteral("얼굴이 잘 보이지 않았어요"));
    EXPECT_EQ(rig.phases.back().outcome->message, QStringLiteral("얼굴이 잘 보이지 않았어요"));
    EXPECT_EQ(Store::baseline()->eyeDistance, 120);

    // The next timed check, within 600 s, may not relearn.
    rig.advance(*rig.monitor->nextCheck() - rig.now());
    rig.runToIdle(10);
    EXPECT_EQ(rig.lastOutcome(), Kind::relearnNeeded);
    EXPECT_FALSE(rig.monitor->report()->outcome.message);
    EXPECT_EQ(std::count_if(rig.phases.begin(), rig.phases.end(),
                            [](const auto& p) { return p.phase == Phase::relearning; }),
              1);

    // A check asked for by the user may.
    rig.monitor->checkNow();
    rig.runTo(Phase::relearning, 10);
    EXPECT_EQ(rig.monitor->phase(), Phase::relearning);

    // A hold interrupts it: nothing learned, nothing reported.
    const auto reported = rig.monitor->report()->time;
    rig.monitor->hold("guide");
    rig.advance(10);
    EXPECT_EQ(rig.monitor->phase(), Phase::idle);
    EXPECT_EQ(rig.monitor->report()->time, reported);
}

TEST(MonitorGaze, LearnedOnceFromFacingFramesOfGoodChecks) {
    Baseline noGaze = learnedBaseline();
    noGaze.gaze.reset();
    MonitorRig rig(noGaze);
    // Turned 25 degrees: no gaze yet, so not looking away, but never used for the gaze.
    rig.camera.scene = [] { return Frame(person({.turn = 25})); };
    for (int i = 0; i < 5; ++i) {
        rig.monitor->checkNow();
        rig.runToIdle();
        ASSERT_EQ(rig.lastOutcome(), Kind::good);
    }
    EXPECT_EQ(rig.monitor->gazeFrameCount(), 0u);
    EXPECT_FALSE(Store::baseline()->gaze);

    rig.camera.scene = [] { return Frame(good()); };
    for (int i = 0; i < 3; ++i) {
        rig.monitor->checkNow();
        rig.runToIdle();
    }
    EXPECT_EQ(rig.monitor->gazeFrameCount(), 30u);
    EXPECT_FALSE(Store::baseline()->gaze);
    rig.monitor->checkNow();
    rig.runToIdle();
    ASSERT_TRUE(Store::baseline()->gaze);
    EXPECT_EQ(rig.monitor->gazeFrameCount(), 0u);
    rig.monitor->checkNow();
    rig.runToIdle();
    EXPECT_EQ(rig.monitor->gazeFrameCount(), 0u);
}

TEST(MonitorGaze, FramesThatNeverTeachAGazeAreCapped) {
    Baseline noGaze = learnedBaseline();
    noGaze.gaze.reset();
    MonitorRig rig(noGaze);
    // Without eye apertures the gaze cannot be learned.
    rig.camera.scene = [] {
        Measurement m = good();
        m.aperture.reset();
        return Frame(m);
    };
    for (int i = 0; i < 45; ++i) {
        rig.monitor->checkNow();
        rig.runToIdle();
        ASSERT_EQ(rig.lastOutcome(), Kind::good);
    }
    EXPECT_EQ(rig.monitor->gazeFrameCount(), 400u);
    EXPECT_FALSE(Store::baseline()->gaze);
}

// A camera that goes silent while live mode watches and stays running (its source is opened
// again by itself): live mode says that it gives no pictures and why, watches on, and is
// itself again with the next frame; no check is failed for it.
TEST(MonitorLive, ACameraThatGivesNoPicturesIsSaidAndWatchedOn) {
    LiveRig rig;
    rig.watchNow();
    rig.advance(3);
    ASSERT_FALSE(rig.monitor->noPictures());
    rig.camera.frameLimit = rig.camera.delivered;
    rig.camera.ending = QStringLiteral("카메라 파일을 읽지 못했어요. 파일이 있는 폴더가 응답하지 않아요: /mnt/cam");
    rig.advance(6.5);
    ASSERT_TRUE(rig.monitor->noPictures());
    EXPECT_EQ(*rig.monitor->noPictures(), rig.camera.ending);
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_TRUE(rig.camera.running());
    rig.advance(60);
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_NE(rig.lastOutcome(), Kind::failed);
    rig.camera.frameLimit.reset();
    rig.camera.ending.clear();
    rig.advance(1);
    EXPECT_FALSE(rig.monitor->noPictures());
    EXPECT_EQ(rig.monitor->phase(), Phase::watching);
    EXPECT_EQ(rig.camera.starts, 1);

    // A camera silent for no cause that passes ends the run as before.
    rig.camera.frameLimit = rig.camera.delivered;
    rig.advance(6.5);
    EXPECT_EQ(rig.lastOutcome(), Kind::failed);
    EXPECT_FALSE(rig.monitor->noPictures());
}

}  // namespace
}  // namespace sv::test
