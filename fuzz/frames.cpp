// A frame as a camera driver hands it over: the format and size the driver settled on, then
// the buffer's bytes. Layout: one byte picks motion JPEG (even) or YUYV (odd); width, height
// and bytes per line follow as 16-bit little-endian numbers; the rest is the frame.
#include "Support.h"
#include "platform/camera/V4l2Camera.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A driver with one buffer that holds one frame.
class OneFrame final : public sv::platform::V4l2Io {
public:
    uint32_t format = V4L2_PIX_FMT_MJPEG, width = 0, height = 0, stride = 0;
    std::vector<uint8_t> buffer;
    size_t used = 0;

    int open(const char*, int) override { return 3; }
    int close(int) override { return 0; }
    void* mmap(size_t length, int, off_t) override {
        return length == buffer.size() ? buffer.data() : MAP_FAILED;
    }
    int munmap(void*, size_t) override { return 0; }
    int poll(int, int) override { return full_ ? POLLIN : 0; }
    int ioctl(int, unsigned long request, void* arg) override {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* c = static_cast<v4l2_capability*>(arg);
                c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
                c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                if (d->index > 0) return fail(EINVAL);
                d->pixelformat = format;
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto& p = static_cast<v4l2_format*>(arg)->fmt.pix;
                p.pixelformat = format;
                p.width = width;
                p.height = height;
                p.bytesperline = stride;
                p.sizeimage = uint32_t(buffer.size());
                return 0;
            }
            case VIDIOC_G_PARM:
            case VIDIOC_S_PARM:
                return 0;
            case VIDIOC_REQBUFS:
                static_cast<v4l2_requestbuffers*>(arg)->count =
                    static_cast<v4l2_requestbuffers*>(arg)->count ? 1 : 0;
                return 0;
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index > 0) return fail(EINVAL);
                b->length = uint32_t(buffer.size());
                b->m.offset = 0;
                return 0;
            }
            case VIDIOC_QBUF:
                return 0;
            case VIDIOC_DQBUF: {
                if (!full_) return fail(EAGAIN);
                full_ = false;
                auto* b = static_cast<v4l2_buffer*>(arg);
                b->index = 0;
                b->bytesused = uint32_t(used);
                b->flags = 0;
                return 0;
            }
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF:
                return 0;
        }
        return fail(ENOTTY);
    }

private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    bool full_ = true;
};

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    if (size < 7) return 0;
    OneFrame driver;
    driver.format = data[0] % 2 ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
    driver.width = word(data + 1);
    driver.height = word(data + 3);
    driver.stride = word(data + 5);
    // The buffer a driver maps holds at least a whole frame of the size it named (a driver
    // that maps less is broken beyond what the capture can judge); the frame may be shorter.
    const size_t line = std::max<size_t>(driver.stride, size_t(driver.width) * 2);
    const size_t frame = size - 7;
    const size_t length = std::max(line * driver.height, frame);
    if (length > (size_t(8) << 20)) return 0;  // room for a 1920×1080 YUYV frame
    driver.buffer.assign(std::max<size_t>(length, 1), 0);
    std::memcpy(driver.buffer.data(), data + 7, frame);
    driver.used = frame;
    sv::platform::V4l2Camera camera("/dev/video-fuzz", driver, 1000);
    if (!camera.open()) return 0;
    cv::Mat picture;
    if (camera.read(picture) && (picture.empty() || picture.type() != CV_8UC3)) abort();
    camera.close();
    return 0;
}
