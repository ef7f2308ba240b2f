// Side-view reading: which body, where the head goes, and which joints survive.
#include "fixtures.h"
#include "vision/SideReading.h"

#include <gtest/gtest.h>

using namespace sv;
using vision::BodyJoint;

namespace {

using test::body;
using test::J;

// 100×80 mask shown in a 200×160 frame.
const QSizeF kSize(200, 160);

// A silhouette that owns its pixels, one byte each: 255 on the person and 0 elsewhere. Rows count
// down from the top, while joints and face boxes measure y upwards.
struct Mask {
    Mask(int w, int h) : w(w), h(h), px(size_t(w * h), 0) {}
    // All four bounds are inclusive and unchecked, so a rectangle must lie inside the mask.
    // Returning the mask itself lets calls be chained.
    Mask& fill(int c0, int r0, int c1, int r1) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) px[size_t(r * w + c)] = 255;
        return *this;
    }
    // The view only borrows the pixels, so the mask must outlive it; the tests therefore keep each
    // mask in a named local. The last value is the bytes per row, equal to the width because rows
    // have no padding.
    MaskView view() const { return {px.data(), w, h, w}; }
    int w, h;
    std::vector<std::uint8_t> px;
};

// Head at columns 40…59, rows 10…29, a body 60 columns wide below.
Mask person() {
    Mask m(100, 80);
    // Each mask column covers 2 frame pixels, so the 20-column head is 40 px wide and the
    // 60-column body 120 px.
    m.fill(40, 10, 59, 29).fill(20, 30, 79, 79);
    return m;
}

// Scales a normalised point to the 200×160 frame without flipping y: (0.5, 0.75) becomes (100,
// 120), which falls on mask row 20, inside the head.
QPointF px(double x, double y) { return {x * 200, y * 160}; }

const MaskView kNoMask{};

}  // namespace

TEST(PoseReaderSide, FaceWithoutBodies) {
    vision::FaceObservation face;
    face.boundingBox = {0.45, 0.7, 0.1, 0.15};  // centre (100, 124), 20 px wide
    const Mask m = person();
    const auto side = readSide({}, &face, m.view(), kSize, 0.42);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->head, QPointF(100, 124));
    EXPECT_DOUBLE_EQ(side->headWidth, 40);  // the silhouette's, not the box's
    ASSERT_TRUE(side->torso && side->band);
    EXPECT_FALSE(side->torso->clipped);
    EXPECT_FALSE(side->shoulderL || side->shoulderR || side->nose || side->ear);
    // The confidences are plain numbers, so with no body they read 0 where the joints themselves
    // are absent.
    EXPECT_EQ(side->confL, 0.0f);
    EXPECT_EQ(side->faceRatio, 0.42);
    // 120 px of torso over 40 px of head: 3 head widths, facing the camera.
    EXPECT_EQ(side->sideways, false);

    // Without a mask the box gives the width.
    const auto bare = readSide({}, &face, kNoMask, kSize, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_DOUBLE_EQ(bare->headWidth, 20);
    EXPECT_FALSE(bare->torso);
    // Sideways compares torso with head, so without a torso it stays undecided, which is different
    // from false.
    EXPECT_FALSE(bare->sideways);
}

TEST(PoseReaderSide, HeadFromJointsWithoutAFace) {
    struct Case {
        const char* name;
        vision::BodyObservation b;
        bool mask;
        // Empty means that no reading at all is expected, not a reading without a head.
        std::optional<QPointF> head;
        double width;  // expected head width when present
    };
    // In the first row the joints are 0.1 of 200 px apart, so the width is 1.7 × 20 = 34 px.
    // Confidences of 0.2 and 0.19 sit on either side of the limit for a usable joint.
    const Case cases[] = {
        {"nose and ear: midpoint, 1.7 times their distance",
         body({{BodyJoint::nose, 0.5, 0.75, 0.9}, {BodyJoint::leftEar, 0.6, 0.75, 0.9}}), false,
         px(0.55, 0.75), 1.7 * 20},
        {"nose only has no width", body({{BodyJoint::nose, 0.5, 0.75, 0.9}}), false, std::nullopt,
         0},
        {"nose only, widened by the mask", body({{BodyJoint::nose, 0.5, 0.75, 0.9}}), true,
         px(0.5, 0.75), 40},
        {"no nose: the left eye",
         body({{BodyJoint::leftEye, 0.48, 0.76, 0.2},
               {BodyJoint::rightEye, 0.52, 0.76, 0.9},
               {BodyJoint::leftEar, 0.6, 0.75, 0.9}}),
         true, px(0.48, 0.76), 40},
        {"no nose, weak left eye: the right eye",
         body({{BodyJoint::leftEye, 0.48, 0.76, 0.19}, {BodyJoint::rightEye, 0.52, 0.76, 0.2}}),
         true, px(0.52, 0.76), 40},
        {"only an ear", body({{BodyJoint::rightEar, 0.45, 0.75, 0.5}}), true, px(0.45, 0.75), 40},
        {"nothing usable", body({{BodyJoint::nose, 0.5, 0.75, 0.19}}), true, std::nullopt, 0},
    };
    const Mask m = person();
    for (const auto& c : cases) {
        const auto side = readSide({c.b}, nullptr, c.mask ? m.view() : kNoMask, kSize, {});
        ASSERT_EQ(bool(side), bool(c.head)) << c.name;
        if (side) {
            EXPECT_NEAR(side->head.x(), c.head->x(), 1e-9) << c.name;
            EXPECT_NEAR(side->head.y(), c.head->y(), 1e-9) << c.name;
            EXPECT_NEAR(side->headWidth, c.width, 1e-9) << c.name;
        }
    }
}

TEST(PoseReaderSide, WhichEar) {
    struct Case {
        double left, right;
        std::optional<QPointF> ear;
    };
    const Case cases[] = {
        {0.5, 0.5, px(0.6, 0.75)},   // equal: the left ear
        {0.5, 0.51, px(0.4, 0.75)},  // the right ear only when strictly more confident
        {0.1, 0.15, std::nullopt},   // the more confident ear is below 0.2
        {0.0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The confident nose and the mask supply head and width in every case, so a reading exists
        // even when neither ear qualifies.
        const auto b = body({{BodyJoint::nose, 0.5, 0.75, 0.9},
                             {BodyJoint::leftEar, 0.6, 0.75, c.left},
                             {BodyJoint::rightEar, 0.4, 0.75, c.right}});
        const Mask m = person();
        const auto side = readSide({b}, nullptr, m.view(), kSize, {});
        ASSERT_TRUE(side) << c.left << "/" << c.right;
        EXPECT_EQ(side->ear, c.ear) << c.left << "/" << c.right;
    }
}

TEST(PoseReaderSide, BodyChoiceAndJoints) {
    // Body B has the larger sum over the seven side joints; an equal sum keeps A.
    const auto a = body({{BodyJoint::nose, 0.5, 0.75, 0.9},
                         {BodyJoint::leftShoulder, 0.7, 0.5, 0.15},
                         {BodyJoint::rightShoulder, 0.3, 0.5, 0.5}});
    // B wins on the shoulders alone, 1.8 against 0.65. Its wrist at 0.2 and hip at 0.199 test the
    // joint limit from both sides: 0.2 still counts.
    const auto b = body({{BodyJoint::nose, 0.5, 0.75, 0.9},
                         {BodyJoint::leftShoulder, 0.6, 0.5, 0.9},
                         {BodyJoint::rightShoulder, 0.4, 0.5, 0.9},
                         {BodyJoint::leftWrist, 0.8, 0.2, 0.2},
                         {BodyJoint::rightHip, 0.4, 0.1, 0.199}});
    const Mask m = person();

    const auto first = readSide({a, a}, nullptr, m.view(), kSize, {});
    ASSERT_TRUE(first);
    // A shoulder at 0.15 is no point, but its confidence stands.
    EXPECT_FALSE(first->shoulderL);
    EXPECT_FLOAT_EQ(first->confL, 0.15f);
    EXPECT_EQ(first->shoulderR, px(0.3, 0.5));

    // B comes second in the list, so taking the first body would fail here.
    const auto chosen = readSide({a, b}, nullptr, m.view(), kSize, {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->shoulderL, px(0.6, 0.5));
    EXPECT_EQ(chosen->wristL, px(0.8, 0.2));
    EXPECT_FALSE(chosen->hipR);
    EXPECT_FLOAT_EQ(chosen->confR, 0.9f);
    EXPECT_EQ(chosen->nose, px(0.5, 0.75));
}
