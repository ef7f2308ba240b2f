/*
 * Checks the values derived from a single camera measurement (turn, rays, neck and torso shapes,
 * and whether the numbers are usable) and the sideways verdict of SideBody. Measurement cases
 * start from the face() fixture and change the fields under test. The table of SideBody cases goes
 * through side(), which turns sizes given in head widths into pixels and then calls judge(). That
 * verdict is stored in the body, so judge() has to run after the last field is set.
 */
#include "vision/Records.h"
#include "fixtures.h"
#include "vision/Geometry.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace sv {
namespace {

using test::face;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected angles follow an arcsine of the nose offset over 0.29 eye spans, with the sign
// turned round: 0.145 is half of 0.29, so the turn is -30. From 0.29 on it stays at 90 degrees, as
// the 0.6 case shows, so an offset outside the arcsine's domain gives no NaN.
TEST(MeasurementTest, TurnFollowsTheNoseOffset) {
    struct Case {
        std::optional<double> noseOffsetSpans;
        double turn;
    } cases[] = {{std::nullopt, 0}, {0, 0}, {0.29, -90}, {0.6, -90}, {-0.29, 90}, {0.145, -30}};
    for (const Case& c : cases) {
        Measurement m = face();
        if (c.noseOffsetSpans) m.nose = QPointF(640 + *c.noseOffsetSpans * 100, 330);
        EXPECT_NEAR(m.turn(), c.turn, 1e-6) << c.noseOffsetSpans.value_or(-1);
    }
}

// Picture y grows upwards here, so 460 lies above the centre line at 360. The last check gives
// atan(100 / 1004.6), about 5.68 degrees.
TEST(MeasurementTest, EyeRayIsZeroOnTheCentreLineAndPositiveAbove) {
    EXPECT_NEAR(face(640, 360).eyeRay(), 0, 1e-12);
    EXPECT_GT(face(640, 460).eyeRay(), 0);
    EXPECT_LT(face(640, 260).eyeRay(), 0);
    // 100 px above the centre with f ≈ 1004.6 px.
    EXPECT_NEAR(face(640, 460).eyeRay(), deg(std::atan(100 / Optics::focal({1280, 720}))), 1e-12);
}

// Neck shape and shoulder ray need both shoulders; one alone leaves them empty instead of giving a
// half-measured value. The ASSERTs stop the test before an empty optional would be dereferenced.
TEST(MeasurementTest, OneShoulderGivesNoShoulderValues) {
    Measurement m = face();
    m.shoulderL = QPointF(800, 150);
    EXPECT_FALSE(m.shoulders());
    EXPECT_FALSE(m.shoulderRay());
    EXPECT_FALSE(m.neckShape());
    m.shoulderR = QPointF(480, 150);
    ASSERT_TRUE(m.neckShape());
    EXPECT_GT(*m.neckShape(), 0);  // shoulders below the eyes
    ASSERT_TRUE(m.shoulderRay());
    EXPECT_LT(*m.shoulderRay(), 0);
}

// Yaw is in radians and its correction stops growing at or before 0.6, so 0.6 and 1.2 give equal
// neck shapes and eye distances.
TEST(MeasurementTest, YawBeyondTheCapCorrectsLikeTheCap) {
    Measurement a = face(), b = face();
    a.shoulderL = b.shoulderL = QPointF(800, 150);
    a.shoulderR = b.shoulderR = QPointF(480, 150);
    a.yaw = 0.6;
    b.yaw = 1.2;
    EXPECT_DOUBLE_EQ(*a.neckShape(), *b.neckShape());
    EXPECT_DOUBLE_EQ(Body3D(a, std::nullopt, 0).eyeDistance,
                     Body3D(b, std::nullopt, 0).eyeDistance);
    // Copied from a, so only the yaw differs: the neck shape must depend on its size and not on
    // its sign.
    Measurement c = a;
    c.yaw = -1.2;
    EXPECT_DOUBLE_EQ(*a.neckShape(), *c.neckShape());
}

TEST(MeasurementTest, CoincidentEyesKeepTheShapesFinite) {
    Measurement m = face(640, 360, 0);
    m.shoulderL = QPointF(800, 150);
    m.shoulderR = QPointF(480, 150);
    m.torsoWidth = 400;
    m.torsoY = 150;
    // The shapes are divided by the eyes' angular span, which is zero here; without a lower limit
    // the result would be infinite.
    ASSERT_TRUE(m.neckShape());
    ASSERT_TRUE(m.torsoShape());
    EXPECT_TRUE(std::isfinite(*m.neckShape()));
    EXPECT_TRUE(std::isfinite(*m.torsoShape()));
    // The angular span has the floor 0.0001 rad.
    EXPECT_NEAR(*m.neckShape(), rad(m.eyeRay() - *m.shoulderRay()) / 0.0001, 1e-6);
}

// One unusable number, even in an optional field such as the nose or a wrist, makes the whole
// measurement unreadable. The eye span must be greater than 4 px: exactly 4 is refused and 4.01 is
// accepted.
TEST(MeasurementTest, ReadableRejectsWhatTheGeometryCannotUse) {
    struct Case {
        const char* name;
        Measurement m;
        bool readable;
    };
    Measurement nanNose = face();
    nanNose.nose = QPointF(kNaN, 300);
    Measurement nanRatio = face();
    nanRatio.faceRatio = kNaN;
    Measurement nanArm = face();
    nanArm.arms = Arms{};
    nanArm.arms->wristL = QPointF(1, kNaN);
    Measurement zeroWidth = face();
    zeroWidth.size = {0, 720};
    Measurement nanEye = face();
    nanEye.eyeL = QPointF(kNaN, 360);
    Measurement infYaw = face();
    infYaw.yaw = INFINITY;
    const Case cases[] = {
        {"plain face", face(), true},
        {"span 4 px", face(640, 360, 4), false},
        {"span 4.01 px", face(640, 360, 4.01), true},
        {"coincident eyes", face(640, 360, 0), false},
        {"zero-width frame", zeroWidth, false},
        {"NaN eye", nanEye, false},
        {"infinite yaw", infYaw, false},
        {"NaN nose", nanNose, false},
        {"NaN face ratio", nanRatio, false},
        {"NaN wrist", nanArm, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.m.readable(), c.readable) << c.name;
}

// Builds a judged body from sizes in head widths: 2.2 heads at 50 px puts the torso's edges at 100
// and 210. A shoulder with confidence 0 gets no point at all, while its confidence is still
// stored.
SideBody side(std::optional<double> torsoHeads, bool clipped, float confL, float confR,
              double shoulderGapHeads = 3, double headWidth = 50) {
    SideBody b({300, 400}, headWidth);
    const double unit = std::max(headWidth, 1.0);
    if (torsoHeads) b.torso = SideBody::Torso{100, 100 + *torsoHeads * unit, 300, clipped};
    if (confL > 0) b.shoulderL = QPointF(300 + shoulderGapHeads * unit / 2, 320);
    if (confR > 0) b.shoulderR = QPointF(300 - shoulderGapHeads * unit / 2, 320);
    b.confL = confL;
    b.confR = confR;
    b.judge();
    return b;
}

// The torso decides first: under 2.0 heads is sideways and over 2.4 is facing, even where the
// shoulders say the opposite, as in the 1.99 and 2.41 cases. From 2.0 to 2.4, or with no torso,
// two shoulders of at least 0.3 decide by their gap, with the edge between 1.09 and 1.11 heads.
// Failing that, a single shoulder of 0.4 or more beside one under 0.1 means sideways. A clipped
// narrow torso does not count as sideways.
TEST(SideBodyTest, JudgeAtTheWidthAndConfidenceEdges) {
    struct Case {
        const char* name;
        SideBody body;
        std::optional<bool> sideways;
    } cases[] = {
        {"2.2 heads, unconfident shoulders", side(2.2, false, 0.2f, 0.25f), std::nullopt},
        {"2.2 heads, one confident shoulder", side(2.2, false, 0.45f, 0.05f), true},
        {"clipped narrow torso", side(1.0, true, 0, 0), false},
        {"narrow torso", side(1.99, false, 0.9f, 0.9f), true},
        {"wide torso", side(2.41, false, 0.9f, 0.9f, 0.5), false},
        {"torso at 2.0 falls to the shoulders", side(2.0, false, 0.3f, 0.3f, 1.09), true},
        {"torso at 2.4, shoulders wide apart", side(2.4, false, 0.3f, 0.3f, 1.11), false},
        {"no torso, one shoulder below 0.3", side(std::nullopt, false, 0.29f, 0.5f, 3),
         std::nullopt},
        {"no torso, 0.4 and 0.099", side(std::nullopt, false, 0.4f, 0.099f), true},
        {"no torso, 0.39 and 0.05", side(std::nullopt, false, 0.39f, 0.05f), std::nullopt},
        {"no torso, 0.5 and 0.1", side(std::nullopt, false, 0.5f, 0.1f), std::nullopt},
        {"nothing seen", side(std::nullopt, false, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.body.sideways, c.sideways) << c.name;
}

TEST(SideBodyTest, HeadWidthBelowOnePixelCountsAsOne) {
    // A torso 1.5 px wide reads as 1.5 heads (sideways), not 15 (facing).
    SideBody b({10, 10}, 0.1);
    b.torso = SideBody::Torso{0, 1.5, 5, false};
    b.judge();
    EXPECT_EQ(b.sideways, true);
    // A NaN head width must count as one pixel too. Comparisons with NaN are false, so a floor
    // written as std::max(width, 1.0) would hand the NaN back.
    SideBody nan({10, 10}, kNaN);
    nan.torso = SideBody::Torso{0, 1.5, 5, false};
    nan.judge();
    EXPECT_EQ(nan.sideways, true);
    // Shoulders 1 px apart under a 0.5 px head: 1 head apart, sideways.
    SideBody s({10, 10}, 0.5);
    // Measured against the real 0.5 px, the gap would be 2 heads, past the edge near 1.1, and the
    // body would read as facing.
    s.shoulderL = QPointF(10.5, 5);
    s.shoulderR = QPointF(9.5, 5);
    s.confL = s.confR = 0.9f;
    s.judge();
    EXPECT_EQ(s.sideways, true);
}

TEST(PlanePointTest, Midpoints) {
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((V2{1, 2}.mid(V2{3, -4})), (V2{2, -1}));
    EXPECT_EQ(mid(QPointF(0, 0), QPointF(4, 2)), QPointF(2, 1));
}

}  // namespace
}  // namespace sv
