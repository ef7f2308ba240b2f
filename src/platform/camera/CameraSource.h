#pragma once
// The camera: read by the own V4L2 capture, with OpenCV's capture (in the video module) as
// the safety net for a device the own one cannot read — one that offers no format read here,
// fails to start streaming, or gives no decodable frame within a few seconds of starting.
#include "platform/camera/FrameSource.h"
#include "platform/camera/V4l2Camera.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sv::platform {

class CameraSource final : public SteppedSource {
public:
    // Makes the other capture for a device node; nullptr when there is none.
    using Fallback = std::function<std::unique_ptr<FrameSource>(const std::string& path)>;
    enum class Route { none, own, fallback };

    // `fallback` defaults to OpenCV's capture in the video module; `graceMs` is how long the
    // own capture may stream before a decodable frame must have come; `frameTimeoutMs` how
    // long it waits for any frame.
    explicit CameraSource(std::string path, V4l2Io& io = systemV4l2(), Fallback fallback = {},
                          int graceMs = 4000, int frameTimeoutMs = 5000);

    bool open() override;
    bool grab() override;
    bool retrieve(cv::Mat& frame) override;
    // Closed, the camera is asked afresh at the next open: another camera may be plugged in
    // at the same node. A device the own capture has been found not to read stays with the
    // other one.
    void close() override;
    std::string device() const override { return path_; }
    // Which capture reads the camera, and why the other one when it does; the last one
    // stays described after close. Safe from any thread.
    std::string describe() const override;
    // Why::gone once the camera that gave frames failed mid-stream (unplugged, its stream
    // broken by a suspend, no frame within the time it waits), or once its node went away
    // under the capture; kept until it opens again. Safe from any thread.
    SourceEnding ending() const override;

    // Frame thread (or whoever reads) only.
    Route route() const { return active_ == &own_ ? Route::own : active_ ? Route::fallback : Route::none; }

private:
    // Opens the own capture, or the other one where the own one cannot read the device.
    bool openOwn();
    // Opens the other capture after the own one gave up for `why`; logged once.
    bool openFallback(const std::string& why);
    // The own capture is not good enough for this device: the other one takes over.
    void switchOver(const std::string& why);
    void setDescription(std::string text);
    // A grab that failed: the camera went away, or failed after it gave frames.
    void lost();

    std::string path_;
    V4l2Camera own_;
    Fallback fallback_;
    std::chrono::milliseconds grace_;
    std::unique_ptr<FrameSource> other_;
    FrameSource* active_ = nullptr;
    bool ownWanting_ = false;  // gave no decodable frame: not tried again
    bool proven_ = false;      // the own capture decoded a frame since it started
    bool delivered_ = false;   // a frame came since it opened, by either capture
    bool logged_ = false;
    std::chrono::steady_clock::time_point started_{};
    mutable std::mutex describeLock_;
    std::string description_;
    SourceEnding ending_;
};

}  // namespace sv::platform
