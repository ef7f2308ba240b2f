// A camera file whose folder stops answering during a study watch or a stretching session, then
// answers again: the feature says that the camera gives no pictures and why, time without
// pictures is not counted as watched focus, and the camera comes back by itself.
#include "app_fixture.h"
#include "coach/CoachSession.h"
#include "coach/SessionView.h"
#include "coach/Stretch.h"
#include "focus/FocusCenter.h"
#include "focus/FocusPage.h"
#include "focus/Install.h"
#include "focus/WatchEngine.h"
#include "panel/ModeBar.h"
#include "platform/camera/DecoderProcess.h"
#include "support/Paths.h"
#include "support/Recorder.h"
#include "support/StalledMount.h"
#include "support/Wait.h"
#include "worklife/WorkLife.h"

#include <QFile>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <chrono>
#include <iostream>
#include <thread>

namespace sv::test {
namespace {

using focus::FocusCenter;
using focus::WatchEngine;

QByteArray picture() {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(30, 90, 150)), png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
}

// A face straight ahead, as the pose reader would read the picture.
Measurement seenFace() {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(360, 288);
    m.eyeR = QPointF(280, 288);
    m.aperture = 0.3;
    m.faceRatio = 0.5;
    m.nose = QPointF(320, 258);
    m.shoulderL = QPointF(450, 100);
    m.shoulderR = QPointF(190, 100);
    return m;
}

// A user who reads at the desk (no keyboard or mouse for an hour), or types.
class ReadingPower : public FakePower {
public:
    double idleSeconds() override { return idle; }
    double idle = 3600;
};

// The app on a camera file, its reader seeing a face while the user is in view.
class CameraFileApp : public AppTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform::startDecoders(QFile::encodeName(appProgram()).toStdString()));
    }
    void launchOn(const QString& camera) {
        Power::install(&reading_);
        ::setenv("SORVELIMAK_CAMERA", QFile::encodeName(camera).constData(), 1);
        Capture::clearPermissionCache();
        storeBaseline();
        AppDelegate::Options o;
        o.reader = [this](const cv::Mat& frame, bool, bool, bool) {
            if (!inView_ || (seesUser_ && !seesUser_(frame))) return Capture::Reading{};
            return Capture::Reading{seenFace(), std::nullopt};
        };
        o.session = &session;
        o.reopenService = false;
        o.tray = false;
        o.guide = [this](GuideStep step, std::function<void()> onClose) {
            guides.opened.push_back(step);
            guides.close = std::move(onClose);
            return std::make_unique<FakeGuide>(guides);
        };
        app = std::make_unique<AppDelegate>(Lockdown::notEngaged(), nullptr, std::move(o));
        app->launch({QStringLiteral("--login")});
    }
    void TearDown() override {
        app.reset();
        ::unsetenv("SORVELIMAK_CAMERA");
        Capture::clearPermissionCache();
    }

    // Real decoders read the file in real time: virtual time goes on beside it, `step` for
    // every `ms` of real time (four times as fast by default: a frame every half second of
    // real time comes every two of the watch's seconds, well within what it calls a stall).
    bool until(const std::function<bool()>& done, double step = 0.2, int ms = 50) {
        return waitUntil([&] {
            time.advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return done();
        }, 10 * kEventBound);
    }

    // A study watch on the camera file at `path`, its setup done, once the capture has read a
    // picture; the user is seen in a red picture. What it has counted as focus so far.
    std::function<double()> studyWatchOn(const std::string& path) {
        seesUser_ = [](const cv::Mat& picture) { return cv::mean(picture)[2] > 160; };
        launchOn(QString::fromStdString(path));
        FocusCenter& center = FocusCenter::shared();
        center.activate(center.presets()[1]);
        WatchEngine& watch = *focus::watcher();
        watch.beginSetup();
        watch.calibrate({}, false);
        EXPECT_TRUE(until([&] { return app->capture().progress().read > 0; }));
        return [&center] { return center.session() ? center.session()->focused : 0.0; };
    }

    ReadingPower reading_;
    std::atomic<bool> inView_{true};  // whether the user is in the picture; frame thread
    // Whether a picture shows the user, where the picture tells (set before the launch).
    std::function<bool(const cv::Mat&)> seesUser_;
};

class CameraComesBack : public CameraFileApp {
protected:
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
        launchOn(mount_.file());
    }
    void TearDown() override {
        CameraFileApp::TearDown();
        mount_.release();
    }

    StalledMount mount_{picture()};
};

// A study watch: the folder stops answering, the watch says the camera gives no pictures and
// why (the focus page, the mode bar, the home page), its stale judgement is not counted as
// focus; the folder answers again, and the watch goes on with new pictures.
TEST_F(CameraComesBack, AStudyWatchSaysThePauseAndGoesOnWhenTheFolderAnswers) {
    FocusCenter& center = FocusCenter::shared();
    center.activate(center.presets()[1]);
    WatchEngine& watch = *focus::watcher();
    watch.beginSetup();
    watch.calibrate({}, false);
    ASSERT_TRUE(until([&] { return center.running() && center.session()->focused >= 10; }))
        << "no pictures at first";
    EXPECT_FALSE(watch.blind());
    EXPECT_TRUE(watch.judging());

    mount_.stall();
    ASSERT_TRUE(until([&] { return watch.blind() && app->capture().reopening() &&
                                   watch.blindText().contains(u"폴더가 응답하지 않아요"_s); }))
        << watch.blindText().toStdString();
    EXPECT_FALSE(watch.judging());
    EXPECT_EQ(ModeBar::watchDetail(app->panelModel().watcher), u"카메라 화면을 받지 못하는 중"_s);
    const focus::HeroFacts facts = focus::HeroFacts::of(center, watch, false);
    EXPECT_EQ(facts.status, u"카메라 화면을 받지 못하는 중"_s);
    EXPECT_TRUE(facts.blind.contains(QString::fromStdString(mount_.file().toStdString())))
        << facts.blind.toStdString();

    // Without pictures the time counts as a paused watch's: a reading user (no input) is
    // present only as long as the face was seen lately, then away; none of it is focus, the
    // watch's last judgement nor the presence's guess.
    const double before = center.session()->focused;
    const double blindFrom = clock().elapsed();
    ASSERT_TRUE(until([&] { return clock().elapsed() - blindFrom > WorkLife::kFaceMemory + 60; },
                      1.0, 5));
    ASSERT_TRUE(watch.blind());
    const double counted = center.session() ? center.session()->focused - before : 0;
    EXPECT_LE(counted, 10) << "counted " << counted << " s while blind";

    // The folder answers: the camera is opened again, pictures come, the watch sees again.
    EXPECT_TRUE(app->capture().running());
    mount_.resume();
    ASSERT_TRUE(until([&] { return !watch.blind(); })) << watch.blindText().toStdString();
    EXPECT_TRUE(watch.judging());
    ASSERT_TRUE(until([&] { return watch.state() == MateState::focus && center.running(); }));
    const double back = center.session()->focused;
    ASSERT_TRUE(until([&] { return center.session()->focused >= back + 10; }))
        << "focus is counted again with pictures";
    watch.stop();
}

// A stretching session: the folder stops answering while it frames the user, the session says
// the camera gives no pictures; the folder answers, and pictures reach the session again.
TEST_F(CameraComesBack, AStretchingSessionSaysThePauseAndFollowsAgain) {
    std::vector<coach::Stretch> items = coach::StretchLibrary::all();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const coach::Stretch& s) { return s.turn; }),
                items.end());
    items.resize(2);
    // As the coach's page does: the posture checks keep off the camera meanwhile.
    app->monitor().hold(QStringLiteral("coach"));
    // Nobody in view yet: the session stays in its framing check.
    inView_ = false;
    coach::CoachSession session(items, app->feed(), app->monitor());
    session.begin();
    ASSERT_EQ(session.phase().kind, coach::CoachSession::Phase::frame);
    const auto read = [&] { return app->capture().progress().read; };
    ASSERT_TRUE(until([&] { return read() >= 3; }));
    EXPECT_FALSE(session.blind());

    mount_.stall();
    // Said once the capture has heard of the ending (the source says it a moment before).
    ASSERT_TRUE(until([&] { return session.blind() && app->capture().reopening() &&
                                   session.blindText().contains(u"폴더가 응답하지 않아요"_s); }));
    using namespace coach::SessionTexts;
    EXPECT_EQ(gaugeHint(session), u"카메라 화면을 받지 못하는 중이에요"_s);
    EXPECT_EQ(shownRecognition(session), 0) << "no level from before the pictures stopped";
    ASSERT_EQ(session.phase().kind, coach::CoachSession::Phase::frame);
    bool said = false;
    for (const auto& l : overlay(session)) said = said || l.text == blindHint(session);
    EXPECT_TRUE(said) << "the framing overlay says it";
    EXPECT_EQ(tile(session), Tile::camera);  // its picture says why

    // The camera is still wanted: it is opened again while the session runs.
    EXPECT_TRUE(app->capture().running()) << app->capture().sourceEnding().line();
    mount_.resume();
    ASSERT_TRUE(until([&] { return !session.blind(); })) << session.blindText().toStdString();
    EXPECT_EQ(session.phase().kind, coach::CoachSession::Phase::frame);
    EXPECT_EQ(gaugeHint(session), session.framingHint().value_or(u"몸을 찾는 중이에요"_s));
    session.close();
    EXPECT_FALSE(app->capture().reopening()) << "the tries end with the session";
    app->monitor().release(QStringLiteral("coach"));
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

class CameraFolderFilledLater : public CameraFileApp {
protected:
    void SetUp() override { launchOn(folder_.path()); }
    QTemporaryDir folder_;
};

// A study watch started while the camera's folder has no picture yet (a snapshot tool fills it
// later): the watch says the camera gives no pictures and why, the folder is looked at again
// while the watch runs, and the first picture put in, 10 s later, is read; the watch goes on
// with it. How long after the picture came the first frame came is printed.
TEST_F(CameraFolderFilledLater, AStudyWatchOnAnEmptyFolderReadsItsFirstPicture) {
    FocusCenter& center = FocusCenter::shared();
    center.activate(center.presets()[1]);
    WatchEngine& watch = *focus::watcher();
    watch.beginSetup();
    watch.calibrate({}, false);
    ASSERT_TRUE(until([&] { return watch.blind() && app->capture().reopening(); }))
        << watch.blindText().toStdString();
    EXPECT_TRUE(watch.blindText().contains(u"폴더에 아직 사진이 없어요"_s)) << watch.blindText().toStdString();
    EXPECT_EQ(ModeBar::watchDetail(app->panelModel().watcher), u"카메라 화면을 받지 못하는 중"_s);
    EXPECT_FALSE(watch.judging());
    const double started = clock().elapsed();
    ASSERT_TRUE(until([&] { return clock().elapsed() - started >= 10; }));
    EXPECT_TRUE(watch.blind());
    EXPECT_EQ(app->capture().progress().read, 0);

    const QByteArray bytes = picture();
    QFile beside(folder_.filePath(u".snap.png"_s));
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    ASSERT_EQ(beside.write(bytes), bytes.size());
    beside.close();
    ASSERT_TRUE(QFile::rename(beside.fileName(), folder_.filePath(u"snap.png"_s)));
    const double put = clock().elapsed();
    ASSERT_TRUE(until([&] { return app->capture().progress().read > 0; }));
    std::cout << "the first frame came " << clock().elapsed() - put
              << " s (the app's clock) after the first picture was put in\n";
    // At most the longest wait between tries, and the time for the picture's read.
    EXPECT_LE(clock().elapsed() - put, Capture::reopenMost + 10);
    ASSERT_TRUE(until([&] { return !watch.blind() && watch.judging(); })) << watch.blindText().toStdString();
    ASSERT_TRUE(until([&] { return center.running() && center.session()->focused >= 10; }));
    watch.stop();
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

// A camera that never gives a picture: a folder that stays empty, a still that is an empty
// file (made before a snapshot tool writes it).
struct NoPictureShape {
    const char* name;
    bool folder;
};
void PrintTo(const NoPictureShape& s, std::ostream* out) { *out << s.name; }

class CameraGivesNoPicture : public CameraFileApp, public ::testing::WithParamInterface<NoPictureShape> {
protected:
    void SetUp() override {
        // The user types at the desk: present all along by the input, a face or not.
        reading_.idle = 0;
        if (GetParam().folder) {
            launchOn(folder_.path());
            return;
        }
        QFile empty(still());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        launchOn(still());
    }
    QString still() const { return folder_.filePath(u"snap.jpg"_s); }
    QTemporaryDir folder_;
};

// A study watch with no picture ever counts no focus, from its first second, whether it
// calibrates the posture first (which no picture ends) or judges at once; the focus page says
// the camera gives no pictures all along. A still filled later is read, and focus is counted
// from its pictures on.
TEST_P(CameraGivesNoPicture, AStudyWatchCountsNoFocusWithoutPictures) {
    FocusCenter& center = FocusCenter::shared();
    center.activate(center.presets()[1]);
    WatchEngine& watch = *focus::watcher();
    const auto focused = [&] { return center.session() ? center.session()->focused : 0.0; };
    for (const bool posture : {true, false}) {
        watch.beginSetup();
        watch.calibrate({}, posture);
        EXPECT_TRUE(watch.blind()) << "no picture yet";
        EXPECT_EQ(focus::HeroFacts::of(center, watch, false).status, u"카메라 화면을 받지 못하는 중"_s);
        const double before = focused(), started = clock().elapsed();
        int ticks = 0;
        ASSERT_TRUE(until([&] {
            ticks += watch.blind() ? 0 : 1;
            return clock().elapsed() - started >= 100;
        }, 1.0, 10));
        EXPECT_EQ(ticks, 0) << "posture " << posture << ": saw a picture";
        EXPECT_EQ(focused() - before, 0) << "posture " << posture;
        EXPECT_EQ(app->capture().progress().read, 0);
        EXPECT_TRUE(app->capture().running()) << "the camera is still wanted";
        const focus::HeroFacts facts = focus::HeroFacts::of(center, watch, false);
        EXPECT_EQ(facts.status, u"카메라 화면을 받지 못하는 중"_s);
        EXPECT_FALSE(facts.blind.isEmpty()) << "and why, once the feed says it";
        EXPECT_EQ(ModeBar::watchDetail(app->panelModel().watcher), u"카메라 화면을 받지 못하는 중"_s);
        watch.stop();
    }
    if (GetParam().folder) return;

    // The snapshot tool writes its picture into the empty file, in place.
    watch.beginSetup();
    watch.calibrate({}, false);
    const QByteArray bytes = picture();
    QFile still(this->still());
    ASSERT_TRUE(still.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(still.write(bytes), bytes.size());
    still.close();
    ASSERT_TRUE(until([&] { return !watch.blind() && watch.judging(); })) << watch.blindText().toStdString();
    const double seen = focused();
    ASSERT_TRUE(until([&] { return focused() >= seen + 10; })) << "focus from the pictures on";
    watch.stop();
}

INSTANTIATE_TEST_SUITE_P(Shapes, CameraGivesNoPicture,
                         ::testing::Values(NoPictureShape{"EmptyFolder", true},
                                           NoPictureShape{"EmptyStill", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

// A recording another program keeps writing, of a desk whose user left before the program
// started (red while the user sat there, grey since): a study watch on it counts no focus, as
// what it is shown is the desk as it is now, never the recording's first minutes; the user back
// in the picture is focus again.
TEST_F(CameraFileApp, AStudyWatchOnARecordingBeingWrittenSeesTheDeskAsItIsNow) {
    if (!Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const std::string path = QFile::encodeName(dir.filePath(u"desk.mkv"_s)).toStdString();
    // Noise at the foot keeps the bit rate up: the file grows by ffmpeg's 256 KiB writes.
    cv::RNG rng(1);
    const auto frame = [&](bool user) {
        cv::Mat f(120, 160, CV_8UC3, user ? cv::Scalar(40, 40, 220) : cv::Scalar::all(128));
        cv::Mat foot = f.rowRange(90, 120);
        rng.fill(foot, cv::RNG::UNIFORM, 0, 255);
        return f;
    };
    Recorder recorder(path, cv::Size(160, 120), "-f matroska");
    ASSERT_TRUE(recorder.ok());
    for (int i = 0; i < 15 * 120; ++i) recorder.give(frame(true));  // two minutes at the desk
    std::atomic<bool> back{false}, writing{true};
    std::atomic<int> given{0};
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; writing; ++i) {
            std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
            recorder.give(frame(back));
            given = i + 1;
        }
    });
    // The user left before the program started: opened once the desk without them is written.
    struct stat st {};
    ASSERT_TRUE(waitUntil([&] { return given >= 45 && ::stat(path.c_str(), &st) == 0; }));
    const off_t before = st.st_size;
    ASSERT_TRUE(waitUntil([&] { return ::stat(path.c_str(), &st) == 0 && st.st_size > before; }));
    const std::function<double()> focused = studyWatchOn(path);
    WatchEngine& watch = *focus::watcher();
    const double started = clock().elapsed(), from = focused();
    ASSERT_TRUE(until([&] { return clock().elapsed() - started >= 170; }));
    const double whileAway = focused() - from;
    std::cout << "focus counted while the user was away: " << whileAway << " s of "
              << clock().elapsed() - started << " s watched\n";
    EXPECT_LE(whileAway, 10) << "the recording's past was shown";
    // The user sits down again: focus from their pictures on.
    back = true;
    const double seen = focused();
    EXPECT_TRUE(until([&] { return focused() >= seen + 20; })) << "focus once back";
    watch.stop();
    writing = false;
    writer.join();
}

// A recording another program writes as a webcam recorder does (H.264 at its default quality:
// about 220 kbit/s for a desk with its sensor's noise, so ffmpeg's 256 KiB steps come 10 to 15 s
// apart), of a user at the desk for a minute, then of the room without them (near-still: its
// steps far further apart), then of the user back. A study watch on it, its clock at the real
// pace, counts focus while the user is there, within a step of the writer's each way, none
// once the room is empty but a step's worth, never the recording replayed, and focus again once
// the user is back.
TEST_F(CameraFileApp, AStudyWatchOnARecordingWrittenInStepsCountsFocusWhileTheUserIsThere) {
    if (!Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir dir;
    const std::string path = QFile::encodeName(dir.filePath(u"desk.mkv"_s)).toStdString();
    cv::RNG rng(2);
    // A sensor's faint noise over the upper part of the picture, fainter in the empty room.
    const auto frame = [&](bool user) {
        cv::Mat f(240, 320, CV_8UC3, user ? cv::Scalar(40, 40, 220) : cv::Scalar::all(128));
        const int noise = user ? 10 : 3;
        cv::Mat grain(160, 320, CV_8UC3);
        rng.fill(grain, cv::RNG::UNIFORM, 0, 2 * noise + 1);
        cv::Mat upper = f.rowRange(0, 160);
        upper += grain;
        upper -= cv::Scalar::all(noise);
        return f;
    };
    Recorder recorder(path, cv::Size(320, 240), "-preset veryfast -crf 23 -f matroska");
    ASSERT_TRUE(recorder.ok());
    std::atomic<bool> there{true}, writing{true};
    std::mutex stepsLock;
    std::vector<double> steps;  // when the file grew, by the real clock
    const auto began = std::chrono::steady_clock::now();
    const auto real = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    std::thread writer([&] {
        auto next = std::chrono::steady_clock::now();
        off_t size = 0;
        for (int i = 0; writing; ++i) {
            std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
            recorder.give(frame(there));
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && st.st_size > size) {
                size = st.st_size;
                std::lock_guard<std::mutex> g(stepsLock);
                steps.push_back(real());
            }
        }
    });
    // The camera pointed at the recording as soon as its writer made it, before its first step.
    struct stat made {};
    ASSERT_TRUE(waitUntil([&] { return ::stat(path.c_str(), &made) == 0; }));
    const std::function<double()> focused = studyWatchOn(path);
    WatchEngine& watch = *focus::watcher();
    // The watch's clock at the real pace from here: the decoders judge the writer by it.
    const auto realPace = [&](double seconds) {
        const double from = clock().elapsed();
        return until([&] { return clock().elapsed() - from >= seconds; }, 0.05, 50);
    };
    const double firstPicture = real();
    double from = focused();
    ASSERT_TRUE(realPace(60));
    const double whileThere = focused() - from, left = real();
    there = false;
    from = focused();
    ASSERT_TRUE(realPace(90));
    const double whileAway = focused() - from;
    // The writer's steps while the user was there: its cadence, which the camera learnt.
    double longest = 0;
    {
        std::lock_guard<std::mutex> g(stepsLock);
        for (size_t i = 1; i < steps.size() && steps[i] <= left; ++i) longest = std::max(longest, steps[i] - steps[i - 1]);
    }
    std::cout << "the first picture " << firstPicture << " s after the writer began; focus counted: " << whileThere
              << " s of 60 s with the user there, " << whileAway << " s of 90 s without them; the writer's steps up to "
              << longest << " s apart while the user was there\n";
    // There: all of it but a step of the writer's (its frames come a step late) and the shell's
    // 10-second tick. Away: the writer's last step with the user in it stands for the present
    // while its next is due (one and a half times its longest and 2 s), and two of the shell's
    // ticks; never the recording's past, nor the empty room's minutes.
    const double step = std::min(longest, 20.0);
    EXPECT_GE(whileThere, 60 - step - 10) << "the picture was not there while the user was";
    EXPECT_LE(whileAway, 1.5 * step + 2 + 20) << "the recording's past was counted as the present";
    there = true;
    const double seen = focused();
    ASSERT_TRUE(realPace(60));
    EXPECT_GE(focused(), seen + 20) << "focus once back";
    watch.stop();
    writing = false;
    writer.join();
}

}  // namespace
}  // namespace sv::test
