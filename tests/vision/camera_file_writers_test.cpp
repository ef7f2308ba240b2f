// A camera file another program writes while the camera reads it, as the program reads it (its
// decoders, the capture's tries): a still written over in place in pieces, an empty still filled
// later, a link pointed from one picture to another many times a second, a recording ffmpeg
// writes in the containers people record into. Each is read on: no reason ends the camera while
// the file is there and changing, and a recording shows its newest frame.
#include "platform/camera/DecoderProcess.h"
#include "support/ManualTime.h"
#include "support/Paths.h"
#include "support/Recorder.h"
#include "support/Wait.h"
#include "vision/Capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sv;

namespace {

// Pictures told apart by their colour, whatever a lossy format made of them.
cv::Scalar colour(int n) { return cv::Scalar(40 + 50 * (n % 4), 200 - 45 * (n % 5), 30 + 60 * (n % 3)); }

std::vector<uchar> encoded(int n, const std::string& ext) {
    std::vector<uchar> bytes;
    cv::imencode(ext, cv::Mat(96, 128, CV_8UC3, colour(n)), bytes);
    return bytes;
}

// Which of the first `count` pictures a frame is; -1 for none (a picture cut short, say).
int which(const cv::Mat& frame, int count) {
    const cv::Scalar m = cv::mean(frame);
    for (int n = 0; n < count; ++n) {
        const cv::Scalar c = colour(n);
        if (std::abs(m[0] - c[0]) < 6 && std::abs(m[1] - c[1]) < 6 && std::abs(m[2] - c[2]) < 6) return n;
    }
    return -1;
}

class CameraFileWriters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform::startDecoders(QFile::encodeName(test::appProgram()).toStdString()));
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("writers-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (capture_) capture_->stop();
        if (capture_) capture_->drainSession();
        capture_.reset();
        fs::remove_all(dir_);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // The program's camera over `path`: its decoders, its tries on the test's time. The reader
    // notes which of `count` pictures each frame is.
    void watch(const std::string& path, int count) {
        count_ = count;
        capture_ = std::make_unique<Capture>(
            [this](const cv::Mat& frame, bool, bool, bool) {
                const int n = which(frame, count_);
                ++frames_;
                if (n < 0) ++unknown_;
                if (n >= 0 && shown_.load() >= 0 && n != shown_.load()) ++changes_;
                if (n >= 0) shown_ = n;
                return Capture::Reading{};
            },
            [path] { return platform::makeDecodedSource(path); });
        capture_->setFrameInterval(0);
        capture_->start();
    }
    // Real decoders read the file in real time: the capture's time goes on beside it, four
    // times as fast.
    bool until(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            time_.advance(0.2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
            return done();
        }, 10 * test::kEventBound);
    }
    // The picture shown is `n`, and a frame of it came after the call.
    bool shows(int n) {
        const int from = frames_.load();
        return until([&] { return shown_.load() == n && frames_.load() > from; });
    }

    test::VirtualTime time_;
    fs::path dir_;
    std::unique_ptr<Capture> capture_;
    int count_ = 0;
    std::atomic<int> frames_{0}, unknown_{0}, changes_{0}, shown_{-1};
};

// Written in place as snapshot tools do: truncated, left empty a while or not, then written in
// a few pieces; a JPEG and a PPM (whose end says nothing) by turns. Every picture is read, none
// is shown cut short, and the camera never ends.
TEST_F(CameraFileWriters, AStillWrittenOverInPlaceInPiecesIsReadOn) {
    constexpr int kRewrites = 14;
    const std::string path = file("snap.jpg");
    const auto write = [&](int n, bool pauseEmpty) {
        const std::vector<uchar> bytes = encoded(n, n % 2 ? ".ppm" : ".jpg");
        std::FILE* f = std::fopen(path.c_str(), "wb");  // truncated in place
        if (!f) return;
        std::fflush(f);
        if (pauseEmpty) std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const size_t piece = bytes.size() / 4 + 1;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            std::fwrite(bytes.data() + at, 1, std::min(piece, bytes.size() - at), f);
            std::fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
        std::fclose(f);
    };
    write(0, false);
    watch(path, kRewrites + 1);
    ASSERT_TRUE(shows(0));
    const auto began = std::chrono::steady_clock::now();
    for (int n = 1; n <= kRewrites; ++n) {
        // Read while it is written.
        std::atomic<bool> written{false};
        std::thread writer([&, n] {
            write(n, n % 3 == 0);
            written = true;
        });
        until([&] { return written.load(); });
        writer.join();
        EXPECT_TRUE(shows(n)) << "rewrite " << n << ": " << capture_->sourceDescription();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << kRewrites << " rewrites in " << seconds << " s: " << frames_.load() << " frames read, "
              << changes_.load() << " picture changes\n";
    EXPECT_EQ(unknown_.load(), 0) << "a picture shown cut short";
    EXPECT_EQ(changes_.load(), kRewrites);
    EXPECT_TRUE(capture_->running());
}

// A still that is an empty file as the camera starts (made before its picture is written): the
// camera waits for it, and reads the picture written later, in place.
TEST_F(CameraFileWriters, AnEmptyStillIsReadOnceItsPictureIsWritten) {
    const std::string path = file("snap.png");
    std::ofstream(path).close();
    watch(path, 2);
    const double started = sv::clock().elapsed();
    ASSERT_TRUE(until([&] { return sv::clock().elapsed() - started >= 40; }));
    EXPECT_EQ(frames_.load(), 0);
    EXPECT_TRUE(capture_->running());
    const std::vector<uchar> bytes = encoded(1, ".png");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(shows(1)) << capture_->sourceDescription();
}

// A link the camera is given, pointed from one picture to the other many times a second (a
// writer that flips between two buffers): read on all along, and on its last picture once it
// stops. The decoder's lock holds the file the link named as it began: another named since is
// read by a new decoder, never refused for good.
TEST_F(CameraFileWriters, ALinkPointedElsewhereManyTimesASecondIsReadOn) {
    const std::string pictures[2] = {file("a.jpg"), file("b.png")};
    for (int n = 0; n < 2; ++n) {
        const std::vector<uchar> bytes = encoded(n, n ? ".png" : ".jpg");
        std::ofstream(pictures[n], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string link = file("camera"), fresh = file("camera.new");
    fs::create_symlink(pictures[0], link);
    watch(link, 2);
    ASSERT_TRUE(shows(0));
    std::atomic<bool> flipping{true};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        for (int n = 1; flipping; ++n) {
            fs::create_symlink(pictures[n % 2], fresh);
            fs::rename(fresh, link);
            flips = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Read on while it flips: frames keep coming in every stretch of it.
    for (int stretch = 0; stretch < 4; ++stretch) {
        const int from = frames_.load();
        EXPECT_TRUE(until([&] { return frames_.load() >= from + 10; }))
            << "stretch " << stretch << ": " << capture_->sourceDescription();
    }
    flipping = false;
    flipper.join();
    const int last = flips.load() % 2;
    EXPECT_TRUE(shows(last)) << capture_->sourceDescription();
    std::cout << flips.load() << " flips: " << frames_.load() << " frames read, " << changes_.load()
              << " picture changes\n";
    EXPECT_TRUE(capture_->running());
    EXPECT_EQ(unknown_.load(), 0);
}

// ---- recordings ffmpeg writes ----

// A frame whose number is written in it as 16 black or white cells along its foot, above noise
// that keeps the bit rate up (the file then grows by ffmpeg's 256 KiB writes every second or two,
// as a camera's recording does).
constexpr int kCodedWidth = 320, kCodedHeight = 240;
cv::Mat coded(int n, cv::RNG& rng) {
    cv::Mat frame(kCodedHeight, kCodedWidth, CV_8UC3, cv::Scalar::all(0));
    rng.fill(frame.rowRange(0, 160), cv::RNG::UNIFORM, 0, 255);
    for (int bit = 0; bit < 16; ++bit)
        if (n >> bit & 1) frame(cv::Rect(20 * bit, 170, 20, 70)).setTo(cv::Scalar::all(255));
    return frame;
}
// The number a frame carries; -1 for one that is no such frame.
int codedNumber(const cv::Mat& frame) {
    if (frame.cols != kCodedWidth || frame.rows != kCodedHeight) return -1;
    int n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const double m = cv::mean(frame(cv::Rect(20 * bit + 5, 180, 10, 50)))[0];
        if (m > 90 && m < 165) return -1;
        if (m >= 165) n |= 1 << bit;
    }
    return n;
}

}  // namespace

// Recordings written live by ffmpeg after a long part written fast, in the containers people
// record into with ffmpeg's own writes (Matroska in 256 KiB bursts, fragmented MP4 a fragment per
// key frame or per frame, AVI, MPEG-TS, FLV, ASF, a bare H.264 stream, and Matroska of a stream with no
// key frame after its first), each read by the program's decoders once some
// of the live part is in the file: every frame shown is of the live part and none older than one
// shown before it, it keeps within a few seconds of the writer, and it reaches the last frame
// written. All are written and read at once.
TEST_F(CameraFileWriters, ARecordingFfmpegWritesIsFollowedAtItsNewestFrame) {
    if (!test::Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    constexpr int kFast = 900, kLive = 150;  // a minute written at once, then ten seconds live
    const struct {
        const char* name;
        const char* container;
    } cases[] = {
        {"live.mkv", "-f matroska"},
        {"live.mp4", "-movflags frag_keyframe+empty_moov -f mp4"},
        {"live.avi", "-f avi"},
        {"live.ts", "-f mpegts"},
        {"live.h264", "-f h264"},
        // No key frame after the first: its pictures refreshed a column at a time, as streaming
        // encoders write.
        {"refreshed.mkv", "-x264-params intra-refresh=1:keyint=30 -f matroska"},
        // The codec's header in the first tag alone, far before where the read near the end begins.
        {"live.flv", "-f flv"},
        // A fragment a frame: many small boxes.
        {"frames.mp4", "-movflags frag_every_frame+empty_moov+default_base_moof -f mp4"},
        // Packets of one size, with nothing in them to find their start by.
        {"live.asf", "-f asf"},
    };
    struct Seen {
        std::vector<std::pair<int, int>> shown;  // the frame shown, and the frames given by then
        int last = -1, older = 0, past = 0, given = 0;
        std::string said;
    };
    std::vector<Seen> seen(std::size(cases));
    std::vector<std::thread> runs;
    for (size_t c = 0; c < std::size(cases); ++c)
        runs.emplace_back([&, c] {
            Seen& s = seen[c];
            const std::string path = file(cases[c].name);
            test::Recorder recorder(path, cv::Size(kCodedWidth, kCodedHeight), cases[c].container);
            if (!recorder.ok()) return;
            cv::RNG rng(c + 1);
            int n = 0;
            for (; n < kFast; ++n) recorder.give(coded(n, rng));
            std::atomic<int> given{n};
            std::atomic<bool> live{true};
            // Live: a frame every 1/15 s, the file read once it has grown past the fast part.
            std::thread writer([&] {
                auto next = std::chrono::steady_clock::now();
                for (; n < kFast + kLive; ++n) {
                    std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
                    recorder.give(coded(n, rng));
                    given = n + 1;
                }
                live = false;
            });
            struct stat st {};
            off_t fastSize = -1;
            test::waitUntil([&] { return given >= kFast + 15 && ::stat(path.c_str(), &st) == 0; });
            fastSize = st.st_size;
            test::waitUntil([&] { return ::stat(path.c_str(), &st) == 0 && st.st_size > fastSize; });
            auto source = platform::makeDecodedSource(path, 15);
            bool opened = false;
            test::waitUntil([&] { return (opened = source->open()); });
            cv::Mat frame;
            for (int frames = 0; live || frames < 1; ++frames) {
                if (!source->grab()) break;
                if (!source->retrieve(frame)) continue;
                const int shown = codedNumber(frame);
                if (shown < 0) continue;
                if (shown < s.last) ++s.older;
                if (shown < kFast) ++s.past;
                s.last = std::max(s.last, shown);
                s.shown.emplace_back(shown, given.load());
            }
            writer.join();
            s.given = given;
            // Finished: its last frames, before it counts as finished and plays from its start (a
            // bare stream's last frame is known to be whole only once another begins, MPEG-TS's
            // once the packet after that does).
            recorder.finish();
            test::waitUntil([&] {
                return source->grab() && source->retrieve(frame) && codedNumber(frame) >= kFast + kLive - 3;
            });
            s.last = codedNumber(frame);
            s.said = source->describe();
        });
    for (std::thread& t : runs) t.join();
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        const Seen& s = seen[c];
        int closest = INT32_MAX;
        std::vector<int> lags;
        for (const auto& [shown, given] : s.shown) {
            lags.push_back(given - 1 - shown);
            closest = std::min(closest, given - 1 - shown);
        }
        std::sort(lags.begin(), lags.end());
        std::cout << cases[c].name << ": " << s.shown.size() << " frames shown while written, behind the writer "
                  << (lags.empty() ? -1 : lags[lags.size() / 2] / 15.0) << " s (median), "
                  << (lags.empty() ? -1 : lags.back() / 15.0) << " s at most\n";
        ASSERT_FALSE(s.shown.empty()) << s.said;
        EXPECT_EQ(s.past, 0) << "a frame of the part written before it was read";
        EXPECT_EQ(s.older, 0) << "a frame older than one shown before";
        EXPECT_LE(closest, 5 * 15) << "never within five seconds of the writer";
        EXPECT_GE(s.last, kFast + kLive - 3) << s.said;
    }
}
