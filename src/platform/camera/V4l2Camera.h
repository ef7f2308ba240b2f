#pragma once
// The camera read straight from its V4L2 node: buffers mapped from the driver, motion JPEG
// decoded by libjpeg, YUYV converted by imgproc. OpenCV's own capture links a video codec
// library and media framework whose pages cost ~50 MB in every process that loads them; it is
// kept only for cameras that offer neither format (see VideoModule.h).
#include "platform/camera/FrameSource.h"
#include "platform/camera/Jpeg.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sv::platform {

// The system calls the capture makes, so that tests can stand in for a driver.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(size_t length, int fd, off_t offset) = 0;  // MAP_FAILED on failure
    virtual int munmap(void* start, size_t length) = 0;
    // The poll() revents for POLLIN on fd; 0 on timeout, -1 with errno on failure.
    virtual int poll(int fd, int timeoutMs) = 0;
};
V4l2Io& systemV4l2();

class V4l2Camera final : public SteppedSource {
public:
    enum class Start { ok, failed, unsupported };

    explicit V4l2Camera(std::string path, V4l2Io& io = systemV4l2(), int timeoutMs = 5000);
    ~V4l2Camera() override;

    bool open() override { return start() == Start::ok; }
    // As open(), telling apart a device that cannot stream in a format read here
    // (`unsupported`) from one that cannot be opened or configured at all (`failed`).
    Start start();
    // Waits for a frame and keeps the newest the driver holds; the rest go back to it.
    bool grab() override;
    // Decodes the frame held. A broken one (damaged, cut short, or declaring another size
    // than the one negotiated) is handed back and counted, and `frame` left as it was; false
    // then.
    bool retrieve(cv::Mat& frame) override;
    void close() override;
    std::string device() const override { return path_; }
    std::string describe() const override;

    // The errno of the step that made the last start() fail (0 after a good start).
    int error() const { return error_; }
    // Why the last grab() failed: the errno of the step that failed (ENODEV for a node
    // unplugged, EIO for a stream broken), ETIMEDOUT when no frame came in time; 0 after a
    // good grab.
    int streamError() const { return streamError_; }
    // Frames retrieved broken since the last start.
    int brokenFrames() const { return broken_; }
    // Of them, frames of more than kMaxJpegScans scans.
    int manyScanFrames() const { return manyScans_; }
    uint32_t pixelFormat() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    bool xioctl(unsigned long request, void* arg);
    bool queue(uint32_t index);
    // Returns the held buffer, if any, to the driver.
    bool handBack();
    // Hands a frame that cannot be read back to the driver and counts it.
    bool broken();
    // Dequeues every filled buffer, keeping the newest in held_; -1 on failure, else how many.
    int drain();

    std::string path_;
    V4l2Io& io_;
    int timeoutMs_;
    int fd_ = -1;
    bool streaming_ = false;
    std::vector<Buffer> buffers_;
    uint32_t format_ = 0;
    int width_ = 0, height_ = 0;
    size_t stride_ = 0;
    int held_ = -1;
    size_t heldBytes_ = 0;
    int error_ = 0;
    int streamError_ = 0;
    int broken_ = 0;
    int manyScans_ = 0;
    JpegFrames jpeg_;
};

}  // namespace sv::platform
