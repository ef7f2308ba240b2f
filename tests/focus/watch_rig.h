#pragma once
// A study watch over a camera without a device: frames are handed to the engine by the test
// in virtual time, the monitor's holds are real, and the power source is the test's.
#include "focus/WatchEngine.h"
#include "posture/CaptureLink.h"
#include "posture/Monitor.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "system/Power.h"
#include "vision/Capture.h"
#include "vision/LiveFeed.h"

#include <memory>

namespace sv::test {

class WatchPower : public PowerPlatform {
public:
    bool onBattery() override { return battery; }
    std::optional<int> batteryLevel() override { return std::nullopt; }
    bool lowPowerMode() override { return false; }
    double idleSeconds() override { return 0; }
    bool displayHeldAwake() override { return false; }
    bool fullscreenFront() override { return false; }
    bool sessionLocked() override { return false; }
    bool battery = false;
};

// A front-view reading on a 640 × 480 image: eye midpoint at height eyeY (fraction of the
// image), eyes ipd (fraction of the width) apart.
inline Measurement watchFace(double eyeY = 0.6, double ipd = 0.125,
                             std::optional<double> aperture = 0.3) {
    Measurement m;
    m.size = QSizeF(640, 480);
    const double y = eyeY * 480, half = ipd * 640 / 2;
    m.eyeL = QPointF(320 + half, y);
    m.eyeR = QPointF(320 - half, y);
    m.aperture = aperture;
    m.shoulderL = QPointF(450, 100);
    m.shoulderR = QPointF(190, 100);
    return m;
}

struct WatchRig {
    VirtualTime time{1.7e9};
    TempStore store;
    WatchPower power;
    Capture capture;
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(100); })};
    LiveFeed feed{capture, lid};
    CaptureLink link{capture};
    Monitor monitor{link, lid};
    std::unique_ptr<focus::WatchEngine> engine;
    std::vector<focus::WatchHabit> caught;
    std::vector<bool> seen;

    WatchRig() {
        // The camera may be used, as on a machine that has one: the feed runs.
        Capture::setPermissionProbe([] { return platform::Permission::granted; });
        Capture::clearPermissionCache();
        Power::install(&power);
        engine = std::make_unique<focus::WatchEngine>(feed, monitor);
        engine->onHabit = [this](focus::WatchHabit h) { caught.push_back(h); };
        engine->observed = [this](bool p) { seen.push_back(p); };
    }
    ~WatchRig() {
        engine.reset();
        Power::install(nullptr);
        Capture::setPermissionProbe(nullptr);
        Capture::clearPermissionCache();
    }
    focus::WatchEngine& e() { return *engine; }
    // Runs the watch without calibration for the habits.
    void running(std::vector<focus::WatchHabit> habits, bool posture = false) {
        e().beginSetup();
        e().calibrate(habits, posture);
    }
    // Hands the engine one frame every `every` seconds for `seconds`, through the feed.
    void frames(double seconds, const std::optional<Measurement>& m, double every = 0.5) {
        for (double t = 0; t < seconds - 1e-9; t += every) {
            time.advance(every);
            feed.handleMeasurement(m);
        }
    }
};

}  // namespace sv::test
