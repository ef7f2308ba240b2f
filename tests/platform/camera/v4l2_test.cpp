// The own V4L2 capture against a driver stand-in: format choice, newest-frame handling,
// conversion, failures, and that a normal session never loads OpenCV's video readers.
#include "platform/camera/FakeDriver.h"
#include "platform/camera/Stills.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/camera/VideoModule.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

using sv::platform::V4l2Camera;
using sv::test::FakeDriver;
using Start = V4l2Camera::Start;

namespace {

cv::Mat picture(cv::Size size, int seed) {
    cv::Mat m(size, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(m, m, cv::Size(9, 9), 3);
    cv::putText(m, std::to_string(seed), {size.width / 4, size.height / 2}, cv::FONT_HERSHEY_SIMPLEX,
                4, cv::Scalar(seed * 40 % 255, 255, 0), 8);
    return m;
}

std::vector<uchar> jpeg(const cv::Mat& m) {
    std::vector<uchar> out;
    cv::imencode(".jpg", m, out);
    return out;
}

std::vector<uchar> png(const cv::Mat& m) {
    std::vector<uchar> out;
    cv::imencode(".png", m, out);
    return out;
}

cv::Mat decoded(const std::vector<uchar>& bytes) {
    cv::Mat m;
    sv::platform::decodeJpeg(bytes.data(), bytes.size(), m);
    return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(V4l2Camera, takesMotionJpegAtTheAskedSizeAndKeepsTheNewestFrame) {
    FakeDriver d;
    V4l2Camera cam("/dev/video0", d);
    ASSERT_EQ(cam.start(), Start::ok);
    EXPECT_EQ(d.askedFormat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(d.askedWidth, 1280u);
    EXPECT_EQ(d.askedHeight, 720u);
    EXPECT_EQ(d.askedRate.numerator, 1u);
    EXPECT_EQ(d.askedRate.denominator, 15u);
    EXPECT_TRUE(d.streaming);
    EXPECT_EQ(d.maps, 3);
    EXPECT_EQ(d.queued(), 3u);

    const auto older = jpeg(picture({1280, 720}, 1)), newer = jpeg(picture({1280, 720}, 2));
    d.deliver(older);
    d.deliver(newer);
    cv::Mat frame;
    ASSERT_TRUE(cam.grab());
    EXPECT_EQ(d.queued(), 2u);  // the older frame's buffer went back; the newest is held
    ASSERT_TRUE(cam.retrieve(frame));
    EXPECT_TRUE(same(frame, decoded(newer)));

    // The held buffer goes back at the next grab. Frames take turns in two pictures: none is
    // made anew per frame, and a frame is handed over only whole.
    const uchar* first = frame.data;
    d.deliver(older);
    ASSERT_TRUE(cam.read(frame));
    EXPECT_TRUE(same(frame, decoded(older)));
    EXPECT_NE(frame.data, first);
    const uchar* second = frame.data;
    for (const uchar* expected : {first, second}) {
        d.deliver(newer);
        ASSERT_TRUE(cam.read(frame));
        EXPECT_EQ(frame.data, expected);
        EXPECT_TRUE(same(frame, decoded(newer)));
    }

    cam.close();
    EXPECT_FALSE(d.streaming);
    EXPECT_TRUE(d.freed);
    EXPECT_EQ(d.unmaps, d.maps);
    EXPECT_EQ(d.openFds, 0);
    EXPECT_FALSE(cam.grab());
}

TEST(V4l2Camera, convertsYuyvRowsWithPaddingAsOpenCvDoes) {
    FakeDriver d;
    d.offered = {V4L2_PIX_FMT_YUYV};
    d.width = 640;
    d.height = 480;
    d.stride = 1344;  // 64 bytes of padding per row
    V4l2Camera cam("/dev/video0", d);
    ASSERT_EQ(cam.start(), Start::ok);
    EXPECT_EQ(cam.width(), 640);
    EXPECT_EQ(cam.height(), 480);

    cv::Mat packed(480, 640, CV_8UC2);
    cv::randu(packed, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<uchar> bytes(1344 * 480, 0xee);
    for (int y = 0; y < 480; ++y) std::memcpy(&bytes[size_t(y) * 1344], packed.ptr(y), 1280);
    cv::Mat expected;
    cv::cvtColor(packed, expected, cv::COLOR_YUV2BGR_YUYV);

    d.deliver(bytes);
    cv::Mat frame;
    ASSERT_TRUE(cam.read(frame));
    EXPECT_TRUE(same(frame, expected));

    // A frame cut short is not read; the image already held is left as it was.
    d.deliver(bytes, 0, 1344 * 100);
    cv::Mat kept = frame.clone();
    ASSERT_TRUE(cam.grab());
    EXPECT_FALSE(cam.retrieve(frame));
    EXPECT_TRUE(same(frame, kept));
}

TEST(V4l2Camera, tellsAnUnreadableFormatFromADeviceThatFails) {
    const struct {
        const char* name;
        std::function<void(FakeDriver&)> setup;
        Start expected;
    } cases[] = {
        {"only H.264", [](FakeDriver& d) { d.offered = {V4L2_PIX_FMT_H264}; }, Start::unsupported},
        {"driver answers NV12", [](FakeDriver& d) { d.answerFormat = V4L2_PIX_FMT_NV12; },
         Start::unsupported},
        {"no streaming I/O", [](FakeDriver& d) { d.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE; },
         Start::unsupported},
        {"not a capture device", [](FakeDriver& d) { d.caps = V4L2_CAP_STREAMING; }, Start::failed},
        {"busy in another program", [](FakeDriver& d) { d.setFormatErrno = EBUSY; }, Start::failed},
        {"node gone", [](FakeDriver& d) { d.exists = false; }, Start::failed},
        {"no buffers granted", [](FakeDriver& d) { d.granted = 0; }, Start::failed},
    };
    for (const auto& c : cases) {
        FakeDriver d;
        c.setup(d);
        V4l2Camera cam("/dev/video0", d);
        EXPECT_EQ(cam.start(), c.expected) << c.name;
        EXPECT_EQ(d.openFds, 0) << c.name;
        EXPECT_EQ(d.unmaps, d.maps) << c.name;
        EXPECT_FALSE(cam.grab()) << c.name;
    }
}

TEST(V4l2Camera, skipsStaleAndBrokenFramesAndEndsWhenTheDeviceGoes) {
    FakeDriver d;
    V4l2Camera cam("/dev/video0", d, 200);
    ASSERT_EQ(cam.start(), Start::ok);
    const auto a = jpeg(picture({1280, 720}, 3)), b = jpeg(picture({1280, 720}, 4)),
               fresh = jpeg(picture({1280, 720}, 5));

    // Unread for a while: every buffer filled and later frames dropped. The newest of them is
    // old, so the capture hands them back and waits for the next.
    d.deliver(a);
    d.deliver(a);
    d.deliver(b);
    d.deliver(b);
    EXPECT_EQ(d.dropped, 1);
    d.onPoll = [&] { d.deliver(fresh); };
    cv::Mat frame;
    ASSERT_TRUE(cam.read(frame));
    EXPECT_TRUE(same(frame, decoded(fresh)));
    d.onPoll = nullptr;

    // A buffer the driver marks broken is handed back unread.
    d.deliver(a, V4L2_BUF_FLAG_ERROR);
    d.deliver(b);
    ASSERT_TRUE(cam.read(frame));
    EXPECT_TRUE(same(frame, decoded(b)));

    // Damaged JPEG data: no image, and the last one stays untouched.
    std::vector<uchar> damaged(b.begin(), b.begin() + 600);
    damaged.resize(b.size(), 0);
    damaged[0] = 0x00;  // no start-of-image marker
    d.deliver(damaged);
    ASSERT_TRUE(cam.grab());
    EXPECT_FALSE(cam.retrieve(frame));
    EXPECT_TRUE(same(frame, decoded(b)));
    // So does data that fails only after every row was decoded.
    d.deliver(sv::test::failingLate(fresh));
    ASSERT_TRUE(cam.grab());
    EXPECT_FALSE(cam.retrieve(frame));
    EXPECT_TRUE(same(frame, decoded(b)));
    EXPECT_EQ(cam.brokenFrames(), 2);

    // No frame within the time limit, then the device unplugged.
    EXPECT_FALSE(cam.grab());
    d.unplugged = true;
    EXPECT_FALSE(cam.grab());
    cam.close();
    EXPECT_EQ(d.openFds, 0);
    EXPECT_EQ(d.unmaps, d.maps);
}

TEST(V4l2Camera, aFrameDeclaringAnotherSizeIsBrokenNeverDecoded) {
    FakeDriver d;
    V4l2Camera cam("/dev/video0", d);
    ASSERT_EQ(cam.start(), Start::ok);
    const auto good = jpeg(picture({1280, 720}, 7));
    cv::Mat frame;
    d.deliver(good);
    ASSERT_TRUE(cam.read(frame));
    const cv::Mat kept = frame.clone();
    const uchar* pixels = frame.data;

    // The frame header alone decides what the decoder would allocate: 65500×65500 asks for
    // 12.8 GB. Each is handed back to the driver at once, counted, and the image left alone.
    const struct {
        const char* name;
        std::vector<uchar> bytes;
    } cases[] = {
        {"65500x65500", sv::test::declaring(good, 65500, 65500)},
        {"one row more", sv::test::declaring(good, 1280, 721)},
        {"smaller", jpeg(picture({640, 480}, 8))},
    };
    int broken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        d.deliver(c.bytes);
        ASSERT_TRUE(cam.grab());
        EXPECT_FALSE(cam.retrieve(frame));
        EXPECT_EQ(cam.brokenFrames(), ++broken);
        EXPECT_EQ(d.queued(), 3u) << "handed back";
        EXPECT_EQ(frame.data, pixels);
        EXPECT_TRUE(same(frame, kept));
    }
    d.deliver(good);
    ASSERT_TRUE(cam.read(frame));
    EXPECT_TRUE(same(frame, decoded(good)));
    EXPECT_EQ(cam.brokenFrames(), 3);
}

TEST(VideoModule, isLoadedOnlyForVideosAndUncommonImages) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_v4l2_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const cv::Mat photo = picture({320, 240}, 6);
    cv::imwrite((dir / "photo.jpg").string(), photo);
    cv::imwrite((dir / "photo.png").string(), photo);

    // A missing camera and a JPEG stand-in are read without the module.
    auto camera = sv::platform::makeCameraSource((dir / "video9").string());
    EXPECT_FALSE(camera->open());
    auto still = sv::platform::makeFileSource((dir / "photo.jpg").string(), 200);
    ASSERT_TRUE(still->open());
    cv::Mat frame;
    ASSERT_TRUE(still->read(frame));
    EXPECT_TRUE(same(frame, cv::imread((dir / "photo.jpg").string())));
    EXPECT_FALSE(sv::platform::videoModuleLoaded());

    // A PNG needs it, and reads as OpenCV reads it.
    auto png = sv::platform::makeFileSource((dir / "photo.png").string(), 200);
    ASSERT_TRUE(png->open());
    ASSERT_TRUE(png->read(frame));
    EXPECT_TRUE(same(frame, photo));
    EXPECT_TRUE(sv::platform::videoModuleLoaded());

    // So does a photo whose Exif data asks for it to be turned: it comes out turned.
    std::vector<uchar> bytes = jpeg(photo);
    const uchar exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,  // APP1, 34 bytes
                          'M', 'M', 0, 42, 0, 0, 0, 8,                        // TIFF header
                          0, 1,                                               // one entry:
                          0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,           // orientation 6
                          0, 0, 0, 0};                                        // no next IFD
    bytes.insert(bytes.begin() + 2, std::begin(exif), std::end(exif));
    {
        std::ofstream((dir / "turned.jpg").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto turned = sv::platform::makeFileSource((dir / "turned.jpg").string(), 200);
    ASSERT_TRUE(turned->open());
    ASSERT_TRUE(turned->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(240, 320));
    EXPECT_TRUE(same(frame, cv::imread((dir / "turned.jpg").string())));
    fs::remove_all(dir);
}

// These load the module: after the test above, which needs a process without it.

// Whatever OpenCV throws while reading stays in the video module: a picture past its own
// limit, handed to it directly, is a picture refused; a damaged one is not read.
TEST(VideoModule, nothingOpenCvThrowsLeavesIt) {
    namespace fs = std::filesystem;
    using sv::platform::ImageRead;
    const fs::path dir = fs::temp_directory_path() / ("sv_module_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const sv::platform::VideoModule* module = sv::platform::videoModule();
    ASSERT_NE(module, nullptr);
    const struct {
        const char* file;
        std::vector<uchar> bytes;
        ImageRead read;
    } cases[] = {
        {"huge.png", sv::test::pngDeclaring(65535, 65535), ImageRead::unreadable},  // check sum
        {"huge.bmp", sv::test::bmpDeclaring(100000, 100000), ImageRead::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        sv::test::writeFile(dir / c.file, c.bytes);
        cv::Mat out(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
        EXPECT_NO_THROW(EXPECT_EQ(module->readImage((dir / c.file).c_str(), &out), c.read));
        EXPECT_EQ(out.size(), cv::Size(2, 2));
    }
    fs::remove_all(dir);
}

// A picture is told by its content: a PNG without a picture's name is still a still.
TEST(VideoModule, readsAPictureByItsContentWhateverItsName) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("sv_named_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat photo(48, 64, CV_8UC3);
    cv::randu(photo, 0, 255);
    const cv::Mat fromJpeg = cv::imdecode(jpeg(photo), cv::IMREAD_COLOR);
    const struct {
        const char* file;
        std::vector<uchar> bytes;
        cv::Mat expected;
    } cases[] = {
        {"photo.dat", png(photo), photo},
        {"jpeg.png", jpeg(photo), fromJpeg},
        {"png.jpg", png(photo), photo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        sv::test::writeFile(dir / c.file, c.bytes);
        auto still = sv::platform::makeFileSource((dir / c.file).string(), 200);
        ASSERT_TRUE(still->open());
        cv::Mat frame;
        ASSERT_TRUE(still->read(frame));
        EXPECT_TRUE(same(frame, c.expected));
        EXPECT_EQ(still->describe(), "images " + (dir / c.file).string());
    }
    fs::remove_all(dir);
}
