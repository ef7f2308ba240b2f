#pragma once
// The focus coach's camera study watch. From its framing check until it stops it holds the
// posture monitor as "watch" and owns the live feed's per-frame callback; each reading becomes
// a small frame record, and while running the recent frames are judged: present or away,
// phone, drowsy, chin rest, hand at the mouth, a dropped head. Caught habits go out through
// onHabit at most once every 90 s each. While another monitor hold is present the camera
// stops; it resumes 0.8 s after the last such hold goes. Main thread only.
#include "character/MateState.h"
#include "focus/FocusTypes.h"
#include "vision/Records.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sv {
class LiveFeed;
class Monitor;
}  // namespace sv

namespace sv::focus {

class WatchEngine : public QObject {
    Q_OBJECT
public:
    enum class PhaseKind { calibrating, off, setup, running };
    struct Phase {
        PhaseKind kind = PhaseKind::off;
        double progress = 0;  // calibrating only, 0…1
        bool operator==(const Phase&) const = default;
        static Phase calibrating(double p) { return {PhaseKind::calibrating, p}; }
    };

    struct Framing {
        bool face = false;
        bool shoulders = false;
        bool hands = false;
        std::optional<QString> hint;
        bool ok() const { return face && shoulders; }
        bool operator==(const Framing&) const = default;
    };

    // One judged camera frame.
    struct Frame {
        double at = 0;
        bool face = false;
        bool present = false;
        double eyeY = 0;  // eye midpoint height over image height
        double ipd = 0;   // eye distance over image width
        std::optional<double> aperture;
        bool chinRest = false;
        bool mouth = false;
        bool phoneHands = false;
        std::optional<float> phone;
    };

    static constexpr double setupInterval = 0.25;
    static constexpr double runInterval = 0.5;
    static constexpr double batteryInterval = 1.0;
    static constexpr double resumeDelay = 0.8;
    static constexpr double reportGap = 90;

    // Takes the monitor's hold callback (its one owner).
    WatchEngine(LiveFeed& feed, Monitor& monitor, QObject* parent = nullptr);
    ~WatchEngine() override;

    const Phase& phase() const { return phase_; }
    bool active() const { return phase_.kind != PhaseKind::off; }
    bool running() const { return phase_.kind == PhaseKind::running; }
    const Framing& framing() const { return framing_; }
    MateState state() const { return state_; }
    const std::optional<QString>& note() const { return note_; }
    bool paused() const { return paused_; }
    // The engine's camera is on but gives no pictures: none yet since it started, or none any
    // more (its source ended or sends nothing). Nothing is judged from pictures then, and the
    // time is counted as a paused watch's, none of it as focus. The camera is opened again
    // meanwhile (Capture::reopening).
    bool blind() const;
    // While blind and once the feed has told why (LiveFeed::stallText), in the user's words;
    // empty while the first picture is awaited.
    QString blindText() const;
    // Running, not paused and seeing: the judged state is the user's.
    bool judging() const { return running() && !paused_ && !blind(); }
    const std::vector<WatchHabit>& habits() const { return habits_; }
    bool posture() const { return posture_; }

    void beginSetup();
    void calibrate(const std::vector<WatchHabit>& then, bool posture);
    void update(const std::vector<WatchHabit>& habits, bool posture);
    void stop();

    // A caught habit.
    std::function<void(WatchHabit)> onHabit;
    // Whether the user was seen, once per judged frame (the work-life tracker listens).
    std::function<void(bool present)> observed;

    // The feed's per-frame callback; public for tests.
    void take(const std::optional<Measurement>& m);
    // The open-eye aperture: the 80th percentile, from below, of the last 600 apertures.
    std::optional<double> openEye() const;
    // The frame interval the camera was last started with, while the engine's camera is on.
    std::optional<double> cameraInterval() const;
    bool phoneCheck() const { return phoneCheck_; }
    const std::optional<std::pair<double, double>>& reference() const { return reference_; }

Q_SIGNALS:
    // Any of phase, framing, state, note or paused changed.
    void changed();

private:
    void startCamera(double interval, bool phone);
    void stopCamera();
    void run();
    double runningInterval() const;
    bool wantsPhone() const;
    Frame read(const std::optional<Measurement>& m, double now);
    void judgeFraming(const std::optional<Measurement>& m);
    void judge(double now);
    void flag(WatchHabit h, double now);
    void holdsChanged(const std::set<QString>& holds);
    void resume();
    void setPhase(Phase p);
    void seeingChanged(bool seeing);

    QPointer<LiveFeed> feed_;
    QPointer<Monitor> monitor_;
    Phase phase_;
    Framing framing_;
    MateState state_ = MateState::focus;
    std::optional<QString> note_;
    bool paused_ = false;
    std::vector<WatchHabit> habits_;
    bool posture_ = false;
    std::vector<Frame> frames_;
    std::optional<std::pair<double, double>> reference_;  // eyeY, ipd
    std::vector<Frame> calib_;
    std::map<WatchHabit, double> said_;
    std::vector<double> eyes_;
    std::optional<double> awaySince_;
    double slept_ = 0;  // the clock's time asleep after the last sleep a frame followed
    bool cameraOn_ = false;
    double interval_ = 0;
    bool phoneCheck_ = false;
};

}  // namespace sv::focus
