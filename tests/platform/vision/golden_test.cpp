// The requests on real models and public photos. Reference positions were measured once on
// astronaut.png and written down here; the tolerances allow for runtime differences only.

#include "platform/vision/ModelRequests.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

using namespace sv::vision;

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* const kCamera = "/usr/lib/python3/dist-packages/skimage/data/camera.png";
const char* const kHand = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg";
const char* const kCrowd = "/usr/share/doc/opencv-doc/opencv4/html/person_multi_det.jpg";
const char* const kFourFaces = "/usr/share/doc/opencv-doc/opencv4/html/facereg.jpg";

cv::Mat photo(const char* path) {
    cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
    EXPECT_FALSE(m.empty()) << path << " missing (python3-skimage / opencv-doc)";
    return m;
}

cv::Mat mirrored(const cv::Mat& m) {
    cv::Mat out;
    cv::flip(m, out, 1);
    return out;
}

Point centroid(const std::vector<Point>& v) {
    Point c;
    for (const auto& p : v) {
        c.x += p.x / double(v.size());
        c.y += p.y / double(v.size());
    }
    return c;
}

struct Box {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    explicit Box(const std::vector<Point>& v) {
        for (const auto& p : v) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
    bool contains(Point p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// One set of loaded models per backend for the whole suite: loading takes a moment.
ModelRequests& requests(Backend b = Backend::OnnxRuntime) {
    static Runtime ort(Backend::OnnxRuntime), cv(Backend::OpenCv);
    static ModelRequests onOrt(&ort), onCv(&cv);
    return b == Backend::OnnxRuntime ? onOrt : onCv;
}

}  // namespace

TEST(VisionGolden, runsOnOnnxRuntimeFromTheModelsFolder) {
    Runtime rt;
    EXPECT_EQ(rt.backend(), Backend::OnnxRuntime) << rt.ortProblem();
    EXPECT_TRUE(ModelRequests(&rt).preload());
}

TEST(VisionGolden, astronautFaceEyesAndPupils) {
    const cv::Mat img = photo(kAstronaut);
    for (Backend b : {Backend::OnnxRuntime, Backend::OpenCv}) {
        SCOPED_TRACE(b == Backend::OnnxRuntime ? "onnxruntime" : "opencv");
        auto faces = requests(b).faceRectangles(img);
        ASSERT_TRUE(faces);
        ASSERT_EQ(faces->size(), 1u);
        const FaceObservation& face = faces->front();
        ASSERT_TRUE(face.yaw && face.pitchDegrees);
        EXPECT_LT(std::abs(*face.yaw), 0.15);  // looks into the camera

        auto lm = requests(b).faceLandmarks(img, face);
        ASSERT_TRUE(lm);
        ASSERT_GE(lm->leftEye.size(), 6u);
        ASSERT_GE(lm->rightEye.size(), 6u);
        // Measured once: eye centres in image pixels, origin lower-left.
        const Point left = centroid(lm->leftEye), right = centroid(lm->rightEye);
        EXPECT_NEAR(left.x, 247.4, 3);
        EXPECT_NEAR(left.y, 408.2, 3);
        EXPECT_NEAR(right.x, 204.0, 3);
        EXPECT_NEAR(right.y, 410.4, 3);

        ASSERT_FALSE(lm->leftPupil.empty());
        ASSERT_FALSE(lm->rightPupil.empty());
        EXPECT_TRUE(Box(lm->leftEye).contains(lm->leftPupil.front()));
        EXPECT_TRUE(Box(lm->rightEye).contains(lm->rightPupil.front()));

        // Nose below the eyes, chin (lowest contour point) below the nose, and the box's lower
        // edge at the chin, as the mask scans expect.
        const Point nose = centroid(lm->nose);
        ASSERT_FALSE(lm->faceContour.empty());
        const Point chin = *std::min_element(lm->faceContour.begin(), lm->faceContour.end(),
                                             [](auto& a, auto& b) { return a.y < b.y; });
        EXPECT_LT(nose.y, std::min(left.y, right.y) - 5);
        EXPECT_LT(chin.y, nose.y - 10);
        EXPECT_NEAR(face.boundingBox.minY() * img.rows, chin.y, 3);
        EXPECT_GT(face.boundingBox.minX() * img.cols, right.x - 60);
        EXPECT_LT(face.boundingBox.minX() * img.cols, right.x);
        EXPECT_GT(face.boundingBox.maxX() * img.cols, left.x);
    }
}

TEST(VisionGolden, mirroredPhotoSwapsSidesAndYaw) {
    {
        const cv::Mat img = photo(kAstronaut);
        auto& req = requests();
        auto f = req.faceRectangles(img);
        auto m = req.faceRectangles(mirrored(img));
        ASSERT_TRUE(f && m && f->size() == 1 && m->size() == 1);
        auto lf = req.faceLandmarks(img, f->front());
        auto lm = req.faceLandmarks(mirrored(img), m->front());
        ASSERT_TRUE(lf && lm);
        // The person's left eye of the mirrored photo is the right eye of the original.
        EXPECT_NEAR(centroid(lm->leftEye).x, img.cols - centroid(lf->rightEye).x, 3);
        EXPECT_NEAR(centroid(lm->rightEye).x, img.cols - centroid(lf->leftEye).x, 3);
    }
    // A face turned well toward the image's left (smaller x): positive yaw, negative mirrored.
    const cv::Mat turned = photo(kCamera);
    auto a = requests().faceRectangles(turned);
    auto b = requests().faceRectangles(mirrored(turned));
    ASSERT_TRUE(a && b && !a->empty() && !b->empty());
    EXPECT_GT(*a->front().yaw, 0.3);
    EXPECT_LT(*b->front().yaw, -0.3);
}

TEST(VisionGolden, facesAreFoundOnlyWhereThereAreFaces) {
    struct Case {
        const char* path;
        size_t faces;
    };
    for (const Case& c : {Case{kFourFaces, 4}, Case{kCrowd, 0}, Case{kHand, 0}}) {
        SCOPED_TRACE(c.path);
        auto faces = requests().faceRectangles(photo(c.path));
        ASSERT_TRUE(faces);  // ran: an empty list, not a failure
        EXPECT_EQ(faces->size(), c.faces);
    }
}

TEST(VisionGolden, aFarFaceIsFound) {
    // The astronaut shrunk into a grey 640×480 frame: her face is about 43 pixels wide.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 120, 120)), small;
    cv::resize(photo(kAstronaut), small, cv::Size(240, 240), 0, 0, cv::INTER_AREA);
    small.copyTo(frame(cv::Rect(200, 100, 240, 240)));
    auto faces = requests().faceRectangles(frame);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1u);
    const Rect& box = faces->front().boundingBox;
    EXPECT_NEAR(box.width * frame.cols, 43, 6);
    EXPECT_NEAR(box.midX() * frame.cols, 200 + 240 * 0.44, 8);
    EXPECT_TRUE(requests().faceLandmarks(frame, faces->front()));

    // Followed, it is looked for again twenty calls later, by the full-range detector alone:
    // the short-range one, which missed it, is not asked first again.
    ModelRequests req;
    for (int call = 1; call <= 21; ++call) {
        SCOPED_TRACE(call);
        auto found = req.faceRectangles(frame);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(req.runs().faceDetector, call <= 20 ? 2 : 3);
    }
    // Frames of another size are another stream: read as a fresh reader reads them.
    const cv::Mat near = photo(kAstronaut);
    const auto mine = req.faceRectangles(near);
    const auto fresh = ModelRequests().faceRectangles(near);
    ASSERT_TRUE(mine && fresh && mine->size() == 1 && fresh->size() == 1);
    EXPECT_NEAR(*mine->front().yaw, *fresh->front().yaw, 1e-9);
}

TEST(VisionGolden, personMaskCoversHeadAndShouldersNotCorners) {
    const cv::Mat img = photo(kAstronaut);
    auto mask = requests().personSegmentation(img);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width, img.cols);
    ASSERT_EQ(mask->height, img.rows);
    ASSERT_EQ(mask->data.size(), size_t(mask->bytesPerRow) * mask->height);
    // Rows from the top: head around (225, 110), shoulders around (300, 260) and (120, 240).
    EXPECT_GE(mask->at(225, 110), 128);
    EXPECT_GE(mask->at(290, 270), 128);
    EXPECT_GE(mask->at(130, 250), 128);
    EXPECT_LT(mask->at(5, 5), 128);
    EXPECT_LT(mask->at(img.cols - 6, 5), 128);
}

TEST(VisionGolden, bodyJointsWithConfidences) {
    const cv::Mat img = photo(kAstronaut);
    auto bodies = requests().bodyPose(img);
    ASSERT_TRUE(bodies);
    ASSERT_EQ(bodies->size(), 1u);
    const BodyObservation& body = bodies->front();
    EXPECT_GT(body[BodyJoint::leftShoulder].confidence, 0.5);
    EXPECT_GT(body[BodyJoint::rightShoulder].confidence, 0.5);
    EXPECT_GT(body[BodyJoint::leftShoulder].location.x, body[BodyJoint::rightShoulder].location.x);
    EXPECT_GT(body[BodyJoint::nose].location.y, body[BodyJoint::neck].location.y);  // y up
    for (int j = 0; j < kBodyJointCount; ++j) {
        const auto& p = body.joints[size_t(j)];
        SCOPED_TRACE(name(BodyJoint(j)));
        EXPECT_GE(p.confidence, 0);
        EXPECT_LE(p.confidence, 1);
        const bool outside =
            p.location.x < 0 || p.location.x > 1 || p.location.y < 0 || p.location.y > 1;
        if (outside) {
            EXPECT_EQ(p.confidence, 0);
        }
    }
    // The legs are below the photo's edge.
    EXPECT_EQ(body[BodyJoint::leftAnkle].confidence, 0);
}

TEST(VisionGolden, bodyIsFollowedIntoTheNextFrameAndDroppedWhenGone) {
    const cv::Mat img = photo(kAstronaut);
    ModelRequests req;  // a fresh reader: the first call detects, the next ones follow
    // Frames a fifteenth of a second apart, however long a sanitized build reads each.
    double frameTime = 100;
    const auto nextFrame = [&] { req.setTime(frameTime += 1.0 / 15); };
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        nextFrame();
        auto bodies = req.bodyPose(img);
        ASSERT_TRUE(bodies);
        ASSERT_EQ(bodies->size(), 1u);
        const BodyObservation& body = bodies->front();
        // The nose tip as the face mesh places it (measured once), image pixels, y up.
        EXPECT_NEAR(body[BodyJoint::nose].location.x * img.cols, 224, 12);
        EXPECT_NEAR(body[BodyJoint::nose].location.y * img.rows, 383, 12);
        EXPECT_GT(body[BodyJoint::leftShoulder].confidence, 0.5);
        EXPECT_GT(body[BodyJoint::rightShoulder].confidence, 0.5);
    }
    EXPECT_EQ(req.runs().poseDetector, 1);  // followed, not detected again
    // A different picture (the same one mirrored): the body is found where it now is.
    nextFrame();
    auto moved = req.bodyPose(mirrored(img));
    ASSERT_TRUE(moved && moved->size() == 1);
    EXPECT_NEAR((*moved)[0][BodyJoint::nose].location.x * img.cols, img.cols - 224, 12);
    EXPECT_GT((*moved)[0][BodyJoint::leftShoulder].location.x,
              (*moved)[0][BodyJoint::rightShoulder].location.x);

    // The person walks away: an empty wall shows no body, and neither does the next frame.
    const cv::Mat wall(img.rows, img.cols, CV_8UC3, cv::Scalar(180, 190, 200));
    for (int i = 0; i < 2; ++i) {
        nextFrame();
        auto none = req.bodyPose(wall);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

TEST(VisionGolden, openHandIsFound) {
    const cv::Mat img = photo(kHand);
    auto hands = requests().handPose(img);
    ASSERT_TRUE(hands);
    ASSERT_EQ(hands->size(), 1u);
    const auto& hand = hands->front();
    EXPECT_GT(hand.confidence, 0.5);
    // The fingers point right in this photo: the middle fingertip lies right of its knuckle.
    EXPECT_GT(hand[HandJoint::middleTip].location.x, hand[HandJoint::middleMCP].location.x);
    EXPECT_GT(hand[HandJoint::middleTip].confidence, 0.5);
}

TEST(VisionGolden, facesAndHandsAreFollowedUntilTheyGo) {
    // Faces: the detector runs once, then the mesh alone confirms the face where it was; the
    // readings stay those of a fresh reader.
    const cv::Mat img = photo(kAstronaut);
    const auto fresh = requests().faceRectangles(img);
    ASSERT_TRUE(fresh && fresh->size() == 1);
    ModelRequests req;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        auto faces = req.faceRectangles(img);
        ASSERT_TRUE(faces && faces->size() == 1);
        EXPECT_NEAR(faces->front().boundingBox.midX(), fresh->front().boundingBox.midX(), 0.005);
        EXPECT_NEAR(*faces->front().yaw, *fresh->front().yaw, 0.02);
        auto lm = req.faceLandmarks(img, faces->front());
        ASSERT_TRUE(lm);
        EXPECT_FALSE(lm->leftPupil.empty());
    }
    EXPECT_EQ(req.runs().faceDetector, 1);
    const cv::Mat wall(img.rows, img.cols, CV_8UC3, cv::Scalar(180, 190, 200));
    auto gone = req.faceRectangles(wall);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty());

    // Hands likewise: the palm detector runs again only once the hand is lost, then, while no
    // hand is in view, on every third call.
    const cv::Mat hand = photo(kHand);
    const long palms = req.runs().palmDetector;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        auto hands = req.handPose(hand);
        ASSERT_TRUE(hands && hands->size() == 1);
        EXPECT_GT((*hands)[0][HandJoint::middleTip].location.x,
                  (*hands)[0][HandJoint::middleMCP].location.x);
    }
    EXPECT_EQ(req.runs().palmDetector, palms + 1);
    const cv::Mat empty(hand.rows, hand.cols, CV_8UC3, cv::Scalar(180, 190, 200));
    const long searchedAfter[] = {2, 2, 2, 3, 3, 3, 4};
    for (long expected : searchedAfter) {
        auto none = req.handPose(empty);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
        EXPECT_EQ(req.runs().palmDetector, palms + expected);
    }
    // A hand coming into view is found by the next search and followed from there.
    for (int call = 0; call < 3; ++call) (void)req.handPose(hand);
    auto back = req.handPose(hand);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 1u);
    EXPECT_LE(req.runs().palmDetector, palms + 5);
}

TEST(VisionGolden, classifyReportsOnlyMappedLabels) {
    // A football match: nothing electronic in view, so no label gets any weight.
    auto none = requests().classify(photo("/usr/share/doc/opencv-doc/examples/data/messi5.jpg"),
                                    Rect{0, 0, 1, 1});
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 4u);
    for (const auto& l : *none) EXPECT_LT(l.confidence, 0.15) << l.identifier;

    const cv::Mat img = photo(kAstronaut);
    auto labels = requests().classify(img, Rect{0.2, 0.0, 0.6, 0.6});
    ASSERT_TRUE(labels);
    for (const auto& l : *labels) {
        EXPECT_TRUE(l.identifier == "consumer_electronics" || l.identifier == "computer_keyboard" ||
                    l.identifier == "computer_monitor" || l.identifier == "laptop")
            << l.identifier;
        EXPECT_GE(l.confidence, 0);
        EXPECT_LE(l.confidence, 1);
    }
}
