// One stretch followed on camera frames read from a real photo by the pose reader.
#include "coach_rig.h"
#include "platform/vision/ModelRequests.h"
#include "vision/PoseReader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;

namespace sv::test {
namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The photo as a slightly unsteady camera delivers it.
std::vector<Measurement> readPhoto() {
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) return {};
    auto requests = std::make_unique<vision::ModelRequests>();
    if (!requests->preload()) return {};
    PoseReader reader(std::move(requests));
    std::vector<Measurement> frames;
    for (int dx : {-4, 0, 4}) {
        for (int dy : {-2, 2}) {
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
            cv::Mat frame;
            cv::warpAffine(photo, frame, shift, photo.size(), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
            if (auto m = reader.read(frame, true, false, false).measurement) frames.push_back(*m);
        }
    }
    return frames;
}

TEST(RealFrames, APhotographedUserIsRecognisedAndFollowed) {
    const auto frames = readPhoto();
    ASSERT_GE(frames.size(), 4u) << "needs " << kAstronaut << " and the models (scripts/setup)";
    CoachRig r;
    // The user's baseline learned from the same photo, as the guide would have.
    std::vector<Measurement> learning;
    while (learning.size() < 8) learning.insert(learning.end(), frames.begin(), frames.end());
    const auto base = Baseline::learn(learning, std::nullopt);
    ASSERT_TRUE(base);
    r.monitor->setBaseline(*base);

    auto& s = r.start({"chinTuck"});
    s.begin();
    ASSERT_EQ(s.phase().kind, K::frame);
    size_t next = 0;
    int ticks = 0;
    while (s.phase().kind == K::frame && ticks < 100) {
        r.show(frames[next++ % frames.size()]);
        r.tick();
        ++ticks;
    }
    EXPECT_EQ(s.phase().kind, K::ready) << "recognition " << s.recognition();
    EXPECT_TRUE(s.seen());
    EXPECT_GE(s.recognition(), 0.8);
    EXPECT_FALSE(s.framingHint());
    // The mirror follows the face: a pose exists, close to the user's resting posture.
    ASSERT_TRUE(s.userPose());
    EXPECT_LT(std::abs(s.userPose()->headForward), 0.5);
    EXPECT_LT(std::abs(s.userPose()->neckSide), 10);
}

}  // namespace
}  // namespace sv::test
