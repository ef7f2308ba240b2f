/*
 * Checks the number helpers and the vision geometry against fixed expected values. Synthetic
 * measurements go into Body3D, which turns pixel positions, an optional known shoulder width and a
 * pitch in degrees into centimetres and angles, and the tests read its fields back. Tables of
 * cases cover face pitch and panel height, including what comes out for unusable input. The last
 * test instead reads the screens of the platform it runs on.
 */
#include "vision/Geometry.h"
#include "fixtures.h"
#include "vision/SetupAdvice.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace sv {
namespace {

using test::face;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HelpersTest, MedianAndQuantile) {
    using V = std::vector<double>;
    struct Case {
        V values;
        std::optional<double> median;
    } medians[] = {{{3, 1, 2}, 2},
                   {{4, 1, 3, 2}, 2.5},
                   {{}, std::nullopt},
                   {{7}, 7},
                   // Values that cannot be ordered do not count.
                   {{kNaN, 4, 1, 3, 2}, 2.5},
                   {{kNaN, INFINITY}, std::nullopt}};
    // Infinity is dropped as well as NaN: if only NaN were skipped, the last case would give
    // infinity instead of no value.
    for (const Case& c : medians) EXPECT_EQ(median(c.values), c.median);

    // The result is always an element of the sorted list, never a blend of two. For four values at
    // 0.5 the index is 0.5 · 3 = 1.5, which rounds to 2 and gives 30. A share outside 0 to 1 is
    // pinned to the nearer end.
    struct QCase {
        V values;
        double q;
        std::optional<double> result;
    } quantiles[] = {{{10, 20, 30, 40}, 0.5, 30},
                     {{40, 10, 30, 20}, 0, 10},
                     {{10, 20, 30, 40}, 1, 40},
                     {{}, 0.5, std::nullopt},
                     // Eight values at 0.3: index round(2.1) = 2.
                     {{8, 7, 6, 5, 4, 3, 2, 1}, 0.3, 3},
                     {{1, 2, 3}, 1.7, 3},
                     {{1, 2, 3}, -1, 1}};
    for (const QCase& c : quantiles) EXPECT_EQ(quantile(c.values, c.q), c.result) << c.q;
}

TEST(HelpersTest, ClampDistanceAngles) {
    EXPECT_EQ(clamp(5, 12, 20), 12);
    EXPECT_EQ(clamp(25, 12, 20), 20);
    EXPECT_EQ(clamp(15, 12, 20), 15);
    // NaN fails every comparison, so the result for it has to be settled on purpose: it becomes
    // the lower bound.
    EXPECT_EQ(clamp(kNaN, -1, 1), -1);
    EXPECT_EQ(clamp(INFINITY, -1, 1), 1);
    EXPECT_DOUBLE_EQ(distance({0, 0}, {3, 4}), 5);
    EXPECT_DOUBLE_EQ(deg(kPi), 180);
    EXPECT_DOUBLE_EQ(rad(90), kPi / 2);
}

TEST(Body3DTest, EyesAtTheCentreAtPitchZeroAndTwenty) {
    EXPECT_NEAR(Optics::focal({1280, 720}), 1004.6, 0.05);
    const Measurement m = face();
    const Body3D level(m, std::nullopt, 0);
    EXPECT_NEAR(level.eye.x, 0, 1e-9);
    EXPECT_NEAR(level.eye.y, 0, 1e-9);
    // Depth is focal length times 6.3 cm over the eye span in pixels: 1004.6 · 6.3 / 100 = 63.3.
    EXPECT_NEAR(level.eye.z, 63.3, 0.05);
    EXPECT_NEAR(level.faceElevation, 0, 1e-9);
    EXPECT_NEAR(level.eyeAngle, 0, 1e-9);

    // Pitch rotates the same point about the camera, so the distance stays 63.3 while height
    // becomes 63.3 · sin 20° = 21.6 and depth 63.3 · cos 20° = 59.5.
    const Body3D tilted(m, std::nullopt, 20);
    EXPECT_NEAR(tilted.eye.x, 0, 1e-9);
    EXPECT_NEAR(tilted.eye.y, 21.6, 0.05);
    EXPECT_NEAR(tilted.eye.z, 59.5, 0.05);
    EXPECT_NEAR(tilted.faceElevation, 20, 1e-9);
    EXPECT_DOUBLE_EQ(tilted.eyeDistance, level.eyeDistance);
    EXPECT_FALSE(tilted.shoulder);
    EXPECT_FALSE(tilted.torsoMeasured);
}

TEST(Body3DTest, ShoulderWidthKnownOrMeasured) {
    Measurement m = face();
    m.shoulderL = QPointF(840, 160);
    m.shoulderR = QPointF(440, 160);
    m.torsoWidth = 400;
    m.torsoY = 160;

    const Body3D measured(m, std::nullopt, 0);
    ASSERT_TRUE(measured.shoulder);
    ASSERT_TRUE(measured.shoulderWidthCm);
    EXPECT_TRUE(measured.torsoMeasured);
    // Shoulders in the eyes' plane: 400 px at the eyes' depth, 6.3 cm per 100 px.
    EXPECT_NEAR(*measured.shoulderWidthCm, 25.2, 1e-9);
    EXPECT_NEAR(measured.shoulder->z, measured.eye.z, 1e-9);
    // Image y grows upwards here: shoulders at 160 lie 200 px below eyes at 360, hence the minus
    // sign and -12.6 cm.
    EXPECT_NEAR(measured.shoulder->y, -200 * 6.3 / 100, 1e-9);
    EXPECT_NEAR(*measured.shoulderAngle, 0, 1e-9);

    const Body3D known(m, 40.0, 0);
    EXPECT_FALSE(known.shoulderWidthCm);
    EXPECT_TRUE(known.torsoMeasured);
    // A known 40 cm seen 400 px wide sets the depth.
    EXPECT_NEAR(known.shoulder->z, Optics::focal(m.size) * 40 / 400, 1e-9);

    // Without a torso width there is nothing to measure depth from, even though the width in
    // centimetres is known, so the shoulders fall back to the eyes' plane.
    m.torsoWidth.reset();
    const Body3D plane(m, 40.0, 0);
    EXPECT_FALSE(plane.torsoMeasured);
    EXPECT_FALSE(plane.shoulderWidthCm);
    EXPECT_NEAR(plane.shoulder->z, plane.eye.z, 1e-9);
}

// Equal ratio and baseline mean zero degrees whatever their size. The outer cases show the limits,
// about -60.2 and 69.9, with NaN landing on the lower one.
TEST(FacePitchTest, RatiosAgainstTheBaseline) {
    struct Case {
        double ratio, baseline, degrees, tolerance;
    } cases[] = {{1, 1, 0, 1e-6},
                 {0.35, 0.35, 0, 1e-6},
                 {1.1, 1, 12.2, 0.05},
                 {0.9, 1, -11.9, 0.05},
                 {3, 1, 69.9, 0.05},
                 {0.05, 1, -60.2, 0.05},
                 // A zero baseline pins to a bound instead of giving a non-number.
                 {1, 0, 69.9, 0.05},
                 {kNaN, 1, -60.2, 0.05}};
    for (const Case& c : cases)
        EXPECT_NEAR(FacePitch::degrees(c.ratio, c.baseline), c.degrees, c.tolerance)
            << c.ratio << "/" << c.baseline;
}

TEST(DisplayTest, BuiltInPanelHeight) {
    using S = Display::Screen;
    // Sizes go in as millimetres and come out as centimetres. A built-in panel with an unusable
    // size is passed over, and 19.6 is the answer when no usable one remains.
    struct Case {
        const char* name;
        std::vector<S> screens;
        double cm;
    } cases[] = {
        {"no screens", {}, 19.6},
        {"external only", {{"HDMI-1", 340}, {"DP-2", 300}}, 19.6},
        {"laptop panel", {{"HDMI-1", 340}, {"eDP-1", 194}}, 19.4},
        {"lvds panel", {{"LVDS1", 180}}, 18.0},
        {"dsi panel", {{"DSI-1", 150}}, 15.0},
        {"unknown size skipped", {{"eDP-1", 0}, {"eDP-2", 210}}, 21.0},
        {"100 mm is too small", {{"eDP-1", 100}}, 19.6},
        {"size not a number", {{"eDP-1", kNaN}}, 19.6},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Display::builtInHeightCm(c.screens), c.cm) << c.name;
}

TEST(DisplayTest, WithoutABuiltInPanelTheLidIs21Point6) {
    // The offscreen test platform has no laptop panel.
    for (const auto& s : Display::screens()) ASSERT_FALSE(Display::isBuiltIn(s.name));
    // The lid comes out 2 cm longer than the display height, so a change to the fallback height
    // shows up in both values.
    EXPECT_DOUBLE_EQ(SetupAdvice::displayHeightCm(), 19.6);
    EXPECT_DOUBLE_EQ(LidGeometry::length(), 21.6);
}

}  // namespace
}  // namespace sv
