#include "platform/camera/CameraSource.h"

#include "platform/camera/VideoModule.h"

#include <QDebug>

#include <cerrno>
#include <cstring>

namespace sv::platform {

namespace {

// A node that is gone, forbidden or held by another program: OpenCV's capture would meet
// the same, and loading it for nothing costs ~50 MB.
bool deviceUnavailable(int error) {
    return error == ENOENT || error == ENODEV || error == ENXIO || error == EACCES ||
           error == EPERM || error == EBUSY;
}

std::unique_ptr<FrameSource> moduleCamera(const std::string& path) {
    const VideoModule* m = videoModule();
    if (!m) return nullptr;
    return std::unique_ptr<FrameSource>(m->makeCamera(path.c_str()));
}

}  // namespace

CameraSource::CameraSource(std::string path, V4l2Io& io, Fallback fallback, int graceMs,
                           int frameTimeoutMs)
    : path_(path),
      own_(std::move(path), io, frameTimeoutMs),
      fallback_(fallback ? std::move(fallback) : Fallback(moduleCamera)),
      grace_(graceMs),
      description_("camera " + path_) {}

void CameraSource::setDescription(std::string text) {
    std::lock_guard<std::mutex> g(describeLock_);
    description_ = std::move(text);
}

std::string CameraSource::describe() const {
    std::lock_guard<std::mutex> g(describeLock_);
    return description_;
}

SourceEnding CameraSource::ending() const {
    std::lock_guard<std::mutex> g(describeLock_);
    return ending_;
}

void CameraSource::lost() {
    // One that never gave a frame since it opened and is still there has not failed mid-stream.
    if (!delivered_ && !deviceUnavailable(own_.streamError())) return;
    std::lock_guard<std::mutex> g(describeLock_);
    ending_ = {SourceEnding::Why::gone, path_, 0};
}

bool CameraSource::open() {
    const bool opened = [&] {
        if (active_) return active_->open();
        if (ownWanting_) return openFallback("gave no decodable frame");
        return openOwn();
    }();
    delivered_ = false;
    if (opened) {
        std::lock_guard<std::mutex> g(describeLock_);
        ending_ = {};
    }
    return opened;
}

bool CameraSource::openOwn() {
    switch (own_.start()) {
        case V4l2Camera::Start::ok:
            active_ = &own_;
            proven_ = false;
            started_ = std::chrono::steady_clock::now();
            setDescription(own_.describe() + " by the own V4L2 capture");
            return true;
        case V4l2Camera::Start::unsupported:
            return openFallback("offers no format it reads");
        case V4l2Camera::Start::failed:
            if (deviceUnavailable(own_.error())) return false;
            return openFallback(std::string("could not start it: ") +
                                std::strerror(own_.error()));
    }
    return false;
}

bool CameraSource::openFallback(const std::string& why) {
    other_ = fallback_(path_);
    if (!other_ || !other_->open()) {
        other_.reset();
        setDescription("camera " + path_ + " unread: the own V4L2 capture " + why +
                       ", and OpenCV's capture could not open it");
        return false;
    }
    active_ = other_.get();
    const std::string text =
        other_->describe() + " by OpenCV's capture (the own V4L2 capture " + why + ")";
    setDescription(text);
    if (!logged_) {
        logged_ = true;
        qWarning().noquote() << QString::fromStdString(text);
    }
    return true;
}

void CameraSource::switchOver(const std::string& why) {
    own_.close();
    active_ = nullptr;
    ownWanting_ = true;
    openFallback(why);
}

bool CameraSource::grab() {
    if (!active_) return false;
    const bool grabbed = [&] {
        if (active_ != &own_ || proven_) return active_->grab();
        if (own_.grab()) return true;
        // A node gone is no fault of the own capture: the other one would meet the same.
        if (deviceUnavailable(own_.streamError())) return false;
        switchOver("gave no frame");
        return active_ && active_->grab();
    }();
    if (!grabbed) lost();
    return grabbed;
}

bool CameraSource::retrieve(cv::Mat& frame) {
    if (!active_) return false;
    if (active_ != &own_) {
        const bool got = active_->retrieve(frame);
        delivered_ = delivered_ || got;
        return got;
    }
    if (own_.retrieve(frame)) {
        proven_ = delivered_ = true;
        return true;
    }
    // Frames of too many scans would hold OpenCV's decoder, which has no limit on them, for
    // as long as they go on: such a camera stays with the own capture, its frames refused.
    if (!proven_ && own_.manyScanFrames() == 0 &&
        std::chrono::steady_clock::now() - started_ >= grace_)
        switchOver("gave no decodable frame (" + std::to_string(own_.brokenFrames()) +
                   " broken)");
    return false;
}

void CameraSource::close() {
    if (active_) active_->close();
    active_ = nullptr;
    other_.reset();
}

}  // namespace sv::platform
