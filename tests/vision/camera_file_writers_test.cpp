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
#include <cmath>
#include <mutex>
#include <set>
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
        // Its first segment is followed while it is written: finished once the writer has moved
        // on, it is no recording opened finished.
        {"part%d.mkv", "part0.mkv", "-f segment -segment_time 4 -reset_timestamps 1", Shape::movesOn},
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
                const int frames = cases[c].shape == Shape::pauses || cases[c].shape == Shape::movesOn ? 150 : 90;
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

namespace {

// A sensor's faint noise: enough for the encoder to spend its bit rate on.
const int kNoise = std::getenv("SV_NOISE") ? std::atoi(std::getenv("SV_NOISE")) : 10;

// A frame of a calm scene at a webcam's modest bit rate: its number in 16 cells along its foot,
// a small square that moves above them, the rest grey with a sensor's faint noise; near-still,
// the square stands and the noise is fainter (the encoder then writes far less).
cv::Mat calm(int n, bool still, cv::RNG& rng) {
    cv::Mat frame(kCodedHeight, kCodedWidth, CV_8UC3, cv::Scalar::all(110));
    cv::Mat band = frame.rowRange(0, 160);
    const int noise = still ? kNoise / 3 : kNoise;
    rng.fill(band, cv::RNG::UNIFORM, 110 - noise, 110 + noise);
    const int x = still ? 40 : 20 + (n * 3) % 260;
    frame(cv::Rect(x, 40, 40, 40)).setTo(cv::Scalar(40, 140, 200));
    for (int bit = 0; bit < 16; ++bit)
        frame(cv::Rect(20 * bit, 170, 20, 70)).setTo(cv::Scalar::all(n >> bit & 1 ? 255 : 0));
    return frame;
}

}  // namespace

// ffmpeg writing live at a webcam's modest bit rate (a calm scene, 220 kbit/s), so that its
// 256 KiB steps come seconds apart, in Matroska and MPEG-TS, a fragmented MP4 a fragment per key
// frame (10 s, the camera opened before its first fragment is out), a scene near-still for 30 s
// (its steps far further apart), a copy truncated in place (MPEG-TS appended to, as logrotate's
// copytruncate leaves it), a file rotated away with a new writer in its place, and a writer
// started again over its own file (`-y`): each read by the program's camera (its decoders and
// its tries, on its own clock at the real pace), opened a few seconds after its writer began.
// For each, the share of the seconds with a picture while it is written (from 3 s after the file
// first holds a frame, and after each new head), the oldest frame shown while it is written,
// and that its last frame is not shown long after its writer stopped. All are written at once.
TEST_F(CameraFileWriters, ARecordingWrittenInStepsSecondsApartShowsAPictureAllAlong) {
    if (!test::Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    enum class Shape { steady, still, truncated, rotated, restarted };
    const struct {
        const char* name;
        const char* options;
        Shape shape;
    } cases[] = {
        {"steps.mkv", "-f matroska", Shape::steady},
        {"steps.ts", "-f mpegts", Shape::steady},
        {"fragments.mp4", "-g 150 -movflags frag_keyframe+empty_moov -f mp4", Shape::steady},
        {"still.mkv", "-f matroska", Shape::still},
        {"truncated.ts", "-f mpegts", Shape::truncated},
        {"rotated.mkv", "-f matroska", Shape::rotated},
        {"restarted.mkv", "-f matroska", Shape::restarted},
    };
    constexpr double kWrites = 80;  // seconds each writer writes
    constexpr off_t kHeadBytes = 4096;
    constexpr const char* kRate = " -preset veryfast -crf 23 ";
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
    struct Run {
        std::mutex lock;
        std::vector<double> givenAt;       // when each frame was given to the writer
        std::vector<double> heads;         // when the file first held frames after each (re)start
        std::vector<double> events;        // when it was truncated, rotated or restarted
        std::vector<double> grew;          // when it grew
        std::vector<std::pair<double, int>> shown;  // when, which frame
        double stoppedAt = 1e9;
        std::unique_ptr<Capture> capture;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (size_t c = 0; c < std::size(cases); ++c) runs.push_back(std::make_unique<Run>());
    // SV_WRITERS_CASE=<name> runs that one alone.
    const char* only = std::getenv("SV_WRITERS_CASE");
    const auto skipped = [&](size_t c) { return only && std::string(only) != cases[c].name; };
    // Each camera opened 3 s after its writer began, before its first step is written.
    std::vector<std::thread> writers;
    std::atomic<bool> done{false};
    for (size_t c = 0; c < std::size(cases); ++c)
        writers.emplace_back([&, c] {
            if (skipped(c)) return;
            Run& r = *runs[c];
            const std::string path = file(cases[c].name);
            const std::string options = std::string(kRate) + cases[c].options;
            const bool append = cases[c].shape == Shape::truncated;
            auto recorder = std::make_unique<test::Recorder>(path, cv::Size(kCodedWidth, kCodedHeight), options, append);
            // Its file's growths, looked at ten times a second: a new head once it shrank or is
            // another file, its frames in it once it holds more than a container's head (ffmpeg
            // writes its first 256 KiB at once).
            std::atomic<bool> writing{true};
            std::thread looker([&] {
                struct stat st {};
                off_t last = 0;
                ino_t inode = 0;
                while (writing) {
                    if (::stat(path.c_str(), &st) == 0) {
                        std::lock_guard<std::mutex> g(r.lock);
                        if (st.st_ino != inode || st.st_size < last) {
                            inode = st.st_ino;
                            last = 0;
                            r.heads.push_back(-1);
                        }
                        if (st.st_size > last) {
                            if (!r.heads.empty() && r.heads.back() < 0 && st.st_size >= kHeadBytes)
                                r.heads.back() = seconds();
                            r.grew.push_back(seconds());
                            last = st.st_size;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
            auto next = Clock::now();
            cv::RNG rng(int(c) + 5);
            bool evented = false;
            for (int n = 0; seconds() < kWrites; ++n) {
                std::this_thread::sleep_until(next += std::chrono::microseconds(66667));
                const double t = seconds();
                if (!evented && t >= 35 && cases[c].shape != Shape::steady && cases[c].shape != Shape::still) {
                    evented = true;
                    {
                        std::lock_guard<std::mutex> g(r.lock);
                        r.events.push_back(t);
                    }
                    if (cases[c].shape == Shape::truncated) {
                        ::truncate(path.c_str(), 0);
                    } else if (cases[c].shape == Shape::rotated) {
                        std::filesystem::rename(path, path + ".1");
                        recorder->finish();
                        recorder = std::make_unique<test::Recorder>(path, cv::Size(kCodedWidth, kCodedHeight), options);
                    } else if (cases[c].shape == Shape::restarted) {
                        recorder->finish();
                        recorder = std::make_unique<test::Recorder>(path, cv::Size(kCodedWidth, kCodedHeight), options);
                    }
                }
                const bool still = cases[c].shape == Shape::still && t >= 30 && t < 60;
                recorder->give(calm(n, still, rng));
                std::lock_guard<std::mutex> g(r.lock);
                r.givenAt.push_back(t);
            }
            {
                std::lock_guard<std::mutex> g(r.lock);
                r.stoppedAt = seconds();
            }
            // Killed, as a recorder on a machine switched off: no trailer.
            recorder.reset();
            writing = false;
            looker.join();
        });
    // The cameras, opened 3 s on; their clock goes on at the real pace.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (size_t c = 0; c < std::size(cases); ++c) {
        if (skipped(c)) continue;
        Run& r = *runs[c];
        const std::string path = file(cases[c].name);
        r.capture = std::make_unique<Capture>(
            [&r, &seconds](const cv::Mat& frame, bool, bool, bool) {
                const int n = codedNumber(frame);
                if (n >= 0) {
                    std::lock_guard<std::mutex> g(r.lock);
                    r.shown.emplace_back(seconds(), n);
                }
                return Capture::Reading{};
            },
            [path] { return platform::makeDecodedSource(path); });
        r.capture->setFrameInterval(0.25);
        r.capture->start();
    }
    double last = seconds();
    while (seconds() < kWrites + 40) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double now = seconds();
        time_.advance(now - last);
        last = now;
        QCoreApplication::processEvents();
    }
    for (std::thread& w : writers) w.join();
    for (size_t c = 0; c < std::size(cases); ++c) {
        if (skipped(c)) continue;
        SCOPED_TRACE(cases[c].name);
        Run& r = *runs[c];
        r.capture->stop();
        r.capture->drainSession();
        const std::string said = r.capture->sourceDescription();
        r.capture.reset();
        std::lock_guard<std::mutex> g(r.lock);
        // Seconds from 3 s after each head's first frames to the next truncation, rotation or
        // restart (or the writer's stop).
        std::set<int> counted, withPicture;
        for (size_t h = 0; h < r.heads.size(); ++h) {
            if (r.heads[h] < 0) continue;
            double to = r.stoppedAt;
            for (const double e : r.events)
                if (e > r.heads[h]) to = std::min(to, e);
            for (int s = int(std::ceil(std::max(r.heads[h], 3.0) + 3)); s + 1 <= to; ++s) counted.insert(s);
        }
        double oldest = 0, heldAfter = 0, longest = 0;
        for (const auto& [at, n] : r.shown) {
            withPicture.insert(int(at));
            if (at < r.stoppedAt && size_t(n) < r.givenAt.size()) oldest = std::max(oldest, at - r.givenAt[size_t(n)]);
            if (at >= r.stoppedAt) heldAfter = std::max(heldAfter, at - r.stoppedAt);
        }
        std::vector<double> steps;
        for (size_t i = 1; i < r.grew.size(); ++i) steps.push_back(r.grew[i] - r.grew[i - 1]);
        for (const double step : steps) longest = std::max(longest, step);
        std::sort(steps.begin(), steps.end());
        const double median = steps.empty() ? 0 : steps[steps.size() / 2];
        int seen = 0;
        for (int s : counted) seen += withPicture.count(s);
        const double share = counted.empty() ? 0 : double(seen) / double(counted.size());
        // The seconds its writer writes by its own cadence: its next step not yet overdue (one and
        // a half times the longest of its last 4 steps and 2 s, a second's look more). A near-still
        // scene's first step far longer than those before is overdue by that measure part-way.
        int onCadence = 0, seenOnCadence = 0;
        for (int s : counted) {
            double last = -1, longestRecent = 0;
            for (size_t i = 0; i < r.grew.size() && r.grew[i] <= s; ++i) {
                last = r.grew[i];
                longestRecent = 0;
                for (size_t j = i >= 4 ? i - 3 : 1; j <= i && j < r.grew.size(); ++j)
                    longestRecent = std::max(longestRecent, r.grew[j] - r.grew[j - 1]);
            }
            if (last < 0 || s - last > 1.5 * longestRecent + 2 + 1) continue;
            ++onCadence;
            seenOnCadence += withPicture.count(s);
        }
        const double cadenceShare = onCadence ? double(seenOnCadence) / onCadence : 0;
        // Each second from the camera's open on: a picture (#), none where one is counted (-), none
        // (.); a new head (|).
        std::string seconds;
        for (int s = 3; s < int(kWrites + 40); ++s) {
            const bool head = std::any_of(r.heads.begin(), r.heads.end(), [&](double h) { return int(h) == s; });
            seconds += head ? '|' : withPicture.count(s) ? '#' : counted.count(s) ? '-' : '.';
        }
        std::cout << cases[c].name << ": a picture in " << int(share * 100 + 0.5) << " % of " << counted.size()
                  << " s while written (" << int(cadenceShare * 100 + 0.5) << " % of the " << onCadence
                  << " s its next step was not overdue), the oldest frame shown " << oldest << " s old, its steps " << median << " s apart, up to " << longest
                  << " s, its last frame shown " << heldAfter << " s after the writer stopped\n  " << seconds
                  << "\n  " << said << "\n";
        // Held while its next step is due: one and a half times its longest and 2 s, 5 s to 2
        // minutes (a look and a frame interval late at most), and no longer once it stopped. A
        // frame may be a step old as it is written (ffmpeg's buffer holds a fragment's tail).
        const double held = std::clamp(1.5 * longest + 2, 5.0, 120.0) + 2;
        EXPECT_GE(cadenceShare, 0.9) << said;
        // Where the scene goes near-still for 30 s, its writer writes nothing for about 40 s after
        // steps 13 s apart: past its cadence, the picture goes away (the other side of the rule).
        EXPECT_GE(share, cases[c].shape == Shape::still ? 0.6 : 0.9) << said;
        EXPECT_LE(oldest, longest + held) << said;
        EXPECT_LE(heldAfter, held) << said;
    }
}

// A recording written just now and finished (rendered, or copied), in each container: it plays
// from its start and loops, however new its file. Where the container tells it is finished, at
// once; where it does not (MPEG-TS and -PS, a bare stream), its newest frame while its time says
// it may be written, then from its start.
TEST_F(CameraFileWriters, AFinishedRecordingWrittenJustNowPlays) {
    if (!test::Recorder::available()) GTEST_SKIP() << "no ffmpeg";
    const struct {
        const char* name;
        const char* options;
        bool tells;
    } cases[] = {
        {"rec.mkv", "-f matroska", true},
        {"rec.webm", "-c:v libvpx -deadline realtime -f webm", true},
        {"rec.mp4", "-f mp4", true},
        {"faststart.mp4", "-movflags +faststart -f mp4", true},
        {"fragmented.mp4", "-movflags frag_keyframe+empty_moov -f mp4", true},
        {"rec.mov", "-f mov", true},
        {"rec.avi", "-f avi", true},
        {"rec.flv", "-f flv", true},
        {"rec.asf", "-f asf", true},
        {"rec.ogv", "-c:v libtheora -f ogg", true},
        {"rec.ts", "-f mpegts", false},
        {"rec.mpg", "-c:v mpeg2video -f mpeg", false},
        {"rec.h264", "-f h264", false},
        {"copied.mkv", "-f matroska", true},  // copied (its time the copy's) from one written long ago
    };
    constexpr int kFrames = 45;
    struct Seen {
        int first = -1, loops = 0, frames = 0;
        double firstAt = -1, loopedAt = -1;
        std::string said;
    };
    std::vector<Seen> seen(std::size(cases));
    std::vector<std::thread> runs;
    for (size_t c = 0; c < std::size(cases); ++c)
        runs.emplace_back([&, c] {
            Seen& s = seen[c];
            const bool copied = std::string(cases[c].name) == "copied.mkv";
            const std::string path = file(cases[c].name), written = copied ? path + ".old" : path;
            {
                test::Recorder recorder(written, cv::Size(kCodedWidth, kCodedHeight), cases[c].options);
                cv::RNG rng(int(c) + 11);
                for (int n = 0; n < kFrames; ++n) recorder.give(coded(n, rng));
            }
            if (copied) {
                std::filesystem::last_write_time(written, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
                std::filesystem::copy_file(written, path);
            }
            const auto began = std::chrono::steady_clock::now();
            auto source = platform::makeDecodedSource(path, 15);
            bool open = source->open();
            cv::Mat frame;
            int last = -1;
            test::waitUntil([&] {
                if (!open) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    open = source->open();
                    return false;
                }
                if (!source->grab()) {
                    s.said = source->describe();
                    open = false;
                    return false;
                }
                if (!source->retrieve(frame)) return false;
                const int n = codedNumber(frame);
                if (n < 0) return false;
                const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                ++s.frames;
                if (s.first < 0) {
                    s.first = n;
                    s.firstAt = at;
                }
                if (n < last && ++s.loops == 1) s.loopedAt = at;
                last = n;
                return s.loops >= 2;
            }, 2 * test::kEventBound);
            if (s.said.empty()) s.said = source->describe();
        });
    for (std::thread& t : runs) t.join();
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        const Seen& s = seen[c];
        std::cout << cases[c].name << ": first frame " << s.first << " after " << s.firstAt << " s, looped after "
                  << s.loopedAt << " s, " << s.loops << " loops, " << s.frames << " frames; " << s.said << "\n";
        EXPECT_GE(s.loops, 2) << "not played and looped: " << s.said;
        if (cases[c].tells) {
            EXPECT_LE(s.first, 2) << "not played from its start";
            EXPECT_LT(s.loopedAt, kFrames / 15.0 + 5) << "not played at once";
        }
    }
}
