// A whole interval check on frames read from a real photo by the pose reader.
#include "monitor_harness.h"
#include "platform/vision/ModelRequests.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace sv::test {
namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The photo as a camera would deliver it over a few frames: held a little unsteadily, and
// magnified by `zoom` about its centre (the user nearer the screen).
std::vector<Measurement> readPhoto(double zoom = 1) {
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) return {};
    auto requests = std::make_unique<vision::ModelRequests>();
    if (!requests->preload()) return {};
    PoseReader reader(std::move(requests));
    std::vector<Measurement> frames;
    for (int dx : {-3, 0, 3}) {
        for (int dy : {-3, 0, 3}) {
            const double cx = photo.cols / 2.0, cy = photo.rows / 2.0;
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << zoom, 0, cx - zoom * cx + dx, 0, zoom,
                                   cy - zoom * cy + dy);
            cv::Mat frame;
            cv::warpAffine(photo, frame, shift, photo.size(), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
            if (auto m = reader.read(frame, false, false, false).measurement) frames.push_back(*m);
        }
    }
    return frames;
}

TEST(MonitorPhoto, CheckOnAPhotoAgainstABaselineLearnedFromItIsGood) {
    const auto frames = readPhoto();
    ASSERT_GE(frames.size(), 8u) << "needs " << kAstronaut << " and the models (scripts/setup)";
    const auto base = Baseline::learn(frames, std::nullopt);
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->plausible());

    MonitorRig rig(*base);
    size_t next = 0;
    rig.camera.scene = [&] { return Frame(frames[next++ % frames.size()]); };
    rig.monitor->checkNow();
    rig.runToIdle(10);
    ASSERT_EQ(rig.lastOutcome(), Monitor::Outcome::Kind::good);
    EXPECT_EQ(rig.history(), std::vector{PostureEntry::Kind::good});
    ASSERT_TRUE(rig.monitor->reading());
    EXPECT_TRUE(rig.monitor->reading()->issues.empty());

    // The whole picture magnified half as much again keeps the body's proportions: that reads
    // as a camera moved nearer, not as a user leaning in, so the check relearns, never alerts.
    const auto nearer = readPhoto(1.5);
    ASSERT_FALSE(nearer.empty());
    rig.camera.scene = [&] { return Frame(nearer[next++ % nearer.size()]); };
    rig.monitor->checkNow();
    rig.runTo(Monitor::Phase::relearning, 10);
    EXPECT_EQ(rig.monitor->phase(), Monitor::Phase::relearning);
    EXPECT_EQ(rig.history(), std::vector{PostureEntry::Kind::good});
}

}  // namespace
}  // namespace sv::test
