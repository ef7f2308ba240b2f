#include "vision/Capture.h"
#include "system/LidSensor.h"
#include "vision/LiveFeed.h"
#include "support/ManualTime.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

using namespace sv;

namespace {

// A source that hands out frames from a script: each read takes the next entry; an empty
// Mat means "no frame"; running off the end fails like an unplugged camera.
class ScriptedSource : public platform::FrameSource {
public:
    explicit ScriptedSource(int frames = 1000, bool opens = true)
        : frames_(frames), opens_(opens) {}
    bool open() override {
        ++opens;
        return opens_;
    }
    bool read(cv::Mat& f) override { return grab() && retrieve(f); }
    bool grab() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return reads.fetch_add(1) < frames_;
    }
    bool retrieve(cv::Mat& f) override {
        ++decoded;
        f = cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
        return true;
    }
    void close() override { ++closes; }
    std::string describe() const override { return "script"; }
    std::atomic<int> reads{0};
    std::atomic<int> decoded{0};
    int opens = 0;
    int closes = 0;

private:
    int frames_;
    bool opens_;
};

void pump(int ms = 30) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Measurement face() {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(360, 300);
    m.eyeR = QPointF(280, 300);
    return m;
}

struct Rig {
    ScriptedSource* source = nullptr;
    std::atomic<int> reads{0};
    std::unique_ptr<Capture> capture;
    // A source that does not open lets a test push frames by hand with no frame thread running.
    explicit Rig(bool withSource = true, int frames = 1000000, bool opens = true) {
        capture = std::make_unique<Capture>(
            [this](const cv::Mat&, bool, bool, bool) {
                ++reads;
                return Capture::Reading{face(), std::nullopt};
            },
            [this, withSource, frames, opens]() -> std::unique_ptr<platform::FrameSource> {
                if (!withSource) return nullptr;
                auto s = std::make_unique<ScriptedSource>(frames, opens);
                source = s.get();
                return s;
            });
    }
};

}  // namespace

TEST(Capture, ThrottleAdmitsAFrameExactlyOneIntervalLater) {
    Rig rig;
    const cv::Mat frame(8, 8, CV_8UC3);
    rig.capture->setFrameInterval(0.125);
    rig.capture->processFrame(frame, 1.0);
    rig.capture->processFrame(frame, 1.05);   // too soon
    rig.capture->processFrame(frame, 1.125);  // exactly one interval: read
    EXPECT_EQ(rig.reads, 2);
    rig.capture->processFrame(cv::Mat(), 1.3);  // no image: the throttle does not move
    rig.capture->processFrame(frame, 1.31);
    EXPECT_EQ(rig.reads, 3);
}

TEST(Capture, FramesTheThrottleDropsAreNeverDecoded) {
    Rig rig;
    rig.capture->setFrameInterval(0.1);
    rig.capture->start();
    // A few frames read, however long a busy machine takes: frames are grabbed every few ms,
    // read every 0.1 s.
    test::waitUntil([&] { return rig.reads >= 3; });
    rig.capture->stop();
    rig.capture->drainSession();
    ASSERT_GT(rig.reads, 0);
    EXPECT_EQ(rig.source->decoded, rig.reads);  // one decode per frame read, no more
    EXPECT_GT(rig.source->reads, rig.source->decoded);
}

TEST(Capture, AStoppedCameraIsLetGoAndTakenAgainAtTheNextStart) {
    Rig rig;
    rig.capture->start();
    pump(50);
    rig.capture->stop();
    rig.capture->drainSession();
    EXPECT_EQ(rig.source->opens, 1);
    EXPECT_EQ(rig.source->closes, 1);
    rig.capture->start();
    rig.capture->drainSession();
    EXPECT_EQ(rig.source->opens, 2);
    rig.capture->stop();
    rig.capture->drainSession();
    EXPECT_EQ(rig.source->closes, 2);
}

TEST(Capture, EachStopLetsTheReaderRestOnceTheFramesHaveEnded) {
    Rig rig;
    std::atomic<int> rests{0}, readsAtRest{-1};
    rig.capture->setRest([&] {
        readsAtRest = rig.reads.load();
        ++rests;
    });
    rig.capture->start();
    pump(60);
    rig.capture->drainSession();
    EXPECT_EQ(rests, 0);  // not while it runs
    rig.capture->stop();
    rig.capture->drainSession();
    EXPECT_EQ(rests, 1);
    EXPECT_EQ(readsAtRest, rig.reads);  // no frame read after it
    rig.capture->start();
    rig.capture->stop();
    rig.capture->drainSession();
    EXPECT_EQ(rests, 2);
}

TEST(Capture, EveryProcessedFrameCallsEachCallbackInOrder) {
    Rig rig(true, 0, false);
    std::vector<std::string> calls;
    rig.capture->onMeasurement = [&](std::optional<Measurement> m) {
        calls.push_back(m ? "m" : "m-");
    };
    rig.capture->onSide = [&](std::optional<SideBody> s) { calls.push_back(s ? "s" : "s-"); };
    rig.capture->onGlass = [&](std::optional<QImage> g) { calls.push_back(g ? "g" : "g-"); };
    rig.capture->start();
    rig.capture->processFrame(cv::Mat(8, 8, CV_8UC3), 100);
    EXPECT_TRUE(calls.empty());  // delivered in one hop to the main thread, not inline
    pump();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 3)),
              (std::vector<std::string>{"m", "s-", "g-"}));
    rig.capture->stop();
}

TEST(Capture, ACallbackThatClearsTheOthersStopsThemForThatFrame) {
    Rig rig(true, 0, false);
    int sides = 0, glasses = 0;
    rig.capture->onSide = [&](auto) { ++sides; };
    rig.capture->onGlass = [&](auto) { ++glasses; };
    rig.capture->onMeasurement = [&](auto) {
        rig.capture->onSide = nullptr;
        rig.capture->onGlass = nullptr;
    };
    rig.capture->start();
    rig.capture->processFrame(cv::Mat(8, 8, CV_8UC3), 1e6);
    pump();
    EXPECT_EQ(sides, 0);
    EXPECT_EQ(glasses, 0);
    rig.capture->stop();
}

TEST(Capture, StopThenStartReportsNoFalseAndStartTwiceReportsOnce) {
    Rig rig;
    std::vector<bool> states;
    rig.capture->onStateChange = [&](bool on) { states.push_back(on); };
    rig.capture->start();
    rig.capture->start();
    rig.capture->stop();
    rig.capture->start();
    rig.capture->drainSession();
    pump(50);
    EXPECT_EQ(states, (std::vector<bool>{true, true}));
    EXPECT_TRUE(rig.capture->running());
    rig.capture->stop();
    rig.capture->drainSession();
    pump(50);
    EXPECT_EQ(states, (std::vector<bool>{true, true, false}));
}

TEST(Capture, NoDeviceMeansStartDoesNothing) {
    Rig rig(false);
    bool told = false;
    rig.capture->onStateChange = [&](bool) { told = true; };
    rig.capture->start();
    EXPECT_FALSE(rig.capture->running());
    EXPECT_FALSE(told);
    EXPECT_FALSE(rig.capture->inUseElsewhere());
}

TEST(Capture, ASourceThatDiesReportsNothingSeenThenStops) {
    Rig rig(true, 3);
    std::vector<bool> seen;
    std::vector<bool> states;
    rig.capture->setFrameInterval(0);
    rig.capture->onMeasurement = [&](std::optional<Measurement> m) {
        seen.push_back(m.has_value());
    };
    rig.capture->onStateChange = [&](bool on) { states.push_back(on); };
    rig.capture->start();
    QElapsedTimer t;
    t.start();
    while (rig.capture->running() && t.elapsed() < test::kEventBound) pump(10);
    rig.capture->drainSession();
    pump(30);
    EXPECT_FALSE(rig.capture->running());
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back());
    EXPECT_EQ(states.back(), false);
    // The next start opens the source again.
    const int opens = rig.source->opens;
    rig.capture->start();
    rig.capture->drainSession();
    EXPECT_EQ(rig.source->opens, opens + 1);
    rig.capture->stop();
}

TEST(Capture, PermissionIsCachedForTenSeconds) {
    test::VirtualTime vt;
    platform::Permission answer = platform::Permission::granted;
    int asked = 0;
    Capture::setPermissionProbe([&] {
        ++asked;
        return answer;
    });
    EXPECT_TRUE(Capture::authorized());
    answer = platform::Permission::denied;
    vt.advance(9.9);
    EXPECT_TRUE(Capture::authorized());
    vt.advance(0.1);
    EXPECT_FALSE(Capture::authorized());
    EXPECT_EQ(asked, 2);

    // A determined answer is given before authorize returns.
    bool called = false;
    Capture::authorize([&](bool ok) { called = !ok; });
    EXPECT_TRUE(called);
    // An undetermined one comes later on the main thread.
    answer = platform::Permission::undetermined;
    bool later = false;
    Capture::authorize([&](bool) { later = true; });
    EXPECT_FALSE(later);
    pump();
    EXPECT_TRUE(later);
    Capture::setPermissionProbe(nullptr);
}

// A file given as the camera that cannot be read is said in the log with its path and why, once
// however often the permission is asked, and again once it changes.
TEST(Capture, AStandInThatCannotBeReadIsSaidOnce) {
    static std::vector<std::string> said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { said.push_back(m.toStdString()); });
    QTemporaryDir dir;
    const std::string path = dir.filePath("camera.jpg").toStdString();
    setenv("SORVELIMAK_CAMERA", path.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        Capture::clearPermissionCache();
        EXPECT_FALSE(Capture::authorized());
    }
    EXPECT_EQ(Capture::problem(), Capture::Problem::noCamera);
    std::ofstream(path) << "here now";
    EXPECT_EQ(Capture::problem(), std::nullopt);
    std::filesystem::remove(path);
    EXPECT_EQ(Capture::problem(), Capture::Problem::noCamera);
    unsetenv("SORVELIMAK_CAMERA");
    Capture::clearPermissionCache();
    qInstallMessageHandler(previous);
    const std::string line = "camera: " + path + ": cannot be read, No such file or directory";
    EXPECT_EQ(said, (std::vector{line, line}));
}

TEST(Capture, OptionsFromAnotherThread) {
    Rig rig;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            rig.capture->setFrameInterval(0.1 + (i % 3) * 0.01);
            rig.capture->setLight(i % 2);
            rig.capture->setGlassRadius(i % 2 ? std::optional<double>(3) : std::nullopt);
        }
        done = true;
    });
    double sum = 0;
    do {  // at least one read, however soon the writer finishes
        sum += rig.capture->frameInterval() + rig.capture->light();
    } while (!done);
    writer.join();
    EXPECT_GT(sum, 0);
    rig.capture->setFrameInterval(std::nan(""));
    EXPECT_TRUE(std::isfinite(rig.capture->frameInterval()));
}

TEST(Capture, GlassIsAQuarterSizeMirroredCopy) {
    cv::Mat frame(80, 160, CV_8UC3, cv::Scalar(0, 0, 255));       // red (BGR)
    frame(cv::Rect(80, 0, 80, 80)).setTo(cv::Scalar(255, 0, 0));  // right half blue
    const QImage g = Capture::makeGlass(frame, 1.0);
    EXPECT_EQ(g.size(), QSize(40, 20));
    EXPECT_GT(qBlue(g.pixel(2, 10)), 200);  // the right half now on the left
    EXPECT_GT(qRed(g.pixel(37, 10)), 200);
    EXPECT_TRUE(Capture::makeGlass(cv::Mat(), 3).isNull());
}

TEST(FileSource, FramesSkippedWithoutDecodingKeepTheirPlace) {
    // A motion-JPEG recording (as a webcam gives) and a folder of images: grabbing without
    // decoding moves on one frame each time, and the recording loops at its end.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string video = dir.filePath("clip.avi").toStdString();
    const auto shade = [](int i) { return cv::Scalar(20 + 30 * i, 200 - 20 * i, 100); };
    {
        cv::VideoWriter out(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                            cv::Size(64, 48));
        ASSERT_TRUE(out.isOpened());
        for (int i = 0; i < 6; ++i) out.write(cv::Mat(48, 64, CV_8UC3, shade(i)));
    }
    // Finished long ago: one written just now may still be being written, and is read at its end.
    std::filesystem::last_write_time(video, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    const QString folder = dir.filePath("shots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < 6; ++i)
        cv::imwrite(QDir(folder).filePath(QString("f%1.png").arg(i)).toStdString(),
                    cv::Mat(48, 64, CV_8UC3, shade(i)));
    for (const std::string& path : {video, folder.toStdString()}) {
        SCOPED_TRACE(path);
        auto source = platform::makeFileSource(path, 60);
        ASSERT_TRUE(source->open());
        for (int i = 0; i < 9; ++i) {
            ASSERT_TRUE(source->grab());
            if (i % 3 != 2) continue;  // two of three frames are dropped unseen
            cv::Mat frame;
            ASSERT_TRUE(source->retrieve(frame));
            ASSERT_EQ(frame.size(), cv::Size(64, 48));
            const cv::Scalar mean = cv::mean(frame);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], shade(i % 6)[c], 6) << i;
        }
        source->close();
    }
}

TEST(FileSource, ARecordingIsToldByItsContainerWhateverItsName) {
    // Recordings in the common containers play through the video reader, also under a name
    // that is no video's; a picture under a video's name is a still.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* file;
        int fourcc;
    } recordings[] = {
        {"clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
        {"clip.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v')},
        {"clip.mkv", cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
    };
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.file);
        const std::string path = dir.filePath(r.file).toStdString();
        {
            cv::VideoWriter out(path, cv::CAP_FFMPEG, r.fourcc, 30, cv::Size(64, 48));
            ASSERT_TRUE(out.isOpened());
            for (int i = 0; i < 4; ++i) out.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 90, 200)));
        }
        const std::string renamed = path + ".png";
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path), QString::fromStdString(renamed)));
        for (const std::string& p : {path, renamed}) {
            auto source = platform::makeFileSource(p, 60);
            ASSERT_TRUE(source->open()) << p;
            EXPECT_EQ(source->describe(), "video " + p);
            cv::Mat frame;
            ASSERT_TRUE(source->read(frame)) << p;
            EXPECT_EQ(frame.size(), cv::Size(64, 48));
            source->close();
        }
    }
    const std::string photo = dir.filePath("photo.mp4").toStdString();
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    auto still = platform::makeFileSource(photo, 60);
    ASSERT_TRUE(still->open());
    EXPECT_EQ(still->describe(), "images " + photo);
}

TEST(FileSource, ARecordingWhoseFramesAreTooLargeToDecodeIsRefusedBeforeItsFirst) {
    // Frames past what a still may take to decode: a YUV4MPEG stream's header declaring
    // 16000x16000 (refused before the video reader opens it), and a motion JPEG recording whose
    // header and frames declare 8000x8000, within the pixel cap but not the bytes (refused on
    // the size the reader reports). Each is said in the description.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string stream = dir.filePath("big.y4m").toStdString();
    {
        std::ofstream(stream, std::ios::binary) << "YUV4MPEG2 W16000 H16000 F15:1 C420jpeg\nFRAME\n";
        std::filesystem::resize_file(stream, 16000ull * 16000 * 3 / 2 + 64);  // no room on disk
    }
    const std::string clip = dir.filePath("wide.avi").toStdString();
    {
        cv::VideoWriter out(clip, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                            cv::Size(64, 48));
        ASSERT_TRUE(out.isOpened());
        for (int i = 0; i < 3; ++i) out.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 90, 200)));
    }
    {
        std::ifstream in(clip, std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
        const auto at = [&](const char* tag) {
            return size_t(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin());
        };
        const auto le = [&](size_t i, uint32_t v) {
            for (int k = 0; k < 4; ++k) b[i + size_t(k)] = char(v >> (8 * k));
        };
        le(at("avih") + 8 + 32, 8000), le(at("avih") + 8 + 36, 8000);  // the main header's size
        le(at("strf") + 8 + 4, 8000), le(at("strf") + 8 + 8, 8000);    // the stream's
        for (size_t i = 0; i + 9 < b.size(); ++i)                      // each frame's
            if (uchar(b[i]) == 0xFF && uchar(b[i + 1]) == 0xC0)
                b[i + 5] = b[i + 7] = char(8000 >> 8), b[i + 6] = b[i + 8] = char(8000 & 0xff);
        std::ofstream(clip, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    }
    const struct {
        std::string path, why;
    } cases[] = {
        {stream, "it declares 16000x16000 pixels, more than 64 megapixels"},
        {clip, "it declares 8000x8000 pixels, 576 MB to decode, more than 448 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto source = platform::makeFileSource(c.path, 60);
        EXPECT_FALSE(source->open());
        EXPECT_EQ(source->describe(), "video " + c.path + " (" + c.path + ": refused, " + c.why + ")");
    }
}

namespace {

// Every reason a camera file's decoder ends for is said in the user's words, with its figure
// where it has one, and the file after it as plain text.
TEST(CameraFileEnding, EveryReasonInTheUsersWords) {
    using Why = platform::SourceEnding::Why;
    const struct {
        Why why;
        double amount;
        const char* said;
    } rows[] = {
        {Why::memory, 768, "메모리가 768MB보다 많이 필요했대요"},
        {Why::cpu, 2, "한 프레임에 CPU 시간이 2초 넘게 들었어요"},
        {Why::time, 30, "한 프레임에 30초 넘게 걸렸어요"},
        {Why::gapCpu, 0.25, "프레임을 읽지 않는 동안에도 CPU를 0.25초 넘게 썼어요"},
        {Why::signal, 11, "읽던 프로세스가 멈췄어요(신호 11)"},
        {Why::unlocked, 0, "읽을 프로세스를 잠글 수 없어 읽지 않았대요"},
        {Why::noLandlock, 0, "이 시스템에 Landlock이 없어 읽을 프로세스를 잠글 수 없어서 읽지 않았대요"},
        {Why::lock, 0, "읽던 프로세스가 허용되지 않은 일을 계속 하려 했대요"},
        {Why::status, 3, "읽던 프로세스가 멈췄어요(상태 3)"},
        {Why::status, -1, "읽던 프로세스가 멈췄어요"},
        {Why::lines, 50, "읽던 프로세스가 기록을 너무 많이 남겼어요"},
        {Why::misfit, 0, "읽던 프로세스가 맞지 않는 화면을 보냈어요"},
        {Why::descriptor, 0, "읽던 프로세스가 보내면 안 되는 파일 핸들을 보냈어요"},
        {Why::noDecoder, 0, "읽을 프로세스를 시작하지 못했어요"},
        {Why::replaced, 32, "파일이 너무 자주 바뀌어 한 장도 읽지 못했어요"},
        {Why::wrongReply, 0, "읽던 프로세스가 맞지 않는 답을 보냈어요"},
        {Why::shortMessage, 0, "읽던 프로세스가 잘못된 메시지를 보냈어요"},
        {Why::longMessage, 1044, "읽던 프로세스가 잘못된 메시지를 보냈어요"},
        {Why::unanswered, 0, "읽던 프로세스가 답하기 전에 끝났어요"},
        {Why::stalled, 0, "파일이 있는 폴더가 응답하지 않아요"},
        {Why::noPictures, 0, "폴더에 아직 사진이 없어요"},
        {Why::refused, 0, "지금 내용으로는 읽을 수 없어 파일이 바뀌면 다시 읽어요"},
        {Why::stopped, 45, "녹화 파일이 45초째 더 쓰이지 않아요. 다시 쓰이면 이어서 읽어요"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(cameraFileEnding({r.why, "/a.jpg", r.amount}),
                  QString::fromUtf8("카메라 파일을 읽지 못했어요. ") + QString::fromUtf8(r.said) +
                      QStringLiteral(": /a.jpg"));
    EXPECT_TRUE(cameraFileEnding({}).isEmpty());
    // A name that would turn the line around is shown as it is made, not as it reads.
    EXPECT_EQ(cameraFileEnding({Why::signal, "/tmp/a\u202Egpj.exe", 9}),
              QString::fromUtf8("카메라 파일을 읽지 못했어요. 읽던 프로세스가 멈췄어요(신호 9): /tmp/a?gpj.exe"));
}

}  // namespace

namespace {

// A source whose every open follows a script: -1 does not open, n gives n frames and then
// fails; each failure says `why`, an open that fails that it read its file again to no avail
// when `retried`. Past the script it gives frames without end.
class EndingSource : public platform::FrameSource {
public:
    EndingSource(std::vector<int> script, platform::SourceEnding::Why why, bool retried)
        : script_(std::move(script)), why_(why), retried_(retried) {}
    bool open() override {
        const std::lock_guard<std::mutex> g(lock_);
        const size_t at = size_t(opens++);
        left_ = at < script_.size() ? script_[at] : 1 << 30;
        ending_ = {};
        if (left_ < 0) {
            ending_.why = why_;
            ending_.retried = retried_;
        }
        return left_ >= 0;
    }
    bool read(cv::Mat& f) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard<std::mutex> g(lock_);
        if (left_-- <= 0) {
            ending_.why = why_;
            ending_.path = "/dev/video0";
            return false;
        }
        f = cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
        return true;
    }
    void close() override {}
    std::string describe() const override { return "ending"; }
    platform::SourceEnding ending() const override {
        const std::lock_guard<std::mutex> g(lock_);
        return ending_;
    }
    std::atomic<int> opens{0};

private:
    mutable std::mutex lock_;
    std::vector<int> script_;
    platform::SourceEnding::Why why_;
    const bool retried_;
    int left_ = 0;
    platform::SourceEnding ending_;
};

struct EndingRig {
    EndingSource* source = nullptr;
    std::unique_ptr<Capture> capture;
    int measured = 0, stopped = 0, back = 0;
    EndingRig(std::vector<int> script, platform::SourceEnding::Why why, bool retried = false) {
        capture = std::make_unique<Capture>(
            [](const cv::Mat&, bool, bool, bool) { return Capture::Reading{face(), std::nullopt}; },
            [this, script, why, retried]() -> std::unique_ptr<platform::FrameSource> {
                auto s = std::make_unique<EndingSource>(script, why, retried);
                source = s.get();
                return s;
            });
        capture->setFrameInterval(0);
        capture->onMeasurement = [this](std::optional<Measurement> m) {
            if (m) ++measured;
        };
        QObject::connect(capture.get(), &Capture::sourceStopped, [this] { ++stopped; });
        QObject::connect(capture.get(), &Capture::sourceBack, [this] { ++back; });
    }
    // Runs the queued hops until `done` (the frame thread's and the session's are real).
    bool until(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            capture->drainSession();
            QCoreApplication::processEvents();
            return done();
        });
    }
};

}  // namespace

// A capture node that went away (an unplug, a suspend) is opened again while the camera is
// wanted, after waits that double (1, 2, 4 s …), and the camera goes on when pictures come;
// the waits start over then.
TEST(Capture, ASourceThatWentAwayIsOpenedAgainUntilPicturesCome) {
    test::VirtualTime vt;
    using Why = platform::SourceEnding::Why;
    EndingRig rig({3, -1, -1, 2, -1}, Why::gone);
    rig.capture->start();
    ASSERT_TRUE(rig.until([&] { return rig.stopped == 1; }));
    EXPECT_EQ(rig.measured, 3);
    EXPECT_TRUE(rig.capture->running());
    EXPECT_TRUE(rig.capture->reopening());
    EXPECT_EQ(rig.capture->sourceEnding().why, Why::gone);
    // Each try at its time, and not before.
    const double waits[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        vt.advance(waits[i] - 0.01);
        rig.capture->drainSession();
        EXPECT_EQ(rig.source->opens.load(), i + 1) << "try " << i;
        vt.advance(0.01);
        ASSERT_TRUE(rig.until([&] { return rig.source->opens.load() == i + 2; })) << "try " << i;
        ASSERT_TRUE(rig.until([&] { return rig.stopped == i + 2; })) << "try " << i;
    }
    EXPECT_EQ(rig.back, 1);  // the fourth open gave pictures before it ended again
    EXPECT_EQ(rig.measured, 5);
    // Pictures came: the waits start over from the first.
    vt.advance(0.99);
    rig.capture->drainSession();
    EXPECT_EQ(rig.source->opens.load(), 4);
    vt.advance(0.01);
    ASSERT_TRUE(rig.until([&] { return rig.source->opens.load() == 5; }));
    ASSERT_TRUE(rig.until([&] { return rig.stopped == 5; }));
    vt.advance(2);
    ASSERT_TRUE(rig.until([&] { return rig.back == 2 && rig.measured >= 10; }));
    EXPECT_FALSE(rig.capture->reopening());
    rig.capture->stop();
    rig.capture->drainSession();
}

// An outage that lasts: the tries stay a few a minute, a stop ends them, and a capture that
// goes while a try is due is never reached by it.
TEST(Capture, TriesStayFewAMinuteAndEndWithTheCamera) {
    test::VirtualTime vt;
    using Why = platform::SourceEnding::Why;
    EndingRig rig(std::vector<int>(1000, -1), Why::stalled);
    rig.capture->start();
    ASSERT_TRUE(rig.until([&] { return rig.stopped == 1; }));
    for (int s = 0; s < 600; ++s) {
        vt.advance(1);
        rig.capture->drainSession();
        QCoreApplication::processEvents();
    }
    // 1 + 2 + 4 + 8 + 16 s, then every 16 s: at most 5 + 600/16 tries in ten minutes.
    EXPECT_LE(rig.source->opens.load(), 1 + 5 + 600 / 16);
    EXPECT_GE(rig.source->opens.load(), 600 / 16);
    EXPECT_TRUE(rig.capture->running());
    rig.capture->stop();
    const int opens = rig.source->opens.load();
    vt.advance(60);
    rig.capture->drainSession();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.source->opens.load(), opens);
    EXPECT_FALSE(rig.capture->reopening());

    // Started again and destroyed with a try due.
    rig.capture->start();
    ASSERT_TRUE(rig.until([&] { return rig.capture->reopening(); }));
    rig.capture.reset();
    vt.advance(60);
    QCoreApplication::processEvents();
}

// A cause that does not pass by itself (the decoder needed too much memory, a recording that
// stopped being written: its file as it is) keeps the camera wanted, and its open decides (a
// file source reads its file again only once it has changed). While a try only looks at the
// file, the tries come every second, so a file that changes is read at once; once one read it
// again to no avail, they wait longer, doubling. A stop ends them.
TEST(Capture, AnEndingThatDoesNotPassKeepsAskingTheSource) {
    using Why = platform::SourceEnding::Why;
    const struct {
        Why why;
        bool retried;
        double waits[3];
    } cases[] = {
        {Why::memory, false, {1, 1, 1}},
        {Why::stopped, false, {1, 1, 1}},
        {Why::refused, true, {1, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.why));
        test::VirtualTime vt;
        EndingRig rig({3, -1, -1, -1}, c.why, c.retried);
        rig.capture->start();
        ASSERT_TRUE(rig.until([&] { return rig.stopped == 1; }));
        EXPECT_TRUE(rig.capture->running());
        EXPECT_TRUE(rig.capture->reopening());
        for (int i = 0; i < 3; ++i) {
            vt.advance(c.waits[i] - 0.01);
            rig.capture->drainSession();
            EXPECT_EQ(rig.source->opens.load(), i + 1) << "try " << i;
            vt.advance(0.01);
            ASSERT_TRUE(rig.until([&] { return rig.stopped == i + 2; })) << "try " << i;
        }
        vt.advance(c.waits[2] * 2);
        ASSERT_TRUE(rig.until([&] { return rig.back == 1 && rig.measured >= 3 + 5; }));
        EXPECT_FALSE(rig.capture->reopening());
        rig.capture->stop();
        rig.capture->drainSession();
        const int opens = rig.source->opens.load();
        vt.advance(60);
        rig.capture->drainSession();
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.source->opens.load(), opens);
    }
}

// A source that fails saying no why stops the camera as before: nothing is opened again until
// the next start.
TEST(Capture, AFailureWithoutAWhyStopsTheCamera) {
    test::VirtualTime vt;
    using Why = platform::SourceEnding::Why;
    EndingRig rig({3}, Why::none);
    rig.capture->start();
    ASSERT_TRUE(rig.until([&] { return rig.stopped == 1 && !rig.capture->running(); }));
    EXPECT_FALSE(rig.capture->reopening());
    vt.advance(60);
    rig.capture->drainSession();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.source->opens.load(), 1);
}

// The frame loop's failure heard only once the camera was stopped and started again belongs to
// the run before: the new run's source is not closed under its frame thread, nor the camera
// stopped.
TEST(Capture, AFailureHeardAfterARestartLeavesTheNewRunAlone) {
    test::VirtualTime vt;
    using Why = platform::SourceEnding::Why;
    EndingRig rig({3}, Why::memory);
    rig.capture->start();
    // The failure is queued for the main thread, which has not heard it yet: waited for without
    // running the event loop, which would hear it.
    QElapsedTimer waited;
    waited.start();
    while (rig.capture->progress().source != Capture::Progress::Source::ended &&
           waited.elapsed() < test::kEventBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rig.capture->progress().source, Capture::Progress::Source::ended);
    rig.capture->stop();
    rig.capture->start();
    rig.capture->drainSession();
    ASSERT_TRUE(rig.until([&] { return rig.measured >= 3 + 20; }));
    EXPECT_TRUE(rig.capture->running());
    EXPECT_EQ(rig.stopped, 0);
    EXPECT_EQ(rig.source->opens.load(), 2);
    rig.capture->stop();
    rig.capture->drainSession();
}

// A failure without a why stops the camera with one "nothing seen": that is no picture, so the
// feed stays stalled until its feature stops it. One with a why is said at once, the camera
// still on.
TEST(Capture, TheNothingSeenOfAnEndingIsNoPicture) {
    test::VirtualTime vt;
    using Why = platform::SourceEnding::Why;
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    for (const Why why : {Why::none, Why::memory}) {
        EndingRig rig({3, -1}, why);
        LidSensor lid{LidSensor::Source([] { return std::optional<double>(); })};
        LiveFeed feed(*rig.capture, lid);
        int nothing = 0;
        feed.onMeasure = [&](std::optional<Measurement> m) { nothing += m ? 0 : 1; };
        feed.start(0, false);
        ASSERT_TRUE(rig.until([&] { return rig.stopped == 1; }));
        EXPECT_TRUE(feed.stalled());
        EXPECT_FALSE(feed.seeing());
        if (why == Why::none) {
            ASSERT_TRUE(rig.until([&] { return !rig.capture->running() && nothing == 1; }));
            EXPECT_TRUE(feed.stalled());
            EXPECT_EQ(feed.stallText(), QString::fromUtf8("카메라 화면을 받지 못했어요"));
        } else {
            EXPECT_TRUE(rig.capture->running());
            EXPECT_EQ(nothing, 0);
            EXPECT_TRUE(feed.stallText().contains(QString::fromUtf8("메모리가"))) << feed.stallText().toStdString();
        }
        feed.stop();
    }
    Capture::setPermissionProbe(nullptr);
}
