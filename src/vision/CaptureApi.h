#pragma once
// The shared camera as its users see it. The camera session implements it; tests script it.
// One measurement handler for all users: the last writer wins, and an empty one stops delivery.
#include <QString>
#include <functional>
#include <optional>

namespace sv {

struct Measurement;

class CaptureApi {
public:
    // Called on the main thread once per processed frame while the camera runs, with the
    // frame's measurement or none when no face was read.
    using MeasurementHandler = std::function<void(const std::optional<Measurement>&)>;

    virtual ~CaptureApi() = default;

    // The camera permission is granted.
    virtual bool authorized() const = 0;
    // Why a check cannot use the camera while it is not authorized: the status text.
    virtual QString unavailableText() const { return QString::fromUtf8("카메라 권한이 없어요"); }

    // Seconds between processed frames.
    virtual double frameInterval() const = 0;
    virtual void setFrameInterval(double seconds) = 0;

    // The light reading mode (person segmentation only on every third frame).
    virtual bool light() const = 0;
    virtual void setLight(bool on) = 0;

    virtual void setOnMeasurement(MeasurementHandler handler) = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // Why the camera stopped giving pictures, in the user's words; empty when it has not or
    // that is not known.
    virtual QString endingText() const { return {}; }
    // Running, with its source ended for a cause that passes: it is opened again by itself.
    virtual bool reopening() const { return false; }
};

}  // namespace sv
