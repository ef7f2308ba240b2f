/*
 * Captures frames from a V4L2 device node through driver buffers mapped into memory, and turns the
 * newest one into a BGR image on request. start() negotiates a format, maps and queues the buffers
 * and turns streaming on; after that, grab() waits and picks a frame, and retrieve() converts it.
 * Each buffer belongs either to the driver or to this side, and held_ is the index of the one kept
 * here, or -1. drain() takes filled buffers from the driver, while queue() and handBack() return
 * them. Every system call goes through V4l2Io, and close() undoes start() at whatever step it
 * stopped.
 */
#include "platform/camera/V4l2Camera.h"

#include "platform/camera/Jpeg.h"

#include <opencv2/imgproc.hpp>

#include <QDebug>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace sv::platform {

namespace {

class SystemIo final : public V4l2Io {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    void* mmap(size_t length, int fd, off_t offset) override {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int munmap(void* start, size_t length) override { return ::munmap(start, length); }
    int poll(int fd, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, timeoutMs);
        // A positive result is the event bits, not the number of ready descriptors, so grab() can
        // see POLLERR and POLLHUP.
        return n > 0 ? p.revents : n;
    }
};

constexpr int kWidth = 1280, kHeight = 720, kFps = 15;
constexpr uint32_t kBuffers = 3;

// Formats read here, best first: compressed frames cost the USB link least and are decoded
// only when kept.
constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_YUYV};

bool readable(uint32_t f) {
    for (uint32_t k : kFormats)
        if (k == f) return true;
    return false;
}

std::string fourcc(uint32_t f) {
    std::string s;
    // The lowest byte is the first letter, so V4L2_PIX_FMT_YUYV prints as "YUYV".
    for (int i = 0; i < 4; ++i) s += char((f >> (8 * i)) & 0xff);
    return s;
}

}  // namespace

V4l2Io& systemV4l2() {
    // Built on the first call and shared by every camera that takes the default.
    static SystemIo io;
    return io;
}

V4l2Camera::V4l2Camera(std::string path, V4l2Io& io, int timeoutMs)
    : path_(std::move(path)), io_(io), timeoutMs_(timeoutMs) {}

// Closing still makes calls through io_, so the V4l2Io given to the constructor must outlive the
// camera.
V4l2Camera::~V4l2Camera() { close(); }

std::string V4l2Camera::describe() const {
    std::string d = "camera " + path_;
    if (format_)
        d += " (" + fourcc(format_) + " " + std::to_string(width_) + "x" +
             std::to_string(height_) + ")";
    return d;
}

bool V4l2Camera::xioctl(unsigned long request, void* arg) {
    int r;
    // A signal can interrupt the call before it has done its work, so it is repeated. Any other
    // failure leaves errno for the caller to read.
    do r = io_.ioctl(fd_, request, arg);
    while (r < 0 && errno == EINTR);
    return r >= 0;
}

bool V4l2Camera::queue(uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return xioctl(VIDIOC_QBUF, &b);
}

V4l2Camera::Start V4l2Camera::start() {
    // A running stream is left alone, counters included; otherwise the counters begin again at
    // zero.
    if (streaming_) return Start::ok;
    close();
    error_ = 0;
    streamError_ = 0;
    broken_ = 0;
    manyScans_ = 0;
    fd_ = io_.open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return Start::failed;
    }
    // A failed call leaves its errno, taken before closing may change it; a refused answer
    // counts as EINVAL.
    auto fail = [this](Start why, int error = errno) {
        // The error is never stored as 0, which would read as a good start.
        error_ = error ? error : EIO;
        close();
        return why;
    };

    v4l2_capability cap{};
    if (!xioctl(VIDIOC_QUERYCAP, &cap)) return fail(Start::failed);
    // device_caps describes this node alone, while capabilities covers the whole device, whose
    // other nodes may be the ones that capture.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return fail(Start::failed, EINVAL);
    if (!(caps & V4L2_CAP_STREAMING)) return fail(Start::unsupported, EINVAL);

    std::vector<uint32_t> offered;
    // The driver ends the list by refusing an index; the bound stops the loop if it never does.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!xioctl(VIDIOC_ENUM_FMT, &d)) break;
        offered.push_back(d.pixelformat);
    }
    uint32_t want = 0;
    // The order of kFormats decides, not the driver's: a camera listing YUYV and then MJPEG gets
    // MJPEG.
    for (uint32_t k : kFormats) {
        for (uint32_t o : offered)
            if (o == k) want = k;
        if (want) break;
    }
    if (!want) return fail(Start::unsupported, EINVAL);

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = kWidth;
    fmt.fmt.pix.height = kHeight;
    fmt.fmt.pix.pixelformat = want;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (!xioctl(VIDIOC_S_FMT, &fmt)) return fail(Start::failed);  // EBUSY: another program has it
    // The driver answers with what it will send, which may differ from what was asked.
    if (!readable(fmt.fmt.pix.pixelformat)) return fail(Start::unsupported, EINVAL);
    format_ = fmt.fmt.pix.pixelformat;
    width_ = int(fmt.fmt.pix.width);
    height_ = int(fmt.fmt.pix.height);
    if (width_ <= 0 || height_ <= 0 || width_ > 16384 || height_ > 16384)
        return fail(Start::failed, EINVAL);
    // Drivers may report 0 bytes per line, as for compressed formats. Rows are then taken as
    // packed at two bytes a pixel, 2560 for a width of 1280. Only the YUYV path reads this.
    stride_ = fmt.fmt.pix.bytesperline ? fmt.fmt.pix.bytesperline : size_t(width_) * 2;

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_PARM, &parm) && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        // This is the time per frame, not the rate: 1/15 of a second.
        parm.parm.capture.timeperframe = {1, kFps};
        xioctl(VIDIOC_S_PARM, &parm);  // a camera with a fixed rate keeps it
    }

    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (!xioctl(VIDIOC_REQBUFS, &req)) return fail(errno == EINVAL ? Start::unsupported : Start::failed);
    // The driver may grant more or fewer buffers than asked, so the code below goes by req.count
    // and buffers_.size(), not kBuffers.
    if (req.count < 1) return fail(Start::failed, ENOMEM);
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (!xioctl(VIDIOC_QUERYBUF, &b)) return fail(Start::failed);
        void* p = io_.mmap(b.length, fd_, off_t(b.m.offset));
        if (p == MAP_FAILED) return fail(Start::failed);  // errno from mmap
        buffers_.push_back({p, b.length});
    }
    // The driver fills only queued buffers, so all of them are handed over before streaming
    // starts.
    for (uint32_t i = 0; i < buffers_.size(); ++i)
        if (!queue(i)) return fail(Start::failed);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!xioctl(VIDIOC_STREAMON, &type)) return fail(Start::failed);
    streaming_ = true;
    return Start::ok;
}

bool V4l2Camera::handBack() {
    if (held_ < 0) return true;
    const uint32_t index = uint32_t(held_);
    // Cleared before queueing: once the driver has the buffer its memory may be overwritten, and a
    // failed call is not repeated with the same index.
    held_ = -1;
    return queue(index);
}

// Relies on O_NONBLOCK: an empty queue answers EAGAIN, where a blocking descriptor would wait for
// another frame. With buffers 0, 1 and 2 filled in that order, 0 and 1 go back, 2 stays held and
// the result is 3. Unusable frames are counted too, so a positive result does not promise a held
// frame.
int V4l2Camera::drain() {
    int count = 0;
    for (;;) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (!xioctl(VIDIOC_DQBUF, &b)) {
            if (errno == EAGAIN) return count;
            return -1;  // ENODEV when unplugged, EIO on a broken stream
        }
        if (b.index >= buffers_.size()) return -1;
        ++count;
        // The length check keeps later reads inside the mapping. An unusable frame does not
        // displace a good one already held.
        const bool usable = !(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused > 0 &&
                            b.bytesused <= buffers_[b.index].length;
        if (!usable) {
            if (!queue(b.index)) return -1;
            continue;
        }
        if (!handBack()) return -1;
        held_ = int(b.index);
        heldBytes_ = b.bytesused;
    }
}

bool V4l2Camera::grab() {
    streamError_ = 0;
    if (!streaming_) {
        streamError_ = EBADF;
        return false;
    }
    // The previous frame is given up first, even if no new one follows.
    if (!handBack()) {
        streamError_ = errno ? errno : EIO;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    bool refreshed = false;
    streamError_ = ETIMEDOUT;
    for (;;) {
        // Worked out afresh each round, so signals and damaged frames cannot stretch the wait past
        // the one deadline.
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - Clock::now())
                                 .count());
        if (left <= 0) break;
        const int ready = io_.poll(fd_, left);
        if (ready < 0) {
            if (errno == EINTR) continue;
            streamError_ = errno ? errno : EIO;
            break;
        }
        if (ready == 0) break;
        const int got = drain();
        if (got < 0) {
            streamError_ = errno ? errno : EIO;
            break;
        }
        if (held_ < 0) {
            // An error condition makes poll() return at once each time, so with nothing dequeued
            // the loop would spin until the deadline. If damaged frames were dequeued, waiting
            // goes on.
            if (ready & (POLLERR | POLLHUP | POLLNVAL) && got == 0) {
                streamError_ = EIO;
                break;
            }
            continue;
        }
        // Every buffer was full: the driver has been dropping frames since, so the newest one
        // held may be long past (the camera sat unread). Hand them all back and take the next.
        if (!refreshed && buffers_.size() > 1 && got == int(buffers_.size())) {
            refreshed = true;
            if (!handBack()) {
                streamError_ = errno ? errno : EIO;
                break;
            }
            continue;
        }
        streamError_ = 0;
        return true;
    }
    // drain() may have kept a frame before it failed. That frame is still delivered.
    if (held_ >= 0) {
        streamError_ = 0;
        return true;
    }
    qWarning().noquote() << QString::fromStdString("no frame from " + path_);
    return false;
}

bool V4l2Camera::broken() {
    ++broken_;
    // With held_ now -1, a second retrieve() returns false without counting the same frame twice.
    handBack();
    return false;
}

// A frame that converts well stays held until the next grab() or close(), so it can be retrieved
// again.
bool V4l2Camera::retrieve(cv::Mat& frame) {
    if (held_ < 0) return false;
    const auto* data = static_cast<const uint8_t*>(buffers_[size_t(held_)].start);
    if (format_ == V4L2_PIX_FMT_YUYV) {
        // The last row needs no padding: at 1280x720 with a stride of 2624, the least is 2624 *
        // 719 + 2560 = 1889216 bytes.
        if (stride_ < size_t(width_) * 2 || heldBytes_ < stride_ * size_t(height_ - 1) + size_t(width_) * 2)
            return broken();  // a short frame
        // Wraps the mapped buffer without copying; it is only read, which is why the const_cast
        // does no harm.
        const cv::Mat yuyv(height_, width_, CV_8UC2, const_cast<uint8_t*>(data), stride_);
        // Converted into the caller's buffer only when nobody else holds it.
        if (frame.u && frame.u->refcount > 1) frame.release();
        cv::cvtColor(yuyv, frame, cv::COLOR_YUV2BGR_YUYV);
        return true;
    }
    // A frame declaring another size than the negotiated one is broken: decoding it would
    // take whatever memory it asks for and hand the vision a picture of another shape. A
    // broken frame leaves `frame` as it was.
    const JpegRead r = jpeg_.read(data, heldBytes_, frame, cv::Size(width_, height_));
    if (r == JpegRead::decoded) return true;
    if (r == JpegRead::manyScans) ++manyScans_;
    return broken();
}

// The order matters: streaming stops before the memory is unmapped, and unmapping comes before the
// release, since a driver may refuse to free mapped buffers. The format and size stay set, so
// describe() still names them afterwards.
void V4l2Camera::close() {
    if (fd_ < 0) return;
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Buffer& b : buffers_) io_.munmap(b.start, b.length);
    if (!buffers_.empty()) {
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        xioctl(VIDIOC_REQBUFS, &req);  // count 0: the driver frees them
    }
    buffers_.clear();
    jpeg_.release();
    held_ = -1;
    heldBytes_ = 0;
    io_.close(fd_);
    fd_ = -1;
}

}  // namespace sv::platform
