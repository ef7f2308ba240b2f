#pragma once
// A scripted camera, a fake machine and a small frame factory for the monitor's tests. The
// camera delivers one frame per frame interval in virtual time, each drawn from `scene`.
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "system/Power.h"
#include "system/Store.h"
#include "vision/CaptureApi.h"
#include "vision/Geometry.h"

#include <QObject>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace sv::test {

using Frame = std::optional<Measurement>;

class ScriptedCamera : public CaptureApi {
public:
    bool authorized() const override { return allowed; }
    double frameInterval() const override { return interval_; }
    // A camera slower than asked: frames come at this interval whatever is set.
    std::optional<double> fixedInterval;
    void setFrameInterval(double s) override {
        interval_ = s;
        intervals.push_back(s);
        intervalTimes.push_back(clock().now());
    }
    bool light() const override { return light_; }
    void setLight(bool on) override { light_ = on; }
    void setOnMeasurement(MeasurementHandler h) override { handler_ = std::move(h); }
    void start() override {
        ++starts;
        if (running_) return;
        running_ = true;
        next_ = scheduler().after(fixedInterval.value_or(interval_), &ctx_, [this] { tick(); });
    }
    void stop() override {
        ++stops;
        running_ = false;
        next_.cancel();
    }
    bool running() const override { return running_; }
    QString endingText() const override { return ending; }
    bool reopening() const override { return running_ && !ending.isEmpty(); }

    // Hands one frame to whoever holds the callback, as a late frame would arrive.
    void deliver(const Frame& f) {
        if (handler_) handler_(f);
    }
    bool hasHandler() const { return bool(handler_); }
    const MeasurementHandler& handler() const { return handler_; }

    bool allowed = true;
    // Frames delivered from now on; after `frameLimit` frames the camera goes silent.
    std::function<Frame()> scene;
    std::optional<int> frameLimit;
    // Why the source ended: while set and running, it is opened again by itself.
    QString ending;
    int delivered = 0;
    int starts = 0;
    int stops = 0;
    std::vector<double> intervals;
    std::vector<double> intervalTimes;

private:
    void tick() {
        if (!running_) return;
        if (!frameLimit || delivered < *frameLimit) {
            ++delivered;
            deliver(scene ? scene() : Frame{});
        }
        if (running_)
            next_ = scheduler().after(fixedInterval.value_or(interval_), &ctx_, [this] { tick(); });
    }

    QObject ctx_;
    double interval_ = 0.12;
    bool light_ = false;
    bool running_ = false;
    MeasurementHandler handler_;
    Timer next_;
};

// The machine's answers, changed freely by a test; installed for the life of the object.
struct FakeMachine : PowerPlatform {
    bool battery = false;
    std::optional<int> level;
    bool lowPower = false;
    double idle = 0;
    bool locked = false;  // the login session's own lock flag
    std::optional<double> lid;
    LidSensor sensor{[this] { return lid; }};

    FakeMachine() { Power::install(this); }
    ~FakeMachine() override {
        Power::install(nullptr);
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
    }
    bool onBattery() override { return battery; }
    std::optional<int> batteryLevel() override { return level; }
    bool lowPowerMode() override { return lowPower; }
    double idleSeconds() override { return idle; }
    bool displayHeldAwake() override { return false; }
    bool fullscreenFront() override { return false; }
    bool sessionLocked() override { return locked; }
};

// A person seen by a 640 × 480 camera. `distance` is the camera-to-eye distance in cm; `drop`
// lowers the eyes by that many cm; `tilt` turns the eye line by degrees; `turn` turns the
// head sideways by degrees (the nose moves off the eye midpoint).
struct Pose {
    double distance = 55;
    double drop = 0;
    double tilt = 0;
    double turn = 0;
    double aperture = 0.3;
};

inline Measurement person(const Pose& p = {}) {
    Measurement m;
    m.size = QSizeF(640, 480);
    const double f = Optics::focal(m.size);
    const double span = f * Optics::ipdCm / p.distance;
    const double cx = 320;
    const double cy = 240 - p.drop / p.distance * f;
    const double a = rad(p.tilt);
    const double dx = span / 2 * std::cos(a);
    const double dy = span / 2 * std::sin(a);
    m.eyeL = QPointF(cx + dx, cy + dy);
    m.eyeR = QPointF(cx - dx, cy - dy);
    // turn = −asin(q) with q = nose offset ÷ span ÷ 0.29
    const double q = -std::sin(rad(p.turn));
    m.nose = QPointF(cx + q * 0.29 * span, cy - span * 0.6);
    m.aperture = p.aperture;
    return m;
}

inline Measurement good() { return person(); }
// Comes 15 cm closer: too close, and nothing else.
inline Measurement close() { return person({.distance = 40}); }
// Sinks 6 cm: a slouch.
inline Measurement slouched() { return person({.drop = 6}); }
// Tilts the head 12 degrees.
inline Measurement tilted() { return person({.tilt = 12}); }
// Turns the head 45 degrees: looking away once a gaze is learned.
inline Measurement away() { return person({.turn = 45}); }
// Sits 35 cm farther back than learned.
inline Measurement far() { return person({.distance = 90}); }

// A baseline learned from the good pose, gaze and framing included.
inline Baseline learnedBaseline(std::optional<double> lid = std::nullopt) {
    std::vector<Measurement> frames(12, good());
    auto b = Baseline::learn(frames, lid);
    return *b;
}

// Virtual time, a fresh settings store, the camera and the machine; the monitor on top.
struct MonitorRig {
    VirtualTime time;
    TempStore store;
    ScriptedCamera camera;
    FakeMachine machine;
    std::unique_ptr<PostureLog> log;
    std::unique_ptr<Monitor> monitor;

    struct PhaseCall {
        Monitor::Phase phase;
        std::optional<Monitor::Outcome> outcome;
    };
    std::vector<PhaseCall> phases;
    struct AlertCall {
        std::optional<IssueKind> issue;
        bool corrected;
    };
    std::vector<AlertCall> alerts;
    std::vector<double> severities;
    std::vector<Monitor::Suggestion> suggestions;
    std::vector<std::set<QString>> holdCalls;
    std::vector<bool> presence;
    int changes = 0;
    int frames = 0;

    explicit MonitorRig(std::optional<Baseline> base = learnedBaseline()) {
        Store::setBaseline(base);
        log = std::make_unique<PostureLog>(store.defaults());
        monitor = std::make_unique<Monitor>(camera, machine.sensor, log.get());
        camera.scene = [] { return Frame(good()); };
        monitor->onPhase = [this](Monitor::Phase p, const std::optional<Monitor::Outcome>& o) {
            phases.push_back({p, o});
        };
        monitor->onAlert = [this](const std::optional<Issue>& i, bool c) {
            alerts.push_back({i ? std::optional(i->kind) : std::nullopt, c});
        };
        monitor->onSeverity = [this](double s) { severities.push_back(s); };
        monitor->onSuggest = [this](const Monitor::Suggestion& s) { suggestions.push_back(s); };
        monitor->onHolds = [this](const std::set<QString>& h) { holdCalls.push_back(h); };
        monitor->observed = [this](bool p) { presence.push_back(p); };
        monitor->onChange = [this] { ++changes; };
        monitor->onFrame = [this](const Frame&, const std::optional<Metrics>&) { ++frames; };
    }

    void advance(double dt) { time.advance(dt); }
    double now() const { return time.clock.now(); }

    // Runs until the monitor is idle again (or the limit passes).
    void runToIdle(double limit = 120) {
        const double end = now() + limit;
        while (now() < end) {
            advance(0.01);
            if (monitor->phase() == Monitor::Phase::idle) return;
        }
    }
    // Runs until the phase is p (or the limit passes).
    void runTo(Monitor::Phase p, double limit = 120) {
        const double end = now() + limit;
        while (now() < end && monitor->phase() != p) advance(0.01);
    }

    // Seconds from the end of the last check to the next one.
    double gap() const { return *monitor->nextCheck() - monitor->report()->time; }

    std::optional<Monitor::Outcome::Kind> lastOutcome() const {
        if (!monitor->report()) return std::nullopt;
        return monitor->report()->outcome.kind;
    }
    std::vector<PostureEntry::Kind> history() const {
        std::vector<PostureEntry::Kind> out;
        for (const auto& e : log->entries()) out.push_back(e.k);
        return out;
    }
};

}  // namespace sv::test
