#include "platform/camera/FrameSource.h"

#include "platform/camera/Jpeg.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace sv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps so that frames come no faster than fps.
class Pacer {
public:
    explicit Pacer(double fps) : period_(std::chrono::duration<double>(1.0 / std::max(fps, 1.0))) {}
    void wait() {
        const auto now = Clock::now();
        if (next_ > now) std::this_thread::sleep_until(next_);
        next_ = std::max(next_, now) + std::chrono::duration_cast<Clock::duration>(period_);
    }

private:
    std::chrono::duration<double> period_;
    Clock::time_point next_{};
};

bool canCapture(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // can't ask: let the open decide later
    v4l2_capability cap{};
    bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    if (ok) {
        const uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        ok = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    }
    ::close(fd);
    return ok;
}

class CameraSource final : public FrameSource {
public:
    explicit CameraSource(std::string path) : path_(std::move(path)) {}
    bool open() override {
        if (cap_.isOpened()) return true;
        if (!cap_.open(path_, cv::CAP_V4L2)) return false;
        cap_.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
        cap_.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
        cap_.set(cv::CAP_PROP_FPS, 15);
        cap_.set(cv::CAP_PROP_BUFFERSIZE, 1);  // newest frame, no queue of stale ones
        return true;
    }
    bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }
    // The driver's buffer is taken without converting it; the conversion (a JPEG decode for
    // compressed formats) happens in retrieve().
    bool grab() override { return cap_.isOpened() && cap_.grab(); }
    bool retrieve(cv::Mat& frame) override { return cap_.retrieve(frame) && !frame.empty(); }
    void close() override { cap_.release(); }
    std::string device() const override { return path_; }
    std::string describe() const override { return "camera " + path_; }

private:
    std::string path_;
    cv::VideoCapture cap_;
};

bool isImageFile(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    for (const char* e :
         {".png", ".jpg", ".jpeg", ".bmp", ".webp", ".tif", ".tiff", ".ppm", ".pgm"})
        if (ext == e) return true;
    return false;
}

// A still photo or a folder of images, replayed at the frame rate.
class ImageSource final : public FrameSource {
public:
    ImageSource(std::string path, double fps) : path_(std::move(path)), pacer_(fps) {}
    bool open() override {
        files_.clear();
        std::error_code ec;
        if (fs::is_directory(path_, ec)) {
            for (const auto& e : fs::directory_iterator(path_, ec))
                if (e.is_regular_file() && isImageFile(e.path()))
                    files_.push_back(e.path().string());
            std::sort(files_.begin(), files_.end());
        } else if (fs::is_regular_file(path_, ec)) {
            files_.push_back(path_);
        }
        if (files_.empty()) return false;
        if (files_.size() == 1) {
            still_ = cv::imread(files_[0], cv::IMREAD_COLOR);
            return !still_.empty();
        }
        return true;
    }
    bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }
    bool grab() override {
        if (files_.empty() || broken_) return false;
        pacer_.wait();
        current_ = next_++ % files_.size();
        return true;
    }
    bool retrieve(cv::Mat& frame) override {
        if (files_.empty()) return false;
        if (!still_.empty()) {
            frame = still_.clone();
            return true;
        }
        // An unreadable file is skipped; when none can be read the source has failed.
        for (size_t tries = 0; tries < files_.size(); ++tries) {
            frame = cv::imread(files_[(current_ + tries) % files_.size()], cv::IMREAD_COLOR);
            if (!frame.empty()) {
                next_ = current_ + tries + 1;
                return true;
            }
        }
        broken_ = true;
        return false;
    }
    void close() override {
        still_.release();
        files_.clear();
        broken_ = false;
    }
    std::string describe() const override { return "images " + path_; }

private:
    std::string path_;
    Pacer pacer_;
    std::vector<std::string> files_;
    cv::Mat still_;
    size_t next_ = 0;
    size_t current_ = 0;
    bool broken_ = false;
};

// A recorded video, paced at its own rate (or fps when it gives none) and looped. A motion
// JPEG recording, like a webcam's stream, is read as compressed packets and only the frames
// asked for are decoded; other codecs are decoded as they are read.
class VideoSource final : public FrameSource {
public:
    VideoSource(std::string path, double fps) : path_(std::move(path)), fps_(fps), pacer_(fps) {}
    bool open() override {
        tryPackets_ = true;
        if (!start()) return false;
        const double own = cap_.get(cv::CAP_PROP_FPS);
        if (own > 1 && own < 240) pacer_ = Pacer(own);
        cv::Mat probe;
        if (!cap_.grab() || !retrieve(probe)) {
            // Packets that are no plain JPEG images: let the video library decode them.
            tryPackets_ = false;
            if (!packets_ || !start() || !cap_.grab() || !retrieve(probe)) {
                cap_.release();
                return false;
            }
        }
        return start();
    }
    bool read(cv::Mat& frame) override { return grab() && retrieve(frame); }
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
        // Decoded into the caller's buffer when it is its only holder: a fresh 2.7 MB image
        // per frame costs page faults on every frame.
        if (packet.isContinuous() && decodeJpeg(packet.data, packet.total(), frame)) return true;
        if (frame.u && frame.u->refcount > 1) frame.release();
        cv::imdecode(packet, cv::IMREAD_COLOR, &frame);
        return !frame.empty();
    }
    void close() override { cap_.release(); }
    std::string describe() const override { return "video " + path_; }

private:
    // Opens the file at its start, as packets when it is motion JPEG.
    bool start() {
        cap_.release();
        if (!cap_.open(path_, cv::CAP_ANY)) return false;
        const int fourcc = int(cap_.get(cv::CAP_PROP_FOURCC));
        const bool mjpeg = fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') ||
                           fourcc == cv::VideoWriter::fourcc('m', 'j', 'p', 'g');
        packets_ = tryPackets_ && mjpeg && cap_.getBackendName() == "FFMPEG" &&
                   cap_.set(cv::CAP_PROP_FORMAT, -1);
        return true;
    }

    std::string path_;
    double fps_;
    Pacer pacer_;
    cv::VideoCapture cap_;
    bool packets_ = false;
    bool tryPackets_ = true;
};

}  // namespace

std::unique_ptr<FrameSource> makeCameraSource(const std::string& devicePath) {
    return std::make_unique<CameraSource>(devicePath);
}

std::unique_ptr<FrameSource> makeFileSource(const std::string& path, double fps) {
    std::error_code ec;
    if (fs::is_directory(path, ec) || isImageFile(path))
        return std::make_unique<ImageSource>(path, fps);
    return std::make_unique<VideoSource>(path, fps);
}

std::vector<std::string> captureDevices(const std::string& devRoot) {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(devRoot, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("video", 0) != 0) continue;
        const std::string digits = name.substr(5);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        nodes.emplace_back(std::atoi(digits.c_str()), e.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> out;
    for (const auto& [n, path] : nodes)
        if (canCapture(path)) out.push_back(path);
    return out;
}

bool usingStandIn() {
    const char* env = std::getenv("SORVELIMAK_CAMERA");
    return env && *env;
}

std::unique_ptr<FrameSource> defaultSource() {
    if (usingStandIn()) {
        const std::string path = std::getenv("SORVELIMAK_CAMERA");
        if (path.rfind("/dev/", 0) == 0) return makeCameraSource(path);
        return makeFileSource(path);
    }
    const auto devices = captureDevices();
    if (devices.empty()) return nullptr;
    return makeCameraSource(devices.front());
}

Permission cameraPermission() {
    std::string node;
    if (usingStandIn()) {
        node = std::getenv("SORVELIMAK_CAMERA");
        if (node.rfind("/dev/", 0) != 0) {
            if (::access(node.c_str(), R_OK) == 0) return Permission::granted;
            return errno == ENOENT || errno == ENOTDIR ? Permission::missing : Permission::denied;
        }
    } else {
        const auto devices = captureDevices();
        if (devices.empty()) return Permission::missing;
        node = devices.front();
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Permission::granted;
    }
    if (errno == EACCES || errno == EPERM) return Permission::denied;
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return Permission::missing;
    return Permission::undetermined;
}

bool deviceInUseByOthers(const std::string& devicePath, const std::string& procRoot) {
    if (devicePath.empty()) return false;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(devicePath, ec);
    const std::string self = std::to_string(::getpid());
    for (const auto& proc : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
        std::error_code fdEc;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdEc)) {
            std::error_code linkEc;
            const fs::path link = fs::read_symlink(fd.path(), linkEc);
            if (!linkEc && (link == target || link == fs::path(devicePath))) return true;
        }
    }
    return false;
}

}  // namespace sv::platform
