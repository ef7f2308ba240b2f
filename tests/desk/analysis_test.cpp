/*
 * Drives a desk analysis from start to result with measurements fed by hand and a virtual clock.
 * appear() gives the model a host; analyze() needs camera permission, takes a hold and starts the
 * feed, after which frames arrive through onMeasure until the run is done, fails or is cancelled.
 * A finished run pauses briefly before it changes the setup, so tests advance the clock to see the
 * result. The last tests check when a baseline is used and how DeskModel::solved fits a setup to
 * measured eye positions.
 */
#include "desk/DeskGeometry.h"
#include "desk/DeskModel.h"
#include "fakes.h"
#include "platform/vision/ModelRequests.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace sv {
namespace {

// The eyes lie span pixels apart around x = 320, so the default 80 puts them at 360 and 280 in a
// frame 640 wide.
Measurement face(double span = 80, double yaw = 0, bool fromBody = false, double y = 300) {
    Measurement m;
    m.size = {640, 480};
    m.eyeL = {320 + span / 2, y};
    m.eyeR = {320 - span / 2, y};
    m.yaw = yaw;
    m.fromBody = fromBody;
    return m;
}

class AnalysisTest : public ::testing::Test {
protected:
    AnalysisTest() { model = std::make_unique<DeskModel>(); }
    // The callback is cleared when a run ends, so it is checked before each frame. A failed
    // assertion leaves only feed(), not the calling test.
    void feed(const std::optional<Measurement>& m, int times = 1) {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(fake.onMeasure);
            fake.onMeasure(m);
        }
    }
    test::VirtualTime time;
    test::TempStore store;
    test::FakeHost fake;
    std::unique_ptr<DeskModel> model;
};

TEST_F(AnalysisTest, SteadyFramesFinishAndHandOverAfterPause) {
    model->appear(fake.host());
    model->analyze();
    ASSERT_TRUE(model->analysis());
    EXPECT_TRUE(model->covered());
    EXPECT_EQ(fake.followStops, 1);
    EXPECT_EQ(fake.holds, std::vector<QString>{"desk"});
    EXPECT_EQ(fake.interval, 0.1);
    EXPECT_FALSE(fake.arms);
    model->analyze();  // a second tap does nothing
    EXPECT_EQ(fake.feedStarts, 1);

    std::vector<QString> steps;
    double last = 0;
    // The twenty-fourth steady frame ends the run; these 23 show that progress does not fall, and
    // record the step text after each frame.
    for (int i = 1; i <= 23; ++i) {
        feed(face());
        ASSERT_GE(model->analysis()->progress, last);
        last = model->analysis()->progress;
        steps.push_back(model->analysis()->step);
    }
    // Index 7 is the eighth frame: the text changes at frames 9 and 17, so at thirds of the 24.
    EXPECT_EQ(steps[7], QStringLiteral("눈 위치를 재고 있어요"));
    EXPECT_EQ(steps[8], QStringLiteral("화면까지 거리를 재고 있어요"));
    EXPECT_EQ(steps[15], QStringLiteral("화면까지 거리를 재고 있어요"));
    EXPECT_EQ(steps[16], QStringLiteral("앉은 자세를 살피고 있어요"));
    const DeskSetup before = model->setup();
    feed(face());
    ASSERT_TRUE(model->analysis()->done);
    EXPECT_EQ(model->analysis()->progress, 1);
    EXPECT_EQ(model->analysis()->step, QStringLiteral("다 됐어요"));
    EXPECT_EQ(fake.releases, std::vector<QString>{"desk"});
    EXPECT_EQ(fake.feedStops, 1);
    EXPECT_FALSE(fake.onMeasure);
    // Done, yet the setup is still the old one: it changes only after the pause, which the clock
    // steps below place between 0.64 and 0.66 seconds.
    EXPECT_EQ(model->setup(), before);
    time.advance(0.64);
    EXPECT_TRUE(model->covered());
    time.advance(0.02);
    EXPECT_FALSE(model->analysis());
    EXPECT_FALSE(model->covered());
    EXPECT_TRUE(model->tween());
    EXPECT_TRUE(model->setup().analyzedAt);
    EXPECT_TRUE(model->setup().eyeAbove);
    EXPECT_TRUE(model->setup().eyeAhead);
}

TEST_F(AnalysisTest, AdjustTextsInOrder) {
    model->appear(fake.host());
    model->analyze();
    feed(std::nullopt, 4);
    EXPECT_FALSE(model->analysis()->adjust);  // fewer than five frames remembered
    feed(std::nullopt);
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("얼굴이 보이게 화면 앞에 앉아 주세요"));
    feed(face(30), 8);  // 30 px apart in 640 px: too far
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("조금 더 가까이 앉아 주세요"));
    feed(face(80, 0.6), 8);
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("고개를 돌리지 말고 화면을 바라봐 주세요"));
    EXPECT_EQ(model->analysis()->step, QStringLiteral("얼굴을 찾고 있어요"));
    // None of the frames so far counted as a sample, so the run has not moved past looking for the
    // face.
    EXPECT_EQ(model->samples().size(), 0u);
    feed(face(80, 0, true), 8);  // eyes from the body only: no face
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("얼굴이 보이게 화면 앞에 앉아 주세요"));
}

TEST_F(AnalysisTest, MovingCapsProgressThenFinishesWhenSteady) {
    model->appear(fake.host());
    model->analyze();
    // The eye distance jumps between 110 and 70, so 30 frames, more than the 24 a steady run
    // needs, still do not finish.
    for (int i = 0; i < 30; ++i) feed(face(i % 2 ? 70 : 110));
    ASSERT_FALSE(model->analysis()->done);
    EXPECT_EQ(model->analysis()->progress, 0.99);
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("잠깐만 가만히 있어 주세요"));
    int steady = 0;
    // The bound of 20 ends the loop should the run not settle. The lower limit of 3 below means
    // that one or two quiet frames must not be enough.
    while (!model->analysis()->done && steady < 20) {
        feed(face());
        ++steady;
        EXPECT_GE(model->analysis()->progress, 0.99);
    }
    EXPECT_TRUE(model->analysis()->done);
    EXPECT_GE(steady, 3);
}

TEST_F(AnalysisTest, WatchdogWaitsThenGivesUp) {
    model->appear(fake.host());
    model->analyze();
    time.advance(2.9);
    EXPECT_FALSE(model->analysis()->adjust);
    time.advance(0.6);
    EXPECT_EQ(model->analysis()->adjust, QStringLiteral("카메라가 켜지길 기다리고 있어요"));
    feed(face(30));
    time.advance(36.9);
    EXPECT_NE(model->analysis()->adjust, QStringLiteral("카메라가 켜지길 기다리고 있어요"));
    EXPECT_FALSE(model->analysis()->failed);
    // This step takes the clock from 40.4 to 40.9 seconds since analyze(), and the run gives up in
    // between.
    time.advance(0.5);
    EXPECT_EQ(model->analysis()->failed,
              QStringLiteral("얼굴을 찾지 못했어요. 밝은 곳에서 화면을 보며 다시 해 주세요"));
    EXPECT_EQ(fake.releases.size(), 1u);
    EXPECT_TRUE(model->covered());
    EXPECT_FALSE(fake.onMeasure);
    const double progress = model->analysis()->progress;
    model->take(face());  // a late frame after the end is ignored
    EXPECT_EQ(model->analysis()->progress, progress);
}

TEST_F(AnalysisTest, PermissionRefusedAndCancelDuringQuestion) {
    fake.permission = false;
    model->appear(fake.host());
    model->analyze();
    EXPECT_EQ(model->analysis()->failed,
              QStringLiteral(
                  "카메라 권한이 필요해요. 시스템 설정에서 솔벨리막의 카메라를 허락해 주세요"));
    EXPECT_EQ(fake.feedStarts, 0);
    EXPECT_TRUE(fake.holds.empty());
    model->cancelAnalysis();
    EXPECT_FALSE(model->covered());

    // With no permission value the host leaves the question open; the yes given after the cancel
    // must not start the feed.
    fake.permission.reset();
    model->analyze();
    model->cancelAnalysis();
    fake.pendingAnswer(true);
    EXPECT_EQ(fake.feedStarts, 0);
    EXPECT_FALSE(model->analysis());
}

TEST_F(AnalysisTest, CancelReleasesAndDropsResultDuringPause) {
    model->appear(fake.host());
    model->analyze();
    feed(face(), 3);
    model->cancelAnalysis();
    EXPECT_EQ(fake.releases, std::vector<QString>{"desk"});
    EXPECT_FALSE(fake.onMeasure);
    EXPECT_EQ(fake.feedStops, 1);
    EXPECT_FALSE(model->analysis());
    model->cancelAnalysis();  // twice is harmless
    EXPECT_EQ(fake.releases.size(), 1u);

    model->analyze();
    EXPECT_EQ(model->samples().size(), 0u);
    const DeskSetup before = model->setup();
    feed(face(), 24);
    ASSERT_TRUE(model->analysis()->done);
    // Cancelled within the pause: the clock then runs past it, and the finished result must not be
    // applied.
    model->cancelAnalysis();
    time.advance(1);
    EXPECT_EQ(model->setup(), before);
    EXPECT_FALSE(model->tween());
}

TEST_F(AnalysisTest, PanelGoneAndModelGone) {
    model->appear(fake.host());
    fake.owner.reset();
    model->analyze();
    EXPECT_FALSE(model->analysis());
    test::FakeHost other;
    model->appear(other.host());
    model->analyze();
    other.onMeasure(std::nullopt);
    // A copy, since the host's own callback may be cleared as the model goes. Calling it and
    // running the clock for 60 seconds afterwards must not reach the destroyed model; getting to
    // the end without a crash is the check.
    auto cb = other.onMeasure;
    model.reset();
    cb(face());
    time.advance(60);
    SUCCEED();
}

// The photo as a camera would deliver it, held a little unsteadily.
std::vector<Measurement> readPhoto() {
    const cv::Mat photo =
        cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    // No photo and no models both give an empty list, which the test reports as a failure instead
    // of passing without frames.
    if (photo.empty()) return {};
    auto requests = std::make_unique<vision::ModelRequests>();
    if (!requests->preload()) return {};
    PoseReader reader(std::move(requests));
    std::vector<Measurement> frames;
    for (int dx : {-2, 0, 2}) {
        // Moves the picture sideways by dx pixels, from -2 to 2; the columns this bares repeat the
        // edge pixels.
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
        cv::Mat frame;
        cv::warpAffine(photo, frame, shift, photo.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        if (auto m = reader.read(frame, false, false, false).measurement) frames.push_back(*m);
    }
    return frames;
}

TEST_F(AnalysisTest, RealPhotoGivesPlausibleEyePosition) {
    const auto frames = readPhoto();
    ASSERT_FALSE(frames.empty()) << "needs the test photo and the models (scripts/setup)";
    model->appear(fake.host());
    model->analyze();
    for (int i = 0; i < 60 && !model->analysis()->done; ++i) feed(frames[i % frames.size()]);
    ASSERT_TRUE(model->analysis()->done);
    time.advance(0.7);
    const DeskSetup& s = model->setup();
    ASSERT_TRUE(s.eyeAbove && s.eyeAhead);
    EXPECT_GT(*s.eyeAhead, 20);
    EXPECT_LT(*s.eyeAhead, 200);
    EXPECT_GT(*s.eyeAbove, -60);
    EXPECT_LT(*s.eyeAbove, 60);
    EXPECT_TRUE(s.finiteValues());
}

TEST_F(AnalysisTest, BaselineEyeHeightOnlyNearItsLidAngle) {
    Baseline b;
    b.eyeHeight = 200;  // far above anything measured: a used baseline shows as a slump
    b.lid = 100;
    fake.baseline = b;
    // Runs one whole analysis and tells whether a slump came out. With an eye height of 200 in the
    // baseline, that is the sign that the baseline was used.
    const auto run = [&](double lid, DeskKind kind) {
        DeskSetup s = DeskSetup().switched(kind);
        s.lid = lid;
        model->setSetup(s);
        model->appear(fake.host());
        model->analyze();
        feed(face(), 24);
        time.advance(0.7);
        const bool slumped = model->setup().slump.has_value();
        return slumped;
    };
    // A laptop lid 10 degrees from the baseline's 100 leaves the baseline out and one 8 degrees
    // away keeps it in; for a monitor even 40 degrees makes no difference.
    EXPECT_FALSE(run(110, DeskKind::laptop));
    EXPECT_TRUE(run(108, DeskKind::laptop));
    EXPECT_TRUE(run(140, DeskKind::monitor));
}

TEST(DeskSolved, Fits) {
    // Sofa: only the fit and the slump change, besides rounding.
    DeskSetup sofa = DeskSetup().switched(DeskKind::sofa);
    sofa.gap = 12.4;
    const DeskSetup s = DeskModel::solved(sofa, 30, 34, 90);
    EXPECT_TRUE(s.sitFit);
    // The slump is upright minus above, 34 - 30; the gap of 12.4 is rounded to 12.
    EXPECT_EQ(s.slump, 4);
    EXPECT_EQ(s.gap, 12);
    EXPECT_EQ(s.depth, sofa.depth);

    const struct {
        double above, upright;
        std::optional<double> slump;
    } slumps[] = {{30, 30.8, std::nullopt}, {30, 33.3, 3.5}, {30, 33.2, 3.0}};
    // A slump goes to the nearest half: 3.3 gives 3.5 and 3.2 gives 3.0, while 0.8 is too small to
    // be reported.
    for (auto c : slumps)
        EXPECT_EQ(DeskModel::solved(DeskSetup(), c.above, c.upright, 60).slump, c.slump);

    // Standing desk set by hand keeps the desk and moves the screen.
    DeskSetup st = DeskSetup().switched(DeskKind::standing);
    // The flag holds the desk height still, so the stand takes up the difference; without it the
    // desk moves.
    st.deskKnown = true;
    const DeskSetup fitted = DeskModel::solved(st, 5, 5, 60);
    EXPECT_EQ(fitted.desk, st.desk);
    EXPECT_NE(fitted.stand, st.stand);
    st.deskKnown.reset();
    EXPECT_NE(DeskModel::solved(st, 5, 5, 60).desk, st.desk);

    // An eye nearer than modelled first shrinks the gap, then brings a laptop nearer.
    const DeskGeometry g{DeskSetup()};
    const double modelled = g.camera.x - g.eye.x;
    const DeskSetup near = DeskModel::solved(DeskSetup(), 20, 20, modelled - 20);
    EXPECT_EQ(near.gap, 0);
    EXPECT_LT(near.depth, 34);
    const DeskSetup monitor =
        DeskModel::solved(DeskSetup().switched(DeskKind::monitor), 20, 20, 20);
    EXPECT_EQ(monitor.gap, 0);
    // 62 is the depth a monitor setup starts with, so a monitor stays where it is even with the
    // gap used up.
    EXPECT_EQ(monitor.depth, 62);
}

}  // namespace
}  // namespace sv
