#include "coach/Mirror.h"
#include "coach/Stretch.h"
#include "system/Math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sv;
using namespace sv::coach;
using J = FollowScore::Joint;

TEST(RepGoal, GoalOfEveryExercise) {
    struct Row {
        const char* id;
        std::optional<J> joint;
        double amplitude;
    };
    const Row rows[] = {
        {"chinTuck", J::headForward, -1}, {"neckSide", J::neckSide, 32},
        {"levator", J::neckFlex, 30},     {"neckFlex", J::neckFlex, 45},
        {"neckExt", J::neckFlex, -38},    {"chest", J::spineFlex, -12},
        {"squeeze", J::armL, -40},        {"catCow", J::neckFlex, -48},
        {"sideBend", J::spineSide, 24},   {"twist", J::headTurn, 50},
        {"shrug", J::shrugL, -1.3},       {"reach", J::armL, 158},
        {"eyes", J::headTurn, 55},        {"wrist", std::nullopt, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        const Stretch& s = *StretchLibrary::find(r.id);
        const auto g = RepGoal::of(s.motion, s.turn);
        EXPECT_EQ(FollowScore::tracksAnything(s.motion, s.turn), r.joint.has_value());
        ASSERT_EQ(g.has_value(), r.joint.has_value());
        if (!g) continue;
        EXPECT_EQ(g->joint, *r.joint);
        EXPECT_NEAR(g->amplitude, r.amplitude, 1e-9);
        EXPECT_EQ(g->perCycle, 1);
    }
    // Moving joints and their ranges, as the framing and following use them.
    const auto levator = FollowScore::joints(StretchLibrary::find("levator")->motion);
    ASSERT_EQ(levator.size(), 4u);
    EXPECT_EQ(levator[0], std::make_pair(J::neckSide, 10.0));
    EXPECT_EQ(levator[1], std::make_pair(J::headTurn, 38.0));
    EXPECT_EQ(levator[2], std::make_pair(J::neckFlex, 30.0));
    EXPECT_EQ(levator[3], std::make_pair(J::armR, 136.0));
    EXPECT_TRUE(FollowScore::joints(Motion{}).empty());
    EXPECT_FALSE(RepGoal::of(Motion{}, false));
}

TEST(RepGoal, CountsEveryRiseOfAMotionWithSeveralPeaks) {
    auto key = [](double neckSide) { return Key{Pose{.neckSide = neckSide}, 1, 1}; };
    const Motion twoPeaks{{key(0), key(20), key(2), key(18), key(0)}};
    const auto g = RepGoal::of(twoPeaks, false);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->perCycle, 2);
    // A motion that ends raised starts raised: the first rise is not counted twice.
    const Motion endsHigh{{key(0), key(20), key(20)}};
    EXPECT_EQ(RepGoal::of(endsHigh, false)->perCycle, 1);
}

TEST(BodyMirror, WrapAngle) {
    EXPECT_EQ(wrapAngle(540), 180);
    EXPECT_EQ(wrapAngle(-180), 180);
    EXPECT_EQ(wrapAngle(190), -170);
    EXPECT_EQ(wrapAngle(-190), 170);
    EXPECT_EQ(wrapAngle(0), 0);
}

TEST(BodyMirror, FrontPose) {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(350, 300);
    m.eyeR = QPointF(287, 300);  // 63 px: 10 px a centimetre
    Metrics metrics;
    metrics.closer = 5;
    metrics.neckDrop = 6;
    metrics.shoulderTilt = 12;
    metrics.lean = 20;
    metrics.headTilt = 60;
    metrics.turn = -80;
    auto r = BodyMirror::pose(metrics, m, true, Stage::front);
    EXPECT_DOUBLE_EQ(r.pose.headForward, 1.0);
    EXPECT_DOUBLE_EQ(r.pose.shrugL, 2.3);
    EXPECT_DOUBLE_EQ(r.pose.shrugR, 0.3);
    EXPECT_DOUBLE_EQ(r.pose.spineSide, -30);
    EXPECT_DOUBLE_EQ(r.pose.neckSide, 45);
    EXPECT_DOUBLE_EQ(r.pose.headTurn, -70);
    EXPECT_EQ(r.measured, (FollowScore::Joints{J::neckSide, J::headTurn, J::headForward, J::shrugL,
                                               J::shrugR, J::spineSide}));

    // Body joints only: neither the nod nor the head-forward is measured, both rest at 0.
    m.fromBody = true;
    metrics.flexion = 20;
    metrics.headForward = 3;
    r = BodyMirror::pose(metrics, m, false, Stage::front);
    EXPECT_EQ(r.pose.neckFlex, 0);
    EXPECT_EQ(r.pose.headForward, 0);
    EXPECT_FALSE(r.measured.count(J::neckFlex));
    EXPECT_FALSE(r.measured.count(J::headForward));
    EXPECT_EQ(r.pose.shrugL, Pose::front.shrugL);

    // A wrist 60 cm straight out to the side of the right shoulder: the arm is straight.
    m.fromBody = false;
    Arms arms;
    arms.shoulderR = QPointF(200, 100);
    arms.wristR = QPointF(200 - 600, 100);
    m.arms = arms;
    r = BodyMirror::pose(metrics, m, false, Stage::front);
    EXPECT_TRUE(r.measured.count(J::armR));
    EXPECT_NEAR(r.pose.armR.upper, 90, 1e-9);
    EXPECT_NEAR(r.pose.armR.fore, 90, 1e-9);
    EXPECT_FALSE(r.measured.count(J::armL));
    EXPECT_EQ(r.pose.armL, Pose::front.armL);
}

TEST(BodyMirror, SideViewCalibrationAndPose) {
    const auto empty = BodyMirror::calibrate({});
    EXPECT_EQ(empty.facing, -1);
    EXPECT_EQ(empty.scale, 10);
    EXPECT_FALSE(empty.lean || empty.forward || empty.front || empty.faceRatio || empty.pitch);

    SideBody b(QPointF(300, 400), 85);
    b.confL = 0.9f;
    b.confR = 0.6f;
    b.ear = QPointF(280, 400);
    b.nose = QPointF(320, 400);  // the face says +1, the shoulders win
    EXPECT_EQ(BodyMirror::facingVote(b), -1);
    b.confL = b.confR = 0.5f;
    EXPECT_EQ(BodyMirror::facingVote(b), 1);
    b.faceRatio = 0.4;
    EXPECT_FALSE(BodyMirror::facingVote(b));

    // A lean grown by 30 degrees bends the spine by 35 (clamped) and hides head-forward.
    SideBody rest(QPointF(300, 400), 85);
    rest.torso = SideBody::Torso{250, 350, 200, false};
    rest.shoulderR = QPointF(290, 330);
    BodyMirror::SideNeutral n = BodyMirror::calibrate(std::vector<SideBody>(5, rest));
    n.facing = 1;
    n.lean = BodyMirror::sideRaw(rest, 1).lean;
    n.forward = BodyMirror::sideRaw(rest, 1).forward;
    SideBody bent = rest;
    const double lean = *n.lean + 30;
    bent.head = QPointF(300 + 200 * std::tan(lean * M_PI / 180), 400);
    const auto r = BodyMirror::sidePose(bent, n);
    EXPECT_DOUBLE_EQ(r.pose.spineFlex, 35);
    EXPECT_TRUE(r.measured.count(J::spineFlex));
    EXPECT_FALSE(r.measured.count(J::headForward));
    EXPECT_EQ(r.pose.armR, Pose::side.armR);
}

TEST(MirrorFilter, StepsHoldsAndRelaxes) {
    MirrorFilter f;

    Pose user;
    user.headTurn = 20;
    const Pose rest = Pose::front;
    // First frame: starts at rest (0) and moves one step toward 20 with dt 0.066.
    Pose out = f.filter(user, {J::headTurn}, rest, rest, {J::headTurn}, 100.0);
    const double dt = 0.066, ad = 1 / (1 / (2 * M_PI) / dt + 1);
    const double speed = ad * (20 / dt);
    const double cutoff = 0.8 + 0.018 * speed;
    const double a = 1 / (1 / (2 * M_PI * cutoff) / dt + 1);
    EXPECT_NEAR(out.headTurn, 20 * a, 1e-9);
    // A joint not followed copies the demonstrator.
    Pose demo = rest;
    demo.neckSide = 7;
    out = f.filter(user, {J::headTurn}, demo, rest, {J::headTurn}, 100.1);
    EXPECT_EQ(out.neckSide, 7);

    // A 40-degree jump is held twice and taken on the third agreeing frame.
    MirrorFilter g;
    Pose p;
    double t = 0;
    for (int i = 0; i < 40; ++i) g.filter(p, {J::headTurn}, rest, rest, {J::headTurn}, t += 0.1);
    p.headTurn = 40;
    const double settled =
        g.filter(Pose{}, {J::headTurn}, rest, rest, {J::headTurn}, t += 0.1).headTurn;
    EXPECT_NEAR(settled, 0, 1e-9);
    EXPECT_NEAR(g.filter(p, {J::headTurn}, rest, rest, {J::headTurn}, t += 0.1).headTurn, 0, 1e-9);
    p.headTurn = 45;
    EXPECT_NEAR(g.filter(p, {J::headTurn}, rest, rest, {J::headTurn}, t += 0.1).headTurn, 0, 1e-9);
    p.headTurn = 42;
    EXPECT_GT(g.filter(p, {J::headTurn}, rest, rest, {J::headTurn}, t += 0.1).headTurn, 5);

    // Unmeasured for 0.9 s it holds; past 1 s it relaxes toward rest.
    const double held = g.filter(p, {}, rest, rest, {J::headTurn}, t += 0.9).headTurn;
    EXPECT_GT(held, 5);
    EXPECT_LT(g.filter(p, {}, rest, rest, {J::headTurn}, t += 0.2).headTurn, held);

    // Dropped from the tracked set, the channel goes; back, it restarts from rest.
    g.filter(p, {}, rest, rest, {}, t += 0.1);
    EXPECT_FALSE(g.hasChannel(MirrorFilter::Part::headTurn));

    // An arm crossing ±180 moves by 2 degrees, not 358.
    MirrorFilter arm;
    Pose a1 = rest, a2 = rest;
    a1.armR.upper = 179;
    Pose restArm = rest;
    restArm.armR.upper = 179;
    arm.filter(a1, {J::armR}, rest, restArm, {J::armR}, 1);
    a2.armR.upper = -179;
    const double v = arm.filter(a2, {J::armR}, rest, restArm, {J::armR}, 1.1).armR.upper;
    EXPECT_GT(v, 179);
    EXPECT_LT(v, 181.1);

    // Numbers that are not finite are never taken in.
    MirrorFilter bad;
    Pose nan = rest;
    nan.headTurn = std::nan("");
    EXPECT_TRUE(
        std::isfinite(bad.filter(nan, {J::headTurn}, rest, rest, {J::headTurn}, 1).headTurn));
}

TEST(BodyMirror, ArmsFromJointsAndFromTheWristAlone) {
    // Front: a right wrist 40 cm straight below the shoulder bends the elbow outward.
    Measurement m;
    m.size = QSizeF(1280, 720);
    m.eyeL = QPointF(263, 400);
    m.eyeR = QPointF(200, 400);  // 10 px a centimetre
    Arms arms;
    arms.shoulderR = QPointF(200, 100);
    arms.wristR = QPointF(200, -300);
    m.arms = arms;
    auto r = BodyMirror::pose(Metrics{}, m, false, Stage::front);
    ASSERT_TRUE(r.measured.count(J::armR));
    EXPECT_NEAR(r.pose.armR.upper, 40.467, 1e-3);
    EXPECT_NEAR(r.pose.armR.fore, -46.378, 1e-3);

    // Side, facing larger x: the near (right) arm from its elbow and wrist, the far one behind.
    SideBody b(QPointF(330, 380), 90);
    b.torso = SideBody::Torso{260, 380, 200, false};
    b.shoulderR = QPointF(320, 300);
    b.elbowR = QPointF(330, 220);
    b.wristR = QPointF(400, 200);
    b.elbowL = QPointF(300, 230);
    BodyMirror::SideNeutral n;
    n.facing = 1;
    n.scale = 4.8;
    auto s = BodyMirror::sidePose(b, n);
    EXPECT_NEAR(s.pose.armR.upper, 7.125, 1e-3);
    EXPECT_NEAR(s.pose.armR.fore, 74.055, 1e-3);
    EXPECT_TRUE(s.measured.count(J::armR));
    EXPECT_TRUE(s.pose.armL.behind);
    EXPECT_LT(s.pose.armL.upper, 0);  // behind the shoulder

    // Without near-arm joints, hands reaching well ahead of the learned torso front count.
    b.elbowR.reset();
    b.wristR.reset();
    b.band = SideBody::Band{250, 200, 420, 220};
    n.front = 420 - 100;  // 100 px = 20.8 cm behind this frame's front
    s = BodyMirror::sidePose(b, n);
    ASSERT_TRUE(s.measured.count(J::armR));
    EXPECT_NEAR(s.pose.armR.upper, deg(std::atan2(100, 80)), 1e-9);
    EXPECT_EQ(s.pose.armR.upper, s.pose.armR.fore);
    n.front = 420 - 50;  // 10.4 cm: not reaching out
    EXPECT_FALSE(BodyMirror::sidePose(b, n).measured.count(J::armR));
}
