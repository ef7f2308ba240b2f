/*
 * Feeds synthetic camera frames and a learned reference to SetupShift::check and compares the
 * verdict on whether the laptop's lid or the camera's place has changed. A Pose describes where
 * the eyes and shoulders are; frameOf() projects it into a Measurement, frames() repeats that, and
 * learned() takes the reference from the same projection. A pose checked against its own reference
 * therefore differs in nothing but the lid angle passed in, so each test can move one quantity at
 * a time. An empty result means that no shift was found or that the input could not be used.
 */
#include "vision/Geometry.h"
#include "vision/SetupShift.h"

#include <gtest/gtest.h>
#include <cmath>

namespace sv {
namespace {

using Ref = SetupShift::Reference;

struct Pose {
    double ray = 0;             // eye ray, degrees
    double dist = 60;           // camera-to-eye distance at pitch 0, cm
    double shoulderBelow = 40;  // shoulders' ray below the eyes', degrees
    bool shoulders = true;
    double torsoScale = 1;
    double faceRatio = 0.35;
};

// Projects the pose through a pinhole camera at the centre of a 1280x720 frame, with y upwards.
// Without shoulders the torso is left out as well, so neither body shape can be formed.
Measurement frameOf(const Pose& p) {
    Measurement m;
    m.size = {1280, 720};
    const double f = Optics::focal(m.size);
    // The projection needs the depth along the camera's axis, which is dist * cos(ray), so that
    // the straight distance to the eyes stays at dist when the ray changes. At 8 degrees and 60 cm
    // the depth is about 59.4 cm.
    const double span = f * Optics::ipdCm / (p.dist * std::cos(rad(p.ray)));
    const double y = 360 + std::tan(rad(p.ray)) * f;
    m.eyeL = {640 + span / 2, y};
    m.eyeR = {640 - span / 2, y};
    m.faceRatio = p.faceRatio;
    if (p.shoulders) {
        // The result may lie outside the picture: with the eyes at ray 0 and the shoulders 40
        // degrees below, y is about -483. Nothing is clipped, so the angles stay exact.
        const double sy = 360 + std::tan(rad(p.ray - p.shoulderBelow)) * f;
        m.shoulderL = QPointF(640 + 2 * span, sy);
        m.shoulderR = QPointF(640 - 2 * span, sy);
        // A torso as wide as four eye spans, seen obliquely at its own angle.
        m.torsoWidth =
            4 * span * std::cos(rad(p.ray)) / std::cos(rad(p.ray - p.shoulderBelow)) * p.torsoScale;
        m.torsoY = sy;
    }
    return m;
}

std::vector<Measurement> frames(const Pose& p, int n = 6) {
    return std::vector<Measurement>(n, frameOf(p));
}

// The reference learned from a pose, with or without the body's shapes.
Ref learned(const Pose& p, std::optional<double> lid, bool shapes = true) {
    const Measurement m = frameOf(p);
    Ref r;
    r.lid = lid;
    r.faceRatio = m.faceRatio;
    r.shoulderRay = m.shoulderRay();
    r.frame = Ref::Framing{m.eyeRay(), Body3D(m, std::nullopt, 0).eyeDistance, std::nullopt,
                           std::nullopt};
    // Left out, the reference has nothing to compare the body with, which the lid cases call
    // undecided.
    if (shapes) {
        r.frame->neck = m.neckShape();
        r.frame->torso = m.torsoShape();
    }
    return r;
}

using Shift = std::optional<SetupShift>;
// The first flag tells a strong shift from a mild one, the second whether it counts as fixable.
constexpr SetupShift kStrongFixable{true, true};
constexpr SetupShift kStrongOnly{true, false};
constexpr SetupShift kMildFixable{false, true};

// At least four frames with a face are needed. Frames marked fromBody do not count towards them,
// so three faces and five such frames give nothing, and the fourth face brings the verdict.
TEST(SetupShiftTest, TooFewFaceFrames) {
    std::vector<Measurement> list = frames({}, 3);
    Measurement body = frameOf({});
    body.fromBody = true;
    for (int i = 0; i < 5; ++i) list.push_back(body);
    EXPECT_EQ(SetupShift::check(list, learned({}, 100), 120.0), std::nullopt);
    list.push_back(frameOf({}));
    EXPECT_EQ(SetupShift::check(list, learned({}, 100), 120.0), kStrongFixable);
}

// The reference lid is 100 degrees, and a change counts in both directions, as the 92 case shows.
// How far it stays fixable depends on the body: 20 degrees is fixable when the body matches but
// not when it is undecided. With a changed body, 12 degrees gives nothing and 15 is strong but not
// fixable.
TEST(SetupShiftTest, LidChangeAgainstTheBody) {
    const Pose same;
    Pose neckChanged;
    // The neck shape is the angle between the eyes' and shoulders' rays over the eyes' angular
    // span. The span stays the same here, so the ratio is 48 / 40 = 1.2.
    neckChanged.shoulderBelow = 48;  // the neck shape 20 % larger
    struct Case {
        const char* name;
        double lidNow;
        bool shapes;
        Pose now;
        Shift result;
    } cases[] = {
        {"5° is ignored", 105, true, same, std::nullopt},
        {"12°, body undecided", 112, false, same, kStrongFixable},
        {"20°, body undecided", 120, false, same, kStrongOnly},
        {"20°, body matching", 120, true, same, kStrongFixable},
        {"30°, body matching", 130, true, same, kStrongOnly},
        {"8°, body matching", 92, true, same, kMildFixable},
        {"12°, neck changed: the camera test ends absent", 112, true, neckChanged, std::nullopt},
        {"15°, neck changed", 115, true, neckChanged, kStrongOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetupShift::check(frames(c.now), learned(same, 100, c.shapes), c.lidNow),
                  c.result)
            << c.name;
    // Without a lid on either side there is no lid test.
    EXPECT_EQ(SetupShift::check(frames(same), learned(same, std::nullopt), 130.0), std::nullopt);
    EXPECT_EQ(SetupShift::check(frames(same), learned(same, 100), std::nullopt), std::nullopt);
}

// The neck matches throughout, so the torso alone turns the verdict on a 20 degree lid change: 15
// % wider means a changed body, 5 % is tolerated.
TEST(SetupShiftTest, TorsoShapeJoinsTheBodyVerdict) {
    Pose wider;
    wider.torsoScale = 1.15;
    EXPECT_EQ(SetupShift::check(frames(wider), learned({}, 100), 120.0),
              kStrongOnly);  // body changed
    wider.torsoScale = 1.05;
    EXPECT_EQ(SetupShift::check(frames(wider), learned({}, 100), 120.0), kStrongFixable);
    // Fewer than half of the frames with a torso: the neck alone decides.
    std::vector<Measurement> list = frames(Pose{.torsoScale = 1.15}, 3);
    // Three of seven frames keep a torso, which is under half, so their 15 % difference is not
    // weighed.
    for (Measurement m : frames({}, 4)) {
        m.torsoWidth.reset();
        list.push_back(m);
    }
    EXPECT_EQ(SetupShift::check(list, learned({}, 100), 120.0), kStrongFixable);
}

TEST(SetupShiftTest, DistanceChangeWithAMatchingBody) {
    struct Case {
        double ratio;
        Shift result;
    } cases[] = {{1.2, kStrongFixable},
                 {1.4, kStrongOnly},
                 {1.12, kMildFixable},
                 {1.05, std::nullopt},
                 {1 / 1.2, kStrongFixable}};
    for (const Case& c : cases) {
        Ref ref = learned({}, 100);
        ref.frame->distance *= c.ratio;  // learned that much farther than now
        EXPECT_EQ(SetupShift::check(frames({}), ref, 100.0), c.result) << c.ratio;
    }
}

// When the camera tilts, eyes and shoulders should move by about the same angle. The eyes rise 8
// degrees here, and the shoulders may differ from that by 2.3 degrees but not by 2.5.
TEST(SetupShiftTest, CameraTiltNeedsTheShouldersToFollow) {
    struct Case {
        double shoulderRise;
        Shift result;
    } cases[] = {{8, kStrongFixable},
                 {5.7, kStrongFixable},
                 {10.3, kStrongFixable},
                 {5.5, std::nullopt},
                 {10.5, std::nullopt}};
    for (const Case& c : cases) {
        Pose now;
        now.ray = 8;
        // Chosen so that the shoulders' ray is shoulderRise - 40: a rise of 5.7 gives 42.3 below
        // the eyes, a ray of -34.3 against the learned -40.
        now.shoulderBelow = 40 + 8 - c.shoulderRise;
        EXPECT_EQ(SetupShift::check(frames(now), learned({}, 100), 100.0), c.result)
            << c.shoulderRise;
    }
    // The shoulders follow in full here and in the next pose, so only the size of the tilt
    // matters: 3.5 degrees is too little, 5 is mild.
    Pose small;
    small.ray = 3.5;
    EXPECT_EQ(SetupShift::check(frames(small), learned({}, 100), 100.0), std::nullopt);
    Pose mild;
    mild.ray = 5;
    EXPECT_EQ(SetupShift::check(frames(mild), learned({}, 100), 100.0), kMildFixable);
}

// With no body to confirm it, a tilt counts only if face ratio and distance have both stayed the
// same, and it must be larger: 5 degrees gives nothing and 8 is only mild, where with shoulders
// they are mild and strong.
TEST(SetupShiftTest, WithoutShouldersOnlyAPureTiltShows) {
    Pose bare;
    bare.shoulders = false;
    struct Case {
        double ray;
        double faceRatio;
        double distance;
        Shift result;
    } cases[] = {
        {8, 0.35, 60, kMildFixable},  {10, 0.35, 60, kStrongFixable}, {16, 0.35, 60, kStrongOnly},
        {5, 0.35, 60, std::nullopt},  {10, 0.372, 60, std::nullopt},  // face ratio 6 % off
        {10, 0.35, 64, std::nullopt},                                 // distance 6.7 % off
    };
    for (const Case& c : cases) {
        Pose now = bare;
        now.ray = c.ray;
        now.faceRatio = c.faceRatio;
        now.dist = c.distance;
        EXPECT_EQ(SetupShift::check(frames(now), learned(bare, 100, false), 100.0), c.result)
            << c.ray;
    }
    // The same 10 degree tilt is strong in the table above; without a learned face ratio it cannot
    // be confirmed.
    Ref noRatio = learned(bare, 100, false);
    noRatio.faceRatio.reset();
    EXPECT_EQ(SetupShift::check(frames(Pose{.ray = 10, .shoulders = false}), noRatio, 100.0),
              std::nullopt);
    // A reference without framing still allows the lid test: 12 degrees is judged as with an
    // undecided body, while an unchanged lid leaves nothing to report despite the tilt.
    Ref noFrame = learned(bare, 100, false);
    noFrame.frame.reset();
    EXPECT_EQ(SetupShift::check(frames(Pose{.ray = 10, .shoulders = false}), noFrame, 112.0),
              kStrongFixable);
    EXPECT_EQ(SetupShift::check(frames(Pose{.ray = 10, .shoulders = false}), noFrame, 100.0),
              std::nullopt);
}

TEST(SetupShiftTest, BadFramesAndReferencesTellNothing) {
    std::vector<Measurement> list = frames({}, 3);
    Measurement close = frameOf({});
    // Eyes 2 px apart make the fourth frame unreadable, so three usable ones remain, too few even
    // for a 30 degree lid change.
    close.eyeL = close.eyeR + QPointF(2, 0);
    list.push_back(close);
    EXPECT_EQ(SetupShift::check(list, learned({}, 100), 130.0), std::nullopt);
    Ref broken = learned({}, 100);
    // Unlike a missing framing, a NaN inside it voids the whole check, the lid test included.
    broken.frame->distance = NAN;
    EXPECT_EQ(SetupShift::check(frames({}), broken, 130.0), std::nullopt);
    EXPECT_EQ(SetupShift::check(frames({}), learned({}, 100), NAN), std::nullopt);
}

}  // namespace
}  // namespace sv
