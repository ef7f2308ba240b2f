#include "coach_rig.h"

#include <cmath>

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;

namespace sv::test {
namespace {

// The head tilted by `degrees` (the eye at larger x raised).
Measurement tilted(double degrees) {
    Measurement m = frontFrame();
    const QPointF mid = m.eyeMid();
    const double a = degrees * M_PI / 180;
    m.eyeL = mid + QPointF(40 * std::cos(a), 40 * std::sin(a));
    m.eyeR = mid - QPointF(40 * std::cos(a), 40 * std::sin(a));
    return m;
}

struct Following : ::testing::Test {
    CoachRig r;
    void SetUp() override { r.monitor->setBaseline(frontBaseline()); }
    void hold(double degrees, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            r.show(tilted(degrees));
            r.tick();
        }
    }
};

TEST_F(Following, RepetitionsCountAtHalfTheExcursionAndReArmAtAQuarter) {
    auto& s = r.start({"neckSide"});
    s.begin();
    while (s.phase().kind != K::active) hold(0, 1);
    ASSERT_TRUE(s.goal());
    EXPECT_EQ(s.goal()->joint, FollowScore::Joint::neckSide);
    ASSERT_TRUE(s.keyZero());
    EXPECT_NEAR(*s.keyZero(), 0, 0.5);  // learned from the user during the count-down
    EXPECT_EQ(s.repTarget(), 2);
    EXPECT_TRUE(s.tracks());
    ASSERT_TRUE(s.seen());

    hold(25, 20);  // past half of 32 degrees
    EXPECT_EQ(s.reps(), 1);
    EXPECT_EQ(s.reach(), 1);
    const double firstAt = s.repAt();
    hold(25, 40);  // holding at full excursion counts once
    EXPECT_EQ(s.reps(), 1);
    EXPECT_EQ(s.repAt(), firstAt);
    hold(12, 20);  // not back to a quarter: still armed
    hold(25, 20);
    EXPECT_EQ(s.reps(), 1);
    hold(0, 20);  // back: re-armed
    hold(25, 20);
    EXPECT_EQ(s.reps(), 2);
    hold(0, 20);
    hold(25, 20);
    EXPECT_EQ(s.reps(), 3);  // no upper limit while the side runs

    // The side ends: the target caps what counts toward the accuracy.
    while (s.phase().kind == K::active) hold(0, 1);
    EXPECT_EQ(s.phase().kind, K::switching);
    EXPECT_EQ(s.reach(), 0);
}

TEST_F(Following, UnseenOrUnmeasuredTicksDoNotCount) {
    auto& s = r.start({"neckSide"});
    s.begin();
    while (s.phase().kind != K::active) hold(0, 1);
    for (int i = 0; i < 30; ++i) r.tick();  // the same reading held, then…
    r.feed->stop();                         // …the camera goes away: no following, no counting
    r.feed->start(0.066, true);
    EXPECT_FALSE(r.feed->measurement());
    r.ticks(20);
    EXPECT_EQ(s.reps(), 0);
}

TEST_F(Following, WithoutLearnedValuesTheStartIsTheDemonstratorsFirstKey) {
    auto& s = r.start({"shrug"});
    s.begin();
    s.skip();  // frame → ready at once: nothing learned
    s.skip();  // ready → active
    ASSERT_EQ(s.phase().kind, K::active);
    ASSERT_TRUE(s.goal());
    EXPECT_EQ(s.goal()->joint, FollowScore::Joint::shrugL);
    EXPECT_DOUBLE_EQ(s.goal()->amplitude, -1.3);
    ASSERT_TRUE(s.keyZero());
    EXPECT_EQ(*s.keyZero(), 1);
    EXPECT_EQ(s.repTarget(), 7);
}

TEST_F(Following, NoBaselineMeansNoMirrorForAFrontStretch) {
    r.monitor->setBaseline(std::nullopt);
    auto& s = r.start({"neckSide"});
    s.begin();
    hold(0, 40);
    EXPECT_FALSE(s.userPose());
    EXPECT_FALSE(s.tracks());
    // A side reading that is not sideways never calibrates a side stretch.
    auto& t = r.start({"chest"});
    t.begin();
    for (int i = 0; i < 50; ++i) {
        r.showSide(sideFrame(false));
        r.tick();
    }
    EXPECT_FALSE(t.sideSeen());
    EXPECT_FALSE(t.sideNeutral());
    EXPECT_FALSE(t.userPose());
}

TEST_F(Following, EyeRestCountsLookingAwayOnly) {
    auto& s = r.start({"eyes"});
    s.begin();
    s.skip();
    s.skip();
    ASSERT_EQ(s.phase().kind, K::active);
    hold(0, 50);  // looking at the screen
    EXPECT_EQ(s.awaySeconds(), 0);
    EXPECT_FALSE(s.lookingFar());
    Measurement away = frontFrame();
    away.yaw = 40 * M_PI / 180;
    away.nose = QPointF(away.eyeMid().x() + 60, away.nose->y());
    for (int i = 0; i < 40; ++i) {
        r.show(away);
        r.tick();
    }
    EXPECT_TRUE(s.lookingFar());
    EXPECT_NEAR(s.awaySeconds(), 4.0, 1e-9);
    EXPECT_EQ(s.reps(), 0);
}

TEST_F(Following, ThePupilsAreReadForTheEyeRestAlone) {
    // Looking away reads them; nothing else the coach follows does, so the iris model rests.
    auto& s = r.start({"chinTuck", "eyes", "shrug"});
    s.begin();
    EXPECT_TRUE(r.feed->running());
    EXPECT_FALSE(r.capture.pupils());
    s.skip();  // the frame check
    s.skip();  // the count-down
    ASSERT_EQ(s.phase().kind, K::active);
    s.skip();  // to the rest before the eye rest
    ASSERT_EQ(s.phase().kind, K::rest);
    EXPECT_TRUE(r.capture.pupils());
    s.skip();
    ASSERT_TRUE(s.restsEyes());
    EXPECT_TRUE(r.capture.pupils());
    s.skip();  // to the next stretch
    EXPECT_FALSE(r.capture.pupils());
    s.previous();  // back to the eye rest
    EXPECT_TRUE(r.capture.pupils());
    s.close();
    // The camera's next user reads them again.
    EXPECT_TRUE(r.capture.pupils());
}

}  // namespace
}  // namespace sv::test
