// The sources that need OpenCV's video and image readers; built as a module that the app
// loads only when one of them is asked for. OpenCV reports what it cannot read by throwing
// (a picture declaring more pixels than it allows, a damaged header): nothing thrown leaves
// the module, whose callers know nothing of OpenCV's exceptions.
#include "platform/camera/Jpeg.h"
#include "platform/camera/Pacer.h"
#include "platform/camera/RegularFile.h"
#include "platform/camera/StillHeader.h"
#include "platform/camera/VideoModule.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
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
// JPEG recording, like a webcam's stream, is read as compressed packets and only the frames
// asked for are decoded; other codecs are decoded as they are read. One whose frames the
// reader reports too large to decode is refused before its first frame is read.
class VideoSource final : public SteppedSource {
public:
    VideoSource(std::string path, double fps) : path_(std::move(path)), pacer_(fps) {}
    ~VideoSource() override { closeFile(); }
    bool open() override {
        tryPackets_ = true;
        manyScans_ = false;
        // The video library reads the file through a descriptor of ours, opened only as a
        // regular file (RegularFile.h): by its name it would open a FIFO put there since, and
        // wait for a writer for ever.
        closeFile();
        fd_ = openRegularFile(path_);
        if (fd_ < 0 || !start()) return false;
        const StillHeader frame = recordingFrame(int64_t(cap_.get(cv::CAP_PROP_FRAME_WIDTH)),
                                                 int64_t(cap_.get(cv::CAP_PROP_FRAME_HEIGHT)));
        if (frame.tooLarge()) {
            cap_.release();
            // Said once on stderr (the module has no log of its own) and in the description.
            std::lock_guard<std::mutex> g(toldLock_);
            if (told_.empty())
                std::fprintf(stderr, "video module: %s: refused, %s\n", path_.c_str(), frame.refusal().c_str());
            told_ = path_ + ": refused, " + frame.refusal();
            return false;
        }
        const double own = cap_.get(cv::CAP_PROP_FPS);
        if (own > 1 && own < 240) pacer_ = Pacer(own);
        cv::Mat probe;
        if (!cap_.grab() || !retrieve(probe)) {
            // A frame of too many scans would take the library as long: none is tried.
            if (manyScans_) {
                cap_.release();
                return false;
            }
            // Packets that are no plain JPEG images: let the video library decode them.
            tryPackets_ = false;
            if (!packets_ || !start() || !cap_.grab() || !retrieve(probe)) {
                cap_.release();
                return false;
            }
        }
        return start();
    }
    bool grab() override {
        if (!cap_.isOpened()) return false;
        pacer_.wait();
        if (cap_.grab()) return true;
        // Loop: reopen at the start.
        return start() && cap_.grab();
    }
    bool retrieve(cv::Mat& frame) override {
        if (!packets_) return cap_.retrieve(frame) && !frame.empty();
        cv::Mat packet;
        if (!cap_.retrieve(packet) || packet.empty()) return false;
        // Decoded into a pair of pictures that take turns: a fresh 2.7 MB image per frame
        // costs page faults on every frame.
        if (packet.isContinuous()) {
            const JpegRead r = jpeg_.read(packet.data, packet.total(), frame);
            if (r == JpegRead::decoded) return true;
            // Refused for no other decoder either. OpenCV's has no limit on scans: they are
            // counted before it is handed a packet.
            manyScans_ =
                r == JpegRead::manyScans || !jpegScansWithinLimit(packet.data, packet.total());
            if (r == JpegRead::tooLarge || manyScans_) return false;
        }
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
    std::string describe() const override {
        if (manyScans_)
            return "video " + path_ + " (unreadable, a JPEG frame of more than " +
                   std::to_string(kMaxJpegScans) + " scans)";
        std::lock_guard<std::mutex> g(toldLock_);
        return "video " + path_ + (told_.empty() ? "" : " (" + told_ + ")");
    }

private:
    // Opens the file at its start, as packets when it is motion JPEG.
    bool start() {
        cap_.release();
        if (fd_ < 0 || !cap_.open(descriptorPath(fd_), cv::CAP_ANY)) return false;
        const int fourcc = int(cap_.get(cv::CAP_PROP_FOURCC));
        const bool mjpeg = fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') ||
                           fourcc == cv::VideoWriter::fourcc('m', 'j', 'p', 'g');
        packets_ = tryPackets_ && mjpeg && cap_.getBackendName() == "FFMPEG" &&
                   cap_.set(cv::CAP_PROP_FORMAT, -1);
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
    bool tryPackets_ = true;
    std::atomic<bool> manyScans_{false};  // a packet had more than kMaxJpegScans scans
    mutable std::mutex toldLock_;
    std::string told_;  // why it was refused
};

FrameSource* makeVideo(const char* path, double fps) {
    return contained(
        "video", [&]() -> FrameSource* {
            return new Contained(std::make_unique<VideoSource>(path, fps));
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
