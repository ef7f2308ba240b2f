#pragma once
// The real posture monitor with nothing to watch: a camera that never delivers a frame and a
// lid sensor that reads nothing. What follows the monitor (a hold, a learned baseline, checks
// switched on or off) is tested over it. Header only: the test binaries that use it link the
// posture library themselves.
#include "posture/Monitor.h"
#include "system/LidSensor.h"
#include "vision/CaptureApi.h"

namespace sv::test {

// A camera that never delivers a frame.
class IdleCamera : public CaptureApi {
public:
    bool authorized() const override { return true; }
    double frameInterval() const override { return interval_; }
    void setFrameInterval(double s) override { interval_ = s; }
    bool light() const override { return light_; }
    void setLight(bool on) override { light_ = on; }
    void setOnMeasurement(MeasurementHandler) override {}
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }

private:
    double interval_ = 0.1;
    bool light_ = false, running_ = false;
};

struct IdleMonitor {
    IdleCamera camera;
    LidSensor lid{LidSensor::Source()};
    Monitor monitor{camera, lid};

    // A baseline learned and checking switched on, as after the guide.
    void learn() {
        Baseline b;
        b.learnedAt = 1.0e9;
        monitor.setBaseline(b);
        monitor.setEnabled(true);
    }
};

}  // namespace sv::test
