/*
 * Feeds hand-made measurements straight into LiveFeed and checks the readiness, hint and glass
 * radius that come out, with no camera involved. Each test builds a FeedRig, whose virtual clock
 * lets hint hold times pass without waiting. Frames gather in the feed's history, so the number
 * and order of calls decide each result. The permission probe is static state shared through
 * Capture, and the rig sets and clears it.
 */
#include "vision/LiveFeed.h"
#include "support/ManualTime.h"
#include "system/LidSensor.h"

#include <gtest/gtest.h>

using namespace sv;

namespace {

// The defaults describe a frame that meets every readiness condition; each argument spoils one of
// them. The shoulders sit at a smaller y than the eyes because y grows upwards.
Measurement frame(bool shoulders = true, bool ratio = true, double span = 80) {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(320 + span / 2, 300);
    m.eyeR = QPointF(320 - span / 2, 300);
    if (shoulders) {
        m.shoulderL = QPointF(450, 120);
        m.shoulderR = QPointF(190, 120);
    }
    if (ratio) m.faceRatio = 0.5;
    return m;
}

// Member order matters: the feed is built from the capture and the lid, so both must come before
// it and outlive it. The destructor clears the static probe, otherwise a test's answer would leak
// into the next one.
struct FeedRig {
    test::VirtualTime vt;
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(110); })};
    Capture capture{{}, [] { return std::unique_ptr<platform::FrameSource>(); }};
    LiveFeed feed{capture, lid};
    FeedRig() {
        Capture::setPermissionProbe([] { return platform::Permission::granted; });
    }
    ~FeedRig() { Capture::setPermissionProbe(nullptr); }
};

const QString kFaceHint = QString::fromUtf8("얼굴이 화면 가운데 오게 앉아 주세요");
const QString kCloser = QString::fromUtf8("조금 더 가까이 앉아 주세요");

}  // namespace

TEST(LiveFeed, ReadinessNeedsThreeFramesThenWeighsTheShares) {
    FeedRig r;
    r.feed.handleMeasurement(frame());
    r.feed.handleMeasurement(frame());
    EXPECT_EQ(r.feed.readiness(), 0);
    r.feed.handleMeasurement(frame());
    EXPECT_DOUBLE_EQ(r.feed.readiness(), 1.0);
    EXPECT_TRUE(r.feed.recognized());
    EXPECT_FALSE(r.feed.hint());
    EXPECT_FALSE(r.feed.needsShoulders());
}

TEST(LiveFeed, FarFramesGiveThreeQuartersAndTheCloserHint) {
    FeedRig r;
    for (int i = 0; i < 6; ++i) r.feed.handleMeasurement(frame(true, true, 30));  // 30 < 0.055·640
    // Only closeness fails here, so it accounts for the missing quarter of the score.
    EXPECT_DOUBLE_EQ(r.feed.readiness(), 0.75);
    ASSERT_TRUE(r.feed.hint());
    EXPECT_EQ(*r.feed.hint(), kCloser);
}

TEST(LiveFeed, HintRulesAndTheirHoldTime) {
    FeedRig r;
    // No hint showing: the first one shows at once.
    for (int i = 0; i < 4; ++i) r.feed.handleMeasurement(frame(false, false));
    ASSERT_TRUE(r.feed.hint());
    EXPECT_EQ(*r.feed.hint(), LiveFeed::shoulderHint);
    // Four faces out of six: the face hint, whatever else.
    r.vt.advance(1.2);
    r.feed.handleMeasurement(std::nullopt);
    r.feed.handleMeasurement(std::nullopt);
    ASSERT_TRUE(r.feed.hint());
    EXPECT_EQ(*r.feed.hint(), kFaceHint);

    // Good frames right away do not clear it before 1.2 s.
    r.vt.advance(0.5);
    for (int i = 0; i < 6; ++i) r.feed.handleMeasurement(frame(false, true));
    EXPECT_EQ(*r.feed.hint(), kFaceHint);
    // 0.5 + 0.7 s completes the hold time. The hint is looked at again when a frame arrives, so
    // one more frame is fed after the clock moves.
    r.vt.advance(0.7);
    r.feed.handleMeasurement(frame(false, true));
    ASSERT_TRUE(r.feed.hint());
    EXPECT_EQ(*r.feed.hint(), LiveFeed::shoulderHint);
    EXPECT_TRUE(r.feed.needsShoulders());
    // Good frames clear it once its time is up.
    r.vt.advance(1.2);
    for (int i = 0; i < 6; ++i) r.feed.handleMeasurement(frame());
    EXPECT_FALSE(r.feed.hint());
}

TEST(LiveFeed, StopResetsTheFramingAndStartNeedsPermission) {
    FeedRig r;
    r.feed.start(0.1, false);
    EXPECT_TRUE(r.feed.running() || !r.capture.hasDevice());
    for (int i = 0; i < 3; ++i) r.feed.handleMeasurement(frame());
    r.feed.stop();
    EXPECT_EQ(r.feed.readiness(), 0);
    EXPECT_FALSE(r.feed.measurement());
    // Two frames after a stop must still give 0. Had the three earlier ones survived, there would
    // be five, enough for a score.
    r.feed.handleMeasurement(frame());
    r.feed.handleMeasurement(frame());
    EXPECT_EQ(r.feed.readiness(), 0);

    // The probe now refuses, so start must leave the second feed stopped and must not switch on
    // arm tracking in the shared capture.
    Capture::setPermissionProbe([] { return platform::Permission::denied; });
    LiveFeed other(r.capture, r.lid);
    other.start(0.1, true);
    EXPECT_FALSE(other.running());
    EXPECT_FALSE(r.capture.trackArms());
}

TEST(LiveFeed, GlassFollowsReadinessWhenWanted) {
    FeedRig r;
    r.feed.wantsGlass = true;
    r.feed.start(0.1, false);
    // The radius is set by start itself, before any frame has arrived.
    EXPECT_EQ(r.capture.glassRadius(), std::optional<double>(10));
    for (int i = 0; i < 3; ++i) r.feed.handleMeasurement(std::nullopt);
    EXPECT_NEAR(*r.capture.glassRadius(), 10.5, 1e-9);
    for (int i = 0; i < 6; ++i) r.feed.handleMeasurement(frame());
    // Full readiness removes the radius altogether instead of setting it to zero.
    EXPECT_FALSE(r.capture.glassRadius());
    r.feed.stop();
}
