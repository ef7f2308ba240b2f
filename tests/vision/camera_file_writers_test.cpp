// A camera file another program writes while the camera reads it, as the program reads it (its
// decoders, the capture's tries): a still written over in place in pieces, an empty still filled
// later, a link pointed from one picture to another many times a second. Each is read on: no
// reason ends the camera while the file is there and changing.
#include "platform/camera/DecoderProcess.h"
#include "support/ManualTime.h"
#include "support/Paths.h"
#include "support/Wait.h"
#include "vision/Capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>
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

}  // namespace
