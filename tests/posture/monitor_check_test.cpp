// One interval check frame by frame: warm-up, first look, recheck, alert and correction.
#include "monitor_harness.h"

#include <gtest/gtest.h>
#include <map>

namespace sv::test {
namespace {

using Phase = Monitor::Phase;
using Kind = Monitor::Outcome::Kind;

// The camera settles for 0.7 s after a check's first frame: that frame alone is read before
// the judged ones.
constexpr int kWarmup = 1;

// The scene by phase: the i-th frame delivered while the monitor is in that phase.
void script(MonitorRig& rig, std::function<Frame(Phase, int)> f) {
    auto counts = std::make_shared<std::map<Phase, int>>();
    rig.camera.scene = [&rig, counts, f] {
        const Phase p = rig.monitor->phase();
        return f(p, (*counts)[p]++);
    };
}

// Frames named by letter: g good, c too close, t tilted, a looking away, - no face.
Frame letter(char ch) {
    switch (ch) {
        case 'g':
            return good();
        case 'c':
            return close();
        case 't':
            return tilted();
        case 'a':
            return away();
        default:
            return std::nullopt;
    }
}

Frame at(const char* pattern, int i, char rest) {
    return letter(i < int(strlen(pattern)) ? pattern[i] : rest);
}

TEST(MonitorCheck, WarmUpFramesReachOnFrameButAreNotJudged) {
    for (bool battery : {false, true}) {
        SCOPED_TRACE(battery);
        MonitorRig rig;
        rig.machine.battery = battery;
        std::vector<double> frameTimes;
        rig.monitor->onFrame = [&](const Frame& m, const std::optional<Metrics>& metrics) {
            frameTimes.push_back(rig.now());
            EXPECT_EQ(m.has_value(), metrics.has_value());
        };
        rig.monitor->checkNow();
        rig.runToIdle();
        EXPECT_EQ(rig.lastOutcome(), Kind::good);
        // Ten judged frames after the warm-up (six on battery), the first 0.7 s after the
        // warm-up frame, then one every 0.12 s: no frame is read while the camera settles.
        const size_t judged = battery ? 6 : 10;
        ASSERT_EQ(frameTimes.size(), kWarmup + judged);
        EXPECT_NEAR(frameTimes[1] - frameTimes[0], 0.7, 1e-6);
        EXPECT_NEAR(frameTimes.back() - frameTimes.front(), battery ? 1.3 : 1.78, 1e-6);
        ASSERT_GE(rig.camera.intervals.size(), 2u);
        EXPECT_EQ(rig.camera.intervals[0], 0.7);
        EXPECT_EQ(rig.camera.intervals[1], 0.12);
    }
}

TEST(MonitorCheck, FirstLookEndsAfterFourSecondsWithASlowCamera) {
    MonitorRig rig;
    rig.camera.fixedInterval = 0.5;
    std::vector<double> frameTimes;
    rig.monitor->onFrame = [&](const Frame&, const std::optional<Metrics>&) {
        frameTimes.push_back(rig.now());
    };
    rig.monitor->checkNow();
    rig.runToIdle(10);
    EXPECT_EQ(rig.lastOutcome(), Kind::good);
    // Frames at 0, 0.5, … 4.5 s: two warm-up frames, then eight judged ones, the last past 4 s.
    ASSERT_EQ(frameTimes.size(), 10u);
    EXPECT_NEAR(frameTimes.back() - frameTimes.front(), 4.5, 1e-6);
}

TEST(MonitorCheck, FirstLookVerdicts) {
    struct Case {
        const char* judged;  // the judged frames by letter; later ones repeat `rest`
        char rest;
        Kind outcome;
        bool recheck;  // goes on to a recheck instead of ending
    };
    const std::vector<Case> cases = {
        {"ggg-------", '-', Kind::absent, false},
        {"gggg------", '-', Kind::good, false},
        {"aaaa------", '-', Kind::lookingAway, false},
        {"gggggggggg", 'g', Kind::good, false},
        {"ggaaaaaagg", 'g', Kind::good, false},         // six of ten look away: still present
        {"ggaaaaaaag", 'g', Kind::lookingAway, false},  // seven do not
        {"cccccccccc", 'c', Kind::good, true},
        {"gggggggccc", 'g', Kind::good, false},  // the combined frames are clean
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.judged);
        MonitorRig rig;
        script(rig, [&](Phase p, int i) -> Frame {
            if (p == Phase::sampling)
                return i < kWarmup ? Frame(good()) : at(c.judged, i - kWarmup, c.rest);
            return std::nullopt;
        });
        rig.monitor->checkNow();
        if (c.recheck) {
            rig.runTo(Phase::rechecking, 10);
            EXPECT_EQ(rig.monitor->phase(), Phase::rechecking);
            EXPECT_EQ(rig.camera.frameInterval(), 0.3);
            EXPECT_FALSE(rig.monitor->report());
            continue;
        }
        rig.runToIdle(10);
        EXPECT_EQ(rig.lastOutcome(), c.outcome);
        // No recheck on the way.
        for (const auto& call : rig.phases) EXPECT_NE(call.phase, Phase::rechecking);
    }
}

TEST(MonitorCheck, RecheckVerdicts) {
    struct Case {
        const char* name;
        const char* frames;  // recheck frames; later ones have no face
        Kind outcome;        // good, lookingAway, … or alerted for a confirmed alert
        int decidedAt;       // index of the deciding frame, or -1 for "after 5 s"
    };
    const std::vector<Case> cases = {
        {"three clean at once", "ggg", Kind::good, 2},
        {"a glance away delays it", "gaggg", Kind::good, 4},
        {"four of twelve face the screen", "acaacaacaaca", Kind::lookingAway, -1},
        {"three of five facing are bad", "cgacgacaaaaa", Kind::alerted, -1},
        {"two of five facing are bad", "cgacgagaaaaa", Kind::good, -1},
        {"five of nine facing are bad", "cgcgcgcgc", Kind::good, -1},
        {"five valid frames", "ccccc", Kind::absent, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        script(rig, [&](Phase p, int i) -> Frame {
            if (p == Phase::sampling) return close();
            if (p == Phase::rechecking) return at(c.frames, i, '-');
            return close();
        });
        int recheckFrames = 0;
        rig.monitor->onFrame = [&](const Frame&, const std::optional<Metrics>&) {
            if (rig.monitor->phase() == Phase::rechecking) ++recheckFrames;
        };
        rig.monitor->checkNow();
        rig.runTo(Phase::rechecking, 10);
        ASSERT_EQ(rig.monitor->phase(), Phase::rechecking);
        const double start = rig.now();
        if (c.outcome == Kind::alerted) {
            rig.runTo(Phase::alerting, 10);
            EXPECT_EQ(rig.monitor->phase(), Phase::alerting);
            EXPECT_GE(rig.now() - start, 5.0);
            // The alert describes the bad frames only.
            ASSERT_TRUE(rig.monitor->reading());
            ASSERT_FALSE(rig.monitor->reading()->issues.empty());
            EXPECT_EQ(rig.monitor->reading()->issues.front().kind, IssueKind::tooClose);
            EXPECT_NEAR(rig.monitor->reading()->metrics.closer, 15, 0.01);
            continue;
        }
        rig.runToIdle(10);
        EXPECT_EQ(rig.lastOutcome(), c.outcome);
        if (c.decidedAt >= 0) {
            EXPECT_EQ(recheckFrames, c.decidedAt + 1);
        } else {
            EXPECT_GE(rig.now() - start, 5.0);
        }
        const auto history = rig.history();
        EXPECT_EQ(std::count(history.begin(), history.end(), PostureEntry::Kind::alert), 0);
    }
}

// Brings a rig into an alert raised by frames that sit too close.
void raiseAlert(MonitorRig& rig) {
    rig.camera.scene = [] { return Frame(close()); };
    rig.monitor->checkNow();
    rig.runTo(Phase::alerting, 20);
    ASSERT_EQ(rig.monitor->phase(), Phase::alerting);
}

TEST(MonitorAlert, StartsWithHistoryEntryCallbacksAndReport) {
    MonitorRig rig;
    const Baseline base = *rig.monitor->baseline();
    raiseAlert(rig);
    ASSERT_EQ(rig.history(), std::vector{PostureEntry::Kind::alert});
    EXPECT_EQ(rig.log->entries().back().i, std::vector{IssueKind::tooClose});
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_EQ(rig.alerts[0].issue, IssueKind::tooClose);
    EXPECT_FALSE(rig.alerts[0].corrected);
    ASSERT_EQ(rig.severities.size(), 1u);
    EXPECT_NEAR(rig.severities[0], 15.0 / 12, 0.01);
    EXPECT_EQ(rig.lastOutcome(), Kind::alerted);
    EXPECT_EQ(rig.monitor->report()->outcome.text(),
              QStringLiteral("자세 알림 · 화면과 너무 가까움"));
    EXPECT_EQ(rig.camera.frameInterval(), 0.066);

    // Each frame then reports the severity of the newest facing frame.
    rig.camera.scene = [] { return Frame(tilted()); };
    rig.advance(0.5);
    EXPECT_NEAR(rig.severities.back(),
                Metrics::measure(tilted(), base, std::nullopt)->severity(Sensitivity::normal),
                1e-9);
    EXPECT_NEAR(rig.severities.back(), 12.0 / 8, 0.01);
}

TEST(MonitorAlert, Ends) {
    struct Case {
        const char* name;
        std::function<Frame(double)> scene;  // by seconds since the alert started
        double within;                       // the alert is still on before this
        double by;                           // and over by then
        Kind outcome;
        bool corrected;
    };
    const auto tiltedFar = [] { return Frame(person({.distance = 90, .tilt = 12})); };
    const std::vector<Case> cases = {
        {"corrected at once", [](double) { return Frame(good()); }, 0.1, 0.3, Kind::corrected,
         true},
        {"times out", [](double) { return Frame(close()); }, 60, 60.2, Kind::alerted, false},
        {"leaves the desk", [](double) { return Frame(); }, 2.5, 2.8, Kind::absent, false},
        {"five faces in forty frames",
         [n = 0](double) mutable { return ++n % 8 ? Frame() : Frame(close()); }, 2.5, 2.8,
         Kind::absent, false},
        {"looks away 3 s", [](double) { return Frame(away()); }, 2.95, 3.2, Kind::lookingAway,
         false},
        {"sits far back 2 s", [&](double) { return tiltedFar(); }, 2.0, 2.5, Kind::tooFar, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        raiseAlert(rig);
        const Reading started = *rig.monitor->reading();
        const double t0 = rig.now();
        rig.camera.scene = [&] { return c.scene(rig.now() - t0); };
        rig.advance(c.within - 0.01);
        EXPECT_EQ(rig.monitor->phase(), Phase::alerting);
        rig.advance(c.by - c.within + 0.01);
        EXPECT_EQ(rig.monitor->phase(), Phase::idle);
        EXPECT_EQ(rig.lastOutcome(), c.outcome);
        EXPECT_FALSE(rig.alerts.back().issue);
        EXPECT_EQ(rig.alerts.back().corrected, c.corrected);
        EXPECT_FALSE(rig.camera.running());
        // The reading stays the one that raised the alert.
        ASSERT_TRUE(rig.monitor->reading());
        EXPECT_EQ(rig.monitor->reading()->metrics.closer, started.metrics.closer);
        if (c.outcome == Kind::alerted) {
            ASSERT_TRUE(rig.monitor->report()->outcome.reading);
            EXPECT_EQ(rig.monitor->report()->outcome.reading->metrics.closer,
                      started.metrics.closer);
        }
    }
}

TEST(MonitorAlert, GlanceShorterThanThreeSecondsKeepsTheAlert) {
    MonitorRig rig;
    raiseAlert(rig);
    const double t0 = rig.now();
    rig.camera.scene = [&] { return Frame(rig.now() - t0 < 2.9 ? away() : close()); };
    rig.advance(10);
    EXPECT_EQ(rig.monitor->phase(), Phase::alerting);
}

TEST(MonitorAlert, CorrectionWritesItsEntryWithTheAlertsSnapshot) {
    MonitorRig rig;
    raiseAlert(rig);
    rig.camera.scene = [] { return Frame(good()); };
    rig.runToIdle(5);
    ASSERT_EQ(rig.history(),
              (std::vector{PostureEntry::Kind::alert, PostureEntry::Kind::corrected}));
    const auto& entry = rig.log->entries().back();
    EXPECT_TRUE(entry.i.empty());
    ASSERT_TRUE(entry.m);
    EXPECT_NEAR(entry.m->close, 15, 0.01);
    EXPECT_EQ(rig.presence, std::vector{true});
}

TEST(MonitorAlert, FrequentAlertsSuggestTheirIssueAtMostOnceAnHour) {
    MonitorRig rig;
    const auto correctedAlert = [&] {
        raiseAlert(rig);
        rig.camera.scene = [] { return Frame(good()); };
        rig.runToIdle(5);
        ASSERT_EQ(rig.lastOutcome(), Kind::corrected);
    };
    for (int i = 0; i < 2; ++i) correctedAlert();
    EXPECT_TRUE(rig.suggestions.empty());
    correctedAlert();
    ASSERT_EQ(rig.suggestions.size(), 1u);
    EXPECT_EQ(rig.suggestions[0],
              (Monitor::Suggestion{Monitor::Suggestion::Kind::frequent, IssueKind::tooClose}));
    // Still three alerts an hour, but the hour since the suggestion has not passed.
    rig.advance(1800);
    for (int i = 0; i < 3; ++i) correctedAlert();
    EXPECT_EQ(rig.suggestions.size(), 1u);
    rig.advance(1800);
    for (int i = 0; i < 3; ++i) correctedAlert();
    EXPECT_EQ(rig.suggestions.size(), 2u);
}

TEST(MonitorAlert, NewTopIssueWaitsOnePointTwoSeconds) {
    for (double spell : {0.8, 3.0}) {
        SCOPED_TRACE(spell);
        MonitorRig rig;
        raiseAlert(rig);
        std::vector<std::pair<double, IssueKind>> shown;
        rig.monitor->onAlert = [&](const std::optional<Issue>& i, bool) {
            if (i) shown.push_back({rig.now(), i->kind});
        };
        const double t0 = rig.now();
        std::optional<double> tiltLeads;
        rig.camera.scene = [&] {
            const bool tilt = rig.now() - t0 < spell;
            return Frame(tilt ? tilted() : close());
        };
        // Note when the tilt first leads the combined view: three of the last five frames.
        int tiltedSeen = 0;
        auto scene = rig.camera.scene;
        rig.camera.scene = [&, scene] {
            Frame f = scene();
            if (f->eyeL.y() != f->eyeR.y() && ++tiltedSeen == 3) tiltLeads = rig.now();
            return f;
        };
        rig.advance(5);
        ASSERT_EQ(rig.monitor->phase(), Phase::alerting);
        ASSERT_TRUE(tiltLeads);
        std::optional<double> switched;
        for (const auto& [t, k] : shown)
            if (k == IssueKind::headTilt && !switched) switched = t;
        if (spell < 1.2 + 0.2) {
            EXPECT_FALSE(switched);
            EXPECT_EQ(shown.back().second, IssueKind::tooClose);
        } else {
            ASSERT_TRUE(switched);
            EXPECT_GE(*switched - *tiltLeads, 1.2 - 1e-9);
            EXPECT_LT(*switched - *tiltLeads, 1.2 + 0.07);
            // Before the switch the banner kept the old issue; after it the new one is
            // refreshed on every frame.
            int after = 0;
            for (const auto& [t, k] : shown) {
                if (t < *switched) {
                    EXPECT_EQ(k, IssueKind::tooClose);
                } else if (t < *switched + 1.0 && k == IssueKind::headTilt) {
                    ++after;
                }
            }
            EXPECT_GE(after, 14);
        }
    }
}

TEST(MonitorCheck, CameraSetupChange) {
    struct Case {
        double lid;
        bool battery;   // six judged frames: the first look waits for more before acting
        bool adjusted;  // else relearning starts
    };
    for (const auto& c : {Case{122, false, true}, Case{122, true, true}, Case{135, false, false}}) {
        SCOPED_TRACE(c.lid);
        SCOPED_TRACE(c.battery);
        MonitorRig rig(learnedBaseline(110));
        rig.machine.lid = c.lid;
        rig.machine.battery = c.battery;
        rig.monitor->checkNow();
        if (c.adjusted) {
            rig.runToIdle(10);
            EXPECT_EQ(rig.lastOutcome(), Kind::good);
            ASSERT_TRUE(Store::baseline());
            EXPECT_EQ(Store::baseline()->lid, c.lid);
            EXPECT_EQ(rig.monitor->baseline()->lid, c.lid);
        } else {
            rig.runTo(Phase::relearning, 10);
            EXPECT_EQ(rig.monitor->phase(), Phase::relearning);
            EXPECT_EQ(Store::baseline()->lid, 110);
        }
    }
}

TEST(MonitorCheck, GoodCheckFillsAMissingFramingButNeverReplacesOne) {
    Baseline bare = learnedBaseline();
    bare.frame.reset();
    {
        MonitorRig rig(bare);
        rig.monitor->checkNow();
        rig.runToIdle();
        ASSERT_EQ(rig.lastOutcome(), Kind::good);
        ASSERT_TRUE(Store::baseline()->frame);
        EXPECT_NEAR(Store::baseline()->frame->distance, 55, 0.01);
    }
    Baseline framed = learnedBaseline();
    framed.frame->distance = 54;
    {
        MonitorRig rig(framed);
        rig.monitor->checkNow();
        rig.runToIdle();
        ASSERT_EQ(rig.lastOutcome(), Kind::good);
        EXPECT_EQ(Store::baseline()->frame->distance, 54);
    }
}

}  // namespace
}  // namespace sv::test
