// The reader over a scripted request backend: which requests run on which call, the chosen
// face, the face measurement, the shoulder memory, the body-eyes fallback and failures.
#include "support/ManualTime.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <stdexcept>

using namespace sv;
using vision::BodyJoint;

namespace {

// Answers every request from its fields (nullopt = the request fails) and counts the calls.
struct FakeRequests : vision::Requests {
    std::optional<std::vector<vision::FaceObservation>> faces =
        std::vector<vision::FaceObservation>{};
    std::optional<vision::FaceLandmarks> landmarks;
    std::optional<vision::PersonMask> mask;
    std::optional<std::vector<vision::BodyObservation>> bodies =
        std::vector<vision::BodyObservation>{};
    std::optional<std::vector<vision::HandObservation>> hands =
        std::vector<vision::HandObservation>{};
    std::optional<std::vector<vision::Classification>> labels =
        std::vector<vision::Classification>{};

    bool throwing = false;  // every request throws instead of answering
    void maybeThrow() const {
        if (throwing) throw std::runtime_error("backend broke");
    }

    int faceCalls = 0, landmarkCalls = 0, maskCalls = 0, bodyCalls = 0, handCalls = 0,
        classifyCalls = 0, pupilCalls = 0;
    std::vector<std::pair<bool, bool>> prepared;  // body, objects
    vision::FaceObservation landmarkFace;
    vision::Rect region;

    std::optional<std::vector<vision::FaceObservation>> faceRectangles(const cv::Mat&) override {
        ++faceCalls;
        maybeThrow();
        return faces;
    }
    std::optional<vision::FaceLandmarks> faceLandmarks(const cv::Mat&,
                                                       const vision::FaceObservation& f) override {
        ++landmarkCalls;
        ++pupilCalls;
        maybeThrow();
        landmarkFace = f;
        return landmarks;
    }
    std::optional<vision::FaceLandmarks> faceLandmarksWithoutPupils(
        const cv::Mat& frame, const vision::FaceObservation& f) override {
        auto lm = faceLandmarks(frame, f);
        --pupilCalls;
        if (lm) lm->leftPupil.clear(), lm->rightPupil.clear();
        return lm;
    }
    void prepare(const cv::Mat&, bool body, bool objects) override {
        prepared.emplace_back(body, objects);
    }
    std::optional<vision::PersonMask> personSegmentation(const cv::Mat&) override {
        ++maskCalls;
        maybeThrow();
        return mask;
    }
    std::optional<std::vector<vision::BodyObservation>> bodyPose(const cv::Mat&) override {
        ++bodyCalls;
        maybeThrow();
        return bodies;
    }
    std::optional<std::vector<vision::HandObservation>> handPose(const cv::Mat&) override {
        ++handCalls;
        maybeThrow();
        return hands;
    }
    std::optional<std::vector<vision::Classification>> classify(const cv::Mat&,
                                                                const vision::Rect& r) override {
        ++classifyCalls;
        maybeThrow();
        region = r;
        return labels;
    }
};

vision::FaceObservation faceAt(double x, double y, double w, double h) {
    vision::FaceObservation f;
    f.boundingBox = {x, y, w, h};
    return f;
}

// Six points around (cx, cy) whose bounding box is w × h.
std::vector<vision::Point> eye(double cx, double cy, double w, double h) {
    return {{cx - w / 2, cy}, {cx - w / 4, cy + h / 2}, {cx + w / 4, cy + h / 2},
            {cx + w / 2, cy}, {cx + w / 4, cy - h / 2}, {cx - w / 4, cy - h / 2}};
}

// A face in a 640×480 frame: eyes at (360, 300) and (280, 300), nose centre (320, 260),
// chin (320, 200).
vision::FaceLandmarks face() {
    vision::FaceLandmarks lm;
    lm.leftEye = eye(360, 300, 30, 10);
    lm.rightEye = eye(280, 300, 30, 12);
    lm.leftPupil = {{360, 300}, {0, 0}};
    lm.rightPupil = {{283, 300}};
    lm.nose = {{320, 270}, {320, 250}};
    lm.faceContour = {{300, 220}, {320, 200}, {340, 200}};
    return lm;
}

// The upper body of the mask scan tests: shoulders and a torso for a face box
// (0.4, 0.6, 0.2, 0.3).
vision::PersonMask upperBody() {
    vision::PersonMask m;
    m.width = 100;
    m.height = 100;
    m.bytesPerRow = 100;
    m.data.assign(100 * 100, 0);
    auto fill = [&](int c0, int r0, int c1, int r1) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) m.data[size_t(r * 100 + c)] = 255;
    };
    fill(40, 10, 59, 39);
    fill(45, 40, 54, 49);
    fill(15, 50, 84, 99);
    return m;
}
const vision::FaceObservation kFace = faceAt(0.4, 0.6, 0.2, 0.3);

vision::BodyObservation body(
    std::initializer_list<std::tuple<BodyJoint, double, double, double>> j) {
    vision::BodyObservation b;
    for (auto [joint, x, y, c] : j) b[joint] = {{x, y}, c};
    return b;
}

vision::HandObservation hand(double x, double y) {
    vision::HandObservation h;
    for (auto& j : h.joints) j = {{x, y}, 0.9};
    return h;
}

struct Rig {
    Rig() {
        auto f = std::make_unique<FakeRequests>();
        fake = f.get();
        reader = std::make_unique<PoseReader>(std::move(f));
    }
    PoseReading read(bool arms = false, bool light = false, bool phone = false,
                     bool pupils = true) {
        return reader->read(frame, arms, light, phone, pupils);
    }
    test::VirtualTime time;
    cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    FakeRequests* fake = nullptr;
    std::unique_ptr<PoseReader> reader;
};

}  // namespace

TEST(PoseReaderSchedule, LightModeMasksEveryThirdCall) {
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    rig.fake->mask = upperBody();
    std::vector<int> masked;
    for (int call = 1; call <= 6; ++call) {
        const int before = rig.fake->maskCalls;
        rig.read(false, true);
        if (rig.fake->maskCalls > before) masked.push_back(call);
    }
    EXPECT_EQ(masked, (std::vector{3, 6}));

    // Out of light mode every call with a face (or in body mode) makes a mask; with neither,
    // none.
    rig.read(false, false);
    EXPECT_EQ(rig.fake->maskCalls, 3);
    rig.fake->faces = std::vector<vision::FaceObservation>{};
    rig.read(false, false);
    EXPECT_EQ(rig.fake->maskCalls, 3);
    rig.read(true, false);
    EXPECT_EQ(rig.fake->maskCalls, 4);
    EXPECT_EQ(rig.fake->bodyCalls, 1);  // body and hands only in body mode
    EXPECT_EQ(rig.fake->handCalls, 1);
}

TEST(PoseReaderSchedule, PhoneLooksAtMostEveryFewSecondsAndOnlyInBodyMode) {
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    rig.fake->hands = std::vector{hand(0.5, 0.3)};
    rig.fake->labels = std::vector<vision::Classification>{{"consumer_electronics", 0.7}};
    // Frames half a second apart, as the watch takes them: a look on the first and then one
    // every kPhoneLookEvery seconds.
    std::vector<int> looked;
    for (int call = 0; call < 14; ++call) {
        const auto r = rig.read(true, true, true);
        ASSERT_TRUE(r.measurement) << call;
        if (r.measurement->phone) {
            looked.push_back(call);
            EXPECT_FLOAT_EQ(*r.measurement->phone, 0.7f);
        }
        rig.time.advance(0.5);
    }
    EXPECT_EQ(looked, (std::vector{0, 6, 12}));
    EXPECT_EQ(rig.fake->classifyCalls, 3);
    EXPECT_NEAR(rig.fake->region.height, 0.28, 1e-9);

    // Without body mode there are no hands to look around.
    rig.time.advance(PoseReader::kPhoneLookEvery);
    for (int call = 0; call < 2; ++call)
        EXPECT_FALSE(rig.read(false, false, true).measurement->phone);
    EXPECT_EQ(rig.fake->classifyCalls, 3);

    // A clock set back looks again at once rather than waiting for the old time.
    rig.time.clock.set(rig.time.clock.now() - 60);
    EXPECT_TRUE(rig.read(true, false, true).measurement->phone);

    // A failed classification leaves the score out; an empty answer scores 0.
    rig.fake->labels = std::nullopt;
    rig.time.advance(PoseReader::kPhoneLookEvery);
    EXPECT_FALSE(rig.read(true, false, true).measurement->phone);
    rig.fake->labels = std::vector<vision::Classification>{};
    rig.time.advance(PoseReader::kPhoneLookEvery);
    EXPECT_EQ(rig.read(true, false, true).measurement->phone, 0.0f);
}

TEST(PoseReaderSchedule, PupilsAreReadUnlessTheCallerHasNoUseForThem) {
    // The study watch (light body mode) looks at the pupils only with both wrists in view; a
    // caller that never looks at them (the stretching coach) asks for none.
    struct Case {
        const char* name;
        bool arms, light;
        int hands;
        bool pupil;
        bool asked = true;
    };
    const Case cases[] = {
        {"face mode", false, false, 0, true},
        {"light face mode (live)", false, true, 0, true},
        {"body mode", true, false, 0, true},
        {"watch, no wrist", true, true, 0, false},
        {"watch, one wrist", true, true, 1, false},
        {"watch, both wrists", true, true, 2, true},
        {"body mode without pupils", true, false, 2, false, false},
        {"face mode without pupils", false, false, 0, false, false},
        {"watch without pupils, both wrists", true, true, 2, false, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fake->faces = std::vector{kFace};
        rig.fake->landmarks = face();
        std::vector<vision::HandObservation> hands;
        if (c.hands > 0) hands.push_back(hand(0.3, 0.3));
        if (c.hands > 1) hands.push_back(hand(0.7, 0.3));
        rig.fake->hands = hands;
        const auto r = rig.read(c.arms, c.light, false, c.asked);
        ASSERT_TRUE(r.measurement) << c.name;
        EXPECT_EQ(bool(r.measurement->pupil), c.pupil) << c.name;
        EXPECT_EQ(rig.fake->pupilCalls, c.pupil ? 1 : 0) << c.name;
        EXPECT_TRUE(r.measurement->aperture) << c.name;
        EXPECT_EQ(bool(r.measurement->arms), c.hands > 0) << c.name;
    }
}

TEST(PoseReaderSchedule, AModeReadiesItsModelsOnItsFirstFrame) {
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    using P = std::vector<std::pair<bool, bool>>;
    rig.read();
    rig.read(false, true);  // light mode uses the face models too
    EXPECT_EQ(rig.fake->prepared, (P{{false, false}}));
    rig.read(true, true);
    rig.read(true, true, true);
    rig.read(true, true, true);
    EXPECT_EQ(rig.fake->prepared, (P{{false, false}, {true, false}, {true, true}}));
    // Another frame shape may want the other mask model.
    rig.frame = cv::Mat(640, 480, CV_8UC3, cv::Scalar(0, 0, 0));
    rig.read(true, true, true);
    EXPECT_EQ(rig.fake->prepared.size(), 4u);
}

TEST(PoseReaderSchedule, WidestFaceFirstOfEqualWidths) {
    Rig rig;
    rig.fake->landmarks = face();
    rig.fake->faces = std::vector{faceAt(0.1, 0.5, 0.2, 0.3), faceAt(0.4, 0.5, 0.3, 0.3),
                                  faceAt(0.7, 0.5, 0.3, 0.4)};
    rig.read();
    EXPECT_EQ(rig.fake->landmarkFace.boundingBox, (vision::Rect{0.4, 0.5, 0.3, 0.3}));
}

TEST(PoseReaderFace, MeasurementFromLandmarks) {
    Rig rig;
    auto f = kFace;
    f.yaw = 0.25;
    f.pitchDegrees = 12.0;
    rig.fake->faces = std::vector{f};
    rig.fake->landmarks = face();
    const auto r = rig.read();
    ASSERT_TRUE(r.measurement);
    const Measurement& m = *r.measurement;
    EXPECT_EQ(m.size, QSizeF(640, 480));
    EXPECT_EQ(m.eyeL, QPointF(360, 300));
    EXPECT_EQ(m.eyeR, QPointF(280, 300));
    EXPECT_DOUBLE_EQ(m.yaw, 0.25);
    EXPECT_EQ(m.pitch, 12.0);
    ASSERT_TRUE(m.aperture && m.pupil);
    EXPECT_DOUBLE_EQ(*m.aperture, (10.0 / 30 + 12.0 / 30) / 2);
    EXPECT_DOUBLE_EQ(m.pupil->x(), (0.5 + 0.6) / 2);
    EXPECT_DOUBLE_EQ(m.pupil->y(), 0.5);
    EXPECT_EQ(m.nose, QPointF(320, 260));
    EXPECT_EQ(m.chin, QPointF(320, 200));  // the first of two lowest points
    EXPECT_DOUBLE_EQ(*m.faceRatio, 0.4);
    EXPECT_FALSE(m.fromBody);
    EXPECT_FALSE(m.arms);
    EXPECT_FALSE(r.side);  // only in body mode
}

TEST(PoseReaderFace, EyeSamplesAndFaceRatioLimits) {
    struct Case {
        const char* name;
        std::function<void(vision::FaceLandmarks&)> edit;
        bool measured, aperture, pupil, faceRatio;
    };
    const Case cases[] = {
        {"5-point eyes give no samples",
         [](auto& lm) {
             lm.leftEye.pop_back();
             lm.rightEye.pop_back();
         },
         true, false, false, true},
        {"eyes 4 px wide give no samples",
         [](auto& lm) {
             lm.leftEye = eye(360, 300, 4, 10);
             lm.rightEye = eye(280, 300, 4, 10);
         },
         true, false, false, true},
        {"eyes 1 px high open but give no pupil",
         [](auto& lm) {
             lm.leftEye = eye(360, 300, 30, 1);
             lm.rightEye = eye(280, 300, 30, 1);
         },
         true, true, false, true},
        {"no pupils",
         [](auto& lm) {
             lm.leftPupil.clear();
             lm.rightPupil.clear();
         },
         true, true, false, true},
        {"chin only 1 px below the eyes",
         [](auto& lm) {
             lm.faceContour = {{320, 299}};
         },
         true, true, true, false},
        {"no nose", [](auto& lm) { lm.nose.clear(); }, true, true, true, false},
        {"no face contour", [](auto& lm) { lm.faceContour.clear(); }, true, true, true, false},
        {"no right eye", [](auto& lm) { lm.rightEye.clear(); }, false, false, false, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.fake->faces = std::vector{kFace};
        auto lm = face();
        c.edit(lm);
        rig.fake->landmarks = lm;
        const auto r = rig.read();
        ASSERT_EQ(bool(r.measurement), c.measured) << c.name;
        if (!r.measurement) continue;
        EXPECT_EQ(bool(r.measurement->aperture), c.aperture) << c.name;
        EXPECT_EQ(bool(r.measurement->pupil), c.pupil) << c.name;
        EXPECT_EQ(bool(r.measurement->faceRatio), c.faceRatio) << c.name;
    }
}

TEST(PoseReaderFace, EyesOrderedByX) {
    // The person's left eye region seen at the smaller x (a mirrored or odd detection), and
    // both at the same x: eyeL is the larger x, else the right-eye region's centroid.
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    auto lm = face();
    std::swap(lm.leftEye, lm.rightEye);
    rig.fake->landmarks = lm;
    auto m = rig.read().measurement;
    EXPECT_EQ(m->eyeL, QPointF(360, 300));
    EXPECT_EQ(m->eyeR, QPointF(280, 300));

    lm.leftEye = eye(320, 310, 30, 10);
    lm.rightEye = eye(320, 290, 30, 10);
    rig.fake->landmarks = lm;
    m = rig.read().measurement;
    EXPECT_EQ(m->eyeL, QPointF(320, 290));
    EXPECT_EQ(m->eyeR, QPointF(320, 310));
}

TEST(PoseReaderFace, EyesFourPixelsApartOrCloserGiveNoFace) {
    // Coincident eyes would put the face infinitely far away.
    for (const auto& [span, measured] :
         std::vector<std::pair<double, bool>>{{0, false}, {4, false}, {4.5, true}}) {
        Rig rig;
        rig.fake->faces = std::vector{kFace};
        auto lm = face();
        lm.leftEye = eye(320 + span / 2, 300, 30, 10);
        lm.rightEye = eye(320 - span / 2, 300, 30, 10);
        rig.fake->landmarks = lm;
        EXPECT_EQ(bool(rig.read().measurement), measured) << span;
    }
}

TEST(PoseReaderFace, ShoulderMemoryBetweenMasks) {
    // Light mode: the mask of call 3 gives the shoulders; calls 4 and 5 reuse them only while
    // the face box centre stays within 0.02 on both axes.
    struct Case {
        double dx, dy;
        bool reused;
    };
    const Case cases[] = {{0.019, 0.0, true},
                          {0.0, -0.019, true},
                          {0.02, 0.0, false},
                          {0.0, 0.02, false},
                          {-0.03, 0.0, false}};
    for (const auto& c : cases) {
        Rig rig;
        rig.fake->faces = std::vector{kFace};
        rig.fake->landmarks = face();
        rig.fake->mask = upperBody();
        rig.read(false, true);
        rig.read(false, true);
        const auto third = rig.read(false, true).measurement;
        ASSERT_TRUE(third && third->shoulderL && third->torsoWidth);
        rig.fake->faces = std::vector{faceAt(0.4 + c.dx, 0.6 + c.dy, 0.2, 0.3)};
        const auto fourth = rig.read(false, true).measurement;
        ASSERT_TRUE(fourth);
        EXPECT_EQ(bool(fourth->shoulderL), c.reused) << c.dx << "," << c.dy;
        EXPECT_EQ(bool(fourth->shoulderR), c.reused);
        EXPECT_EQ(bool(fourth->torsoWidth), c.reused);
        EXPECT_EQ(bool(fourth->torsoY), c.reused);
        if (c.reused) {
            EXPECT_EQ(fourth->shoulderL, third->shoulderL);
            EXPECT_EQ(fourth->torsoWidth, third->torsoWidth);
        }
    }
}

TEST(PoseReaderFace, ShoulderMemoryKeepsWhatTheLastMaskFound) {
    // A mask that shows no shoulders replaces the memory with nothing; a failed mask keeps it.
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    rig.fake->mask = upperBody();
    EXPECT_TRUE(rig.read().measurement->shoulderL);
    rig.fake->mask = std::nullopt;
    EXPECT_TRUE(rig.read().measurement->shoulderL);
    auto empty = upperBody();
    std::fill(empty.data.begin(), empty.data.end(), 0);
    rig.fake->mask = empty;
    EXPECT_FALSE(rig.read().measurement->shoulderL);
    rig.fake->mask = std::nullopt;
    EXPECT_FALSE(rig.read().measurement->shoulderL);
    EXPECT_FALSE(rig.read().measurement->torsoWidth);
}

TEST(PoseReaderBody, EyesFallbackRules) {
    // No face in view; a body's eyes at (0.5 ± d/2·640, 0.6·480).
    struct Case {
        const char* name;
        double spanPx, confL, confR;
        bool measured;
    };
    const Case cases[] = {
        {"eyes 0.3 confident and 10 px apart", 10, 0.3, 0.3, true},
        {"one eye below 0.3", 10, 0.3, 0.29, false},
        {"eyes 4 px apart", 4, 0.9, 0.9, false},
        {"eyes 4.5 px apart", 4.5, 0.9, 0.9, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        const double d = c.spanPx / 640 / 2;
        rig.fake->bodies = std::vector{body({{BodyJoint::leftEye, 0.5 + d, 0.6, c.confL},
                                             {BodyJoint::rightEye, 0.5 - d, 0.6, c.confR},
                                             {BodyJoint::nose, 0.5, 0.55, 0.29},
                                             {BodyJoint::leftElbow, 0.7, 0.2, 0.9}})};
        const auto r = rig.read(true);
        ASSERT_EQ(bool(r.measurement), c.measured) << c.name;
        if (!r.measurement) continue;
        const Measurement& m = *r.measurement;
        EXPECT_TRUE(m.fromBody);
        EXPECT_EQ(m.yaw, 0.0);
        EXPECT_NEAR(m.eyeL.x(), 320 + c.spanPx / 2, 1e-9);
        EXPECT_NEAR(m.eyeR.x(), 320 - c.spanPx / 2, 1e-9);
        EXPECT_FALSE(m.nose);  // 0.29 is too weak
        EXPECT_FALSE(m.faceRatio || m.chin || m.shoulderL || m.torsoWidth || m.aperture ||
                     m.pupil || m.pitch);
        ASSERT_TRUE(m.arms);
        EXPECT_TRUE(m.arms->elbowL);
    }
}

TEST(PoseReaderBody, FallbackNeedsBodyModeAndABody) {
    Rig rig;
    rig.fake->bodies = std::vector{body({{BodyJoint::leftEye, 0.52, 0.6, 0.9},
                                         {BodyJoint::rightEye, 0.48, 0.6, 0.9},
                                         {BodyJoint::nose, 0.5, 0.55, 0.3}})};
    EXPECT_FALSE(rig.read(false).measurement);

    // A failed landmark request falls back to the body; the mask is made for it even off the
    // light-mode schedule (call 2).
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = std::nullopt;
    const int masks = rig.fake->maskCalls;
    const auto r = rig.read(true, true);
    ASSERT_TRUE(r.measurement);
    EXPECT_TRUE(r.measurement->fromBody);
    EXPECT_EQ(r.measurement->nose, QPointF(320, 264));
    EXPECT_EQ(rig.fake->maskCalls, masks + 1);

    // A mask that failed on schedule is asked for once more.
    rig.fake->mask = std::nullopt;
    rig.read(true, true);
    EXPECT_EQ(rig.fake->maskCalls, masks + 3);

    rig.fake->bodies = std::vector<vision::BodyObservation>{};
    EXPECT_FALSE(rig.read(true).measurement);
    rig.fake->bodies = std::nullopt;
    EXPECT_FALSE(rig.read(true).measurement);
}

TEST(PoseReaderBody, FallbackChoosesTheBodyWithTheClearestFace) {
    // Sums of eyes and nose: 1.5 then 2.0 then 2.0; the first of the two best is taken.
    Rig rig;
    rig.fake->bodies = std::vector{
        body({{BodyJoint::leftEye, 0.3, 0.6, 0.5},
              {BodyJoint::rightEye, 0.2, 0.6, 0.5},
              {BodyJoint::nose, 0.25, 0.55, 0.5}}),
        body({{BodyJoint::leftEye, 0.6, 0.6, 0.7},
              {BodyJoint::rightEye, 0.5, 0.6, 0.7},
              {BodyJoint::nose, 0.55, 0.55, 0.6}}),
        body({{BodyJoint::leftEye, 0.9, 0.6, 0.9},
              {BodyJoint::rightEye, 0.8, 0.6, 0.9},
              {BodyJoint::nose, 0.85, 0.55, 0.2}}),
    };
    const auto m = rig.read(true).measurement;
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->eyeL.x(), 0.6 * 640, 1e-9);
}

TEST(PoseReaderBody, SideBodyAndArmsWithAFace) {
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    rig.fake->mask = upperBody();
    rig.fake->bodies = std::vector{body({{BodyJoint::nose, 0.5, 0.55, 0.9},
                                         {BodyJoint::leftShoulder, 0.75, 0.4, 0.9},
                                         {BodyJoint::rightShoulder, 0.25, 0.4, 0.9},
                                         {BodyJoint::leftElbow, 0.8, 0.2, 0.9}})};
    const auto r = rig.read(true);
    ASSERT_TRUE(r.measurement && r.measurement->arms);
    EXPECT_TRUE(r.measurement->arms->elbowL);
    ASSERT_TRUE(r.side);
    EXPECT_EQ(r.side->faceRatio, r.measurement->faceRatio);
    EXPECT_TRUE(r.side->torso);
    EXPECT_TRUE(r.side->sideways.has_value());

    // Failed body and hand requests leave the arms out but not the side body of the face.
    rig.fake->bodies = std::nullopt;
    rig.fake->hands = std::nullopt;
    const auto bare = rig.read(true);
    ASSERT_TRUE(bare.measurement);
    EXPECT_FALSE(bare.measurement->arms);
    ASSERT_TRUE(bare.side);
    EXPECT_FALSE(bare.side->shoulderL);
}

TEST(PoseReaderFailures, EachFailureLeavesOutItsOwnPart) {
    Rig rig;
    rig.fake->faces = std::nullopt;
    rig.fake->landmarks = face();
    EXPECT_FALSE(rig.read().measurement);

    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = std::nullopt;
    EXPECT_FALSE(rig.read().measurement);

    // A failed or malformed mask: a measurement without shoulders.
    rig.fake->landmarks = face();
    rig.fake->mask = std::nullopt;
    auto m = rig.read().measurement;
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->shoulderL || m->torsoWidth);
    auto shortMask = upperBody();
    shortMask.data.resize(100 * 99);
    rig.fake->mask = shortMask;
    m = rig.read().measurement;
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->shoulderL || m->torsoWidth);

    // An empty frame reaches the requests, which fail; nothing is thrown.
    rig.frame = cv::Mat();
    rig.fake->faces = std::nullopt;
    rig.fake->bodies = std::nullopt;
    rig.fake->hands = std::nullopt;
    const auto r = rig.read(true, true, true);
    EXPECT_FALSE(r.measurement);
    EXPECT_FALSE(r.side);
}

TEST(PoseReaderBody, WristMemoryRunsOnTheInjectedClock) {
    // A hand just right of the face is the left hand; the same hand moved just left of the
    // face stays the left hand while the memory is younger than 0.8 s (the exact edge is the
    // arm reading's own test).
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    auto wrists = [&](double x) {
        rig.fake->hands = std::vector{hand(x, 0.3)};
        const auto arms = rig.read(true).measurement->arms;
        return std::pair{bool(arms->wristL), bool(arms->wristR)};
    };
    EXPECT_EQ(wrists(0.55), (std::pair{true, false}));
    rig.time.advance(0.5);
    EXPECT_EQ(wrists(0.45), (std::pair{true, false}));
    rig.time.advance(0.81);
    EXPECT_EQ(wrists(0.45), (std::pair{false, true}));
}

TEST(PoseReaderFailures, AThrowingBackendCountsAsFailed) {
    Rig rig;
    rig.fake->faces = std::vector{kFace};
    rig.fake->landmarks = face();
    rig.fake->throwing = true;
    PoseReading r;
    EXPECT_NO_THROW(r = rig.read(true, false, true));
    EXPECT_FALSE(r.measurement);
    EXPECT_FALSE(r.side);
    rig.fake->throwing = false;
    EXPECT_TRUE(rig.read(true, false, true).measurement);
}
