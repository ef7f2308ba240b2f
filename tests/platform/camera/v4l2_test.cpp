// The own V4L2 capture against a driver stand-in: format choice, newest-frame handling,
// conversion, failures, and that a normal session never loads OpenCV's video readers.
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
using Start = V4l2Camera::Start;

namespace {

// A capture driver in memory, answering the ioctls the capture makes.
class FakeDriver final : public sv::platform::V4l2Io {
public:
    // What the device offers and answers.
    std::vector<uint32_t> offered{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    uint32_t answerFormat = 0;  // 0: the format asked for
    uint32_t width = 1280, height = 720, stride = 0;
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    int setFormatErrno = 0;
    bool exists = true;
    bool unplugged = false;
    uint32_t granted = 3;
    std::function<void()> onPoll;  // frames that arrive while the capture waits

    // What the capture did.
    uint32_t askedFormat = 0, askedWidth = 0, askedHeight = 0;
    v4l2_fract askedRate{};
    int openFds = 0, maps = 0, unmaps = 0, dropped = 0;
    bool streaming = false, freed = false;

    // The camera fills the oldest queued buffer; with none queued the frame is lost.
    void deliver(const std::vector<uchar>& bytes, uint32_t flags = 0, size_t used = 0) {
        if (queued_.empty()) {
            ++dropped;
            return;
        }
        const uint32_t i = queued_.front();
        queued_.pop_front();
        auto& b = buffers_[i];
        std::fill(b.begin(), b.end(), 0);
        std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
        done_.push_back({i, uint32_t(used ? used : bytes.size()), flags});
    }
    size_t queued() const { return queued_.size(); }

    int open(const char*, int) override {
        if (!exists) {
            errno = ENOENT;
            return -1;
        }
        ++openFds;
        return 7;
    }
    int close(int) override {
        --openFds;
        return 0;
    }
    void* mmap(size_t length, int, off_t offset) override {
        const size_t i = size_t(offset) / 4096;
        if (i >= buffers_.size() || length != buffers_[i].size()) return MAP_FAILED;
        ++maps;
        return buffers_[i].data();
    }
    int munmap(void*, size_t) override {
        ++unmaps;
        return 0;
    }
    int poll(int, int) override {
        if (onPoll && done_.empty()) onPoll();
        if (unplugged) return POLLERR;
        return done_.empty() ? 0 : POLLIN;
    }
    int ioctl(int, unsigned long request, void* arg) override {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            c->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            if (d->index >= offered.size()) return fail(EINVAL);
            d->pixelformat = offered[d->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            if (setFormatErrno) return fail(setFormatErrno);
            auto& p = static_cast<v4l2_format*>(arg)->fmt.pix;
            askedFormat = p.pixelformat;
            askedWidth = p.width;
            askedHeight = p.height;
            p.pixelformat = answerFormat ? answerFormat : p.pixelformat;
            p.width = width;
            p.height = height;
            p.bytesperline = p.pixelformat == V4L2_PIX_FMT_YUYV ? (stride ? stride : width * 2) : 0;
            p.sizeimage = std::max(p.bytesperline, width * 2) * height;
            size_ = p.sizeimage;
            return 0;
        }
        case VIDIOC_G_PARM:
            static_cast<v4l2_streamparm*>(arg)->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            return 0;
        case VIDIOC_S_PARM:
            askedRate = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            return 0;
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->count == 0) {
                freed = true;
                buffers_.clear();
                return 0;
            }
            r->count = granted;
            buffers_.assign(granted, std::vector<uchar>(size_));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers_.size()) return fail(EINVAL);
            b->length = uint32_t(buffers_[b->index].size());
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF: {
            const uint32_t i = static_cast<v4l2_buffer*>(arg)->index;
            if (i >= buffers_.size() || std::count(queued_.begin(), queued_.end(), i)) return fail(EINVAL);
            queued_.push_back(i);
            return 0;
        }
        case VIDIOC_DQBUF: {
            if (unplugged) return fail(ENODEV);
            if (done_.empty()) return fail(EAGAIN);
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->index = done_.front().index;
            b->bytesused = done_.front().used;
            b->flags = done_.front().flags;
            done_.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON:
            streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming = false;
            queued_.clear();
            done_.clear();
            return 0;
        }
        return fail(ENOTTY);
    }

private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    struct Done {
        uint32_t index, used, flags;
    };
    size_t size_ = 0;
    std::vector<std::vector<uchar>> buffers_;
    std::deque<uint32_t> queued_;
    std::deque<Done> done_;
};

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

    // The held buffer goes back at the next grab; the frame keeps its decoded pixels.
    const uchar* pixels = frame.data;
    d.deliver(older);
    ASSERT_TRUE(cam.read(frame));
    EXPECT_EQ(frame.data, pixels);  // decoded into the same image
    EXPECT_TRUE(same(frame, decoded(older)));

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

    // No frame within the time limit, then the device unplugged.
    EXPECT_FALSE(cam.grab());
    d.unplugged = true;
    EXPECT_FALSE(cam.grab());
    cam.close();
    EXPECT_EQ(d.openFds, 0);
    EXPECT_EQ(d.unmaps, d.maps);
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
