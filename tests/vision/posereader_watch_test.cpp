// The study watch's frames (light body mode): hands asked for at the body's wrists, the
// requests' schedules on the reader's clock, and how often the phone check looks.
#include "support/ManualTime.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace sv;
using vision::BodyJoint;

namespace {

// A face in a 640×480 frame: eyes at height 300, chin at (320, 200), so the hand zones hang
// from the chin with a scale of 100 pixels and reach down to height 90.
struct Fake : vision::Requests {
    std::vector<vision::BodyObservation> bodies;
    std::vector<vision::HandObservation> hands;
    float score = 0.1f;  // what the object model makes of the hands' square
    int handCalls = 0, wristCalls = 0, classifyCalls = 0, pupilCalls = 0;
    std::vector<double> times;

    std::optional<std::vector<vision::FaceObservation>> faceRectangles(const cv::Mat&) override {
        vision::FaceObservation f;
        f.boundingBox = {0.4, 0.4, 0.2, 0.3};
        return std::vector{f};
    }
    std::optional<vision::FaceLandmarks> faceLandmarks(const cv::Mat& frame,
                                                       const vision::FaceObservation& f) override {
        ++pupilCalls;
        auto lm = faceLandmarksWithoutPupils(frame, f);
        lm->leftPupil = {{360, 298}};
        lm->rightPupil = {{280, 298}};
        return lm;
    }
    std::optional<vision::FaceLandmarks> faceLandmarksWithoutPupils(
        const cv::Mat&, const vision::FaceObservation&) override {
        vision::FaceLandmarks lm;
        auto eye = [](double cx) {
            return std::vector<vision::Point>{{cx - 15, 300}, {cx, 305}, {cx + 15, 300},
                                              {cx, 295},      {cx - 8, 304}, {cx + 8, 296}};
        };
        lm.leftEye = eye(360);
        lm.rightEye = eye(280);
        lm.faceContour = {{300, 220}, {320, 200}, {340, 220}};
        return lm;
    }
    std::optional<vision::PersonMask> personSegmentation(const cv::Mat&) override {
        return std::nullopt;
    }
    std::optional<std::vector<vision::BodyObservation>> bodyPose(const cv::Mat&) override {
        return bodies;
    }
    std::optional<std::vector<vision::HandObservation>> handPose(const cv::Mat&) override {
        ++handCalls;
        return hands;
    }
    std::optional<std::vector<vision::HandObservation>> handPoseAtWrists(const cv::Mat&) override {
        ++wristCalls;
        return hands;
    }
    std::optional<std::vector<vision::Classification>> classify(const cv::Mat&,
                                                                const vision::Rect&) override {
        ++classifyCalls;
        return std::vector<vision::Classification>{{"consumer_electronics", score}};
    }
    void setTime(double seconds) override { times.push_back(seconds); }
};

// A body whose wrists are at height `y` (normalised, y up), either side of the face and
// `gap` apart.
vision::BodyObservation wristsAt(double y, double gap = 0.24) {
    vision::BodyObservation b;
    b[BodyJoint::nose] = {{0.5, 0.55}, 0.9};
    b[BodyJoint::leftWrist] = {{0.5 + gap / 2, y}, 0.8};
    b[BodyJoint::rightWrist] = {{0.5 - gap / 2, y}, 0.8};
    return b;
}

vision::HandObservation handAt(double x, double y) {
    vision::HandObservation h;
    for (auto& j : h.joints) j = {{x, y}, 0.9};
    h.confidence = 0.9;
    return h;
}

struct Rig {
    Rig() {
        auto f = std::make_unique<Fake>();
        fake = f.get();
        reader = std::make_unique<PoseReader>(std::move(f));
    }
    PoseReading read(bool light = true) { return reader->read(frame, true, light, true); }
    test::VirtualTime time;
    cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    Fake* fake = nullptr;
    std::unique_ptr<PoseReader> reader;
};

}  // namespace

TEST(PoseReaderWatch, HandsAtTheWristsInTheWatchOnlyAndTheRequestsOnTheReadersClock) {
    Rig rig;
    rig.read();
    EXPECT_EQ(rig.fake->wristCalls, 1);
    EXPECT_EQ(rig.fake->handCalls, 0);
    rig.time.advance(0.5);
    rig.read(false);  // body mode outside the watch
    EXPECT_EQ(rig.fake->wristCalls, 1);
    EXPECT_EQ(rig.fake->handCalls, 1);
    const double t0 = rig.time.clock.elapsed() - 0.5;
    EXPECT_EQ(rig.fake->times, (std::vector{t0, t0 + 0.5}));
}

TEST(PoseReaderWatch, ThePhoneCheckLooksOnceAWindowWhileNoPhoneCanBeInReach) {
    struct Case {
        const char* name;
        double wristY;  // normalised; the face's zones reach down to 90 / 480 = 0.1875
        bool hand;
        float score;
        std::vector<int> looks;
    };
    const std::vector<int> usual{0, 6, 12, 18, 24};
    const Case cases[] = {
        {"wrists low, no hand in view", 0.15, false, 0.1f, {0, 24}},
        {"wrists low, but the last look saw a phone", 0.15, false, 0.6f, usual},
        {"wrists up by the face", 0.5, false, 0.1f, usual},
        {"wrists just within the face's reach", 0.2, false, 0.1f, usual},
        {"wrists low with a hand in view", 0.15, true, 0.1f, usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fake->bodies = {wristsAt(c.wristY)};
        if (c.hand) rig.fake->hands = {handAt(0.62, c.wristY)};
        rig.fake->score = c.score;
        // Frames half a second apart, as the watch takes them.
        std::vector<int> looked;
        for (int call = 0; call < 26; ++call) {
            const auto r = rig.read();
            ASSERT_TRUE(r.measurement);
            ASSERT_TRUE(r.measurement->arms && r.measurement->arms->wristL);
            if (r.measurement->phone) looked.push_back(call);
            rig.time.advance(0.5);
        }
        EXPECT_EQ(looked, c.looks);
        EXPECT_EQ(rig.fake->classifyCalls, int(c.looks.size()));
    }
}

TEST(PoseReaderWatch, PupilsOfWristsTheBodyPlacesOnlyWhileTheyAreHeldTogether) {
    // The phone test looks at the gaze only with both wrists held together 0.3 to 2.4 scales
    // below the chin (30 to 240 pixels below 200) and less than 1.2 scales (120 px) apart.
    struct Case {
        const char* name;
        double wristY, gap;  // normalised
        int hands;           // hands seen, at the wrists
        bool pupil;
    };
    const Case cases[] = {
        {"together below the chin", 100.0 / 480, 100.0 / 640, 0, true},
        {"too far apart", 100.0 / 480, 140.0 / 640, 0, false},
        {"together but level with the chin", 190.0 / 480, 100.0 / 640, 0, false},
        {"one hand seen, apart", 100.0 / 480, 140.0 / 640, 1, false},
        {"both hands seen, apart", 100.0 / 480, 140.0 / 640, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fake->bodies = {wristsAt(c.wristY, c.gap)};
        for (int i = 0; i < c.hands; ++i)
            rig.fake->hands.push_back(handAt(0.5 + (i ? -1 : 1) * c.gap / 2, c.wristY));
        const auto r = rig.read();
        ASSERT_TRUE(r.measurement);
        EXPECT_EQ(bool(r.measurement->pupil), c.pupil);
        EXPECT_EQ(rig.fake->pupilCalls, c.pupil ? 1 : 0);
        EXPECT_TRUE(r.measurement->aperture);
    }
}
