// The whole guide on the real camera pipeline, fed a photo through $SORVELIMAK_CAMERA: it learns
// a baseline that the monitor then judges the same picture by. Skipped without the stand-in
// camera or the models. The clock moves with the camera, one frame interval for each frame
// read, as on a machine that reads every frame on time however slow or busy this one is.
#include "guide/GuideController.h"
#include "guide/GuidePages.h"
#include "guide/GuideView.h"
#include "posture/CaptureLink.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/Paths.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "system/Store.h"
#include "ui/CardWindow.h"
#include "vision/LiveFeed.h"
#include "vision/PoseReader.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

using namespace sv;
using Step = GuideModel::Step;

namespace {

void press(QAbstractButton* b) {
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

// Virtual time that moves as the camera's frames are read. It outlives the camera, whose frame
// thread may finish a last frame while the camera goes.
class FrameTime {
public:
    std::atomic<int> read{0};  // frames the reader finished (the frame thread counts them)
    void follow(const Capture& capture) { capture_ = &capture; }

    // Runs the application until `done` holds, the clock moving one frame interval for each
    // frame read; false when a generous real-time limit passes first.
    bool until(const std::function<bool()>& done) {
        QElapsedTimer limit;
        limit.start();
        while (!done()) {
            if (limit.elapsed() > 300000) return false;
            QTest::qWait(2);
            const int now = read.load();
            if (now > seen_) time.advance((now - seen_) * capture_->frameInterval());
            seen_ = now;
        }
        return true;
    }
    // Lets motions that need no camera (a page sliding in) come to rest.
    void settle(double seconds) {
        for (int i = 0; i < int(seconds * 60); ++i) {
            time.advance(1.0 / 60);
            QCoreApplication::processEvents();
        }
        seen_ = read.load();
    }
    test::VirtualTime time{1.7e9};

private:
    const Capture* capture_ = nullptr;
    int seen_ = 0;
};

}  // namespace

TEST(GuideLive, LearnsFromAPhotoAndTheMonitorAcceptsIt) {
    // The public-domain astronaut photo stands in for the camera unless another source is set.
    const QString photo =
        QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (qEnvironmentVariableIsEmpty("SORVELIMAK_CAMERA") && QFile::exists(photo))
        qputenv("SORVELIMAK_CAMERA", photo.toUtf8());
    if (qEnvironmentVariableIsEmpty("SORVELIMAK_CAMERA") ||
        !QFile::exists(test::binDir() + QStringLiteral("/../share/sorvelimak/models/face_detector.onnx")))
        GTEST_SKIP() << "needs a camera stand-in and the models";
    const QString shots = qEnvironmentVariable("SV_GUIDE_SHOTS");
    test::TempStore store;
    QTemporaryDir autostart;
    FrameTime frames;
    // The pose reader as the camera has it by default, counting what it has read.
    auto pose = std::make_shared<PoseReader>();
    Capture capture([&](const cv::Mat& frame, bool arms, bool light, bool phone) {
        PoseReading r = pose->read(frame, arms, light, phone, capture.pupils());
        ++frames.read;
        return Capture::Reading{std::move(r.measurement), std::move(r.side)};
    });
    capture.setRest([pose] { pose->rest(); });
    frames.follow(capture);
    LidSensor lid{LidSensor::Source()};
    LiveFeed feed(capture, lid);
    CaptureLink link(capture);
    PostureLog log(store.defaults());
    Monitor monitor(link, lid, &log);
    monitor.hold(QStringLiteral("guide"));

    int closed = 0;
    auto guide = std::make_unique<GuideController>(
        Step::welcome, feed, monitor, [&] { ++closed; }, LoginItem(autostart.path()));
    GuideView& view = guide->view();
    guide->present();
    auto shot = [&](const QString& name) {
        frames.settle(0.9);  // the slide settles
        if (!shots.isEmpty()) guide->window().grab().save(shots + "/live-" + name + ".png");
    };
    auto page = [&]() { return view.page(); };

    shot(QStringLiteral("0-welcome"));
    press(qobject_cast<guide::WelcomePage*>(page())->button());
    shot(QStringLiteral("1-privacy"));
    press(qobject_cast<guide::PrivacyPage*>(page())->button());  // "다음": the stand-in is allowed
    ASSERT_EQ(guide->model().step(), Step::posture);
    shot(QStringLiteral("2-posture"));
    press(qobject_cast<guide::PosturePage*>(page())->button());
    ASSERT_TRUE(feed.running());
    ASSERT_TRUE(frames.until([&] { return feed.measurement().has_value(); }));
    auto* setup = qobject_cast<guide::SetupPage*>(page());
    ASSERT_TRUE(setup && setup->advice());
    shot(QStringLiteral("3-setup"));
    press(setup->button());
    ASSERT_TRUE(feed.running());
    auto* learn = qobject_cast<guide::LearnPage*>(page());
    ASSERT_TRUE(frames.until([&] { return feed.recognized(); }))
        << "readiness " << feed.readiness();
    shot(QStringLiteral("4-learn"));
    press(learn->mainButton());
    ASSERT_TRUE(frames.until([&] {
        const auto k = guide->model().learn().kind;
        return k == GuideModel::Learn::Kind::done || k == GuideModel::Learn::Kind::failed ||
               k == GuideModel::Learn::Kind::concern;
    }));
    shot(QStringLiteral("4-learned"));
    // The photo's shoulders are tilted: the guide says so, and the user keeps it anyway.
    if (guide->model().learn().kind == GuideModel::Learn::Kind::concern) {
        EXPECT_FALSE(monitor.baseline());
        press(learn->secondButton());
        shot(QStringLiteral("4-kept"));
    }
    ASSERT_EQ(guide->model().learn(), GuideModel::Learn::done()) << learn->body().toStdString();
    ASSERT_TRUE(monitor.baseline());
    EXPECT_TRUE(monitor.enabled());
    EXPECT_GT(guide->model().frameCount(), 8u);
    press(learn->mainButton());  // "다음"
    EXPECT_FALSE(feed.running());
    shot(QStringLiteral("5-done"));
    press(qobject_cast<guide::DonePage*>(page())->button());
    frames.settle(0.5);
    ASSERT_EQ(closed, 1);
    EXPECT_TRUE(Store::guideDone());
    guide.reset();

    // The monitor now checks the same picture against what was learned.
    monitor.release(QStringLiteral("guide"));
    monitor.checkNow();
    ASSERT_TRUE(
        frames.until([&] { return monitor.phase() == Monitor::Phase::idle && monitor.report(); }));
    EXPECT_EQ(monitor.report()->outcome.kind, Monitor::Outcome::Kind::good)
        << monitor.report()->outcome.text().toStdString();
}
