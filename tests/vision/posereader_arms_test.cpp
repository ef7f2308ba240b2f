// Arm reading: which body gives the joints, the confidence limits, and how hand wrists are
// given to the left and right with the wrist memory.
#include "fixtures.h"
#include "vision/ArmReading.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace sv;
using vision::BodyJoint;

namespace {

using test::body;
using test::J;

const QSizeF kSize(640, 480);
const QPointF kCenter(0.5, 0.6);  // face centre, normalised: x = 320 px
constexpr double kFaceW = 100;    // so one cost unit is 300 px

vision::HandObservation hand(double x, double y, double conf = 0.9) {
    vision::HandObservation h;
    h.joints[size_t(vision::HandJoint::wrist)] = {{x, y}, conf};
    return h;
}

QPointF px(double x, double y) { return {x * 640, y * 480}; }

}  // namespace

TEST(PoseReaderArms, BodyNearestTheFaceGivesTheJoints) {
    // Each body carries its own left elbow x so the chosen one shows.
    struct Case {
        const char* name;
        double noseA, confA, noseB, confB;  // nose x of two bodies (y at the face centre)
        double chosenElbowX;
    };
    const Case cases[] = {
        {"closer nose wins", 0.7, 0.9, 0.6, 0.9, 0.2},
        {"equal distances keep the first", 0.4, 0.9, 0.6, 0.9, 0.1},
        {"a nose of exactly 0.1 is no nose", 0.99, 0.9, 0.5, 0.1, 0.1},
        {"a nose just above 0.1 counts", 0.99, 0.9, 0.5, 0.11, 0.2},
        {"no usable nose anywhere keeps the first", 0.5, 0.0, 0.5, 0.05, 0.1},
    };
    for (const auto& c : cases) {
        ArmReader reader;
        const std::vector bodies = {
            body({{BodyJoint::nose, c.noseA, 0.6, c.confA}, {BodyJoint::leftElbow, 0.1, 0.3, 0.9}}),
            body({{BodyJoint::nose, c.noseB, 0.6, c.confB}, {BodyJoint::leftElbow, 0.2, 0.3, 0.9}}),
        };
        const auto arms = reader.read(bodies, {}, kCenter, kFaceW, kSize, {}, 0);
        ASSERT_TRUE(arms && arms->elbowL) << c.name;
        EXPECT_DOUBLE_EQ(arms->elbowL->x(), c.chosenElbowX * 640) << c.name;
    }
}

TEST(PoseReaderArms, ConfidenceLimits) {
    ArmReader reader;
    const std::vector bodies = {body({
        {BodyJoint::leftShoulder, 0.7, 0.4, 0.2},
        {BodyJoint::rightShoulder, 0.3, 0.4, 0.19},
        {BodyJoint::leftElbow, 0.8, 0.3, 0.2},
        {BodyJoint::rightElbow, 0.2, 0.3, 0.199},
    })};
    // A hand wrist of exactly 0.3 is used, one just below is not.
    const std::vector hands = {hand(0.9, 0.2, 0.3), hand(0.1, 0.2, 0.299)};
    const auto arms = reader.read(bodies, hands, kCenter, kFaceW, kSize, {}, 0);
    ASSERT_TRUE(arms);
    EXPECT_EQ(arms->shoulderL, px(0.7, 0.4));
    EXPECT_FALSE(arms->shoulderR);
    EXPECT_EQ(arms->elbowL, px(0.8, 0.3));
    EXPECT_FALSE(arms->elbowR);
    EXPECT_EQ(arms->wristL, px(0.9, 0.2));
    EXPECT_FALSE(arms->wristR);
}

TEST(PoseReaderArms, OneHandWithoutMemory) {
    // Body wrists where they exist, else raised hands, fill the side the hand did not take.
    const QPointF raisedL(600, 400), raisedR(40, 400);
    struct Case {
        const char* name;
        double handX;
        bool bodyWrists;
        std::optional<QPointF> left, right;
    };
    const Case cases[] = {
        {"hand on the image left is the right hand", 0.3, true, px(0.8, 0.1), px(0.3, 0.2)},
        {"at the face centre counts as the image left", 0.5, true, px(0.8, 0.1), px(0.5, 0.2)},
        {"hand on the image right is the left hand", 0.7, true, px(0.7, 0.2), px(0.2, 0.1)},
        {"raised hand fills the other side", 0.3, false, raisedL, px(0.3, 0.2)},
        {"raised hand fills the other side", 0.7, false, px(0.7, 0.2), raisedR},
    };
    for (const auto& c : cases) {
        ArmReader reader;
        std::vector<vision::BodyObservation> bodies = {body({})};
        if (c.bodyWrists)
            bodies = {body(
                {{BodyJoint::leftWrist, 0.8, 0.1, 0.9}, {BodyJoint::rightWrist, 0.2, 0.1, 0.9}})};
        const auto arms = reader.read(bodies, {hand(c.handX, 0.2)}, kCenter, kFaceW, kSize,
                                      RaisedHands{raisedL, raisedR}, 0);
        ASSERT_TRUE(arms) << c.name;
        EXPECT_EQ(arms->wristL, c.left) << c.name;
        EXPECT_EQ(arms->wristR, c.right) << c.name;
    }
}

TEST(PoseReaderArms, WristMemoryLastsUnderEightTenthsOfASecond) {
    // A left wrist seen on the image right; later a hand on the image left, 64 px from it.
    // While remembered it stays the left hand (64 px against the right's 75 px); from 0.8 s
    // on, the side of the face decides.
    for (auto [age, left] : {std::pair{0.79, true}, {0.8, false}}) {
        ArmReader reader;
        reader.read({}, {hand(0.55, 0.5)}, kCenter, 50, kSize, {}, 0);
        const auto arms = reader.read({}, {hand(0.45, 0.5)}, kCenter, 50, kSize, {}, age);
        ASSERT_TRUE(arms);
        EXPECT_EQ(bool(arms->wristL), left) << age;
        EXPECT_EQ(bool(arms->wristR), !left) << age;
    }
}

TEST(PoseReaderArms, BodyWristsAreRememberedToo) {
    // A frame without wrists keeps the old entry.
    ArmReader reader;
    const std::vector bodies = {body({{BodyJoint::leftWrist, 0.45, 0.5, 0.9}})};
    reader.read(bodies, {}, kCenter, 50, kSize, {}, 10.0);
    reader.read({}, {}, kCenter, 50, kSize, {}, 10.5);  // nothing seen: no refresh
    const auto arms = reader.read({}, {hand(0.46, 0.5)}, kCenter, 50, kSize, {}, 10.7);
    ASSERT_TRUE(arms);
    EXPECT_TRUE(arms->wristL);  // remembered from 0.7 s ago, though on the image left
}

TEST(PoseReaderArms, TwoHands) {
    const QPointF raisedL(600, 400), raisedR(40, 400);
    const std::vector bodies = {body({{BodyJoint::leftWrist, 0.8, 0.1, 0.9},
                                      {BodyJoint::rightWrist, 0.2, 0.1, 0.9},
                                      {BodyJoint::leftElbow, 0.8, 0.3, 0.9}})};
    struct Case {
        const char* name;
        std::vector<vision::HandObservation> hands;
        QPointF left, right;
    };
    const Case cases[] = {
        {"crossed order is undone", {hand(0.3, 0.2), hand(0.7, 0.2)}, px(0.7, 0.2), px(0.3, 0.2)},
        {"straight order stays", {hand(0.7, 0.2), hand(0.3, 0.2)}, px(0.7, 0.2), px(0.3, 0.2)},
        {"equal costs: the first is the left",
         {hand(0.2, 0.2), hand(0.3, 0.3)},
         px(0.2, 0.2),
         px(0.3, 0.3)},
        {"a third hand is ignored",
         {hand(0.7, 0.2), hand(0.3, 0.2), hand(0.5, 0.5)},
         px(0.7, 0.2),
         px(0.3, 0.2)},
    };
    for (const auto& c : cases) {
        ArmReader reader;
        const auto arms =
            reader.read(bodies, c.hands, kCenter, kFaceW, kSize, RaisedHands{raisedL, raisedR}, 0);
        ASSERT_TRUE(arms) << c.name;
        EXPECT_EQ(arms->wristL, c.left) << c.name;
        EXPECT_EQ(arms->wristR, c.right) << c.name;
    }
}

TEST(PoseReaderArms, AbsentWithoutElbowsAndWrists) {
    ArmReader reader;
    const std::vector shouldersOnly = {body(
        {{BodyJoint::leftShoulder, 0.7, 0.4, 0.9}, {BodyJoint::rightShoulder, 0.3, 0.4, 0.9}})};
    EXPECT_FALSE(reader.read(shouldersOnly, {}, kCenter, kFaceW, kSize, {}, 0));
    EXPECT_FALSE(reader.read({}, {}, kCenter, kFaceW, kSize, {}, 0));

    // No body, one hand: one wrist and nothing else.
    const auto arms = reader.read({}, {hand(0.7, 0.2)}, kCenter, kFaceW, kSize, {}, 0);
    ASSERT_TRUE(arms);
    EXPECT_EQ(arms->wristL, px(0.7, 0.2));
    EXPECT_FALSE(arms->wristR || arms->elbowL || arms->elbowR || arms->shoulderL ||
                 arms->shoulderR);
}
