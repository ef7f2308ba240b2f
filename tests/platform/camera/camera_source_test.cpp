// The camera's safety net: the own V4L2 capture reads the camera (here a driver stand-in),
// and OpenCV's capture takes over when the own one cannot start or read it. Also pictures
// given as the camera that declare more pixels than are ever decoded.
#include "platform/camera/CameraSource.h"
#include "platform/camera/FakeDriver.h"
#include "platform/camera/Stills.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/VideoModule.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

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
// (read here) and PNG (read by OpenCV) padded to a gigabyte, which takes no room on disk.
TEST(ImageSource, aStillIsReadOnlyAsFarAsItsPicture) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_long_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat photo(64, 64, CV_8UC3);
    cv::randu(photo, 0, 255);
    std::vector<uchar> png;
    cv::imencode(".png", photo, png);
    // Bytes this process has read so far.
    const auto readSoFar = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return -1LL;
    };
    for (const auto& [file, bytes] : {std::pair{"long.jpg", jpeg(photo)}, std::pair{"long.png", png}}) {
        SCOPED_TRACE(file);
        const fs::path path = dir / file;
        sv::test::writeFile(path, bytes);
        fs::resize_file(path, uintmax_t(1) << 30);
        const cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
        const long long before = readSoFar();
        ASSERT_GE(before, 0);
        auto still = sv::platform::makeFileSource(path.string(), 200);
        ASSERT_TRUE(still->open());
        cv::Mat frame;
        ASSERT_TRUE(still->read(frame));
        EXPECT_TRUE(same(frame, expected));
        EXPECT_LT(readSoFar() - before, 16LL << 20);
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
        EXPECT_EQ(still->describe(), "images " + path + " (no reader)");
        ASSERT_EQ(w.said.size(), 1u);
        EXPECT_EQ(w.said[0].toStdString(), "images " + path + " (no reader)");
    }
    fs::remove_all(dir);
}

// A JPEG of more scans than the limit, whichever reader would take it: a still read here, one
// with Exif (read by OpenCV, which has no limit on scans: they are counted first) and a motion
// JPEG recording's frame. Each is refused as unreadable and said, not decoded for seconds.
TEST(ImageSource, aJpegOfTooManyScansIsRefusedByEveryReader) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("sv_scans_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<uchar> scans = sv::test::manyScans(1024, 1024, 2000);
    const std::string still = (dir / "scans.jpg").string(), exif = (dir / "exif.jpg").string();
    sv::test::writeFile(still, scans);
    sv::test::writeFile(exif, sv::test::manyScans(1024, 1024, 2000, true));

    // A recording of one frame, its frame then replaced by the one of many scans (padded after
    // its end to the frame's length, so that nothing else in the file moves).
    const std::string clip = (dir / "clip.avi").string();
    {
        cv::VideoWriter out(clip, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                            cv::Size(1024, 1024));
        ASSERT_TRUE(out.isOpened());
        cv::Mat noise(1024, 1024, CV_8UC3);
        cv::randu(noise, 0, 255);
        out.write(noise);
    }
    {
        std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t chunk = bytes.find("00dc", bytes.find("movi"));
        ASSERT_NE(chunk, std::string::npos);
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + chunk + 4, 4);
        ASSERT_GE(length, scans.size());
        std::vector<uchar> frame = scans;
        frame.resize(length, 0);
        f.seekp(std::streamoff(chunk + 8));
        f.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }

    const std::string unreadable = ": unreadable, a JPEG of more than 100 scans";
    const struct {
        std::string path;
        std::string described;
        std::string said;  // in the log, once
    } cases[] = {
        {still, "images " + still + " (" + still + unreadable + ")", still + unreadable},
        {exif, "images " + exif + " (" + exif + unreadable + ")", exif + unreadable},
        {clip, "video " + clip + " (unreadable, a JPEG frame of more than 100 scans)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Warnings w;
        auto source = sv::platform::makeFileSource(c.path, 200);
        EXPECT_FALSE(source->open());
        EXPECT_EQ(source->describe(), c.described);
        EXPECT_EQ(w.lines(), c.said.empty() ? std::vector<std::string>{} : std::vector{c.said});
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
    for (const char* name : {"a.jpg", "b.jpg"}) sv::test::writeFile(dir / name, jpeg(picture));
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
