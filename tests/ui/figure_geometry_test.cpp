// The figure's pure geometry: scale and projection, both skeletons, anchors, the outline
// curve, arm joints, breathing, and the focus spots with their pulse.
#include "ui/figure/FigureRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sv;

namespace {

// Compares each axis on its own, and an eps of 0 asks for exact equality. A failure is reported at
// these two lines rather than at the call, so the what text has to name the point that went wrong.
void expectPoint(QPointF got, QPointF want, double eps, const char* what) {
    EXPECT_NEAR(got.x(), want.x(), eps) << what;
    EXPECT_NEAR(got.y(), want.y(), eps) << what;
}

}  // namespace

TEST(FigureGeometry, ScaleAndProjection) {
    // All three results agree with the smaller of the width and height / 1.2: 240 / 1.2 = 200 is
    // below 300, 600 / 1.2 = 500 gives way to the width of 150, and at 300 by 360 both limits meet
    // at 300.
    EXPECT_DOUBLE_EQ(FigureRenderer::scale({300, 240}), 200);
    EXPECT_DOUBLE_EQ(FigureRenderer::scale({150, 600}), 150);
    EXPECT_DOUBLE_EQ(FigureRenderer::scale({300, 360}), 300);

    struct Case {
        QPointF p;
        Stage stage;
        QSizeF size;
        QPointF want;
    };
    // The expected pixels put x = 0 at half the width, moved left by 0.06 of the scale in profile,
    // and y = 0 at half the height plus 0.54 of the scale, with figure y growing upwards. At 300
    // by 360 the side origin is 150 - 18 = 132 across and 180 + 162 = 342 down, so a height of
    // 1.10 lands at 342 - 330 = 12.
    const Case cases[] = {
        {{0, 0}, Stage::front, {300, 360}, {150, 342}},
        {{0, 0}, Stage::side, {300, 360}, {132, 342}},
        {{0, 1.10}, Stage::front, {300, 360}, {150, 12}},
        {{0, -0.02}, Stage::side, {300, 360}, {132, 348}},
        {{0.5, 0.5}, Stage::front, {300, 240}, {250, 120 + 0.54 * 200 - 100}},
        {{-0.2, 0.46}, Stage::side, {150, 600}, {75 - 9 - 30, 300 + 0.54 * 150 - 69}},
    };
    for (const Case& c : cases)
        expectPoint(FigureRenderer::project(c.p, c.stage, c.size), c.want, 1e-9, "project");
}

TEST(FigureGeometry, SideSkeletonOfTheRestPose) {
    const auto k = FigureRenderer::sideSkeleton(Pose::side, 0);
    // With no bend the distances between joints can be read off directly: 0.15 from pelvis to m,
    // 0.18 from m to n, and 0.056 from neckBase to neckTop. The bent pose in the next test builds
    // on the same lengths.
    expectPoint(k.pelvis, {-0.02, 0.46}, 1e-12, "pelvis");
    expectPoint(k.m, {-0.02, 0.61}, 1e-12, "m");
    expectPoint(k.n, {-0.02, 0.79}, 1e-12, "n");
    expectPoint(k.shoulder, {-0.016, 0.76}, 1e-12, "shoulder");
    expectPoint(k.neckBase, {-0.008, 0.802}, 1e-12, "neckBase");
    expectPoint(k.neckTop, {-0.008, 0.858}, 1e-12, "neckTop");
    expectPoint(k.head, {0.002, 0.924}, 1e-12, "head");
    EXPECT_EQ(k.pitch, 0);
    EXPECT_EQ(k.lowerA, 0);
    EXPECT_EQ(k.upperA, 0);
    EXPECT_EQ(k.neckA, 0);

    // Breathing lifts the chest and everything above it, not the pelvis or the mid spine.
    const auto b = FigureRenderer::sideSkeleton(Pose::side, 0.0035);
    expectPoint(b.pelvis, k.pelvis, 1e-12, "pelvis");
    expectPoint(b.m, k.m, 1e-12, "m");
    for (auto [got, rest] : {std::pair{b.n, k.n},
                             {b.shoulder, k.shoulder},
                             {b.neckBase, k.neckBase},
                             {b.neckTop, k.neckTop},
                             {b.head, k.head}})
        expectPoint(got, rest + QPointF(0, 0.0035), 1e-12, "breathing");
}

TEST(FigureGeometry, SideSkeletonBendsAndPushes) {
    const auto k = FigureRenderer::sideSkeleton(Pose{.spineFlex = 20, .headForward = 1}, 0);
    // The lower spine takes 0.45 of the flex, 20 * 0.45 = 9 degrees, so the bend is spread along
    // the back instead of sitting in one joint.
    EXPECT_DOUBLE_EQ(k.lowerA, 9);
    EXPECT_DOUBLE_EQ(k.neckA, 40);
    EXPECT_DOUBLE_EQ(k.pitch, -6);
    // Traced from the pelvis: 0.15 along 9 degrees, 0.18 along 20 degrees, the neck offset (0.012,
    // 0.012) turned by 20 degrees, then 0.056 along 40 degrees gives (0.1164, 0.8274). The other
    // 0.022 in x goes with headForward = 1. The tolerance is half a unit of the fourth decimal, to
    // which the expected values are rounded.
    expectPoint(k.neckTop, {0.1384, 0.8274}, 5e-5, "neckTop");

    // Retraction moves the shoulder back; the higher shrug lifts it.
    const auto r = FigureRenderer::sideSkeleton(Pose{.shrugL = 0.5, .shrugR = 1, .retract = 1}, 0);
    // The two shrugs differ so that the higher one can be told from their mean: 1 gives the full
    // lift of 0.04, while the mean of 0.75 would give 0.03.
    expectPoint(r.shoulder, {-0.016 - 0.03, 0.76 + 0.04}, 1e-12, "shoulder");
}

TEST(FigureGeometry, AnchorsOfTheSideRestPose) {
    using A = FigureRenderer::Anchor;
    // Without a pose argument the anchors are those of the side rest pose, which is why the calls
    // that change an arm below pass their own copy of it.
    expectPoint(FigureRenderer::anchor(A::ear), {-0.01, 0.92}, 1e-12, "ear");
    expectPoint(FigureRenderer::anchor(A::shoulder), {-0.016, 0.76}, 1e-12, "shoulder");
    expectPoint(FigureRenderer::anchor(A::back), {-0.09, 0.61}, 1e-12, "back");
    // The near upper arm rests at 28 degrees from straight down, so the elbow is the shoulder plus
    // 0.15 * (sin 28, -cos 28) = (0.0704, -0.1324).
    expectPoint(FigureRenderer::anchor(A::elbow), {0.0544, 0.6276}, 5e-5, "elbow");
    expectPoint(FigureRenderer::anchor(A::toe), {0.34, 0.05}, 0, "toe");
    // The elbow follows the near arm only.
    Pose p = Pose::side;
    p.armL.upper = 90;
    expectPoint(FigureRenderer::anchor(A::elbow, p), {0.0544, 0.6276}, 5e-5, "far arm");
    // At 90 degrees the upper arm points straight forward, so its whole 0.15 goes into x and the
    // elbow is level with the shoulder.
    p.armR.upper = 90;
    expectPoint(FigureRenderer::anchor(A::elbow, p), {-0.016 + 0.15, 0.76}, 1e-12, "near arm");
}

TEST(FigureGeometry, FrontSkeleton) {
    // A nonzero breath shows which points carry it: lo stays at 0.61, while the chest, both
    // shoulders, the neck and the head each rise by B.
    const double B = 0.002;
    const auto k = FigureRenderer::frontSkeleton(Pose::front, B);
    expectPoint(k.lo, {0, 0.61}, 1e-12, "lo");
    expectPoint(k.C, {0, 0.79 + B}, 1e-12, "C");
    EXPECT_DOUBLE_EQ(k.hw, 0.118);
    expectPoint(k.SL, {-0.118, 0.76 + B}, 1e-12, "SL");
    expectPoint(k.SR, {0.118, 0.76 + B}, 1e-12, "SR");
    expectPoint(k.N, {0, 0.848 + B}, 1e-12, "N");
    expectPoint(k.Hd, {0, 0.918 + B}, 1e-12, "Hd");
    EXPECT_EQ(k.k, 1);

    const auto tw = FigureRenderer::frontSkeleton(Pose{.twist = 90}, 0);
    // A quarter twist leaves 0.6 of the half width, 0.118 * 0.6 = 0.0708, and moves the chest 0.02
    // sideways.
    EXPECT_NEAR(tw.hw, 0.0708, 1e-12);
    EXPECT_NEAR(tw.C.x(), 0.02, 1e-12);

    const auto sh = FigureRenderer::frontSkeleton(Pose{.shrugL = 1}, 0);
    // k was built with the breath B and sh without it, so B is taken off before comparing. The
    // raised side gains 0.04 and the other side must not move.
    expectPoint(sh.SL, k.SL + QPointF(0, 0.04 - B), 1e-12, "shrugged");
    expectPoint(sh.SR, k.SR - QPointF(0, B), 1e-12, "not shrugged");

    // A forward amount beyond the limit counts as 1.5; nodding 30 degrees gives down = 0.5.
    const auto fw = FigureRenderer::frontSkeleton(Pose{.headForward = 3}, 0);
    // The clamped amount gives 1 + 0.07 * 1.5 = 1.105, and brings the head 0.01 * 1.5 = 0.015
    // closer to the neck than its usual 0.07.
    EXPECT_DOUBLE_EQ(fw.k, 1.105);
    EXPECT_NEAR(fw.Hd.y() - fw.N.y(), 0.07 - 0.015, 1e-12);
    // NaN has to end up at the lower limit. If it passed through, this comparison would fail,
    // since NaN equals nothing.
    EXPECT_EQ(FigureRenderer::frontSkeleton(Pose{.headForward = NAN}, 0).f, -1.5);
    const auto nod = FigureRenderer::frontSkeleton(Pose{.neckFlex = 30}, 0);
    EXPECT_NEAR(nod.down, 0.5, 1e-12);
    EXPECT_EQ(nod.up, 0);
}

TEST(FigureGeometry, SmoothCurvePassesThroughItsPoints) {
    // Fewer than three points enclose no area, so the result is an empty path instead of a
    // degenerate outline.
    EXPECT_TRUE(FigureRenderer::smooth({}).isEmpty());
    EXPECT_TRUE(FigureRenderer::smooth({{0, 0}, {10, 0}}).isEmpty());
    const std::vector<QPointF> tri{{0, 0}, {100, 0}, {50, 80}};
    const QPainterPath path = FigureRenderer::smooth(tri);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
    // move + 3 cubics (3 elements each), closed back at the start.
    EXPECT_EQ(path.elementCount(), 1 + 3 * 3);
    for (int i = 0; i < 3; ++i) {
        // A cubic takes three path elements, two control points and then its end, so after the
        // opening move the ends sit at 3, 6 and 9. They match points 1, 2 and 0, the last one
        // closing the loop.
        const auto e = path.elementAt(3 * (i + 1));
        expectPoint(QPointF(e.x, e.y), tri[(i + 1) % 3], 1e-9, "curve end");
    }
    // The first control point: p1 + (p2 − p0) / 6.
    const auto c1 = path.elementAt(1);
    // The neighbours wrap round: for the first point, p0 is the last one, (50, 80), and p2 is
    // (100, 0). The control is therefore (50, -80) / 6, about (8.33, -13.33).
    expectPoint(QPointF(c1.x, c1.y), QPointF(0, 0) + (QPointF(100, 0) - QPointF(50, 80)) / 6, 1e-9,
                "control");
}

TEST(FigureGeometry, ArmJoints) {
    struct Case {
        Stage stage;
        double side;
        Limb limb;
        QPointF elbow, wrist, tip;
    };
    // Upper arm, forearm and hand measure 0.15, 0.13 and 0.06. Each of the first two angles is
    // counted from straight down, not from the segment before: in the last row the upper arm at 90
    // points forward, yet the forearm at 0 hangs. That row also passes side -1 and still reaches
    // towards positive x, so side does not flip an arm in profile.
    const Case cases[] = {
        // Hanging straight down.
        {Stage::front, -1, {0, 0}, {0, -0.15}, {0, -0.28}, {0, -0.34}},
        // Out to each side of the picture.
        {Stage::front, -1, {90, 90}, {-0.15, 0}, {-0.28, 0}, {-0.34, 0}},
        {Stage::front, 1, {90, 90}, {0.15, 0}, {0.28, 0}, {0.34, 0}},
        // The hand bend shows only in profile.
        {Stage::front, 1, {0, 0, 90}, {0, -0.15}, {0, -0.28}, {0, -0.34}},
        {Stage::side, -1, {90, 0, 90}, {0.15, 0}, {0.15, -0.13}, {0.21, -0.13}},
    };
    for (const Case& c : cases) {
        const auto j = FigureRenderer::armJoints({0, 0}, c.limb, c.stage, c.side);
        expectPoint(j.elbow, c.elbow, 1e-12, "elbow");
        expectPoint(j.wrist, c.wrist, 1e-12, "wrist");
        expectPoint(j.tip, c.tip, 1e-12, "tip");
    }
}

TEST(FigureGeometry, BreathingAndPulse) {
    EXPECT_NEAR(FigureRenderer::breathing(0), 0, 1e-15);
    // The samples are a quarter and three quarters of a 4.2 second breath, where a sine reaches
    // plus and minus its amplitude of 0.0035.
    EXPECT_NEAR(FigureRenderer::breathing(1.05), 0.0035, 1e-12);
    EXPECT_NEAR(FigureRenderer::breathing(3.15), -0.0035, 1e-12);

    struct Case {
        double t, glow, core;
    };
    const FigureRenderer::Spot jaw{{0, 0}, {0.1, 0}, 0.028};
    // One sine with a period of 1.6 seconds fits both opacities: the glow is 0.5 with a swing of
    // 0.3, the core 0.55 with a swing of 0.12. At 0.4 it peaks, giving 0.8 and 0.67; at 1.2 it is
    // lowest.
    for (const Case& c : {Case{0, 0.5, 0.55}, Case{0.4, 0.8, 0.67}, Case{1.2, 0.2, 0.43}}) {
        const auto st = FigureRenderer::spotStroke(jaw, 300, c.t);
        EXPECT_NEAR(st.glowOpacity, c.glow, 1e-12) << c.t;
        EXPECT_NEAR(st.coreOpacity, c.core, 1e-12) << c.t;
    }
    // Widths: the glow follows the scale, the core never drops below 2 points.
    const auto big = FigureRenderer::spotStroke(jaw, 300, 0);
    // The glow is 0.028 * 300 = 8.4 wide and the core 0.4 of that. At scale 30 the core would come
    // to 0.336, so the floor of 2 takes over and the core is wider than its glow.
    EXPECT_NEAR(big.glowWidth, 8.4, 1e-12);
    EXPECT_NEAR(big.coreWidth, 3.36, 1e-12);
    const auto small = FigureRenderer::spotStroke(jaw, 30, 0);
    EXPECT_NEAR(small.glowWidth, 0.84, 1e-12);
    EXPECT_EQ(small.coreWidth, 2);
}

TEST(FigureGeometry, SpotsPerFocus) {
    using F = Focus;
    struct Case {
        Stage stage;
        std::vector<Focus> focus;
        size_t count;
    };
    const Case cases[] = {
        {Stage::front, {}, 0},
        {Stage::side, {}, 0},
        {Stage::front, {F::shoulders, F::shoulders}, 4},
        {Stage::front, {F::head, F::wrists, F::jaw}, 5},
        {Stage::side, {F::head, F::wrists, F::jaw, F::shoulders}, 4},
        {Stage::front,
         {F::neckSide(1), F::neckBack, F::neckFront, F::chest, F::upperBack, F::lowerBack,
          F::side(-1), F::eyes},
         8},
    };
    // The count is of spots, not of focuses: in front a focus can have one for each half of the
    // body, as the wrists do below.
    for (const Case& c : cases)
        EXPECT_EQ(FigureRenderer::spots(c.stage, Pose::front, c.focus, 0).size(), c.count);

    // Sides: opposite halves of the neck in front, the same place in profile.
    auto one = [](Stage st, Focus f) { return FigureRenderer::spots(st, Pose::front, {f}, 0)[0]; };
    const auto left = one(Stage::front, F::neckSide(-1)), right = one(Stage::front, F::neckSide(1));
    EXPECT_LT(left.b.x(), 0);
    EXPECT_GT(right.b.x(), 0);
    // Equal and opposite x values make the two sides mirror images, which holds here because the
    // front rest pose is itself symmetric.
    EXPECT_NEAR(left.b.x(), -right.b.x(), 1e-12);
    const auto sl = one(Stage::side, F::neckSide(-1)), sr = one(Stage::side, F::neckSide(1));
    expectPoint(sl.a, sr.a, 0, "side a");
    expectPoint(sl.b, sr.b, 0, "side b");

    // Front jaw across the chin, below the head's centre, 0.028 wide.
    const auto jaw = one(Stage::front, F::jaw);
    expectPoint(jaw.a, {-0.04, 0.918 - 0.05}, 1e-12, "jaw a");
    expectPoint(jaw.b, {0.04, 0.918 - 0.05}, 1e-12, "jaw b");
    EXPECT_EQ(jaw.width, 0.028);

    // Front wrists end at the wrists of the painted arms.
    const auto w = FigureRenderer::spots(Stage::front, Pose::front, {F::wrists}, 0);
    const auto k = FigureRenderer::frontSkeleton(Pose::front, 0);
    // Both the spots and the skeleton use a breath of 0, so the joints can be compared directly.
    // Side -1 goes with SL and armL, and 1 with SR and armR; mixing them would send the forearm
    // the wrong way.
    expectPoint(w[0].b, FigureRenderer::armJoints(k.SL, Pose::front.armL, Stage::front, -1).wrist,
                1e-12, "left wrist");
    expectPoint(w[1].b, FigureRenderer::armJoints(k.SR, Pose::front.armR, Stage::front, 1).wrist,
                1e-12, "right wrist");
    EXPECT_LT(w[0].b.x(), 0);
    EXPECT_GT(w[1].b.x(), 0);

    // Side chest sits further forward with the shoulders squeezed back.
    const auto c0 = FigureRenderer::spots(Stage::side, Pose::side, {F::chest}, 0)[0];
    const auto c1 = FigureRenderer::spots(Stage::side, Pose{.retract = 1}, {F::chest}, 0)[0];
    // The second pose keeps the front arms, since the fields not named take their defaults. The
    // difference is still just the 0.02 of retraction, so the arms do not affect this spot.
    EXPECT_NEAR(c1.a.x() - c0.a.x(), 0.02, 1e-12);
}
