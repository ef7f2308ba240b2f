// The reader on the real models and a public photo: a frontal astronaut, head and shoulders,
// hands in view.
#include "platform/vision/ModelRequests.h"
#include "support/ManualTime.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

using namespace sv;

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

struct Models : ::testing::Test {
    void SetUp() override {
        photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << kAstronaut << " missing (python3-skimage)";
        auto requests = std::make_unique<vision::ModelRequests>();
        ASSERT_TRUE(requests->preload()) << "models missing: run scripts/setup";
        reader = std::make_unique<PoseReader>(std::move(requests));
    }
    test::VirtualTime time;
    cv::Mat photo;
    std::unique_ptr<PoseReader> reader;
};

}  // namespace

TEST_F(Models, AstronautFaceAndShoulders) {
    const cv::Mat before = photo.clone();
    const auto r = reader->read(photo, false, false, false);
    // The reader only looks at the frame.
    EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0.0);

    ASSERT_TRUE(r.measurement);
    const Measurement& m = *r.measurement;
    EXPECT_FALSE(m.fromBody);
    EXPECT_EQ(m.size, QSizeF(photo.cols, photo.rows));
    EXPECT_GT(m.eyeL.x() - m.eyeR.x(), 20);  // a frontal face, eyes apart
    EXPECT_GT(m.eyeL.y(), photo.rows / 2);   // in the upper half (y up)
    ASSERT_TRUE(m.faceRatio);
    EXPECT_GT(*m.faceRatio, 0.2);
    EXPECT_LT(*m.faceRatio, 0.8);
    ASSERT_TRUE(m.nose && m.chin && m.aperture && m.pupil);
    ASSERT_TRUE(m.shoulderL && m.shoulderR);
    EXPECT_GT(m.shoulderL->x(), m.shoulderR->x());
    EXPECT_LT(m.shoulderL->y(), m.chin->y());
    ASSERT_TRUE(m.torsoWidth && m.torsoY);
    EXPECT_GT(*m.torsoWidth, 2 * (m.eyeL.x() - m.eyeR.x()));
    EXPECT_FALSE(m.arms);
    EXPECT_FALSE(r.side);
}

TEST_F(Models, AstronautArmsAndSideBody) {
    const auto r = reader->read(photo, true, false, true);
    ASSERT_TRUE(r.measurement);
    ASSERT_TRUE(r.measurement->arms);
    const Arms& a = *r.measurement->arms;
    EXPECT_TRUE(a.shoulderL && a.shoulderR);
    EXPECT_TRUE(a.elbowL && a.elbowR);
    EXPECT_TRUE(a.wristL && a.wristR);
    ASSERT_TRUE(r.measurement->phone);  // the first call looks
    EXPECT_GE(*r.measurement->phone, 0.0f);

    ASSERT_TRUE(r.side);
    EXPECT_GT(r.side->headWidth, 20);
    EXPECT_TRUE(r.side->torso);
    EXPECT_EQ(r.side->sideways, false);  // facing the camera

    const auto second = reader->read(photo, true, false, true);
    ASSERT_TRUE(second.measurement);
    EXPECT_FALSE(second.measurement->phone);  // not again so soon
}

TEST_F(Models, CameraCallbackReadsLikeTheReader) {
    const auto read = PoseReader::function();
    const auto [measurement, side] = read(photo, true, false, false);
    const auto direct = reader->read(photo, true, false, false);
    ASSERT_TRUE(measurement && direct.measurement && side && direct.side);
    EXPECT_EQ(measurement->eyeL, direct.measurement->eyeL);
    EXPECT_EQ(side->headWidth, direct.side->headWidth);
}

TEST(ModelsOnDemand, AtRestBodyModeLetsGoAndReadiesItsModelsAgainAtItsNextFrame) {
    test::VirtualTime time;  // the clock stands still between the frames
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    auto owned = std::make_unique<vision::ModelRequests>();
    vision::ModelRequests* requests = owned.get();
    PoseReader reader(std::move(owned));
    const auto has = [&](const char* file) {
        const auto files = requests->loaded();
        return std::count(files.begin(), files.end(), file) == 1;
    };
    const char* const body[] = {"pose_detector.onnx", "pose_landmarks.onnx",
                                "palm_detector.onnx", "hand_landmarks.onnx", "objects.onnx"};
    ASSERT_TRUE(reader.read(photo, true, true, true).measurement);  // the study watch's frame
    for (const char* file : body) EXPECT_TRUE(has(file)) << file;

    reader.rest();  // the camera stopped
    for (const char* file : body) EXPECT_FALSE(has(file)) << file;
    EXPECT_TRUE(has("face_mesh.onnx"));  // kept for the next check

    // The phone was looked for a moment ago, so this frame does not look: the object model is
    // there because the mode readied its models again.
    ASSERT_TRUE(reader.read(photo, true, true, true).measurement);
    for (const char* file : body) EXPECT_TRUE(has(file)) << file;
}

TEST(ModelsOnDemand, AModeLoadsOnlyItsModelsAndUnusedOnesGo) {
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    auto owned = std::make_unique<vision::ModelRequests>();
    vision::ModelRequests* requests = owned.get();
    PoseReader reader(std::move(owned));
    EXPECT_TRUE(requests->loaded().empty());  // nothing before the first frame
    ASSERT_TRUE(reader.read(photo, false, false, false).measurement);
    const auto inFaceMode = requests->loaded();
    for (const char* unused : {"pose_detector.onnx", "pose_landmarks.onnx", "palm_detector.onnx",
                               "hand_landmarks.onnx", "objects.onnx"})
        EXPECT_EQ(std::count(inFaceMode.begin(), inFaceMode.end(), unused), 0) << unused;
    ASSERT_TRUE(reader.read(photo, true, false, false).measurement);
    const auto inBodyMode = requests->loaded();
    EXPECT_EQ(std::count(inBodyMode.begin(), inBodyMode.end(), "pose_landmarks.onnx"), 1);
    EXPECT_EQ(std::count(inBodyMode.begin(), inBodyMode.end(), "objects.onnx"), 0);

    // Back in face mode, body mode's models go once unused for the set time.
    requests->setUnloadAfter(0);
    ASSERT_TRUE(reader.read(photo, false, false, false).measurement);
    const auto after = requests->loaded();
    for (const char* unused :
         {"pose_detector.onnx", "pose_landmarks.onnx", "palm_detector.onnx", "hand_landmarks.onnx"})
        EXPECT_EQ(std::count(after.begin(), after.end(), unused), 0) << unused;
    ASSERT_TRUE(reader.read(photo, true, false, false).measurement);  // and load again
}
