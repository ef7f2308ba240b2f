/*
 * Stands in for a camera behind the V4l2Io calls, so the capture can run without a device. Buffers
 * go round in a ring: VIDIOC_QBUF puts an index into queued_, deliver() fills the oldest one and
 * moves it to done_, poll() reports it, and VIDIOC_DQBUF hands it back to be queued again. Tests
 * set some public fields to choose the device's answers and read others to see what the capture
 * asked for and released. VIDIOC_S_FMT has to come before VIDIOC_REQBUFS, because it fixes the
 * buffer size. The two functions at the end alter the headers of a JPEG.
 */
#pragma once
// A V4L2 capture driver in memory, for the capture's tests.
#include "platform/camera/V4l2Camera.h"

#include <opencv2/core.hpp>

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace sv::test {

// A capture driver in memory, answering the ioctls the capture makes.
class FakeDriver final : public sv::platform::V4l2Io {
public:
    // What the device offers and answers.
    std::vector<uint32_t> offered{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    uint32_t answerFormat = 0;  // 0: the format asked for
    // Answered whatever size was asked for. A stride of 0 means rows without padding, two bytes
    // for each YUYV pixel.
    uint32_t width = 1280, height = 720, stride = 0;
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    int setFormatErrno = 0;
    bool exists = true;
    // Makes poll() report an error and VIDIOC_DQBUF fail with ENODEV, even when frames are ready.
    bool unplugged = false;
    // The number of buffers handed out, whatever number was asked for.
    uint32_t granted = 3;
    uint32_t minSizeImage = 0;  // a driver may map buffers larger than a frame needs
    std::function<void()> onPoll;  // frames that arrive while the capture waits

    // What the capture did.
    uint32_t askedFormat = 0, askedWidth = 0, askedHeight = 0;
    v4l2_fract askedRate{};
    // After a clean stop openFds is 0 and maps equals unmaps.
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
        // Cleared first, so a short frame is followed by zeros and not by the rest of an earlier
        // one.
        std::fill(b.begin(), b.end(), 0);
        const size_t n = std::min(bytes.size(), b.size());
        if (n > 0) std::memcpy(b.data(), bytes.data(), n);  // an empty frame has no data pointer
        // The length reported is the one before clipping: 120 bytes into a buffer of 100 copy 100
        // but report 120. A nonzero used replaces it, so a test can claim any length.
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
        // The offset is only a token for the index, as VIDIOC_QUERYBUF gave it out: 8192 means
        // buffer 2. Buffers may be longer than 4096, since nothing is really mapped.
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
        // Called only when no frame is ready, and may deliver one that this same call then
        // reports. The function never waits; with nothing ready it returns 0 at once, like a
        // timeout.
        if (onPoll && done_.empty()) onPoll();
        if (unplugged) return POLLERR;
        return done_.empty() ? 0 : POLLIN;
    }
    int ioctl(int, unsigned long request, void* arg) override {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            // This flag tells the caller that device_caps is filled in.
            c->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // EINVAL past the last format is how V4L2 ends the list.
            if (d->index >= offered.size()) return fail(EINVAL);
            d->pixelformat = offered[d->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            // A refusal comes before the request is recorded, so the asked fields keep their old
            // values.
            if (setFormatErrno) return fail(setFormatErrno);
            auto& p = static_cast<v4l2_format*>(arg)->fmt.pix;
            askedFormat = p.pixelformat;
            askedWidth = p.width;
            askedHeight = p.height;
            p.pixelformat = answerFormat ? answerFormat : p.pixelformat;
            p.width = width;
            p.height = height;
            // 1280 pixels of YUYV give 2560 bytes a row. Compressed formats have no row length and
            // report 0.
            p.bytesperline = p.pixelformat == V4L2_PIX_FMT_YUYV ? (stride ? stride : width * 2) : 0;
            // 2560 * 720 = 1843200 bytes at the default size. The width * 2 term gives MJPEG the
            // same room, although its row length is 0.
            p.sizeimage = std::max(std::max(p.bytesperline, width * 2) * height, minSizeImage);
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
            // A count of 0 frees the buffers. Pointers from mmap() are dead after this, so the
            // capture has to be done with them.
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
            // Refuses an index that does not exist or is already queued, so queuing a buffer twice
            // shows up as an error.
            if (i >= buffers_.size() || std::count(queued_.begin(), queued_.end(), i)) return fail(EINVAL);
            queued_.push_back(i);
            return 0;
        }
        case VIDIOC_DQBUF: {
            if (unplugged) return fail(ENODEV);
            // EAGAIN is what a device opened without blocking answers when no frame is ready.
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
            // Stopping takes back every buffer, queued or filled, so the capture has to queue them
            // all again before the next start.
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

// A JPEG whose frame header declares another size than its data holds, as a faulty camera
// or a crafted file sends.
inline std::vector<uchar> declaring(std::vector<uchar> jpeg, int width, int height) {
    // Skips the two bytes of the start-of-image marker.
    size_t i = 2;
    // Keeps jpeg[i + 8], the last byte written below, inside the data.
    while (i + 9 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uchar marker = jpeg[i + 1];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // After the marker, a two-byte length and one byte of precision come height and width,
            // high byte first: 1280 is stored as 5, 0.
            jpeg[i + 5] = uchar(height >> 8);
            jpeg[i + 6] = uchar(height);
            jpeg[i + 7] = uchar(width >> 8);
            jpeg[i + 8] = uchar(width);
            return jpeg;
        }
        // A segment's length counts its own two bytes but not the marker's two, hence the extra 2.
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    // Empty when no frame header was found, so a caller can tell that nothing was changed.
    return {};
}

// The JPEG with a second frame header just before its end: every row decodes, then libjpeg
// fails on reaching that header.
inline std::vector<uchar> failingLate(std::vector<uchar> jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC0 && i + 2 + length <= jpeg.size() && jpeg.size() >= 2) {
            // Copied out first, because inserting a vector's own range into itself is not allowed.
            const std::vector<uchar> sof(jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
            // The last two bytes are the end-of-image marker, so the copy lands after all the
            // picture data.
            jpeg.insert(jpeg.end() - 2, sof.begin(), sof.end());
            return jpeg;
        }
        i += 2 + length;
    }
    return {};
}

}  // namespace sv::test
