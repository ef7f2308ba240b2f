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
    // The capture's time goes on by `seconds`, in step with real time as above.
    void pass(double seconds) {
        const double from = sv::clock().elapsed();
        until([&] { return sv::clock().elapsed() - from >= seconds; });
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

namespace {

// A picture put into a folder as snapshot tools do: written beside it, renamed in.
void putPicture(const fs::path& folder, const std::string& name, int n) {
    const std::vector<uchar> bytes = encoded(n, ".jpg");
    const fs::path part = folder.parent_path() / (name + ".part");
    std::ofstream(part, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::rename(part, folder / name);
}

}  // namespace

// A camera folder that goes and comes back while the camera reads it: removed and made again,
// renamed away and back, renamed away with a new one made in its place. Pictures put in after it
// came back are shown, the newest each time; the kernel's watch on the folder that went is gone
// with it.
TEST_F(CameraFileWriters, AFolderThatGoesAndComesBackIsFollowedAgain) {
    enum class Shape { madeAgain, madeAgainAtOnce, renamedBack, replaced };
    const struct {
        const char* name;
        Shape shape;
    } cases[] = {
        {"removed and made again", Shape::madeAgain},
        {"removed and made again at once", Shape::madeAgainAtOnce},
        {"renamed away and back", Shape::renamedBack},
        {"renamed away, another made in its place", Shape::replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / "shots", away = dir_ / "shots.away";
        fs::create_directories(folder);
        putPicture(folder, "0001.jpg", 0);
        watch(folder.string(), 4);
        ASSERT_TRUE(shows(0)) << capture_->sourceDescription();
        putPicture(folder, "0002.jpg", 1);
        ASSERT_TRUE(shows(1)) << capture_->sourceDescription();
        switch (c.shape) {
            case Shape::madeAgain:
                fs::remove_all(folder);
                pass(10);
                fs::create_directories(folder);
                break;
            case Shape::madeAgainAtOnce:
                fs::remove_all(folder);
                fs::create_directories(folder);
                break;
            case Shape::renamedBack:
                fs::rename(folder, away);
                pass(10);
                fs::rename(away, folder);
                break;
            case Shape::replaced:
                fs::rename(folder, away);
                fs::create_directories(folder);
                break;
        }
        // Looked at a while as it is, then filled again.
        pass(20);
        putPicture(folder, "0003.jpg", 2);
        EXPECT_TRUE(shows(2)) << capture_->sourceDescription();
        putPicture(folder, "0004.jpg", 3);
        EXPECT_TRUE(shows(3)) << capture_->sourceDescription();
        EXPECT_TRUE(capture_->running());
        capture_->stop();
        capture_->drainSession();
        capture_.reset();
        shown_ = -1;
        fs::remove_all(folder);
        fs::remove_all(away);
    }
}

// Recordings ffmpeg writes that stop growing while the camera follows them: a writer that
// finishes, one held up for longer than a writer's flushes take (25 s) before it goes on, and
// `-f segment` moving on to its next file, and one started again over its own file (truncated,
// as `-y` does). The camera shows no frame older than one it showed
// and none the writer had not written; once the file stands it ends, saying that it stopped
// being written, and is not opened again on it as it is (its start would be old footage taken
// for the present); one that grows again is followed again at its newest frame. All are written
// and read at once.
TEST_F(CameraFileWriters, ARecordingThatStopsGrowingEndsAndIsNeverReplayed) {
    if (!test::Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    enum class Shape { finishes, pauses, movesOn, restarts };
    const struct {
        const char* name;  // written; the camera reads `read`
        const char* read;
        const char* options;
        Shape shape;
    } cases[] = {
        {"finished.mkv", "finished.mkv", "-f matroska", Shape::finishes},
        {"paused.ts", "paused.ts", "-f mpegts", Shape::pauses},
        {"part%d.mkv", "part0.mkv", "-f segment -segment_time 2 -reset_timestamps 1", Shape::movesOn},
        {"again.mkv", "again.mkv", "-f matroska", Shape::restarts},
    };
    struct Seen {
        int last = -1, older = 0, unwritten = 0, afterPause = -1, pausedAt = -1, reopenedOnSame = 0;
        bool ended = false;
        std::string said;
    };
    std::vector<Seen> seen(std::size(cases));
    std::vector<std::thread> runs;
    for (size_t c = 0; c < std::size(cases); ++c)
        runs.emplace_back([&, c] {
            Seen& s = seen[c];
            const std::string path = file(cases[c].read);
            test::Recorder recorder(file(cases[c].name), cv::Size(kCodedWidth, kCodedHeight), cases[c].options);
            if (!recorder.ok()) return;
            cv::RNG rng(c + 7);
            std::atomic<int> given{0}, pausedAt{-1};
            std::atomic<bool> done{false};
            std::thread writer([&] {
                auto next = std::chrono::steady_clock::now();
                const int frames = cases[c].shape == Shape::pauses ? 150 : 90;
                for (int n = 0; n < frames; ++n) {
                    if (cases[c].shape == Shape::pauses && n == 60) {
                        pausedAt = n;
                        next += std::chrono::seconds(25);
                    }
                    std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
                    recorder.give(coded(n, rng));
                    given = n + 1;
                }
                recorder.finish();
                if (cases[c].shape == Shape::restarts) {
                    // Its frames numbered on from the first run's: none of that run may come after.
                    test::Recorder again(path, cv::Size(kCodedWidth, kCodedHeight), cases[c].options);
                    for (int n = frames; n < 2 * frames; ++n) {
                        std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
                        again.give(coded(n, rng));
                        given = n + 1;
                    }
                }
                done = true;
            });
            struct stat st {};
            test::waitUntil([&] { return ::stat(path.c_str(), &st) == 0 && st.st_size > 0; });
            auto source = platform::makeDecodedSource(path, 15);
            bool open = false;
            test::waitUntil([&] { return (open = source->open()); });
            cv::Mat frame;
            // Read as the capture does: one that ends is opened again, a try a second.
            test::waitUntil([&] {
                if (!open) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    open = source->open();
                    if (open && done && s.ended) ++s.reopenedOnSame;
                    return done && s.ended && !open;
                }
                if (!source->grab()) {
                    s.ended = true;
                    s.said = source->describe();
                    source->close();
                    open = false;
                    return false;
                }
                if (!source->retrieve(frame)) return false;
                const int shown = codedNumber(frame);
                if (shown < 0) return false;
                if (shown < s.last) ++s.older;
                if (shown >= given.load()) ++s.unwritten;
                if (pausedAt >= 0 && shown >= pausedAt && s.afterPause < 0) s.afterPause = shown;
                s.last = std::max(s.last, shown);
                return false;
            }, 4 * test::kEventBound);
            s.pausedAt = pausedAt;
            writer.join();
        });
    for (std::thread& t : runs) t.join();
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        const Seen& s = seen[c];
        std::cout << cases[c].name << ": shown up to " << s.last << ", ended: " << s.said << "\n";
        EXPECT_GE(s.last, 0) << s.said;
        EXPECT_EQ(s.older, 0) << "a frame older than one shown before";
        EXPECT_EQ(s.unwritten, 0) << "a frame the writer had not written";
        EXPECT_TRUE(s.ended);
        EXPECT_NE(s.said.find("stopped being written"), std::string::npos) << s.said;
        EXPECT_EQ(s.reopenedOnSame, 0) << "opened again on the file as it stood";
        if (cases[c].shape == Shape::pauses) EXPECT_GE(s.afterPause, s.pausedAt) << "not followed once it went on";
    }
}

// Recordings that begin as an empty file and cannot be followed while written. ffmpeg writes
// nothing until its first 256 KiB: the camera opened on the empty file shows the recording's
// frames from its first bytes on, while the writer holds the rest back. A plain MP4 or MOV
// holds its index only once finished: the camera says so and what to record into instead, and
// plays it once it is finished.
TEST_F(CameraFileWriters, ARecordingEmptyAtFirstOrIndexedAtItsEndIsToldForWhatItIs) {
    if (!test::Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    const struct {
        const char* name;
        const char* options;
        bool plain;
    } cases[] = {
        {"empty.mkv", "-f matroska", false},
        {"plain.mp4", "-f mp4", true},
        {"plain.mov", "-f mov", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        test::Recorder recorder(path, cv::Size(kCodedWidth, kCodedHeight), c.options);
        ASSERT_TRUE(recorder.ok());
        // ffmpeg makes its file as its first frame comes, and writes nothing into it yet.
        cv::RNG rng(3);
        int n = 0;
        recorder.give(coded(n++, rng));
        struct stat st {};
        ASSERT_TRUE(test::waitUntil([&] { return ::stat(path.c_str(), &st) == 0; }));
        const bool empty = st.st_size == 0;
        auto source = platform::makeDecodedSource(path, 15);
        const bool openedEmpty = source->open();
        // Given frames until its first bytes are written, then held back.
        while (::stat(path.c_str(), &st) == 0 && st.st_size < (c.plain ? 512 << 10 : 1)) recorder.give(coded(n++, rng));
        cv::Mat frame;
        int shown = -1;
        std::string said;
        test::waitUntil([&] {
            if (!source->grab()) {
                said = source->describe();
                source->close();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                source->open();
                return c.plain && !said.empty();
            }
            if (source->retrieve(frame)) shown = codedNumber(frame);
            return shown >= 0;
        });
        if (!c.plain) {
            EXPECT_TRUE(empty) << "ffmpeg wrote before its first 256 KiB";
            EXPECT_TRUE(openedEmpty) << source->describe();
            EXPECT_GE(shown, 0) << "nothing shown from its first bytes: " << said << source->describe();
            continue;
        }
        said += source->describe();
        EXPECT_NE(said.find("cannot be read before it is finished"), std::string::npos) << said;
        EXPECT_NE(said.find("fragmented MP4, Matroska or MPEG-TS"), std::string::npos) << said;
        recorder.finish();
        EXPECT_TRUE(test::waitUntil([&] {
            if (!source->grab()) {
                source->close();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                source->open();
                return false;
            }
            return source->retrieve(frame) && codedNumber(frame) >= 0;
        })) << "the finished recording: " << source->describe();
    }
}
