// Motion JPEG frames decode to exactly what OpenCV's decoder gives, and replace a picture only
// when whole.
#include "platform/camera/FakeDriver.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/Stills.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

using sv::platform::decodeJpeg;
using sv::platform::JpegRead;
using sv::platform::readJpeg;

namespace {

const char* const kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

std::vector<uchar> encode(const cv::Mat& img, std::vector<int> params = {}) {
    std::vector<uchar> jpeg;
    EXPECT_TRUE(cv::imencode(".jpg", img, jpeg, params));
    return jpeg;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

TEST(Jpeg, decodesAsOpenCvDoes) {
    const cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::Mat odd;
    cv::resize(photo, odd, cv::Size(333, 201));
    const struct {
        const char* name;
        std::vector<uchar> data;
    } cases[] = {
        {"colour", encode(photo)},
        {"grey", encode(grey)},
        {"odd size", encode(odd)},
        {"progressive", encode(photo, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart markers", encode(photo, {cv::IMWRITE_JPEG_RST_INTERVAL, 8})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat ours;
        ASSERT_TRUE(decodeJpeg(c.data.data(), c.data.size(), ours));
        EXPECT_TRUE(same(ours, cv::imdecode(c.data, cv::IMREAD_COLOR)));
    }
}

// Frame after frame, two pictures take turns: no new picture per frame, and none that the
// caller still holds is written into.
TEST(Jpeg, framesTakeTurnsInTwoPicturesAndNeverWriteIntoAHeldOne) {
    const cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);
    const std::vector<uchar> a = encode(photo);
    const std::vector<uchar> b = encode(cv::Mat(512, 512, CV_8UC3, cv::Scalar(10, 200, 30)));
    sv::platform::JpegFrames frames;
    cv::Mat frame;
    std::vector<const uchar*> buffers;
    for (int i = 0; i < 5; ++i) {
        const std::vector<uchar>& data = i % 2 ? b : a;
        ASSERT_EQ(frames.read(data.data(), data.size(), frame), JpegRead::decoded);
        EXPECT_TRUE(same(frame, cv::imdecode(data, cv::IMREAD_COLOR)));
        buffers.push_back(frame.data);
    }
    EXPECT_NE(buffers[0], buffers[1]);
    for (size_t i = 2; i < buffers.size(); ++i) EXPECT_EQ(buffers[i], buffers[i - 2]) << i;

    // A picture someone else still holds is left as it was, now and later.
    const cv::Mat kept = frame;
    const cv::Mat before = frame.clone();
    for (int i = 0; i < 3; ++i) {
        const std::vector<uchar>& data = i % 2 ? a : b;
        ASSERT_EQ(frames.read(data.data(), data.size(), frame), JpegRead::decoded);
        EXPECT_NE(frame.data, kept.data);
    }
    EXPECT_TRUE(same(kept, before));
}

// Data that fails only once every row has been decoded (a second frame header before the
// end): the caller's picture is as it was, whether it is reused frame after frame or not.
TEST(Jpeg, aFrameThatFailsLateLeavesThePictureAsItWas) {
    const cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);
    const std::vector<uchar> good = encode(photo);
    const std::vector<uchar> late =
        sv::test::failingLate(encode(cv::Mat(512, 512, CV_8UC3, cv::Scalar(10, 200, 30))));
    ASSERT_FALSE(late.empty());

    cv::Mat frame;
    ASSERT_TRUE(decodeJpeg(good.data(), good.size(), frame));
    const cv::Mat before = frame.clone();
    EXPECT_EQ(readJpeg(late.data(), late.size(), frame), JpegRead::unreadable);
    EXPECT_TRUE(same(frame, before));

    // Frames: the spare picture has the frame's size by the third frame.
    sv::platform::JpegFrames frames;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(frames.read(good.data(), good.size(), frame), JpegRead::decoded);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(frames.read(late.data(), late.size(), frame), JpegRead::unreadable);
        EXPECT_TRUE(same(frame, before)) << i;
    }
    ASSERT_EQ(frames.read(good.data(), good.size(), frame), JpegRead::decoded);
    EXPECT_TRUE(same(frame, before));
}

TEST(Jpeg, unreadableDataLeavesTheFrameAlone) {
    const std::vector<uchar> good = encode(cv::imread(kPhoto, cv::IMREAD_COLOR));
    cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat before = frame.clone();
    std::vector<uchar> cut(good.begin(), good.begin() + 300);
    std::vector<uchar> noise(4096);
    cv::randu(noise, 0, 256);
    const std::vector<uchar> cases[] = {{}, {0xff, 0xd8}, cut, noise};
    for (const auto& data : cases) {
        SCOPED_TRACE(data.size());
        EXPECT_FALSE(decodeJpeg(data.data(), data.size(), frame));
        EXPECT_TRUE(same(frame, before));
    }
}

TEST(Jpeg, theDeclaredSizeIsCheckedBeforeAnythingIsMade) {
    const cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);  // 512×512
    const std::vector<uchar> good = encode(photo);
    const struct {
        const char* name;
        std::vector<uchar> data;
        cv::Size expected;
        JpegRead result;
        cv::Size declared;
    } cases[] = {
        {"12.8 GB of pixels", sv::test::declaring(good, 65500, 65500), {}, JpegRead::tooLarge,
         {65500, 65500}},
        {"just past the cap", sv::test::declaring(good, 8000, 8001), {}, JpegRead::tooLarge,
         {8000, 8001}},
        {"not the camera's size", good, {1280, 720}, JpegRead::wrongSize, {512, 512}},
        {"a huge camera frame", sv::test::declaring(good, 65500, 65500), {1280, 720},
         JpegRead::wrongSize, {65500, 65500}},
        {"the camera's size", good, {512, 512}, JpegRead::decoded, {512, 512}},
        {"no header", {0xff, 0xd8, 0xff, 0xd9}, {}, JpegRead::unreadable, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Size declared{-1, -1};
        EXPECT_EQ(readJpeg(c.data.data(), c.data.size(), frame, c.expected, &declared), c.result);
        EXPECT_EQ(declared, c.declared);
        EXPECT_EQ(sv::platform::jpegSize(c.data.data(), c.data.size()), c.declared);
        if (c.result == JpegRead::decoded)
            EXPECT_TRUE(same(frame, cv::imdecode(c.data, cv::IMREAD_COLOR)));
        else
            EXPECT_EQ(frame.size(), cv::Size(4, 4));
    }
}

// A JPEG of more scans than the limit is refused as the next scan begins, from memory or from a
// file, and the scans of one handed to another decoder are counted alike, by libjpeg as its
// decoder meets them: a hundred decode, one more does not, nor do 2,000 over a megapixel
// (seconds of work for a grey picture), nor scans behind a reserved marker where a restart
// marker is due, which a reader of marker lengths would skip.
TEST(Jpeg, scansPastTheLimitAreRefused) {
    using sv::platform::kMaxJpegScans;
    const struct {
        const char* name;
        std::vector<uchar> data;
        cv::Size size;
        JpegRead result;
    } cases[] = {
        {"the limit", sv::test::manyScans(64, 48, kMaxJpegScans - 1), {64, 48}, JpegRead::decoded},
        {"one more", sv::test::manyScans(64, 48, kMaxJpegScans), {64, 48}, JpegRead::manyScans},
        {"2,000", sv::test::manyScans(1024, 1024, 2000), {1024, 1024}, JpegRead::manyScans},
        {"hidden, the limit", sv::test::manyScans(64, 48, kMaxJpegScans - 1, true, true), {64, 48},
         JpegRead::decoded},
        {"hidden, 2,000", sv::test::manyScans(64, 48, 2000, true, true), {64, 48},
         JpegRead::manyScans},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Size declared;
        EXPECT_EQ(readJpeg(c.data.data(), c.data.size(), frame, {}, &declared), c.result);
        EXPECT_EQ(declared, c.size);
        EXPECT_EQ(frame.size(), c.result == JpegRead::decoded ? c.size : cv::Size(4, 4));
        const bool within = c.result == JpegRead::decoded;
        EXPECT_EQ(sv::platform::jpegScansWithinLimit(c.data.data(), c.data.size()), within);

        std::FILE* file = std::tmpfile();
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fwrite(c.data.data(), 1, c.data.size(), file), c.data.size());
        std::rewind(file);
        cv::Mat fromFile;
        EXPECT_EQ(sv::platform::readJpegFile(file, fromFile), c.result);
        std::fclose(file);
    }
}

// Decodes under an address-space limit 1 GB above what the process uses, as a desktop may
// set one; 0 when refused without anything thrown.
int decodeUnderLimit(const std::vector<uchar>& data) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t room = rlim_t(pages) * 4096 + (rlim_t(1) << 30);
    const rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    cv::Mat frame;
    const bool decoded = decodeJpeg(data.data(), data.size(), frame);
    return decoded || !frame.empty() ? 2 : 0;
}

// A few hundred bytes declaring 65500×65500 (12.8 GB): refused, and nothing thrown that
// would end the frame thread (and the app).
TEST(JpegDeathTest, aHugeDeclaredPictureNeverEndsTheProcess) {
    const std::vector<uchar> huge =
        sv::test::declaring(encode(cv::Mat(16, 16, CV_8UC3, cv::Scalar(9, 99, 199))), 65500, 65500);
    ASSERT_FALSE(huge.empty());
    EXPECT_EXIT(std::_Exit(decodeUnderLimit(huge)), ::testing::ExitedWithCode(0), "");
}
