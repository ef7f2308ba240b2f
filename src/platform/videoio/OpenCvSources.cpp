// The sources that need OpenCV's video and image readers; built as a module that the app
// loads only when one of them is asked for. OpenCV reports what it cannot read by throwing
// (a picture declaring more pixels than it allows, a damaged header): nothing thrown leaves
// the module, whose callers know nothing of OpenCV's exceptions.
#include "platform/camera/Jpeg.h"
#include "platform/camera/Pacer.h"
#include "platform/camera/Refusal.h"
#include "platform/camera/RegularFile.h"
#include "platform/camera/StillHeader.h"
#include "platform/camera/VideoModule.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace sv::platform {

namespace {

// Runs fn; whatever it throws becomes `failed`, and the first such failure is said on stderr
// (the module has no log of its own).
template <typename Fn, typename R>
R contained(const char* what, Fn&& fn, R failed) {
    static std::atomic<bool> told{false};
    try {
        return fn();
    } catch (const std::exception& e) {
        if (!told.exchange(true)) std::fprintf(stderr, "video module: %s: %s\n", what, e.what());
    } catch (...) {
        if (!told.exchange(true)) std::fprintf(stderr, "video module: %s failed\n", what);
    }
    return failed;
}

// A source whose every call is contained.
class Contained final : public FrameSource {
public:
    explicit Contained(std::unique_ptr<FrameSource> inner) : inner_(std::move(inner)) {}
    bool open() override {
        return contained("open", [&] { return inner_->open(); }, false);
    }
    bool read(cv::Mat& frame) override {
        return contained("read", [&] { return inner_->read(frame); }, false);
    }
    bool grab() override {
        return contained("grab", [&] { return inner_->grab(); }, false);
    }
    bool retrieve(cv::Mat& frame) override {
        return contained("retrieve", [&] { return inner_->retrieve(frame); }, false);
    }
    void close() override {
        contained("close", [&] { return (inner_->close(), true); }, false);
    }
    std::string device() const override {
        return contained("device", [&] { return inner_->device(); }, std::string());
    }
    std::string describe() const override {
        return contained("describe", [&] { return inner_->describe(); }, std::string());
    }

private:
    std::unique_ptr<FrameSource> inner_;
};

// A camera in a format the own capture does not read, through OpenCV's V4L2 backend.
class OpenCvCamera final : public SteppedSource {
public:
    explicit OpenCvCamera(std::string path) : path_(std::move(path)) {}
    bool open() override {
        if (cap_.isOpened()) return true;
        if (!cap_.open(path_, cv::CAP_V4L2)) return false;
        cap_.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
        cap_.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
        cap_.set(cv::CAP_PROP_FPS, 15);
        cap_.set(cv::CAP_PROP_BUFFERSIZE, 1);  // newest frame, no queue of stale ones
        return true;
    }
    bool grab() override { return cap_.isOpened() && cap_.grab(); }
    bool retrieve(cv::Mat& frame) override { return cap_.retrieve(frame) && !frame.empty(); }
    void close() override { cap_.release(); }
    std::string device() const override { return path_; }
    std::string describe() const override { return "camera " + path_ + " (OpenCV)"; }

private:
    std::string path_;
    cv::VideoCapture cap_;
};

// A recorded video, paced at its own rate (or fps when it gives none) and looped. A motion
// JPEG recording, like a webcam's stream, is read as compressed packets, and only the frames
// asked for are decoded, each by libjpeg under the scan limit: never by the video library, whose
// decoder has none; a frame past the limit ends the recording until it is opened again. Other
// codecs are decoded as they are read. A recording whose frames are too
// large to decode is refused each time the reader is given it, before its first frame is read.
class VideoSource final : public SteppedSource {
public:
    VideoSource(std::string path, double fps, Refusal::Say say)
        : path_(std::move(path)), pacer_(fps), refusal_(say) {}
    ~VideoSource() override { closeFile(); }
    bool open() override {
        // The video library reads the file through a descriptor of ours, opened only as a
        // regular file (RegularFile.h): by its name it would open a FIFO put there since, and
        // wait for a writer for ever.
        closeFile();
        manyScans_ = false;
        std::string why;
        fd_ = openRegularFile(path_, &why);
        if (fd_ < 0) {
            refusal_.note(std::move(why));
            return false;
        }
        if (!start()) return false;
        const double own = cap_.get(cv::CAP_PROP_FPS);
        if (own > 1 && own < 240) pacer_ = Pacer(own);
        cv::Mat first;
        if (!cap_.grab() || !retrieve(first)) {
            cap_.release();
            return false;
        }
        return start();
    }
    bool grab() override {
        if (!cap_.isOpened() || manyScans_) return false;
        pacer_.wait();
        if (cap_.grab()) return true;
        // Loop: reopen at the start.
        return start() && cap_.grab();
    }
    bool retrieve(cv::Mat& frame) override {
        if (!packets_) return cap_.retrieve(frame) && !frame.empty();
        cv::Mat raw;
        if (!cap_.retrieve(raw) || raw.empty() || !raw.isContinuous()) return false;
        // The picture starts at its start marker: FFmpeg's own decoder skips what comes before
        // it, and so does this one.
        const uint8_t* const begin = raw.data;
        const uint8_t* const end = begin + raw.total() * raw.elemSize();
        const uint8_t start[] = {0xFF, 0xD8};
        const uint8_t* const soi = std::search(begin, end, start, start + 2);
        if (soi == end) return false;
        const cv::Mat packet(1, int(end - soi), CV_8U, const_cast<uint8_t*>(soi));
        // Decoded into a pair of pictures that take turns: a fresh 2.7 MB image per frame
        // costs page faults on every frame.
        const JpegRead r = jpeg_.read(packet.data, packet.total(), frame);
        if (r == JpegRead::decoded) return true;
        // What libjpeg refuses for its scans is refused for OpenCV's image reader too, which
        // has no limit on them (a picture ours does not decode, in colours it does not make).
        if (r == JpegRead::manyScans ||
            (r == JpegRead::unreadable && !jpegScansWithinLimit(packet.data, packet.total()))) {
            // The recording ends there: each such frame costs the scans up to the limit, and
            // one refused frame after another would keep a core busy for as long as it plays.
            manyScans_ = true;
            refusal_.note(path_ + ": unreadable, a JPEG frame of more than " +
                          std::to_string(kMaxJpegScans) + " scans");
            return false;
        }
        if (r != JpegRead::unreadable) return false;
        const cv::Mat decoded = cv::imdecode(packet, cv::IMREAD_COLOR);
        if (decoded.empty()) return false;
        frame = decoded;
        return true;
    }
    void close() override {
        cap_.release();
        jpeg_.release();
        closeFile();
    }
    std::string describe() const override { return refusal_.describe("video " + path_); }

private:
    // Gives the reader the file at its start, as packets when it is motion JPEG. The frame's
    // size is checked first on the file itself (a YUV4MPEG stream's header line: the reader
    // reads a whole first frame as it opens one), then as the reader reports it.
    bool start() {
        cap_.release();
        if (fd_ < 0) return false;
        uint8_t header[512];
        const ssize_t got = ::pread(fd_, header, sizeof header, 0);
        if (refused(readRecordingFrame(header, got > 0 ? size_t(got) : 0))) return false;
        // FFmpeg's reader alone: it reads every container a recording is told by, and hands
        // over motion JPEG packets; the others would decode them, and say their failures on
        // standard error.
        if (!cap_.open(descriptorPath(fd_), cv::CAP_FFMPEG)) return false;
        if (refused(recordingFrame(int64_t(cap_.get(cv::CAP_PROP_FRAME_WIDTH)),
                                   int64_t(cap_.get(cv::CAP_PROP_FRAME_HEIGHT))))) {
            cap_.release();
            return false;
        }
        const int fourcc = int(cap_.get(cv::CAP_PROP_FOURCC));
        const bool mjpeg = fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') ||
                           fourcc == cv::VideoWriter::fourcc('m', 'j', 'p', 'g');
        packets_ = mjpeg && cap_.set(cv::CAP_PROP_FORMAT, -1);
        if (mjpeg && !packets_) {
            // Its frames would be decoded with no limit on their scans.
            refusal_.note(path_ + ": unreadable, its motion JPEG frames are not handed over");
            cap_.release();
            return false;
        }
        return true;
    }

    // Whether a frame of this size is refused (and said so).
    bool refused(const StillHeader& frame) {
        if (!frame.tooLarge()) return false;
        refusal_.note(path_ + ": refused, " + frame.refusal());
        return true;
    }

    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
    Pacer pacer_;
    cv::VideoCapture cap_;
    JpegFrames jpeg_;
    bool packets_ = false;
    bool manyScans_ = false;  // a frame had more than kMaxJpegScans scans: the recording ends
    Refusal refusal_;
};

FrameSource* makeVideo(const char* path, double fps, Refusal::Say say) {
    return contained(
        "video", [&]() -> FrameSource* {
            return new Contained(std::make_unique<VideoSource>(path, fps, say));
        },
        static_cast<FrameSource*>(nullptr));
}
FrameSource* makeCamera(const char* path) {
    return contained(
        "camera", [&]() -> FrameSource* {
            return new Contained(std::make_unique<OpenCvCamera>(path));
        },
        static_cast<FrameSource*>(nullptr));
}
// A picture past OpenCV's limit (set to the cap before the module loads) is refused by
// throwing, once its decoder has read the header and before anything is made for it; that,
// and anything else thrown, ends here as a picture not read.
ImageRead readImage(const char* path, cv::Mat* out) {
    return contained(
        "image", [&] {
            cv::Mat read;
            try {
                read = cv::imread(path, cv::IMREAD_COLOR);
            } catch (const cv::Exception& e) {
                // The size check names the limits it failed (CV_IO_MAX_IMAGE_PIXELS, ...).
                if (e.err.find("CV_IO_MAX_IMAGE_") != std::string::npos) return ImageRead::tooLarge;
                throw;
            }
            if (read.empty()) return ImageRead::unreadable;
            *out = read;
            return ImageRead::read;
        },
        ImageRead::unreadable);
}

const VideoModule kModule{kVideoModuleVersion, makeVideo, makeCamera, readImage};

}  // namespace

}  // namespace sv::platform

extern "C" __attribute__((visibility("default"))) const sv::platform::VideoModule* sv_video_module() {
    return &sv::platform::kModule;
}
