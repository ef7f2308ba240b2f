// Motion JPEG frames decode to exactly what OpenCV's decoder gives, into the frame's own buffer.
#include "platform/camera/Jpeg.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

using sv::platform::decodeJpeg;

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

TEST(Jpeg, reusesTheFrameOnlyWhenItIsTheSoleHolder) {
    const std::vector<uchar> jpeg = encode(cv::imread(kPhoto, cv::IMREAD_COLOR));
    cv::Mat frame;
    ASSERT_TRUE(decodeJpeg(jpeg.data(), jpeg.size(), frame));
    const uchar* buffer = frame.data;
    ASSERT_TRUE(decodeJpeg(jpeg.data(), jpeg.size(), frame));
    EXPECT_EQ(frame.data, buffer);

    // A frame someone else still holds is left as it was.
    cv::Mat kept = frame;
    cv::Mat before = frame.clone();
    const std::vector<uchar> other = encode(cv::Mat(512, 512, CV_8UC3, cv::Scalar(10, 200, 30)));
    ASSERT_TRUE(decodeJpeg(other.data(), other.size(), frame));
    EXPECT_NE(frame.data, kept.data);
    EXPECT_TRUE(same(kept, before));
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
