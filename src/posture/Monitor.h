#pragma once
// The posture monitor: decides when the camera looks, turns the frames of a check into an
// outcome, confirms a bad posture before it alerts, follows the correction, watches live and
// relearns the baseline. Main thread only.
#include "posture/Baseline.h"
#include "posture/Metrics.h"
#include "system/Clock.h"
#include "system/StoreTypes.h"
#include "vision/Records.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace sv {

class CaptureApi;
class LidSensor;
class PostureLog;

class Monitor : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, sampling, rechecking, watching, alerting, relearning };

    // The result of one check.
    struct Outcome {
        enum class Kind {
            alerted,
            relearnNeeded,
            skipped,
            failed,
            good,
            corrected,
            absent,
            lookingAway,
            tooFar,
            relearned
        };
        Kind kind = Kind::good;
        std::optional<Reading> reading;  // alerted
        std::optional<QString> message;  // the reason of relearnNeeded; the text of skipped, failed

        static Outcome alerted(Reading r) { return {Kind::alerted, std::move(r), {}}; }
        static Outcome relearnNeeded(std::optional<QString> reason = {}) {
            return {Kind::relearnNeeded, {}, std::move(reason)};
        }
        static Outcome skipped(QString text) { return {Kind::skipped, {}, std::move(text)}; }
        static Outcome failed(QString text) { return {Kind::failed, {}, std::move(text)}; }
        static Outcome of(Kind k) { return {k, {}, {}}; }

        // The one-line status shown by the menu and the home page.
        QString text() const;
        bool isLookingAway() const { return kind == Kind::lookingAway; }
        bool isTooFar() const { return kind == Kind::tooFar; }
        bool isRelearnNeeded() const { return kind == Kind::relearnNeeded; }
    };

    // Advice raised after a check: an issue that keeps coming back, or sit closer.
    struct Suggestion {
        enum class Kind { frequent, closer };
        Kind kind = Kind::closer;
        std::optional<IssueKind> issue;  // frequent
        bool operator==(const Suggestion&) const = default;
    };

    struct Report {
        double time = 0;
        Outcome outcome;
    };

    static constexpr double relearnPrep = 3.0;
    static constexpr double relearnSpan = 3.0;

    // Reads the baseline, the sensitivity and the switch from the settings store; starts
    // nothing. Without a log the shared history is used. The camera, the sensor and the log
    // must outlive the monitor.
    Monitor(CaptureApi& capture, LidSensor& lid, PostureLog* log = nullptr,
            QObject* parent = nullptr);
    ~Monitor() override;

    // Schedules the first check in 8 s.
    void start();
    // A check asked for by the user, at once, when idle, unheld and with a baseline.
    void checkNow();
    // Borrow the camera and the screen: a held monitor stops what runs and checks nothing.
    void hold(const QString& token);
    void release(const QString& token);
    bool isHeld() const { return !holds_.empty(); }
    const std::set<QString>& holdReasons() const { return holds_; }
    // A stretch routine was done.
    void stretched();
    // The check mode was switched in the settings.
    void modeChanged();

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    const std::optional<Baseline>& baseline() const { return baseline_; }
    void setBaseline(std::optional<Baseline> b);
    Sensitivity sensitivity() const { return sensitivity_; }
    void setSensitivity(Sensitivity s);

    Phase phase() const { return phase_; }
    bool manualRun() const { return manualRun_; }
    const std::optional<Report>& report() const { return report_; }
    const std::optional<Reading>& reading() const { return reading_; }
    // While live mode's camera gives no pictures (it is opened again meanwhile): why, in the
    // user's words.
    const std::optional<QString>& noPictures() const { return noPictures_; }
    // When the next timed check fires, when one is armed.
    std::optional<double> nextCheck() const;

    // Callbacks, each optional; the composition root sets them.
    std::function<void()> onChange;
    std::function<void(Phase, const std::optional<Outcome>&)> onPhase;
    std::function<void(const std::optional<Issue>&, bool corrected)> onAlert;
    std::function<void(double)> onSeverity;
    std::function<void(const Suggestion&)> onSuggest;
    std::function<void(const std::optional<Measurement>&, const std::optional<Metrics>&)> onFrame;
    std::function<void(const std::set<QString>&)> onHolds;
    // Asked before relearning; unset means allowed.
    std::function<bool()> canRelearn;
    // The work-life tracker: whether the user was seen, and that a stretch was done.
    std::function<void(bool present)> observed;
    std::function<void()> rested;

    // The gaze frames gathered so far (for tests and diagnostics).
    size_t gazeFrameCount() const { return gazeFrames_.size(); }

Q_SIGNALS:
    void changed();

private:
    // Scheduling, holds and the end of a check.
    void schedule(double delay);
    void run(bool manual);
    void halt();
    void finish(const Outcome& outcome);
    void track(const Outcome& outcome);
    void notify();

    // The frames of a check.
    void handle(const std::optional<Measurement>& m);
    void enter(Phase p);
    void firstLook(double elapsed);
    void recheck(double elapsed);
    void alertFrame(double now, double elapsed);
    void startAlert(const Reading& r);
    bool adjust(const std::vector<Measurement>& frames);
    void adoptFrame(const std::vector<Measurement>& frames);

    // Live watching and relearning.
    void startLive();
    void watch(const std::optional<Metrics>& m, double now);
    void liveReport(double now, Outcome::Kind kind, const std::vector<Metrics>& facing);
    void relearn();
    void finishRelearn();
    void adoptGaze();

    // The camera.
    void takeCamera();
    void releaseCamera();
    void armStallGuard();
    double liveInterval() const;

    std::optional<double> lidNow() const;

    std::optional<Metrics> measure(const Measurement& m) const;
    void saveBaseline();

    CaptureApi& capture_;
    std::optional<QString> noPictures_;
    LidSensor& lid_;
    PostureLog* log_;

    Phase phase_ = Phase::idle;
    bool manualRun_ = false;
    std::optional<Report> report_;
    std::optional<Reading> reading_;
    std::set<QString> holds_;
    Timer timer_;
    double timerDue_ = 0;
    Timer watchdog_;
    Timer stallGuard_;
    double phaseStart_ = 0;
    std::optional<double> firstFrame_;
    bool warming_ = false;  // a check's camera settles: only its first frame is read
    std::vector<std::optional<Metrics>> samples_;
    std::optional<double> lidAngle_;
    int goodStreak_ = 0;
    double lastFrequentNudge_;
    std::vector<std::optional<Metrics>> liveFrames_;
    int liveMissing_ = 0;
    std::optional<double> badSince_;
    double lastLiveLog_ = 0;
    double lastPowerCheck_ = 0;
    int awayStreak_ = 0;
    std::optional<double> awaySince_;
    int liveAway_ = 0;
    std::vector<Measurement> checkFrames_;
    std::vector<Measurement> gazeFrames_;
    std::optional<IssueKind> shownIssue_;
    std::optional<std::pair<IssueKind, double>> nextIssue_;
    std::optional<double> farSince_;
    std::vector<Measurement> learnFrames_;
    double lastRelearn_;
    std::vector<Measurement> liveMeasures_;

    std::optional<Baseline> baseline_;
    Sensitivity sensitivity_ = Sensitivity::normal;
    bool enabled_ = true;
};

}  // namespace sv
