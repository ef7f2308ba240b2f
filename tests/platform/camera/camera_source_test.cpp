// The camera's safety net: the own V4L2 capture reads the camera (here a driver stand-in),
// and OpenCV's capture takes over when the own one cannot start or read it. Also pictures
// given as the camera that declare more pixels than are ever decoded.
#include "platform/camera/CameraSource.h"
#include "platform/camera/FakeDriver.h"
#include "platform/camera/Stills.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/VideoModule.h"

#include <gtest/gtest.h>

#include <random>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <thread>

using sv::platform::CameraSource;
using sv::platform::FrameSource;
using Route = CameraSource::Route;
using sv::test::FakeDriver;

namespace {

std::vector<uchar> jpeg(const cv::Mat& m) {
    std::vector<uchar> out;
    cv::imencode(".jpg", m, out);
    return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Stands in for OpenCV's capture.
class Standby final : public FrameSource {
public:
    Standby(bool opens, cv::Mat picture) : opens_(opens), picture_(std::move(picture)) {}
    bool open() override { return opens_; }
    bool read(cv::Mat& frame) override {
        frame = picture_.clone();
        return true;
    }
    void close() override {}
    std::string describe() const override { return "camera /dev/video0 (OpenCV)"; }

private:
    bool opens_;
    cv::Mat picture_;
};

// Warnings said while alive.
struct Warnings {
    static inline std::vector<QString> said;
    QtMessageHandler previous;
    Warnings() {
        said.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) said.push_back(m);
        });
    }
    ~Warnings() { qInstallMessageHandler(previous); }
    static std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const QString& line : said) out.push_back(line.toStdString());
        return out;
    }
};

// Bytes this process has read so far.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1LL;
}

// Runs `step` on a thread of its own and says whether it blocked: one still running after 5 s
// (waiting on the FIFO for a writer) is let go by a writer that comes and goes until it ends.
bool blocks(const std::function<void()>& step, const std::string& fifo) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return false;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return true;
}

struct Rig {
    FakeDriver driver;
    bool standbyOpens = true;
    int standbysMade = 0;
    const cv::Mat standbyPicture = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 140, 220));
    const cv::Mat ownPicture = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(200, 40, 90));

    std::unique_ptr<CameraSource> source(int graceMs) {
        return std::make_unique<CameraSource>(
            "/dev/video0", driver,
            [this](const std::string& path) -> std::unique_ptr<FrameSource> {
                EXPECT_EQ(path, "/dev/video0");
                ++standbysMade;
                return std::make_unique<Standby>(standbyOpens, standbyPicture);
            },
            graceMs, 200);
    }
    // Reads until a frame comes, a few tries at most (a broken frame is one try).
    cv::Mat frame(FrameSource& s) {
        cv::Mat f;
        for (int i = 0; i < 4; ++i)
            if (s.read(f)) return f;
        return {};
    }
};

}  // namespace

TEST(CameraSource, theOwnCaptureReadsADeviceItCan) {
    Warnings w;
    Rig r;
    auto s = r.source(0);
    ASSERT_TRUE(s->open());
    const auto bytes = jpeg(r.ownPicture);
    r.driver.onPoll = [&] { r.driver.deliver(bytes); };
    const cv::Mat f = r.frame(*s);
    ASSERT_FALSE(f.empty());
    EXPECT_LT(cv::norm(f, r.ownPicture, cv::NORM_INF), 8);  // through JPEG
    EXPECT_EQ(s->route(), Route::own);
    EXPECT_EQ(r.standbysMade, 0);
    EXPECT_EQ(s->describe(), "camera /dev/video0 (MJPG 1280x720) by the own V4L2 capture");
    EXPECT_TRUE(w.said.empty());

    // Once it has decoded a frame, a broken one is just a lost frame.
    r.driver.onPoll = [&] { r.driver.deliver(sv::test::declaring(bytes, 640, 480)); };
    cv::Mat kept = f.clone(), g = f;
    EXPECT_FALSE(s->read(g));
    EXPECT_EQ(s->route(), Route::own);
    EXPECT_TRUE(same(g, kept));
}

TEST(CameraSource, opencvTakesOverWhenTheOwnCaptureCannotStartOrRead) {
    const std::vector<uchar> good = jpeg(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)));
    const struct {
        const char* name;
        std::function<void(FakeDriver&)> setup;
        int graceMs;
        const char* why;
    } cases[] = {
        {"only H.264", [](FakeDriver& d) { d.offered = {V4L2_PIX_FMT_H264}; }, 0,
         "offers no format it reads"},
        {"no buffers granted", [](FakeDriver& d) { d.granted = 0; }, 0,
         "could not start it: Cannot allocate memory"},
        {"no frame comes", [](FakeDriver&) {}, 60000, "gave no frame"},
        {"every frame of another size",
         [&](FakeDriver& d) {
             d.onPoll = [&d, bad = sv::test::declaring(good, 65500, 65500)] { d.deliver(bad); };
         },
         0, "gave no decodable frame (1 broken)"},
        {"every frame damaged",
         [&](FakeDriver& d) {
             d.onPoll = [&d, bad = std::vector<uchar>(good.begin(), good.begin() + 200)] {
                 d.deliver(bad);
             };
         },
         0, "gave no decodable frame (1 broken)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Warnings w;
        Rig r;
        c.setup(r.driver);
        auto s = r.source(c.graceMs);
        ASSERT_TRUE(s->open());
        EXPECT_TRUE(same(r.frame(*s), r.standbyPicture));
        EXPECT_EQ(s->route(), Route::fallback);
        const std::string said = std::string("camera /dev/video0 (OpenCV) by OpenCV's capture (the own V4L2 capture ") + c.why + ")";
        EXPECT_EQ(s->describe(), said);
        EXPECT_EQ(r.driver.openFds, 0) << "the own capture let the device go";
        EXPECT_EQ(r.driver.unmaps, r.driver.maps);

        // Said once, however often the camera starts again.
        s->close();
        ASSERT_TRUE(s->open());
        EXPECT_TRUE(same(r.frame(*s), r.standbyPicture));
        EXPECT_EQ(std::count(w.said.begin(), w.said.end(), QString::fromStdString(said)), 1);
    }
}

TEST(CameraSource, noTakeOverForAMissingOrBusyDeviceNorWithinTheGrace) {
    const struct {
        const char* name;
        std::function<void(FakeDriver&)> setup;
    } unavailable[] = {
        {"node gone", [](FakeDriver& d) { d.exists = false; }},
        {"busy in another program", [](FakeDriver& d) { d.setFormatErrno = EBUSY; }},
    };
    for (const auto& c : unavailable) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setup(r.driver);
        auto s = r.source(0);
        EXPECT_FALSE(s->open());
        EXPECT_EQ(r.standbysMade, 0);
        EXPECT_EQ(s->route(), Route::none);
    }

    // OpenCV's capture cannot open it either: nothing reads it, and the description says why.
    {
        Rig r;
        r.driver.offered = {V4L2_PIX_FMT_H264};
        r.standbyOpens = false;
        auto s = r.source(0);
        EXPECT_FALSE(s->open());
        EXPECT_EQ(s->route(), Route::none);
        EXPECT_EQ(s->describe(),
                  "camera /dev/video0 unread: the own V4L2 capture offers no format it reads, and "
                  "OpenCV's capture could not open it");
    }

    // A broken first frame within the grace is a lost frame; the next good one is read.
    Rig r;
    auto s = r.source(60000);
    ASSERT_TRUE(s->open());
    const auto good = jpeg(r.ownPicture);
    r.driver.deliver(sv::test::declaring(good, 1280, 721));
    cv::Mat f;
    EXPECT_FALSE(s->read(f));
    EXPECT_EQ(s->route(), Route::own);
    r.driver.deliver(good);
    EXPECT_TRUE(s->read(f));
    EXPECT_EQ(s->route(), Route::own);
    // A device unplugged after it worked ends the source: nothing to take over.
    r.driver.unplugged = true;
    EXPECT_FALSE(s->grab());
    EXPECT_EQ(r.standbysMade, 0);
}

// Frames of more scans than the limit are broken frames, and OpenCV's capture, whose decoder has
// no limit on scans, never takes over for them: each would hold the frame thread for seconds.
TEST(CameraSource, framesOfTooManyScansAreRefusedWithoutATakeOver) {
    Rig r;
    auto s = r.source(0);
    ASSERT_TRUE(s->open());
    r.driver.onPoll = [&r, bad = sv::test::manyScans(1280, 720, 2000)] { r.driver.deliver(bad); };
    cv::Mat f;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(s->read(f)) << i;
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(s->route(), Route::own);
    EXPECT_EQ(r.standbysMade, 0);
}

// Pictures given as the camera whose headers declare more pixels than are ever decoded, in
// any format and under any name: refused before any reader sees them, and said.
TEST(ImageSource, aStillDeclaringTooManyPixelsIsRefusedAndSaid) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_still_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uchar> hugeJpeg =
        sv::test::declaring(jpeg(cv::Mat(16, 16, CV_8UC3, cv::Scalar(5, 6, 7))), 65500, 65500);
    const struct {
        const char* file;
        std::vector<uchar> bytes;
        const char* declared;
    } cases[] = {
        {"huge.jpg", hugeJpeg, "65500x65500"},
        {"huge.png", sv::test::pngDeclaring(65535, 65535), "65535x65535"},
        {"huge.bmp", sv::test::bmpDeclaring(100000, 100000), "100000x100000"},
        {"jpeg-named.png", hugeJpeg, "65500x65500"},
        {"png-named.jpg", sv::test::pngDeclaring(65535, 65535), "65535x65535"},
        {"no-extension", sv::test::pngDeclaring(9000, 9000), "9000x9000"},
        // Sizes as the decoders read them: a TIFF's size in signed fields, a PBM's number
        // ended by a letter, a PFM's number cut after 2048 bytes.
        {"signed-short.tiff", sv::test::tiffDeclaring(8, 20000, 20000), "20000x20000"},
        {"signed-long.tiff", sv::test::tiffDeclaring(9, 20000, 20000), "20000x20000"},
        {"letter.pbm", sv::test::bytesOf("P4\n20000z 20000\n"), "20000x20000"},
        {"long.pfm", sv::test::bytesOf("PF\n" + std::string(2044, '0') + "90009000\n-1.0\n"),
         "9000x9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        sv::test::writeFile(path, c.bytes);
        const bool moduleBefore = sv::platform::videoModuleLoaded();
        Warnings w;
        auto still = sv::platform::makeFileSource(path, 200);
        EXPECT_FALSE(still->open());
        const std::string refusal = path + ": refused, it declares " + c.declared +
                                    " pixels, more than 64 megapixels";
        EXPECT_EQ(still->describe(), "images " + path + " (" + refusal + ")");
        ASSERT_EQ(w.said.size(), 1u);
        EXPECT_EQ(w.said[0].toStdString(), refusal);
        EXPECT_EQ(sv::platform::videoModuleLoaded(), moduleBefore) << "not handed to OpenCV either";
    }
    fs::remove_all(dir);
}

// A still no longer than its picture is read no further, however long the file: a small JPEG
// (read here), one with Exif (read into memory up to its end marker, counted and handed to
// OpenCV from there) and a PNG (read by OpenCV) padded to a gigabyte, which takes no room on
// disk.
TEST(ImageSource, aStillIsReadOnlyAsFarAsItsPicture) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_long_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat photo(64, 64, CV_8UC3);
    cv::randu(photo, 0, 255);
    std::vector<uchar> png;
    cv::imencode(".png", photo, png);
    std::vector<uchar> exif = jpeg(photo);
    const uchar segment[] = {0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0,
                             'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    exif.insert(exif.begin() + 2, std::begin(segment), std::end(segment));
    for (const auto& [file, bytes] : {std::pair{"long.jpg", jpeg(photo)}, std::pair{"long-exif.jpg", exif},
                                      std::pair{"long.png", png}}) {
        SCOPED_TRACE(file);
        const fs::path path = dir / file;
        sv::test::writeFile(path, bytes);
        fs::resize_file(path, uintmax_t(1) << 30);
        const cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
        const long long before = bytesRead();
        ASSERT_GE(before, 0);
        auto still = sv::platform::makeFileSource(path.string(), 200);
        ASSERT_TRUE(still->open());
        cv::Mat frame;
        ASSERT_TRUE(still->read(frame));
        EXPECT_TRUE(same(frame, expected));
        EXPECT_LT(bytesRead() - before, 16LL << 20);
        fs::remove(path);
    }
    fs::remove_all(dir);
}

// A file that is no recording goes only to the image readers: one none of them takes (a QOI
// picture) is said to have no reader, and the video reader never plays it.
TEST(ImageSource, aStillNoImageReaderTakesIsUnreadable) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_qoi_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // 16×16 of one colour: the header, four runs of 62 pixels and one of 8, the end.
    std::vector<uchar> qoi = {'q', 'o', 'i', 'f', 0, 0, 0, 16, 0, 0, 0, 16, 3, 0};
    qoi.insert(qoi.end(), {0xfd, 0xfd, 0xfd, 0xfd, 0xc0 | (8 - 1)});
    qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    for (const char* file : {"picture.qoi", "picture.png"}) {
        SCOPED_TRACE(file);
        const std::string path = (dir / file).string();
        sv::test::writeFile(path, qoi);
        Warnings w;
        auto still = sv::platform::makeFileSource(path, 200);
        EXPECT_FALSE(still->open());
        const std::string said = path + ": unreadable, no reader takes it";
        EXPECT_EQ(still->describe(), "images " + path + " (" + said + ")");
        EXPECT_EQ(w.lines(), std::vector{said});
    }
    fs::remove_all(dir);
}

// A finished motion JPEG recording of 1024x1024 frames: written by the video writer as noise, each frame
// then replaced by one given (padded after its end to the frame's length, so that nothing else
// in the file moves).
void motionJpegClip(const std::string& path, const std::vector<std::vector<uchar>>& frames) {
    {
        cv::VideoWriter out(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                            cv::Size(1024, 1024));
        ASSERT_TRUE(out.isOpened());
        cv::Mat noise(1024, 1024, CV_8UC3);
        for (size_t i = 0; i < frames.size(); ++i) {
            cv::randu(noise, 0, 255);
            out.write(noise);
        }
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("movi");
    for (const std::vector<uchar>& frame : frames) {
        const size_t chunk = bytes.find("00dc", at);
        ASSERT_NE(chunk, std::string::npos);
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + chunk + 4, 4);
        ASSERT_GE(length, frame.size());
        std::vector<uchar> padded = frame;
        padded.resize(length, 0);
        f.seekp(std::streamoff(chunk + 8));
        f.write(reinterpret_cast<const char*>(padded.data()), std::streamsize(padded.size()));
        at = chunk + 8 + length;
    }
    f.close();
    sv::test::writtenLongAgo(path);  // finished: played from its start
}

// A JPEG of more scans than the limit, whichever reader would take it: a still read here, one
// with Exif (read by OpenCV, which has no limit on scans: libjpeg counts them first), also with
// its scans behind a reserved marker where a restart marker is due, and motion JPEG frames, the
// first one's or a later one's after a first whose start marker follows a few stray bytes (which
// the video library's own decoder would have taken, and every frame after it). Each is
// refused as unreadable and said once, not decoded for seconds; a recording ends at such a
// frame, whatever follows it.
TEST(ImageSource, aJpegOfTooManyScansIsRefusedByEveryReader) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("sv_scans_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uchar> scans = sv::test::manyScans(1024, 1024, 2000);
    const std::string still = (dir / "scans.jpg").string(), exif = (dir / "exif.jpg").string(),
                      hidden = (dir / "hidden.jpg").string();
    sv::test::writeFile(still, scans);
    sv::test::writeFile(exif, sv::test::manyScans(1024, 1024, 2000, true));
    const std::vector<uchar> hiddenScans = sv::test::manyScans(256, 256, 2000, true, true);
    ASSERT_FALSE(hiddenScans.empty());
    sv::test::writeFile(hidden, hiddenScans);
    const std::string clip = (dir / "clip.avi").string(), later = (dir / "later.avi").string();
    motionJpegClip(clip, {scans});
    std::vector<uchar> stray = {0, 0, 0, 0};
    const std::vector<uchar> grey = jpeg(cv::Mat(1024, 1024, CV_8UC3, cv::Scalar(90, 90, 90)));
    stray.insert(stray.end(), grey.begin(), grey.end());
    motionJpegClip(later, {stray, scans, grey});

    const std::string unreadable = ": unreadable, a JPEG of more than 100 scans";
    const std::string frames = ": unreadable, a JPEG frame of more than 100 scans";
    const struct {
        std::string path;
        int framesRead;  // -1: it does not open
        std::string said;
        std::string described;
    } cases[] = {
        {still, -1, still + unreadable, "images " + still},
        {exif, -1, exif + unreadable, "images " + exif},
        {hidden, -1, hidden + unreadable, "images " + hidden},
        {clip, -1, clip + frames, "video " + clip},
        {later, 1, later + frames, "video " + later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Warnings w;
        auto source = sv::platform::makeFileSource(c.path, 200);
        if (c.framesRead < 0) {
            EXPECT_FALSE(source->open());
        } else {
            ASSERT_TRUE(source->open());
            cv::Mat frame;
            for (int i = 0; i < c.framesRead; ++i) {
                ASSERT_TRUE(source->read(frame)) << i;
                EXPECT_TRUE(same(frame, cv::imdecode(grey, cv::IMREAD_COLOR))) << i;
            }
            for (int i = 0; i < 2; ++i) EXPECT_FALSE(source->read(frame)) << i;
        }
        EXPECT_EQ(source->describe(), c.described + " (" + c.said + ")");
        EXPECT_EQ(w.lines(), std::vector{c.said});
    }
    fs::remove_all(dir);
}

// A recording's frame is checked on the file the reader is given, each time it is given one: a
// recording replaced under its name by a YUV4MPEG stream of 16000x16000 between two starts is
// refused from its header line, not from the size the reader reports once it has read a first
// frame of 384 MB. The file is sparse: it takes no room on disk.
TEST(VideoSource, aRecordingsFrameIsCheckedAtEveryOpen) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_y4m_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "clip.y4m").string();
    std::string small = "YUV4MPEG2 W64 H48 F15:1 C420jpeg\n";
    for (int i = 0; i < 2; ++i) small += "FRAME\n" + std::string(64 * 48 * 3 / 2, char(128));
    sv::test::writeFile(path, {small.begin(), small.end()});
    Warnings w;
    auto source = sv::platform::makeFileSource(path, 200);
    ASSERT_TRUE(source->open());
    cv::Mat frame;
    ASSERT_TRUE(source->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(64, 48));
    source->close();

    const std::string huge = "YUV4MPEG2 W16000 H16000 F15:1 C420jpeg\nFRAME\n";
    const fs::path replacement = dir / "replacement";
    sv::test::writeFile(replacement, {huge.begin(), huge.end()});
    fs::resize_file(replacement, huge.size() + 16000ull * 16000 * 3 / 2);
    fs::rename(replacement, path);
    const long long before = bytesRead();
    ASSERT_GE(before, 0);
    EXPECT_FALSE(source->open());
    EXPECT_LT(bytesRead() - before, 16LL << 20);
    const std::string refusal =
        path + ": refused, it declares 16000x16000 pixels, more than 64 megapixels";
    EXPECT_EQ(source->describe(), "video " + path + " (" + refusal + ")");
    EXPECT_EQ(w.lines(), std::vector{refusal});
    source->close();
    fs::remove_all(dir);
}

// A file given as the camera that is not there is said with its path and why, a still or a
// recording alike, once however often the camera starts.
TEST(FileSource, aMissingFileIsSaidWithItsPathAndWhy) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_gone_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [file, kind] : {std::pair{"gone.jpg", "images "}, std::pair{"gone.avi", "video "}}) {
        SCOPED_TRACE(file);
        const std::string path = (dir / file).string();
        Warnings w;
        auto source = sv::platform::makeFileSource(path, 200);
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(source->open()) << i;
        const std::string said = path + ": cannot be read, No such file or directory";
        EXPECT_EQ(source->describe(), kind + path + " (" + said + ")");
        EXPECT_EQ(w.lines(), std::vector{said});
    }
    fs::remove_all(dir);
}

// A FIFO, a socket or a device given as the camera, under any name, is refused unopened and
// said: a FIFO's open would wait for a writer for ever (the video reader's open, by its name).
TEST(FileSource, aFifoSocketOrDeviceGivenAsTheCameraIsRefusedUnopened) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_fifo_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string pipe = (dir / "pipe.mp4").string(), still = (dir / "pipe.jpg").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(still.c_str(), 0600), 0);
    const std::string socket = (dir / "camera.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string device = (dir / "zero.mp4").string();
    fs::create_symlink("/dev/zero", device);
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {pipe, "a FIFO"},
        {still, "a FIFO"},
        {socket, "a socket"},
        {device, "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Warnings w;
        auto source = sv::platform::makeFileSource(c.path, 200);
        bool opened = true;
        EXPECT_FALSE(blocks([&] { opened = source->open(); }, c.path));
        EXPECT_FALSE(opened);
        const std::string said = c.path + ": refused, it is " + c.kind + ", not a regular file";
        EXPECT_EQ(source->describe(), said);
        EXPECT_EQ(w.lines(), std::vector{said});
    }
    ::close(listener);
    fs::remove_all(dir);
}

// A folder's picture replaced by a FIFO while it plays is skipped and said, never waited on; one
// there from the start is said as the folder opens. The log says the first.
TEST(FileSource, aFolderPictureThatIsAFifoIsSkippedNotWaitedFor) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("sv_fifos_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(10, 120, 230));
    for (const char* name : {"a.jpg", "b.jpg"}) {
        sv::test::writeFile(dir / name, jpeg(picture));
        sv::test::writtenLongAgo(dir / name);
    }
    const std::string first = (dir / "0.jpg").string(), b = (dir / "b.jpg").string();
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    Warnings w;
    auto folder = sv::platform::makeFileSource(dir.string(), 200);
    ASSERT_TRUE(folder->open());
    const std::vector<std::string> fifoAtFirst = {first +
                                                  ": refused, it is a FIFO, not a regular file"};
    EXPECT_EQ(w.lines(), fifoAtFirst);

    fs::remove(b);
    ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
    bool blocked = blocks(
        [&] {
            for (int i = 0; i < 4; ++i) {
                cv::Mat frame;
                ASSERT_TRUE(folder->read(frame)) << i;
                EXPECT_LT(cv::norm(frame, picture, cv::NORM_INF), 8) << i;
            }
        },
        b);
    EXPECT_FALSE(blocked);
    EXPECT_EQ(folder->describe(),
              "images " + dir.string() + " (" + b + ": refused, it is a FIFO, not a regular file)");
    EXPECT_EQ(w.lines(), fifoAtFirst) << "logged once";
    fs::remove_all(dir);
}

namespace {

// A finished recording of these JPEG frames in one of FFmpeg's containers (its muxer's name),
// the stream of `codec` declaring `declared` and tagged `tag` (0: the container's own for the
// codec). Written long ago: one written just now may still be being written, and is read at its
// end.
void muxFrames(const std::string& path, const char* muxer, AVCodecID codec, uint32_t tag,
               cv::Size declared, const std::vector<std::vector<uchar>>& frames) {
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, muxer, path.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    ASSERT_NE(stream, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->codec_tag = tag;
    stream->codecpar->width = declared.width;
    stream->codecpar->height = declared.height;
    stream->time_base = AVRational{1, 15};
    ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        AVPacket* p = av_packet_alloc();
        ASSERT_GE(av_new_packet(p, int(frames[i].size())), 0);
        std::memcpy(p->data, frames[i].data(), frames[i].size());
        p->pts = p->dts = int64_t(i);
        p->duration = 1;
        p->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, AVRational{1, 15}, stream->time_base);
        ASSERT_GE(av_interleaved_write_frame(out, p), 0);
        av_packet_free(&p);
    }
    ASSERT_GE(av_write_trailer(out), 0);
    avio_closep(&out->pb);
    avformat_free_context(out);
    sv::test::writtenLongAgo(path);
}

constexpr uint32_t tag(const char (&t)[5]) {
    return uint32_t(uchar(t[0])) | uint32_t(uchar(t[1])) << 8 | uint32_t(uchar(t[2])) << 16 |
           uint32_t(uchar(t[3])) << 24;
}

// The process's CPU time, in seconds.
double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The most this process has held resident since the peak was last reset, in MB.
long peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A JPEG whose header declares another size than its data holds: a small picture's frame header
// rewritten.
std::vector<uchar> declaring(std::vector<uchar> picture, int width, int height) {
    for (size_t i = 2; i + 9 < picture.size(); ++i)
        if (picture[i] == 0xFF && (picture[i + 1] == 0xC0 || picture[i + 1] == 0xC2)) {
            picture[i + 5] = uchar(height >> 8);
            picture[i + 6] = uchar(height);
            picture[i + 7] = uchar(width >> 8);
            picture[i + 8] = uchar(width);
            break;
        }
    return picture;
}

}  // namespace

// Motion JPEG is told by its codec, whatever tag its container gives it: in Matroska, MP4,
// QuickTime and AVI under other tags than MJPG, two photo frames then frames of 2,000 scans are
// read as packets, each decoded by libjpeg under the scan limit. The recording ends at the first
// such frame, said once, at little cost; FFmpeg's decoder, with no limit, never sees one.
TEST(FileSource, motionJpegIsToldByItsCodecInEveryContainer) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_mjpeg_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const cv::Mat grey(1024, 1024, CV_8UC3, cv::Scalar(90, 90, 90));
    const std::vector<uchar> photo = jpeg(grey), bomb = sv::test::manyScans(1024, 1024, 2000);
    const struct {
        const char* file;
        const char* muxer;
        AVCodecID codec;
        uint32_t tag;
    } cases[] = {
        {"clip.mkv", "matroska", AV_CODEC_ID_MJPEG, 0},
        {"clip.mp4", "mp4", AV_CODEC_ID_MJPEG, 0},
        {"clip.mov", "mov", AV_CODEC_ID_MJPEG, 0},
        {"ijpg.avi", "avi", AV_CODEC_ID_MJPEG, tag("IJPG")},
        {"dmb1.avi", "avi", AV_CODEC_ID_MJPEG, tag("dmb1")},
        {"avrn.avi", "avi", AV_CODEC_ID_AVRN, 0},
        {"mjpg.avi", "avi", AV_CODEC_ID_MJPEG, tag("MJPG")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        muxFrames(path, c.muxer, c.codec, c.tag, grey.size(), {photo, photo, bomb, bomb, bomb, photo});
        Warnings w;
        const double cpu = cpuSeconds();
        auto source = sv::platform::makeFileSource(path, 200);
        ASSERT_TRUE(source->open());
        cv::Mat frame;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(source->read(frame)) << i;
            EXPECT_TRUE(same(frame, cv::imdecode(photo, cv::IMREAD_COLOR))) << i;
        }
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(source->read(frame)) << i;
        const std::string said = path + ": unreadable, a JPEG frame of more than 100 scans";
        EXPECT_EQ(source->describe(), "video " + path + " (" + said + ")");
        EXPECT_EQ(w.lines(), std::vector{said});
        // One frame's hundred scans, where FFmpeg took seconds for each.
        EXPECT_LT(cpuSeconds() - cpu, 3.0);
    }
    fs::remove_all(dir);
}

// A frame larger than its container declares is held to the caps as it comes: a motion JPEG
// frame by its own header before it is decoded. It is refused and said, and the process's
// memory stays where it was. A stream in a codec the program does not read is refused with its
// name, undecoded: PNG, and the codecs whose decoders hand JPEG to FFmpeg's own JPEG decoder,
// which has no limit on scans (MJPEG-B, JPEG-LS, TDSC's tiles, G2M's); so is a container the
// program does not read, whatever its probe makes of it. Either, or a container that cannot be
// read, is not read again while the file stays as it is.
TEST(FileSource, aFrameLargerThanItsContainerSaysIsRefusedAsItComes) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_frame_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uchar> small = jpeg(cv::Mat(64, 64, CV_8UC3, cv::Scalar(30, 60, 90)));
    const std::vector<uchar> huge = declaring(small, 16000, 16000);
    const std::string mkv = (dir / "huge.mkv").string();
    muxFrames(mkv, "matroska", AV_CODEC_ID_MJPEG, 0, {640, 360}, {huge, huge, huge});
    std::vector<std::pair<std::string, std::string>> all = {
        {mkv, mkv + ": refused a frame, it declares 16000x16000 pixels, more than 64 megapixels"}};
    const struct {
        const char* file;
        const char* muxer;
        AVCodecID codec;
        uint32_t tag;
        std::vector<uchar> frame;
        const char* said;
    } refused[] = {
        {"png.mkv", "matroska", AV_CODEC_ID_PNG, 0, sv::test::pngDeclaring(16000, 16000),
         "its frames are in a codec the program does not read (png)"},
        {"mjpegb.mov", "mov", AV_CODEC_ID_MJPEGB, 0, small,
         "its frames are in a codec the program does not read (mjpegb)"},
        {"jpegls.avi", "avi", AV_CODEC_ID_JPEGLS, 0, small,
         "its frames are in a codec the program does not read (jpegls)"},
        {"tdsc.avi", "avi", AV_CODEC_ID_TDSC, 0, sv::test::manyScans(1024, 1024, 2000),
         "its frames are in a codec the program does not read (tdsc)"},
        {"g2m.avi", "avi", AV_CODEC_ID_G2M, tag("G2M4"), small,
         "its frames are in a codec the program does not read (g2m)"},
        {"clip.rm", "rm", AV_CODEC_ID_RV10, 0, small, "a container the program does not read (rm)"},
    };
    for (const auto& r : refused) {
        const std::string path = (dir / r.file).string();
        muxFrames(path, r.muxer, r.codec, r.tag, {64, 64}, {r.frame, r.frame});
        all.emplace_back(path, path + ": unreadable, " + r.said);
    }
    // An open that fails says why.
    const std::string broken = (dir / "broken.mkv").string();
    sv::test::writeFile(broken, {0x1a, 0x45, 0xdf, 0xa3, 'j', 'u', 'n', 'k'});
    // Left so long ago that it is no recorder's first bytes, to be read once more come.
    sv::test::writtenLongAgo(broken);
    all.emplace_back(broken, broken + ": unreadable, its container could not be read (Invalid data "
                                      "found when processing input)");
    for (const auto& [path, said] : all) {
        SCOPED_TRACE(path);
        Warnings w;
        resetPeak();
        const long before = peakMegabytes();
        const double cpu = cpuSeconds();
        auto source = sv::platform::makeFileSource(path, 200);
        EXPECT_FALSE(source->open());
        cv::Mat frame;
        EXPECT_FALSE(source->read(frame));
        EXPECT_EQ(source->describe(), "video " + path + " (" + said + ")");
        EXPECT_EQ(w.lines(), std::vector{said});
        EXPECT_LT(peakMegabytes() - before, 100);
        EXPECT_LT(cpuSeconds() - cpu, 1.0) << "nothing decoded";
        // Not read again while it stays as it is.
        source->close();
        const long long read = bytesRead();
        EXPECT_FALSE(source->open());
        EXPECT_LT(bytesRead() - read, 512);  // /proc/self/io itself
        EXPECT_EQ(w.lines(), std::vector{said});
    }
    fs::remove_all(dir);
}

namespace {

// Packets of `count` 64x64 frames of grey 40 + 8i encoded by one of FFmpeg's encoders, the first
// and the one at `key` key frames (and with `keyEvery`, every one at that interval), each frame
// out as it goes in.
// With `header`, the codec's header is kept apart from the frames, as containers that carry it
// once at their start are given it (H.264's SPS and PPS).
std::vector<std::vector<uchar>> encoded(const char* encoder, int count, int key, int keyEvery = 0,
                                        std::vector<uchar>* header = nullptr) {
    std::vector<std::vector<uchar>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = c->height = 64;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 15};
    c->gop_size = 1000;
    c->max_b_frames = 0;
    if (header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "lag-in-frames", "0", 0);
    av_dict_set(&options, "deadline", "realtime", 0);
    if (std::strcmp(encoder, "libx264") == 0) av_dict_set(&options, "tune", "zerolatency", 0);
    const bool opened = avcodec_open2(c, codec, &options) >= 0;
    av_dict_free(&options);
    if (opened && header) header->assign(c->extradata, c->extradata + c->extradata_size);
    AVFrame* f = av_frame_alloc();
    f->width = f->height = 64;
    f->format = AV_PIX_FMT_YUV420P;
    AVPacket* p = av_packet_alloc();
    const auto drain = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    };
    if (opened && av_frame_get_buffer(f, 0) >= 0) {
        for (int i = 0; i < count; ++i) {
            av_frame_make_writable(f);
            for (int plane = 0; plane < 3; ++plane)
                std::memset(f->data[plane], plane ? 128 : 40 + 8 * i, size_t(f->linesize[plane]) * (plane ? 32 : 64));
            f->pts = i;
            f->pict_type = i == 0 || i == key || (keyEvery > 0 && i % keyEvery == 0) ? AV_PICTURE_TYPE_I
                                                                                   : AV_PICTURE_TYPE_NONE;
            avcodec_send_frame(c, f);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// Reads or writes `bits` bits at bit `at` (the first bit the high one of the first byte).
uint32_t bitsAt(const std::vector<uchar>& b, size_t at, int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++at) v = v << 1 | (b[at / 8] >> (7 - at % 8) & 1);
    return v;
}
void setBits(std::vector<uchar>& b, size_t at, int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i, ++at) {
        const uchar mask = uchar(1 << (7 - at % 8));
        b[at / 8] = uchar(v >> i & 1 ? b[at / 8] | mask : b[at / 8] & ~mask);
    }
}

// Rewrites the size a VP9 key frame's header declares.
bool vp9Declaring(std::vector<uchar>& frame, uint32_t w, uint32_t h) {
    // Profile 0: the frame marker and flags, the sync code, colour space and range, then the size.
    if (frame.size() < 9 || frame[1] != 0x49 || frame[2] != 0x83 || frame[3] != 0x42 ||
        bitsAt(frame, 36, 16) != 63)
        return false;
    setBits(frame, 36, 16, w - 1);
    setBits(frame, 52, 16, h - 1);
    return true;
}
}  // namespace

// A stream that grows past the caps after it has opened (VP9 in WebM, declaring 64x64, whose
// fourth frame declares 8000x7998) is refused as its decoder asks for the frame's memory, before
// anything is made: the recording ends there, said once, and no later frame is decoded. An open
// of the file as it is fails at once; changed, it is read again.
TEST(FileSource, aRecordingEndsAtAFrameRefusedAfterItOpened) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_grows_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "clip.webm").string();
    std::vector<std::vector<uchar>> frames = encoded("libvpx-vp9", 8, 3);
    ASSERT_EQ(frames.size(), 8u);
    ASSERT_TRUE(vp9Declaring(frames[3], 8000, 7998));
    muxFrames(path, "webm", AV_CODEC_ID_VP9, 0, {64, 64}, frames);
    Warnings w;
    resetPeak();
    const long before = peakMegabytes();
    auto source = sv::platform::makeFileSource(path, 200);
    ASSERT_TRUE(source->open());
    cv::Mat frame;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(source->read(frame)) << i;
        EXPECT_EQ(frame.size(), cv::Size(64, 64));
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(source->read(frame)) << "ended, not looped " << i;
    const std::string said =
        path + ": refused a frame, it declares 8000x7998 pixels, 480 MB to decode, more than 448 MB";
    EXPECT_EQ(source->describe(), "video " + path + " (" + said + ")");
    EXPECT_LT(peakMegabytes() - before, 60);

    source->close();
    EXPECT_FALSE(source->open()) << "the file as it was";
    EXPECT_EQ(w.lines(), std::vector{said});
    source->close();
    muxFrames(path, "webm", AV_CODEC_ID_VP9, 0, {64, 64}, encoded("libvpx-vp9", 8, 3));
    ASSERT_TRUE(source->open()) << "changed";
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(source->read(frame)) << "looped " << i;
    fs::remove_all(dir);
}

// Only formats whose decoding is bounded here are read as a camera still: a DICOM file, whose
// decoder has a JPEG decoder of its own with no limit on scans, is refused at once, the
// 4000x4000 picture of 20,000 scans inside it never decoded.
TEST(ImageSource, aDicomPictureIsRefusedUndecoded) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_dicom_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<uchar> b(128, 0);
    const auto add = [&b](std::initializer_list<uchar> bytes) { b.insert(b.end(), bytes); };
    const auto us = [&](uchar element, uint16_t v) {
        add({0x28, 0, element, 0, 'U', 'S', 2, 0, uchar(v), uchar(v >> 8)});
    };
    add({'D', 'I', 'C', 'M'});
    us(0x02, 1);
    us(0x10, 4000);
    us(0x11, 4000);
    add({0x00, 0x01, 0x28, 0, 'U', 'S', 2, 0, 8, 0});  // (0028,0100) bits allocated
    // The pixels, encapsulated: an empty offset table, then the JPEG as one fragment.
    const std::vector<uchar> picture = sv::test::manyScans(4000, 4000, 20000);
    const uint32_t n = uint32_t(picture.size() + (picture.size() & 1));
    add({0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    add({0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0});
    add({0xFE, 0xFF, 0x00, 0xE0, uchar(n), uchar(n >> 8), uchar(n >> 16), uchar(n >> 24)});
    b.insert(b.end(), picture.begin(), picture.end());
    if (picture.size() & 1) b.push_back(0);
    add({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
    const std::string path = (dir / "scan.dcm").string();
    sv::test::writeFile(path, b);
    Warnings w;
    const double cpu = cpuSeconds();
    auto still = sv::platform::makeFileSource(path, 200);
    EXPECT_FALSE(still->open());
    const std::string said = path + ": refused, a DICOM image: its decoder reads JPEG with no limit on scans";
    EXPECT_EQ(still->describe(), "images " + path + " (" + said + ")");
    EXPECT_EQ(w.lines(), std::vector{said});
    EXPECT_LT(cpuSeconds() - cpu, 1.0);
    fs::remove_all(dir);
}

namespace {

// The file sources' steady time, moved on by hand.
struct FakeTime {
    static inline std::chrono::steady_clock::time_point now{};
    static std::chrono::steady_clock::time_point get() { return now; }
    FakeTime() { now = std::chrono::steady_clock::time_point(std::chrono::hours(1)); }
};

}  // namespace

// A folder's picture refused (here one of too many scans, behind half a megabyte of comments)
// is not read again on every pass, nor on every change while it keeps changing: only once it
// has changed, and at most once a minute. Rewritten as a photo, it plays.
TEST(ImageSource, aFolderReadsARefusedPictureAgainOnlyOnceItHasChanged) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_refused_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uchar> scans = sv::test::manyScans(256, 256, 2000);
    std::vector<uchar> bomb(scans.begin(), scans.begin() + 2);
    for (int i = 0; i < 8; ++i) {
        bomb.insert(bomb.end(), {0xFF, 0xFE, 0xFF, 0xFF});
        bomb.resize(bomb.size() + 0xFFFD, 'x');
    }
    bomb.insert(bomb.end(), scans.begin() + 2, scans.end());
    const cv::Mat light(64, 64, CV_8UC3, cv::Scalar(200, 200, 200));
    const cv::Mat dark(64, 64, CV_8UC3, cv::Scalar(20, 20, 20));
    const std::string photo = (dir / "a.png").string(), refused = (dir / "b.jpg").string();
    std::vector<uchar> png;
    cv::imencode(".png", dark, png);
    sv::test::writeFile(photo, png);
    sv::test::writeFile(refused, bomb);
    sv::test::writtenLongAgo(photo);
    sv::test::writtenLongAgo(refused);
    Warnings w;
    FakeTime time;
    auto folder = sv::platform::makeFileSource(dir.string(), 500, FakeTime::get);
    ASSERT_TRUE(folder->open());
    // Whether the refused picture was read (again) over a few passes: its comments alone are
    // half a megabyte a read.
    const auto readAgain = [&] {
        const long long before = bytesRead();
        cv::Mat frame;
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(folder->read(frame)) << i;
            EXPECT_TRUE(same(frame, dark)) << i;
        }
        return bytesRead() - before > (1LL << 20);
    };
    EXPECT_TRUE(readAgain());
    EXPECT_FALSE(readAgain());
    EXPECT_EQ(w.lines(), std::vector<std::string>{refused + ": unreadable, a JPEG of more than 100 scans"});
    // Changed again and again: read once a minute.
    for (int minute = 0; minute < 2; ++minute) {
        bomb.back() = uchar(minute);  // the end marker's second byte: still past the limit
        sv::test::writeFile(refused, bomb);
        EXPECT_FALSE(readAgain()) << minute;
        time.now += std::chrono::seconds(30);
        EXPECT_FALSE(readAgain()) << minute;
        time.now += std::chrono::seconds(31);
        EXPECT_TRUE(readAgain()) << minute;
    }
    std::vector<uchar> lightPng;
    cv::imencode(".png", light, lightPng);
    sv::test::writeFile(refused, lightPng);
    time.now += std::chrono::minutes(1);
    bool seen = false;
    cv::Mat frame;
    for (int i = 0; i < 4 && !seen; ++i) seen = folder->read(frame) && same(frame, light);
    EXPECT_TRUE(seen);
    fs::remove_all(dir);
}

// A still is decoded once: every frame is that very picture, its file not read again, until
// the file changes; then it is read again.
TEST(ImageSource, aStillIsDecodedOnceUntilItsFileChanges) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_once_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat noise(512, 512, CV_8UC3);
    cv::randu(noise, 0, 255);
    const cv::Mat grey(512, 512, CV_8UC3, cv::Scalar(90, 90, 90));
    for (const char* file : {"still.png", "still.jpg"}) {
        SCOPED_TRACE(file);
        const std::string path = (dir / file).string();
        std::vector<uchar> bytes;
        cv::imencode(file + 5, noise, bytes);
        sv::test::writeFile(path, bytes);
        Warnings w;
        auto still = sv::platform::makeFileSource(path, 200);
        ASSERT_TRUE(still->open());
        cv::Mat first, frame;
        ASSERT_TRUE(still->read(first));
        const long long before = bytesRead();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(still->read(frame)) << i;
            EXPECT_EQ(frame.data, first.data) << i;
            EXPECT_EQ(frame.size(), first.size()) << i;
        }
        EXPECT_LT(bytesRead() - before, 4096) << "not read again";
        cv::imencode(file + 5, grey, bytes);
        sv::test::writeFile(path, bytes);
        // Written just now, it may still be being written: the last picture meanwhile, then the
        // new one once it has stood still.
        bool changed = false;
        for (int i = 0; i < 2000 && !changed; ++i) {
            ASSERT_TRUE(still->read(frame)) << i;
            changed = cv::norm(frame, grey, cv::NORM_INF) < 8;
            if (!changed) {
                EXPECT_EQ(frame.data, first.data) << i;
            }
        }
        EXPECT_TRUE(changed);
        EXPECT_TRUE(w.said.empty());
    }
    fs::remove_all(dir);
}

// A picture that first appears while it is being written (a slow copy into the folder, a few
// bytes at a time) is read only once it has stood still: every frame is a whole picture.
TEST(ImageSource, aNewPictureCopiedSlowlyIntoAFolderIsNeverHandedOutCutShort) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_slow_copy_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const cv::Mat dark(96, 128, CV_8UC3, cv::Scalar(20, 20, 20));
    cv::Mat noise(96, 128, CV_8UC3);
    cv::randu(noise, 0, 255);
    sv::test::writeFile(dir / "a.jpg", jpeg(dark));
    sv::test::writtenLongAgo(dir / "a.jpg");
    const std::vector<uchar> bytes = jpeg(noise);
    const cv::Mat whole = cv::imdecode(bytes, cv::IMREAD_COLOR), first = cv::imdecode(jpeg(dark), cv::IMREAD_COLOR);
    Warnings w;
    auto folder = sv::platform::makeFileSource(dir.string(), 200);
    ASSERT_TRUE(folder->open());
    // Written in 40 pieces, one every 50 ms: past the folder's next listing (once a second).
    std::ofstream copy((dir / "b.jpg").string(), std::ios::binary);
    const size_t piece = bytes.size() / 40 + 1;
    cv::Mat frame;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        copy.write(reinterpret_cast<const char*>(bytes.data() + at), std::streamsize(std::min(piece, bytes.size() - at)));
        copy.flush();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(folder->read(frame)) << at;
            EXPECT_TRUE(same(frame, first)) << at << ": only the whole picture there";
        }
    }
    copy.close();
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        ASSERT_TRUE(folder->read(frame)) << i;
        seen = same(frame, whole);
        if (!seen) EXPECT_TRUE(same(frame, first)) << i;
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(w.said.empty());
    fs::remove_all(dir);
}

// A folder's picture still being written (a PPM cut short) is not called unreadable: it is read
// once it has stood still. A picture no reader takes is said; a folder where none can be read
// says so too, once, however often it is opened again.
TEST(ImageSource, aFolderWaitsForAPictureBeingWrittenAndSaysWhenNoneCanBeRead) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_written_test_" + std::to_string(::getpid()));
    const fs::path growing = dir / "growing", none = dir / "none";
    fs::create_directories(growing);
    fs::create_directories(none);
    const cv::Mat dark(48, 64, CV_8UC3, cv::Scalar(20, 20, 20));
    cv::Mat light(48, 64, CV_8UC3);
    cv::randu(light, 0, 255);
    std::vector<uchar> a, b;
    cv::imencode(".ppm", dark, a);
    cv::imencode(".ppm", light, b);
    sv::test::writeFile(growing / "a.ppm", a);
    sv::test::writtenLongAgo(growing / "a.ppm");
    sv::test::writeFile(growing / "b.jpg", std::vector<uchar>(b.begin(), b.begin() + long(b.size() / 2)));
    {
        Warnings w;
        auto folder = sv::platform::makeFileSource(growing.string(), 200);
        ASSERT_TRUE(folder->open());
        cv::Mat frame;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(folder->read(frame)) << i;
            EXPECT_TRUE(same(frame, dark)) << i;
        }
        sv::test::writeFile(growing / "b.jpg", b);
        bool seen = false;
        for (int i = 0; i < 2000 && !seen; ++i) seen = folder->read(frame) && same(frame, light);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(w.said.empty());
    }
    const std::vector<uchar> noReader = sv::test::bytesOf("qoif not a picture any reader takes");
    for (const char* name : {"a.png", "b.jpg"}) sv::test::writeFile(none / name, noReader);
    Warnings w;
    auto folder = sv::platform::makeFileSource(none.string(), 200);
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(folder->open());
        // No frame, and nothing said, while they may still be being written; then it ends.
        int passes = 0;
        cv::Mat frame;
        for (; passes < 2000 && folder->grab(); ++passes) EXPECT_FALSE(folder->retrieve(frame));
        EXPECT_LT(passes, 2000);
        folder->close();
    }
    const std::string said = none.string() + ": no picture in it can be read";
    // The first picture found unreadable (either), then the folder.
    const std::vector<std::string> lines = w.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == (none / "a.png").string() + ": unreadable, no reader takes it" ||
                lines[0] == (none / "b.jpg").string() + ": unreadable, no reader takes it")
        << lines[0];
    EXPECT_EQ(lines[1], said);
    EXPECT_EQ(folder->describe(), "images " + none.string() + " (" + said + ")");
    fs::remove_all(dir);
}

// A path given as the camera that is no camera is said at once with what it is: a node under
// /dev that captures no video, one that is not there. No camera permission comes for it. A
// folder with no pictures yet is a camera that waits: its source does not open, says why, and
// ends for a cause that passes; the first picture put in is read as it opens again.
TEST(FileSource, aPathThatIsNoCameraIsSaidAtOnce) {
    namespace fs = std::filesystem;
    using Why = sv::platform::SourceEnding::Why;
    const fs::path dir = fs::temp_directory_path() / ("sv_nocamera_test_" + std::to_string(::getpid()));
    const fs::path empty = dir / "empty", text = dir / "notes";
    fs::create_directories(empty);
    fs::create_directories(text);
    sv::test::writeFile(text / "readme.txt", {'h', 'i'});
    const std::string pictures = ": no pictures in the folder yet (.png .jpg .jpeg .bmp .webp .tif .tiff .ppm .pgm)";
    const struct {
        std::string path;
        std::string said;  // by the permission check; else by the source as it opens
        bool waits;
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a camera, it is a character device that captures no video", false},
        {"/dev/null", "/dev/null: not a camera, it is a character device that captures no video", false},
        {empty.string(), empty.string() + pictures, true},
        {text.string(), text.string() + pictures, true},
        {(dir / "gone").string(), (dir / "gone").string() + ": cannot be read, No such file or directory", false},
    };
    const char* const given = std::getenv("SORVELIMAK_CAMERA");
    const std::string was = given ? given : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv("SORVELIMAK_CAMERA", c.path.c_str(), 1);
        EXPECT_EQ(sv::platform::standInRefusal(), c.waits ? std::string() : c.said);
        EXPECT_EQ(sv::platform::cameraPermission(),
                  c.waits ? sv::platform::Permission::granted : sv::platform::Permission::missing);
        if (!fs::is_directory(c.path)) continue;
        Warnings w;
        auto source = sv::platform::makeFileSource(c.path, 200);
        for (int tries = 0; tries < 2; ++tries) {
            EXPECT_FALSE(source->open());
            EXPECT_EQ(source->describe(), "images " + c.path + " (" + c.said + ")");
            EXPECT_EQ(source->ending().why, Why::noPictures);
            EXPECT_TRUE(source->ending().passes());
        }
        EXPECT_EQ(w.lines(), std::vector<std::string>{c.said});
        // The first picture put in (a snapshot tool's, renamed into place just now).
        const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(30, 90, 150));
        ASSERT_TRUE(cv::imwrite((fs::path(c.path) / "new.png").string(), picture));
        fs::rename(fs::path(c.path) / "new.png", fs::path(c.path) / "first.png");
        ASSERT_TRUE(source->open()) << source->describe();
        cv::Mat frame;
        ASSERT_TRUE(source->read(frame));
        EXPECT_TRUE(same(frame, picture));
        EXPECT_FALSE(source->ending());
    }
    if (given)
        ::setenv("SORVELIMAK_CAMERA", was.c_str(), 1);
    else
        ::unsetenv("SORVELIMAK_CAMERA");
    fs::remove_all(dir);
}

// A still whose picture is cut short (a JPEG without its end, a PNG without its end chunk) is
// never handed out, however long ago it was written: said once, and read once it is whole;
// nor when it is renamed over a still that is shown.
TEST(ImageSource, aPictureCutShortIsNeverHandedOut) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_cut_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cv::Mat noise(240, 320, CV_8UC3);
    cv::randu(noise, 0, 255);
    const cv::Mat shown(240, 320, CV_8UC3, cv::Scalar(200, 40, 90));
    for (const char* kind : {".jpg", ".png"}) {
        SCOPED_TRACE(kind);
        std::vector<uchar> whole;
        ASSERT_TRUE(cv::imencode(kind, noise, whole));
        const cv::Mat picture = cv::imdecode(whole, cv::IMREAD_COLOR);
        // Cut where a reader still makes a picture of it (the rest grey), and just before its end.
        for (const size_t keep : {whole.size() * 2 / 3, whole.size() - 2}) {
            SCOPED_TRACE(keep);
            const fs::path still = dir / (std::string("still") + kind);
            const std::vector<uchar> cut(whole.begin(), whole.begin() + long(keep));
            sv::test::writeFile(still, cut);
            sv::test::writtenLongAgo(still);
            Warnings w;
            auto source = sv::platform::makeFileSource(still.string(), 200);
            ASSERT_TRUE(source->open()) << "one cut short waits to be whole";
            cv::Mat frame;
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(source->grab());
                EXPECT_FALSE(source->retrieve(frame)) << i;
            }
            const std::string said = still.string() + ": not read, its picture is cut short (its end is missing)";
            EXPECT_EQ(w.lines(), std::vector<std::string>{said});
            EXPECT_EQ(source->describe(), "images " + still.string() + " (" + said + ")");
            sv::test::writeFile(still, whole);
            bool seen = false;
            for (int i = 0; i < 2000 && !seen; ++i) seen = source->read(frame) && same(frame, picture);
            EXPECT_TRUE(seen);

            // Renamed over a picture shown: no frame rather than the cut one.
            std::vector<uchar> before;
            ASSERT_TRUE(cv::imencode(kind, shown, before));
            const cv::Mat first = cv::imdecode(before, cv::IMREAD_COLOR);
            sv::test::writeFile(still, before);
            ASSERT_TRUE(source->open());
            ASSERT_TRUE(source->read(frame));
            ASSERT_TRUE(same(frame, first));
            const fs::path beside = dir / (std::string("beside") + kind);
            sv::test::writeFile(beside, cut);
            fs::rename(beside, still);
            for (int i = 0; i < 20; ++i) {
                if (source->grab() && source->retrieve(frame)) {
                    EXPECT_TRUE(same(frame, first)) << i << ": only a whole picture";
                }
            }
            EXPECT_EQ(w.lines().size(), 1u);
            source->close();
        }
    }
    fs::remove_all(dir);
}

// A still renamed over again and again, as a capture script saves its snapshots, is read at
// once each time, however new its file: two pictures in turn, five times a second, are
// followed frame by frame, and only whole pictures come.
TEST(ImageSource, aStillRenamedOverOftenIsFollowed) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_renamed_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cv::Mat a(240, 320, CV_8UC3), b(240, 320, CV_8UC3);
    cv::randu(a, 0, 255);
    cv::randu(b, 0, 255);
    for (const char* kind : {".jpg", ".png"}) {
        SCOPED_TRACE(kind);
        std::vector<uchar> bytes[2];
        ASSERT_TRUE(cv::imencode(kind, a, bytes[0]));
        ASSERT_TRUE(cv::imencode(kind, b, bytes[1]));
        const cv::Mat pictures[2] = {cv::imdecode(bytes[0], cv::IMREAD_COLOR), cv::imdecode(bytes[1], cv::IMREAD_COLOR)};
        const fs::path still = dir / (std::string("cam") + kind), fresh = dir / (std::string("cam.new") + kind);
        sv::test::writeFile(still, bytes[0]);
        auto source = sv::platform::makeFileSource(still.string(), 30);
        ASSERT_TRUE(source->open());
        int changes = 0, cut = 0, last = -1;
        constexpr int kRenames = 10;
        for (int n = 1; n <= kRenames; ++n) {
            // A frame or two at most after each rename shows it; every rename is shown.
            bool followed = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            cv::Mat frame;
            while (std::chrono::steady_clock::now() < until || !followed) {
                ASSERT_TRUE(source->grab()) << source->describe();
                if (!source->retrieve(frame)) continue;
                const int which = same(frame, pictures[0]) ? 0 : same(frame, pictures[1]) ? 1 : -1;
                if (which < 0) ++cut;
                if (which >= 0 && which != last) ++changes;
                last = which;
                followed = followed || which == (n - 1) % 2;
                if (!followed && std::chrono::steady_clock::now() > until + std::chrono::seconds(30)) break;
            }
            EXPECT_TRUE(followed) << "rename " << n;
            sv::test::writeFile(fresh, bytes[n % 2]);
            fs::rename(fresh, still);
        }
        EXPECT_EQ(cut, 0);
        EXPECT_EQ(changes, kRenames);
        EXPECT_EQ(source->describe(), "images " + still.string());
    }
    fs::remove_all(dir);
}

// A camera that fails mid-stream (unplugged; or, as after a suspend, giving no frame any more)
// ends as gone, a cause that passes: its node's absence keeps that ending through a failed open,
// and the camera back opens and gives frames again, the ending gone with it. OpenCV's capture
// never takes over for it.
TEST(CameraSource, aCameraThatFailsMidStreamEndsAsGoneUntilItOpensAgain) {
    using Why = sv::platform::SourceEnding::Why;
    const struct {
        const char* what;
        bool unplug;       // else it only stops giving frames
        bool framesFirst;  // it gave frames before it failed
    } cases[] = {
        {"unplugged while it streams", true, true},
        {"unplugged before its first frame", true, false},
        {"no frame any more, as after a suspend", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        auto s = r.source(60000);
        ASSERT_TRUE(s->open());
        const auto bytes = jpeg(r.ownPicture);
        bool delivering = true;
        r.driver.onPoll = [&] {
            if (delivering) r.driver.deliver(bytes);
        };
        if (c.framesFirst) {
            ASSERT_FALSE(r.frame(*s).empty());
        }
        EXPECT_FALSE(s->ending());

        delivering = false;
        r.driver.unplugged = c.unplug;
        r.driver.exists = !c.unplug;
        cv::Mat frame;
        EXPECT_FALSE(s->read(frame));
        EXPECT_EQ(s->ending().why, Why::gone) << s->ending().line();
        EXPECT_TRUE(s->ending().passes());
        EXPECT_EQ(s->ending().line(), "/dev/video0: the capture node went away or failed");
        s->close();
        if (c.unplug) {
            EXPECT_FALSE(s->open());
            EXPECT_EQ(s->ending().why, Why::gone);
        }

        r.driver.unplugged = false;
        r.driver.exists = true;
        delivering = true;
        ASSERT_TRUE(s->open());
        EXPECT_FALSE(s->ending());
        EXPECT_FALSE(r.frame(*s).empty());
        EXPECT_EQ(s->route(), Route::own);
        EXPECT_EQ(r.standbysMade, 0);
    }
}

namespace {

// A picture of one colour above and its opposite below, which no picture cut short is: its
// missing rows come out grey, or as the last row decoded.
cv::Mat plain(cv::Scalar colour) {
    cv::Mat m(240, 320, CV_8UC3, colour);
    m.rowRange(128, 240).setTo(cv::Scalar(255, 255, 255) - colour);
    return m;
}

// Whether a frame is whole: one of these pictures (through JPEG, near enough).
bool wholeOneOf(const cv::Mat& frame, const std::vector<cv::Scalar>& colours) {
    for (const cv::Scalar& c : colours)
        if (frame.size() == cv::Size(320, 240) &&
            cv::norm(frame, plain(c), cv::NORM_L1) / double(frame.total() * 3) < 4)
            return true;
    return false;
}

}  // namespace

// A folder that a snapshot tool keeps rewriting (its pictures renamed, new ones added, old ones
// removed, hundreds of times a second) is listed again as its listed pictures go: it never ends
// while it holds pictures that can be read, and every frame is a whole picture. Emptied, it ends
// with a cause that passes, and opens again once a picture is back.
TEST(ImageSource, aFolderRewrittenWhileReadNeverEndsWhileItHoldsPictures) {
    namespace fs = std::filesystem;
    using Why = sv::platform::SourceEnding::Why;
    const fs::path dir = fs::temp_directory_path() / ("sv_churn_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<cv::Scalar> colours{{200, 40, 90}, {20, 140, 220}, {90, 200, 30}};
    std::vector<std::vector<uchar>> pictures;
    for (const cv::Scalar& c : colours) {
        std::vector<uchar> png;
        cv::imencode(".png", plain(c), png);
        pictures.push_back(png);
    }
    // Twenty pictures written long ago, renamed again and again; fresh ones come and go.
    constexpr int kKept = 20;
    std::vector<fs::path> kept;
    for (int i = 0; i < kKept; ++i) {
        kept.push_back(dir / ("kept-" + std::to_string(i) + "-0.png"));
        sv::test::writeFile(kept.back(), pictures[size_t(i) % pictures.size()]);
        sv::test::writtenLongAgo(kept.back());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread tool([&] {
        std::deque<fs::path> fresh;
        for (int n = 1; !stop; ++n) {
            fs::path& k = kept[size_t(n) % kept.size()];
            const fs::path renamed = dir / ("kept-" + std::to_string(n % kKept) + "-" + std::to_string(n) + ".png");
            fs::rename(k, renamed);
            k = renamed;
            const fs::path written = dir / ("snap-" + std::to_string(n) + ".png");
            sv::test::writeFile(dir / ".writing", pictures[size_t(n) % pictures.size()]);
            fs::rename(dir / ".writing", written);
            fresh.push_back(written);
            if (fresh.size() > 10) {
                fs::remove(fresh.front());
                fresh.pop_front();
            }
            changes += 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& tool;
        ~Stop() {
            stop = true;
            if (tool.joinable()) tool.join();
        }
    } stopped{stop, tool};
    Warnings w;
    auto folder = sv::platform::makeFileSource(dir.string(), 200);
    ASSERT_TRUE(folder->open());
    int frames = 0, broken = 0;
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(folder->grab()) << i << ": " << folder->describe();
        cv::Mat frame;
        if (!folder->retrieve(frame)) continue;
        ++frames;
        if (!wholeOneOf(frame, colours)) ++broken;
    }
    stop = true;
    tool.join();
    std::cout << changes << " changes to the folder while 600 frames were asked for: " << frames
              << " handed out\n";
    EXPECT_GT(frames, 300);
    EXPECT_EQ(broken, 0);
    EXPECT_FALSE(folder->ending());
    EXPECT_TRUE(w.said.empty()) << w.said.front().toStdString();

    // Every picture gone: it ends, for a cause that passes.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    int grabs = 0;
    cv::Mat frame;
    while (grabs < 2000 && folder->grab()) {
        ++grabs;
        folder->retrieve(frame);
    }
    EXPECT_LT(grabs, 2000);
    EXPECT_EQ(folder->ending().why, Why::emptied);
    EXPECT_TRUE(folder->ending().passes());
    folder->close();
    EXPECT_FALSE(folder->open());
    EXPECT_EQ(folder->ending().why, Why::emptied);
    // A picture back: it opens, and its ending goes.
    sv::test::writeFile(dir / "back.png", pictures[0]);
    sv::test::writtenLongAgo(dir / "back.png");
    ASSERT_TRUE(folder->open());
    EXPECT_FALSE(folder->ending());
    ASSERT_TRUE(folder->read(frame));
    EXPECT_TRUE(wholeOneOf(frame, {colours[0]}));
    fs::remove_all(dir);
}

// A picture written in place slowly (half of it, then a piece every 100 ms for two seconds), as
// a camera app saving a still, a snapshot tool or a recorder writes it, is never handed out cut
// short: a still hands out its last picture meanwhile, a folder skips it, a recording is put
// aside; each is read once it has stopped changing.
TEST(FileSource, aPictureWrittenSlowlyInPlaceIsNeverHandedOutCutShort) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_slow_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    const cv::Scalar before(200, 40, 90), after(20, 140, 220), beside(90, 200, 30);
    const auto recording = [&](const fs::path& path, cv::Scalar colour) {
        const std::vector<std::vector<uchar>> frames(30, jpeg(plain(colour)));
        muxFrames(path.string(), "avi", AV_CODEC_ID_MJPEG, 0, cv::Size(320, 240), frames);
    };
    const struct {
        const char* what;
        fs::path source, written;
        bool video;
    } cases[] = {
        {"a still", dir / "still.jpg", dir / "still.jpg", false},
        {"a folder's picture", dir / "folder", dir / "folder" / "b.jpg", false},
        {"a recording", dir / "clip.avi", dir / "clip.avi", true},
    };
    sv::test::writeFile(dir / "folder" / "a.jpg", jpeg(plain(beside)));
    sv::test::writtenLongAgo(dir / "folder" / "a.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uchar> next;
        if (c.video) {
            recording(c.written, after);
            std::ifstream in(c.written, std::ios::binary);
            next.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            recording(c.written, before);
        } else {
            next = jpeg(plain(after));
            sv::test::writeFile(c.written, jpeg(plain(before)));
        }
        sv::test::writtenLongAgo(c.written);
        auto source = sv::platform::makeFileSource(c.source.string(), 100);
        ASSERT_TRUE(source->open()) << source->describe();
        // Played a while: its picture has been shown as it was.
        cv::Mat frame;
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) shown = source->read(frame) && wholeOneOf(frame, {before});
        ASSERT_TRUE(shown);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // Half of it at once (a picture that decodes, cut short), then the rest a piece at a
            // time.
            const int fd = ::open(c.written.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            const size_t half = next.size() / 2, piece = (next.size() - half + 19) / 20;
            EXPECT_EQ(::write(fd, next.data(), half), ssize_t(half));
            for (size_t at = half; fd >= 0 && at < next.size(); at += piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_EQ(::write(fd, next.data() + at, std::min(piece, next.size() - at)),
                          ssize_t(std::min(piece, next.size() - at)));
            }
            if (fd >= 0) ::close(fd);
            done = true;
        });
        int frames = 0, cut = 0, afterwards = 0;
        bool seen = false;
        for (int i = 0; i < 3000 && !(done && seen && afterwards > 20); ++i) {
            if (!source->grab()) {
                // A recording written again in place is followed as it is written, and ends,
                // said, once its writer has finished it: its frames are not replayed as the present.
                EXPECT_TRUE(c.video && done && seen) << i << ": " << source->describe();
                EXPECT_NE(source->describe().find("stopped being written"), std::string::npos) << source->describe();
                break;
            }
            if (done && seen) ++afterwards;
            if (!source->retrieve(frame)) continue;
            ++frames;
            if (!wholeOneOf(frame, {before, after, beside})) ++cut;
            seen = seen || wholeOneOf(frame, {after});
        }
        writer.join();
        EXPECT_GT(frames, 0);
        EXPECT_EQ(cut, 0) << "of " << frames;
        EXPECT_TRUE(seen);
    }
    fs::remove_all(dir);
}

namespace {

// A program recording into a file as the camera reads it: its muxer's header, then bursts of
// frames 0.4 s apart, each flushed to the file, then its trailer.
void recordInBursts(const std::string& path, const char* muxer, AVCodecID codec, cv::Size size,
                    const std::vector<std::vector<uchar>>& frames, const std::vector<bool>& keys,
                    int perBurst, std::atomic<int>& written) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, muxer, path.c_str()) < 0) return;
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->width = size.width;
    stream->codecpar->height = size.height;
    stream->time_base = AVRational{1, 15};
    AVDictionary* options = nullptr;
    // As live writers set them: a cluster or fragment per frame, flushed as it is made.
    av_dict_set(&options, "cluster_size_limit", "1", 0);
    av_dict_set(&options, "movflags", "frag_every_frame+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, &options) < 0) {
        av_dict_free(&options);
        avformat_free_context(out);
        return;
    }
    av_dict_free(&options);
    for (size_t i = 0; i < frames.size(); ++i) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, int(frames[i].size()));
        std::memcpy(p->data, frames[i].data(), frames[i].size());
        p->pts = p->dts = int64_t(i);
        p->duration = 1;
        if (keys[i]) p->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, AVRational{1, 15}, stream->time_base);
        av_write_frame(out, p);
        av_packet_free(&p);
        if ((i + 1) % size_t(perBurst) == 0) {
            av_write_frame(out, nullptr);
            avio_flush(out->pb);
            written = int(i + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    }
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    written = int(frames.size());
}

}  // namespace

// A recording another program writes while it is read (motion JPEG in AVI, Matroska and
// fragmented MP4; VP9, frames that lean on the ones before, in WebM) is read at its end and
// followed there as it grows: once it has moved on it never shows its first seconds again, and
// it reaches its newest frames.
TEST(FileSource, aRecordingWrittenWhileReadIsFollowedAtItsEnd) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_growing_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int kFrames = 24, kBurst = 2;
    // Frame i's grey: told apart whatever the codec made of it.
    std::vector<std::vector<uchar>> pictures;
    for (int i = 0; i < kFrames; ++i) pictures.push_back(jpeg(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(30 + 8 * i))));
    const std::vector<std::vector<uchar>> vp9 = encoded("libvpx-vp9", kFrames, 12);
    const struct {
        const char* name;
        const char* muxer;
        AVCodecID codec;
        cv::Size size;
        const std::vector<std::vector<uchar>>* frames;
        int keyEvery;
    } cases[] = {
        {"clip.avi", "avi", AV_CODEC_ID_MJPEG, {320, 240}, &pictures, 1},
        {"clip.mkv", "matroska", AV_CODEC_ID_MJPEG, {320, 240}, &pictures, 1},
        {"clip.mp4", "mp4", AV_CODEC_ID_MJPEG, {320, 240}, &pictures, 1},
        {"clip.webm", "webm", AV_CODEC_ID_VP9, {64, 64}, &vp9, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.frames->size(), size_t(kFrames)) << "no encoder";
        std::vector<bool> keys(kFrames);
        for (int i = 0; i < kFrames; ++i) keys[size_t(i)] = i % c.keyEvery == 0;
        const std::string path = (dir / c.name).string();
        std::atomic<int> written{0};
        std::thread writer(recordInBursts, path, c.muxer, c.codec, c.size, std::cref(*c.frames), keys, kBurst,
                           std::ref(written));
        while (written < kBurst * 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto source = sv::platform::makeFileSource(path, 15);
        ASSERT_TRUE(source->open()) << source->describe();
        // Which frame a picture is, by its grey (a VP9 frame's in the limited range).
        const auto which = [&](const cv::Mat& frame) {
            const double grey = cv::mean(frame)[1];
            const double level = c.codec == AV_CODEC_ID_VP9 ? grey / 1.164 + 16 : grey;
            return int(std::lround((level - (c.codec == AV_CODEC_ID_VP9 ? 40 : 30)) / 8));
        };
        int frames = 0, newest = -1, replayed = 0;
        cv::Mat frame;
        // Read while it is written, and on until its last frame came (a demuxer that does not
        // read past an end it met is given the file again once a second).
        int newestWhileWritten = -1;
        for (int i = 0; i < 2000 && (written < kFrames || newest < kFrames - 1); ++i) {
            const bool writing = written < kFrames;
            ASSERT_TRUE(source->grab()) << source->describe();
            if (!source->retrieve(frame)) continue;
            ++frames;
            const int n = which(frame);
            // Its first burst, once a later one was shown: played again from its start.
            if (newest >= kBurst * 2 && n < kBurst) ++replayed;
            newest = std::max(newest, n);
            if (writing) newestWhileWritten = newest;
        }
        writer.join();
        std::cout << c.name << ": " << frames << " frames read, the newest while it was written " << newestWhileWritten
                  << " of " << kFrames << "\n";
        EXPECT_GT(frames, 0);
        EXPECT_EQ(replayed, 0);
        EXPECT_GE(newestWhileWritten, kFrames / 2) << "followed as it was written";
        EXPECT_EQ(newest, kFrames - 1) << "followed to its end";
    }
    fs::remove_all(dir);
}

// A folder another program keeps putting pictures in (a snapshot tool's) shows its newest, by
// when it was written, and never goes back to play its older ones; one that stays as it is is
// played in name order and looped, as before.
TEST(ImageSource, aFolderThatKeepsGettingPicturesShowsItsNewest) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_live_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto grey = [](int n) { return cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(20 + 10 * n)); };
    const auto which = [](const cv::Mat& frame) { return int(std::lround((cv::mean(frame)[0] - 20) / 10)); };
    // Five pictures from before, named so that name order is not the order they were written in.
    for (int n = 0; n < 5; ++n) {
        const fs::path p = dir / ("old-" + std::to_string(4 - n) + ".jpg");
        sv::test::writeFile(p, jpeg(grey(n)));
        sv::test::writtenLongAgo(p);
    }
    FakeTime time;
    auto folder = sv::platform::makeFileSource(dir.string(), 500, FakeTime::get);
    ASSERT_TRUE(folder->open());
    cv::Mat frame;
    std::set<int> played;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(folder->read(frame));
        played.insert(which(frame));
    }
    EXPECT_EQ(played, (std::set<int>{0, 1, 2, 3, 4})) << "as it is: all of it, looped";
    for (int n = 5; n < 9; ++n) {
        SCOPED_TRACE(n);
        // Named before the others: only when it was written tells it is the newest.
        sv::test::writeFile(dir / ("a-" + std::to_string(n) + ".jpg"), jpeg(grey(n)));
        time.now += std::chrono::milliseconds(1100);
        std::vector<int> shown;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(folder->read(frame));
            shown.push_back(which(frame));
        }
        EXPECT_EQ(shown, std::vector<int>(8, n)) << "its newest, and only that";
    }
    fs::remove_all(dir);
}

// JPEG pictures written one after another (a raw motion JPEG stream, .mjpeg) are a recording:
// every picture is played, each read by libjpeg under the caps. A photo that says it holds
// several pictures (a multi-picture file's previews after it) stays a still, and so does one
// with a smaller preview appended after it without saying so.
TEST(FileSource, aMotionJpegStreamIsReadAsARecording) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_mjpeg_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<uchar> stream;
    for (int n = 0; n < 3; ++n) {
        const std::vector<uchar> one = jpeg(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(40 + 60 * n)));
        stream.insert(stream.end(), one.begin(), one.end());
    }
    sv::test::writeFile(dir / "camera.mjpeg", stream);
    sv::test::writtenLongAgo(dir / "camera.mjpeg");
    // A multi-picture file: its index in an APP2 segment, a preview after the picture.
    std::vector<uchar> multi = jpeg(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(200)));
    const std::vector<uchar> index = {0xFF, 0xE2, 0x00, 0x08, 'M', 'P', 'F', 0, 0, 0};
    multi.insert(multi.begin() + 2, index.begin(), index.end());
    const std::vector<uchar> preview = jpeg(cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(10)));
    multi.insert(multi.end(), preview.begin(), preview.end());
    sv::test::writeFile(dir / "photo.jpg", multi);
    sv::test::writtenLongAgo(dir / "photo.jpg");
    std::vector<uchar> previewed = jpeg(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(200)));
    previewed.insert(previewed.end(), preview.begin(), preview.end());
    sv::test::writeFile(dir / "previewed.jpg", previewed);
    sv::test::writtenLongAgo(dir / "previewed.jpg");

    auto video = sv::platform::makeFileSource((dir / "camera.mjpeg").string(), 200);
    ASSERT_TRUE(video->open()) << video->describe();
    EXPECT_EQ(video->describe().rfind("video ", 0), 0u) << video->describe();
    std::set<int> levels;
    cv::Mat frame;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(video->read(frame)) << i;
        levels.insert(int(std::lround(cv::mean(frame)[0])));
    }
    EXPECT_EQ(levels.size(), 3u) << "every picture of it";

    for (const char* name : {"photo.jpg", "previewed.jpg"}) {
        SCOPED_TRACE(name);
        auto still = sv::platform::makeFileSource((dir / name).string(), 200);
        ASSERT_TRUE(still->open()) << still->describe();
        EXPECT_EQ(still->describe().rfind("images ", 0), 0u) << still->describe();
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(still->read(frame));
            EXPECT_EQ(frame.size(), cv::Size(64, 48)) << "the photo, never its preview";
        }
    }
    fs::remove_all(dir);
}

// A folder that keeps getting pictures is followed by the kernel's notes of its changes, not
// listed again: with its clock standing still (a listing waits a second), a picture put into a
// folder of 2,000 is shown by the next frame, one written over in place is the newest again, and
// one taken away is no longer shown. A folder of a stream's segments, or its playlist given as
// the camera, says that those are not read.
TEST(ImageSource, aFolderBeingFilledIsFollowedByNotesNotListings) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_notes_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto grey = [](int n) { return cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(20 + 10 * n)); };
    const auto which = [](const cv::Mat& frame) { return int(std::lround((cv::mean(frame)[0] - 20) / 10)); };
    const std::vector<uchar> old = jpeg(grey(0));
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "old-%04d.jpg", i);
        sv::test::writeFile(dir / name, old);
        sv::test::writtenLongAgo(dir / name);
    }
    FakeTime time;
    auto folder = sv::platform::makeFileSource(dir.string(), 500, FakeTime::get);
    ASSERT_TRUE(folder->open());
    cv::Mat frame;
    ASSERT_TRUE(folder->read(frame));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // Renamed into place, as a snapshot tool saves.
        sv::test::writeFile(dir / "new.tmp", jpeg(grey(n)));
        fs::rename(dir / "new.tmp", dir / ("a-" + std::to_string(n) + ".jpg"));
        ASSERT_TRUE(folder->read(frame));
        EXPECT_EQ(which(frame), n);
    }
    // The first of them written over in place: the newest again.
    sv::test::writeFile(dir / "a-1.jpg", jpeg(grey(4)));
    time.now += std::chrono::seconds(1);  // stood still for half a second
    ASSERT_TRUE(folder->read(frame));
    EXPECT_EQ(which(frame), 4);
    fs::remove(dir / "a-1.jpg");
    ASSERT_TRUE(folder->read(frame));
    EXPECT_EQ(which(frame), 3) << "the one before it, once it is gone";
    fs::remove_all(dir);

    fs::create_directories(dir);
    for (const char* name : {"stream.m3u8", "stream0.ts", "stream1.ts"}) sv::test::writeFile(dir / name, {'#'});
    sv::test::writeFile(dir / "stream.m3u8", std::vector<uchar>{'#', 'E', 'X', 'T', 'M', '3', 'U', '\n'});
    auto segments = sv::platform::makeFileSource(dir.string(), 500);
    EXPECT_FALSE(segments->open());
    EXPECT_NE(segments->describe().find("not read as a camera"), std::string::npos) << segments->describe();
    auto playlist = sv::platform::makeFileSource((dir / "stream.m3u8").string(), 500);
    playlist->open();
    EXPECT_NE(playlist->describe().find("not read as a camera"), std::string::npos) << playlist->describe();
    fs::remove_all(dir);
}

namespace {

// A recording muxed into memory as a writer streams it: the bytes, and how many of them hold
// every packet up to each (the muxer flushed after each; a fragment or cluster may still hold
// some back, so a frame is whole in the file no sooner than that).
struct Muxed {
    std::vector<uchar> bytes;
    std::vector<size_t> through;
};
struct Writer {
    const char* muxer;
    const char* encoder = "mpeg4";
    const char* movflags = "frag_keyframe+empty_moov";
    bool header = false;  // the codec's header given to the container, not in the frames
};
Muxed muxStream(const Writer& w, const std::vector<std::vector<uchar>>& packets, int keyEvery,
                const std::vector<uchar>& header = {}) {
    Muxed m;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, w.muxer, nullptr) < 0) return m;
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = avcodec_find_encoder_by_name(w.encoder)->id;
    if (!header.empty()) {
        stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(stream->codecpar->extradata, header.data(), header.size());
        stream->codecpar->extradata_size = int(header.size());
    }
    stream->codecpar->width = stream->codecpar->height = 64;
    stream->time_base = AVRational{1, 15};
    constexpr int kBuffer = 4096;
    out->pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kBuffer)), kBuffer, 1, &m.bytes, nullptr,
                                 [](void* o, uint8_t* b, int n) {
                                     auto& v = *static_cast<std::vector<uchar>*>(o);
                                     v.insert(v.end(), b, b + n);
                                     return n;
                                 },
                                 nullptr);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", w.movflags, 0);
    if (avformat_write_header(out, &options) >= 0) {
        for (size_t i = 0; i < packets.size(); ++i) {
            AVPacket* p = av_packet_alloc();
            av_new_packet(p, int(packets[i].size()));
            std::memcpy(p->data, packets[i].data(), packets[i].size());
            p->pts = p->dts = int64_t(i);
            p->duration = 1;
            if (i % size_t(keyEvery) == 0) p->flags |= AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(p, AVRational{1, 15}, stream->time_base);
            av_write_frame(out, p);
            av_packet_free(&p);
            av_write_frame(out, nullptr);
            avio_flush(out->pb);
            m.through.push_back(m.bytes.size());
        }
        av_write_trailer(out);
        avio_flush(out->pb);
    }
    av_dict_free(&options);
    av_freep(&out->pb->buffer);
    avio_context_free(&out->pb);
    avformat_free_context(out);
    return m;
}

}  // namespace

// Generated writers: each seed picks a container (Matroska, fragmented MP4 a fragment a key frame
// or a fragment a frame, MPEG-TS, AVI, a bare MPEG-4 stream, FLV and ASF of H.264 whose codec's
// header is in their head alone), a key frame interval, a bit rate (a few bytes a frame, or a camera's
// 3 MB a second, so that what is there as the camera opens is read from near its end), and how
// the writer's bytes reach the file (chunks of 1 byte to 64 KB, or to 1 MB at the higher rate, cut
// anywhere: in a packet, a box, an element), half of it there before the camera opens; between chunks the camera takes a few frames. Against the model of what is whole
// in the file: no frame is shown before all of it is written, none older than one shown before,
// the camera never ends while it is written, and it reaches the last frames once all is written.
// SV_FOLLOW_SEED replays one seed, SV_FOLLOW_SEEDS runs more.
TEST(FileSource, generatedWritersAreFollowedToTheirNewestWholeFrame) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_generated_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const char* one = std::getenv("SV_FOLLOW_SEED");
    const char* many = std::getenv("SV_FOLLOW_SEEDS");
    const int first = one ? std::atoi(one) : 1, seeds = one ? 1 : many ? std::atoi(many) : 16;
    const Writer writers[] = {
        {"matroska"}, {"mp4"}, {"mpegts"}, {"avi"}, {"m4v"},
        {"mp4", "mpeg4", "frag_every_frame+empty_moov+default_base_moof"},
        {"flv", "libx264", "", true}, {"asf", "libx264", "", true},
    };
    constexpr int kFrames = 26;
    // Which frame a picture is, by its grey (in the limited range its decoder made it in).
    const auto which = [](const cv::Mat& frame) { return int(std::lround((cv::mean(frame)[1] / 1.164 + 16 - 40) / 8)); };
    for (int seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (SV_FOLLOW_SEED=" + std::to_string(seed) + ")");
        std::mt19937 rng{uint32_t(seed)};
        const Writer& writer = writers[rng() % std::size(writers)];
        const std::string muxer = std::string(writer.muxer) + (std::strcmp(writer.muxer, "mp4") ? "" : std::string(" ") + writer.movflags);
        const int keyEvery = 1 + int(rng() % 8);
        std::vector<uchar> header;
        std::vector<std::vector<uchar>> frames =
            encoded(writer.encoder, kFrames, 0, keyEvery, writer.header ? &header : nullptr);
        // Half of them at a camera's bit rate: more than the stretch read near the end is written
        // before the camera opens, so that it is read from there. Each frame carries bytes its
        // decoder passes over (H.264's filler data, MPEG-4's stuffing).
        const bool high = rng() % 2;
        if (high)
            for (std::vector<uchar>& f : frames) {
                const size_t more = 360000 + rng() % 120000;
                if (writer.header) f.insert(f.end(), {0, 0, 0, 1, 12});
                f.insert(f.end(), more, writer.header ? 0xFF : 0);
                if (writer.header) f.push_back(0x80);
            }
        const Muxed m = muxStream(writer, frames, keyEvery, header);
        ASSERT_EQ(m.through.size(), size_t(kFrames)) << muxer;
        const std::string path = (dir / ("clip-" + std::to_string(seed))).string();
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        size_t written = m.through[kFrames / 2];
        file.write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(written));
        file.flush();
        // The newest frame all of whose bytes are in the file.
        const auto whole = [&] {
            int n = -1;
            while (n + 1 < kFrames && m.through[size_t(n + 1)] <= written) ++n;
            return n;
        };
        auto source = sv::platform::makeFileSource(path, 1000);
        ASSERT_TRUE(source->open()) << muxer << ": " << source->describe();
        int shown = -1, older = 0, early = 0;
        cv::Mat frame;
        const auto look = [&](int times) {
            for (int i = 0; i < times; ++i) {
                ASSERT_TRUE(source->grab()) << muxer << " ended: " << source->describe();
                if (!source->retrieve(frame)) continue;
                const int n = which(frame);
                if (n < shown) ++older;
                if (n > whole()) ++early;
                shown = std::max(shown, n);
            }
        };
        while (written < m.bytes.size()) {
            const size_t chunk = rng() % 4 == 0 ? 1 + rng() % 16 : 1 + rng() % (high ? 1 << 20 : 65536);
            const size_t n = std::min(chunk, m.bytes.size() - written);
            file.write(reinterpret_cast<const char*>(m.bytes.data() + written), std::streamsize(n));
            file.flush();
            written += n;
            look(1 + int(rng() % 3));
        }
        for (int i = 0; i < 200 && shown < kFrames - 3; ++i) look(1);
        std::cout << "seed " << seed << ": " << muxer << ", " << m.bytes.size() / 1000 << " kB, a key frame every " << keyEvery << ", shown up to "
                  << shown << " of " << kFrames - 1 << "\n";
        EXPECT_EQ(older, 0) << muxer;
        EXPECT_EQ(early, 0) << muxer << ": a frame shown before all of it was written";
        EXPECT_GE(shown, kFrames - 3) << muxer << ": " << source->describe();
    }
    fs::remove_all(dir);
}

namespace {

// The steady time the writers below are judged by: real time, and the pauses a seed made on top
// of it (a writer's minutes of silence cost the test nothing).
std::atomic<int64_t> gSkippedNs{0};
std::chrono::steady_clock::time_point skippingClock() {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(gSkippedNs.load());
}
// A file's write time put a second back: written of late, not within the moment an open gives a
// writer to finish (which would cost the test that moment at every open).
void settled(const std::string& path) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 1;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// Generated writers that pause, stop for good or begin with an empty file: each seed picks a
// container and a key frame interval as above, and a writer's life: the file empty as the camera
// opens or half written, chunks cut anywhere, pauses of seconds to minutes between them (a room
// gone still, a writer held up), and a stop part-way or at its end (a writer killed, finished,
// moved on to its next file). The camera is opened again, as the capture does, once a file it
// ended on has grown. Against the model of the newest whole frame: a picture shown is whole in
// the file and none older than one shown before; once the writer has stopped the camera ends, saying why, shows nothing more, and
// is not opened on the file as it is. SV_FOLLOW_SEED replays one seed, SV_FOLLOW_SEEDS runs more.
TEST(FileSource, generatedWritersThatPauseOrStopShowNothingOld) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_paused_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const char* one = std::getenv("SV_FOLLOW_SEED");
    const char* many = std::getenv("SV_FOLLOW_SEEDS");
    const int first = one ? std::atoi(one) : 1, seeds = one ? 1 : many ? std::atoi(many) : 16;
    const char* muxers[] = {"matroska", "mp4", "mpegts", "avi", "m4v"};
    constexpr int kFrames = 26;
    const auto which = [](const cv::Mat& frame) { return int(std::lround((cv::mean(frame)[1] / 1.164 + 16 - 40) / 8)); };
    int ends = 0, reopened = 0;
    for (int seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (SV_FOLLOW_SEED=" + std::to_string(seed) + ")");
        std::mt19937 rng{uint32_t(seed)};
        const char* muxer = muxers[rng() % std::size(muxers)];
        const int keyEvery = 1 + int(rng() % 8);
        const bool empty = rng() % 3 == 0;
        const Muxed m = muxStream(Writer{muxer}, encoded("mpeg4", kFrames, 0, keyEvery), keyEvery);
        ASSERT_EQ(m.through.size(), size_t(kFrames)) << muxer;
        // Where the writer stops for good: its end, or part-way.
        const size_t stop = rng() % 3 == 0 ? m.through[kFrames / 2 + rng() % (kFrames / 2 - 1)] - rng() % 64
                                           : m.bytes.size();
        const std::string path = (dir / ("clip-" + std::to_string(seed))).string();
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        size_t written = empty ? 0 : m.through[kFrames / 2];
        file.write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(written));
        file.flush();
        settled(path);
        const auto whole = [&] {
            int n = -1;
            while (n + 1 < kFrames && m.through[size_t(n + 1)] <= written) ++n;
            return n;
        };
        auto source = sv::platform::makeFileSource(path, 1000, skippingClock);
        ASSERT_TRUE(source->open()) << muxer << ": " << source->describe();
        int shown = -1, older = 0, again = 0, early = 0, longPauses = 0;
        bool ended = false, fresh = false;
        size_t endedAt = 0;
        std::string said;
        cv::Mat frame;
        const auto look = [&](int times) {
            for (int i = 0; i < times; ++i) {
                if (ended) {
                    // Opened again once its file has grown, as the capture does.
                    if (written == endedAt) return;
                    source->close();
                    if (!source->open()) return;
                    ended = false;
                    fresh = true;
                    ++reopened;
                }
                if (!source->grab()) {
                        ended = true;
                    endedAt = written;
                    said = source->describe();
                    ++ends;
                    return;
                }
                if (!source->retrieve(frame)) continue;
                const int n = which(frame);
                if (n < shown) ++older;
                if (n == shown && !fresh) ++again;  // said: a decoder's last frame may come twice
                if (n > whole()) ++early;
                shown = std::max(shown, n);
                fresh = false;
            }
        };
        const auto skip = [&](double seconds) {
            for (double s = 0; s < seconds; s += 5) {
                gSkippedNs += int64_t(5e9);
                look(1);
            }
        };
        while (written < stop) {
            const size_t chunk = rng() % 4 == 0 ? 1 + rng() % 16 : 1 + rng() % 1024;
            const size_t n = std::min(chunk, stop - written);
            file.write(reinterpret_cast<const char*>(m.bytes.data() + written), std::streamsize(n));
            file.flush();
            settled(path);
            written += n;
            look(1 + int(rng() % 3));
            // A pause: a few seconds (a writer's flush), or minutes (a room gone still).
            if (rng() % 5 == 0) skip(longPauses < 2 && rng() % 2 ? (++longPauses, 25 + rng() % 150) : rng() % 15);
        }
        if (stop == m.bytes.size())
            for (int i = 0; i < 200 && !ended && shown < kFrames - 3; ++i) look(1);
        // Stopped for good: the camera ends within the longest window, and shows nothing more.
        skip(130);
        std::cout << "seed " << seed << ": " << muxer << ", a key frame every " << keyEvery
                  << (empty ? ", empty at first" : "") << ", stopped at " << stop << " of " << m.bytes.size()
                  << " bytes, " << longPauses << " long pauses, shown up to " << shown << ", " << again
                  << " shown twice in a row\n";
        EXPECT_EQ(older, 0) << muxer;
        EXPECT_EQ(early, 0) << muxer << ": a frame shown before all of it was written";
        EXPECT_TRUE(ended) << muxer << ": " << source->describe();
        EXPECT_NE(said.find("stopped being written"), std::string::npos) << muxer << ": " << said;
        if (stop == m.bytes.size()) EXPECT_GE(shown, kFrames - 3) << muxer << ": " << said;
        // The file as it is is not played again from its start.
        source->close();
        EXPECT_FALSE(source->open() && source->grab() && source->retrieve(frame)) << muxer << ": shown again";
    }
    std::cout << ends << " endings, " << reopened << " opened again\n";
    fs::remove_all(dir);
}

// A recording whose writer left it in the middle of a frame long ago (held up, or killed) is
// played from its start: the frames written whole are shown, up to the last of them, and the one
// cut short never is (its decoder would make up its missing part: with no frame before it, a
// picture of its own), in each container, cut in its first frame or a later one.
TEST(FileSource, aRecordingLeftInTheMiddleOfAFrameShowsOnlyItsWholeFrames) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_left_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int kFrames = 12;
    const auto which = [](const cv::Mat& frame) { return int(std::lround((cv::mean(frame)[1] / 1.164 + 16 - 40) / 8)); };
    for (const char* muxer : {"mp4", "matroska", "avi", "mpegts"})
        for (const int cutIn : {0, 8}) {
            SCOPED_TRACE(std::string(muxer) + ", cut in frame " + std::to_string(cutIn));
            const Muxed m = muxStream(Writer{muxer}, encoded("mpeg4", kFrames, 0, 4), 4);
            ASSERT_EQ(m.through.size(), size_t(kFrames));
            // In the frame's last bytes: those before it are whole.
            const size_t cut = m.through[size_t(cutIn)] - 16;
            const std::string path = (dir / (std::string("clip.") + muxer)).string();
            {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(cut));
            }
            struct timespec times[2] = {{0, UTIME_OMIT}, {}};
            ::clock_gettime(CLOCK_REALTIME, &times[1]);
            times[1].tv_sec -= 3600;
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            auto source = sv::platform::makeFileSource(path, 1000);
            int newest = -1, early = 0;
            cv::Mat frame;
            // With no whole frame, it does not open (said).
            if (source->open())
                for (int i = 0; i < 2 * kFrames && source->grab(); ++i) {
                    if (!source->retrieve(frame)) continue;
                    const int n = which(frame);
                    if (n >= cutIn) ++early;
                    newest = std::max(newest, n);
                }
            EXPECT_EQ(early, 0) << "the frame cut short was shown";
            EXPECT_EQ(newest, cutIn - 1) << source->describe();
        }
    fs::remove_all(dir);
}

// A folder read by a source of its own (its watch made here) that goes and comes back: removed
// and made again (at once, or after a look), renamed away and back, renamed away with another
// made in its place. The kernel's watch goes with the folder: the one that comes back is watched
// anew, and a picture put in after it came back is shown.
TEST(ImageSource, aFolderThatGoesAndComesBackIsWatchedAnew) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_folder_again_" + std::to_string(::getpid()));
    const fs::path folder = dir / "shots", away = dir / "away";
    enum class Shape { madeAgain, madeAgainAtOnce, renamedBack, replaced };
    const struct {
        const char* name;
        Shape shape;
    } cases[] = {
        {"removed, made again after a look", Shape::madeAgain},
        {"removed, made again at once", Shape::madeAgainAtOnce},
        {"renamed away and back", Shape::renamedBack},
        {"renamed away, another made in its place", Shape::replaced},
    };
    const auto put = [&](int n) {
        const fs::path part = dir / "part.png";
        ASSERT_TRUE(cv::imwrite(part.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(30 + 40 * n))));
        fs::rename(part, folder / ("shot" + std::to_string(n) + ".png"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(folder);
        put(0);
        auto source = sv::platform::makeFileSource(folder.string(), 1000, skippingClock);
        ASSERT_TRUE(source->open()) << source->describe();
        // Whether picture n is shown within a few looks, a second apart on the source's clock;
        // one that ended is opened again at the next, as the capture does.
        const auto shows = [&](int n) {
            cv::Mat frame;
            for (int i = 0; i < 8; ++i) {
                gSkippedNs += int64_t(1e9);
                if (!source->grab()) {
                    source->close();
                    source->open();
                    continue;
                }
                if (source->retrieve(frame) && std::lround((cv::mean(frame)[0] - 30) / 40) == n) return true;
            }
            return false;
        };
        put(1);
        ASSERT_TRUE(shows(1)) << source->describe();
        switch (c.shape) {
            case Shape::madeAgain:
                fs::remove_all(folder);
                shows(-1);
                fs::create_directories(folder);
                break;
            case Shape::madeAgainAtOnce:
                fs::remove_all(folder);
                fs::create_directories(folder);
                break;
            case Shape::renamedBack:
                fs::rename(folder, away);
                shows(-1);
                fs::rename(away, folder);
                break;
            case Shape::replaced:
                fs::rename(folder, away);
                fs::create_directories(folder);
                break;
        }
        shows(-1);
        put(2);
        EXPECT_TRUE(shows(2)) << source->describe();
        put(3);
        EXPECT_TRUE(shows(3)) << source->describe();
    }
    fs::remove_all(dir);
}
