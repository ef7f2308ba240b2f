// Runtimes, model loading and bad input: every failure is an absent result, never a crash.

#include "support/Paths.h"
#include "platform/vision/Detection.h"
#include "platform/vision/ModelRequests.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace sv::vision;

namespace {

// The result carries only the box, with its other fields left at their defaults. The box is in
// fractions of the frame, as the whole-frame Rect{0, 0, 1, 1} below shows, not in pixels.
FaceObservation faceAt(Rect box) {
    FaceObservation f;
    f.boundingBox = box;
    return f;
}

// Absent means the optional itself is empty, which differs from an empty list: a list that is
// present but empty says the model ran and found nothing. EXPECT rather than ASSERT lets one run
// report every request that wrongly answered.
void expectAllAbsent(Requests& req, const cv::Mat& frame) {
    EXPECT_FALSE(req.faceRectangles(frame));
    EXPECT_FALSE(req.faceLandmarks(frame, faceAt(Rect{0.3, 0.3, 0.3, 0.3})));
    EXPECT_FALSE(req.personSegmentation(frame));
    EXPECT_FALSE(req.bodyPose(frame));
    EXPECT_FALSE(req.handPose(frame));
    EXPECT_FALSE(req.classify(frame, Rect{0, 0, 1, 1}));
}

}  // namespace

TEST(VisionRuntime, bothRuntimesGiveTheSameOutputs) {
    // Every model, including the flavours written for OpenCV's importer (plain operators, where
    // ONNX Runtime's files are rewritten for its blocked layout).
    Runtime ort(Backend::OnnxRuntime), cv(Backend::OpenCv);
    // A runtime may fall back to OpenCV by itself. Without this check the test could compare
    // OpenCV with itself and pass without proving anything.
    ASSERT_EQ(ort.backend(), Backend::OnnxRuntime) << ort.ortProblem();
    ASSERT_EQ(cv.backend(), Backend::OpenCv);
    // The fixed seed feeds the models the same numbers on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (const ModelInfo& info : ModelRequests::models()) {
        SCOPED_TRACE(info.file);
        auto a = ort.load(info), b = cv.load(info);
        ASSERT_TRUE(a && b);
        // run() is given a bare pointer without a length, so the buffer must hold the full product
        // of the input dimensions.
        size_t n = 1;
        for (auto d : info.input) n *= size_t(d);
        std::vector<float> input(n);
        for (auto& v : input) v = u(rng);
        std::vector<std::vector<float>> ra, rb;
        ASSERT_TRUE(a->run(input.data(), ra));
        ASSERT_TRUE(b->run(input.data(), rb));
        ASSERT_EQ(ra.size(), rb.size());
        // The tolerance below is absolute near zero and relative for large values: an output of 0
        // may differ by 0.005, one of 100 by 0.505. Sizes are asserted first because rb is indexed
        // with ra's bounds.
        for (size_t o = 0; o < ra.size(); ++o) {
            ASSERT_EQ(ra[o].size(), rb[o].size());
            for (size_t i = 0; i < ra[o].size(); ++i)
                ASSERT_NEAR(ra[o][i], rb[o][i], 5e-3 * (1 + std::abs(ra[o][i])))
                    << "output " << o << " at " << i;
        }
    }
}

TEST(VisionRuntime, unusableOnnxRuntimeFallsBackToOpenCv) {
    // A library that is not there, one that is not ONNX Runtime at all, and one of another
    // version.
    const std::string fake =
        (sv::test::binDir() + QStringLiteral("/../lib/libfake_onnxruntime.so")).toStdString();
    for (const std::string& lib : {std::string("/nonexistent/libonnxruntime.so.1"),
                                   std::string("libm.so.6"), fake}) {
        SCOPED_TRACE(lib);
        Runtime rt(Backend::OnnxRuntime, lib);
        EXPECT_EQ(rt.backend(), Backend::OpenCv);
        EXPECT_FALSE(rt.ortProblem().empty());
        auto net = rt.load(ModelRequests::models()[0]);
        // The loaded model has to report OpenCV as well, so the fallback reaches inference and not
        // just the runtime's own answer.
        ASSERT_TRUE(net);
        EXPECT_EQ(net->backend(), Backend::OpenCv);
    }
}

TEST(VisionRuntime, missingOrCorruptModelsMakeRequestsAbsent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString();
    // The files bear the real model names, so loading finds them and fails on their content. Each
    // temporary stream closes at the end of its statement, which flushes the text before any model
    // is loaded.
    for (const auto& info : ModelRequests::models())
        std::ofstream(path + "/" + info.file) << "not a model";
    // A well-formed colour frame, so an absent answer here can only come from the models.
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    for (Backend b : {Backend::OnnxRuntime, Backend::OpenCv}) {
        Runtime rt(b);
        for (const std::string& where : {std::string("/nonexistent/models"), path}) {
            SCOPED_TRACE(where);
            // The requests hold a pointer to rt, which is declared outside the loop and outlives
            // them. A failed preload must still leave the object usable, with its requests
            // answering absent.
            ModelRequests req(&rt, where);
            EXPECT_FALSE(req.preload());
            expectAllAbsent(req, frame);
        }
    }
}

TEST(VisionRuntime, badFramesMakeRequestsAbsent) {
    ModelRequests req;
    const cv::Mat gray(480, 640, CV_8UC1, cv::Scalar(100));
    for (const cv::Mat& frame : {cv::Mat(), cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), gray}) {
        // The width tells the cases apart in a failure message: 0 for the empty frame, 1 for the
        // single pixel, 640 for the one-channel image.
        SCOPED_TRACE(frame.cols);
        expectAllAbsent(req, frame);
    }
}

TEST(VisionRuntime, noiseShowsNothing) {
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    ModelRequests req;
    auto faces = req.faceRectangles(noise);
    ASSERT_TRUE(faces);
    EXPECT_TRUE(faces->empty());
    auto hands = req.handPose(noise);
    ASSERT_TRUE(hands);
    EXPECT_TRUE(hands->empty());
    auto mask = req.personSegmentation(noise);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 640);
    // A region of interest outside the frame or too thin to classify.
    EXPECT_FALSE(req.classify(noise, Rect{1.2, 0.2, 0.3, 0.3}));
    EXPECT_FALSE(req.classify(noise, Rect{0.2, 0.2, 0.0, 0.3}));
    // NaN needs its own case because its ordered comparisons are false, so a check such as x > 1
    // does not catch it.
    const double nan = std::nan("");
    EXPECT_FALSE(req.classify(noise, Rect{nan, 0.2, 0.3, 0.3}));
    EXPECT_FALSE(req.faceLandmarks(noise, faceAt(Rect{0.2, nan, 0.3, 0.3})));
}

TEST(VisionRuntime, landmarksOfABoxWithoutAFaceAreAbsent) {
    // A box that never came from faceRectangles, over a plain wall.
    const cv::Mat wall(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    ModelRequests req;
    EXPECT_FALSE(req.faceLandmarks(wall, faceAt(Rect{0.4, 0.4, 0.2, 0.2})));
}

TEST(VisionDetection, anchorGridsMatchTheDetectors) {
    struct Case {
        int size;
        std::vector<int> strides;
        int perLayer;
        size_t count;
    };
    // The counts are the sum over strides of (size / stride)² · perLayer. For size 128: stride 8
    // gives 16·16·2 = 512 and three layers of stride 16 give 3·8·8·2 = 384, together 896.
    for (const Case& c :
         {Case{128, {8, 16, 16, 16}, 2, 896}, Case{192, {4}, 1, 2304},
          Case{224, {8, 16, 32, 32, 32}, 2, 2254}, Case{192, {8, 16, 16, 16}, 2, 2016}}) {
        auto a = makeAnchors(c.size, c.strides, c.perLayer);
        ASSERT_EQ(a.size(), c.count);
        // Anchors sit at cell centres, from the first row to the last. For size 128 the first x is
        // 0.5·8/128 = 0.03125 and the last y is 1 − 0.5·16/128 = 0.9375.
        EXPECT_FLOAT_EQ(a.front().x, 0.5f * c.strides[0] / c.size);
        EXPECT_FLOAT_EQ(a.back().y, 1.f - 0.5f * c.strides.back() / c.size);
    }
}

TEST(VisionDetection, overlappingBoxesMergeWeightedByScore) {
    const std::vector<Anchor> anchors = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.1f, 0.1f}};
    // Boxes 0.2 wide; the first two overlap, the third stands alone; scores as logits.
    const float s = 100.f;  // input size
    // Four values per anchor: centre offset x and y, then width and height, in input pixels. The
    // second box is centred at 0.5 + 2/100 = 0.52, so it shares 0.18 of a 0.22 union with the
    // first, an overlap of about 0.82.
    std::vector<float> boxes = {0, 0, 20, 20, 2, 0, 20, 20, 0, 0, 10, 10};
    std::vector<float> logits = {2.f, 0.f, 1.f};
    auto found = decode(anchors, boxes, logits, 0, s, 0.5f, 0.3f);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].score, sigmoid(2.f), 1e-6);
    const float w0 = sigmoid(2.f), w1 = sigmoid(0.f);
    // The weights are about 0.881 and 0.5, so the merged centre is 0.5 + 0.02·0.5/1.381 ≈ 0.507.
    // The score is not averaged: it stays that of the stronger box.
    EXPECT_NEAR(found[0].box.x + found[0].box.width / 2, 0.5f + 0.02f * w1 / (w0 + w1), 1e-5);
    EXPECT_NEAR(found[1].box.width, 0.1f, 1e-6);
    // Below the score threshold nothing is kept; short inputs decode to nothing.
    EXPECT_TRUE(decode(anchors, boxes, {-5.f, -5.f, -5.f}, 0, s, 0.5f, 0.3f).empty());
    // Three anchors need twelve box values, and two are given.
    EXPECT_TRUE(decode(anchors, {1, 2}, logits, 0, s, 0.5f, 0.3f).empty());
}

TEST(VisionRuntime, inferenceLeavesTheHomeFolderAlone) {
    // Benchmarks and tests run without the privacy lock: the runtime itself must not write a
    // device id or an event store under the user's home or cache folder.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The value is copied because a later setenv may invalidate the pointer getenv returned. After
    // the change, xdg serves only to tell whether the variable was set.
    const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    {
        // The inner block destroys the runtimes before the folder is inspected, so anything they
        // write on shutdown counts too. The picture must contain a face, because the landmark
        // request needs a detected box.
        const cv::Mat img = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
        ASSERT_FALSE(img.empty());
        for (Backend b : {Backend::OnnxRuntime, Backend::OpenCv}) {
            Runtime runtime(b);
            ModelRequests req(&runtime);
            auto faces = req.faceRectangles(img);
            ASSERT_TRUE(faces && !faces->empty());
            EXPECT_TRUE(req.faceLandmarks(img, faces->front()));
            EXPECT_TRUE(req.bodyPose(img));
        }
    }
    ::setenv("HOME", saved.c_str(), 1);
    if (xdg) ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    // Hidden entries are listed because cache folders usually start with a dot. The "." and ".."
    // entries are left out, or the list would never be empty.
    EXPECT_TRUE(QDir(home.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "written under the home folder";
}
