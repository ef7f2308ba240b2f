#pragma once
// The state behind the first-run guide: the step shown, the posture learning and its progress,
// a note for the user. It drives the shared live feed while a step needs the camera and hands a
// learned baseline to the monitor. Main thread only.
#include "guide/GuidePosture.h"
#include "ui/Motion.h"
#include "vision/Capture.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

class LiveFeed;

class GuideModel : public QObject {
    Q_OBJECT
public:
    enum class Step { welcome = 0, privacy = 1, posture = 2, setup = 3, learn = 4, done = 5 };
    static constexpr std::array<Step, 6> allSteps{Step::welcome, Step::privacy, Step::posture,
                                                  Step::setup,   Step::learn,   Step::done};
    // None outside 0…5.
    static std::optional<Step> stepFromRaw(int raw);

    struct Learn {
        enum class Kind { idle, countdown, capturing, done, failed, concern };
        Kind kind = Kind::idle;
        int seconds = 0;       // countdown
        QString text;          // failed
        QStringList concerns;  // concern

        static Learn idle() { return {}; }
        static Learn countdown(int s) { return {Kind::countdown, s, {}, {}}; }
        static Learn capturing() { return {Kind::capturing, 0, {}, {}}; }
        static Learn done() { return {Kind::done, 0, {}, {}}; }
        static Learn failed(QString t) { return {Kind::failed, 0, std::move(t), {}}; }
        static Learn concern(QStringList c) { return {Kind::concern, 0, {}, std::move(c)}; }
        bool operator==(const Learn&) const = default;
    };

    static const QString failedText;
    static const QString noShouldersNote;
    static const QString acceptedNote;

    // Seconds of the countdown ticks and from the capture's start to its end.
    static constexpr double tick = 1.0;
    static constexpr double captureSpan = 3.05;

    GuideModel(Step start, LiveFeed& feed, GuidePosture posture, QObject* parent = nullptr);
    ~GuideModel() override;

    Step step() const { return step_; }
    const Learn& learn() const { return learn_; }
    // How the last change of the learning state moves on the learn page.
    Anim learnAnim() const { return learnAnim_; }
    double progress() const { return progress_; }
    const std::optional<QString>& note() const { return note_; }
    LiveFeed& feed() const { return feed_; }
    const GuidePosture& posture() const { return posture_; }
    // When the running capture began (clock seconds); the learn page fills its arc from it.
    double captureStart() const { return captureStart_; }
    // Frames gathered by the current or last capture.
    size_t frameCount() const { return frames_.size(); }
    bool holdsPending() const { return pending_.has_value(); }

    // Installed by the window owner; run by finish().
    std::function<void()> close = [] {};
    // Opens the desktop's camera privacy settings after a refusal; unset where the desktop has
    // no such place, and then a refusal only leaves the guide where it is.
    std::function<void()> openCameraSettings;
    // Why the last "allow" could not reach the camera: one line for the privacy page.
    const std::optional<QString>& cameraNote() const { return cameraNote_; }
    static QString cameraNoteText(Capture::Problem problem);

    bool usesCamera() const { return step_ == Step::setup || step_ == Step::learn; }
    void syncCamera();
    void appear() { syncCamera(); }
    void go(Step step);
    void next();
    void back();
    void finish();
    void allowCamera();
    void startLearning();
    void acceptAnyway();

    // One reading of the feed: kept only while capturing.
    void measured(const std::optional<Measurement>& m);

Q_SIGNALS:
    void changed();
    // The step changed from `from` to `to` (the view slides its pages on this).
    void stepChanged(GuideModel::Step from, GuideModel::Step to);

private:
    void setStep(Step step);
    void setLearn(Learn learn, Anim anim = Anim::none());
    void count(int n);
    void finishLearning();

    Step step_;
    Learn learn_;
    Anim learnAnim_;
    double progress_ = 0;
    std::optional<QString> note_;
    LiveFeed& feed_;
    std::optional<QString> cameraNote_;
    GuidePosture posture_;
    std::vector<Measurement> frames_;
    std::optional<Baseline> pending_;
    double captureStart_ = 0;
};

}  // namespace sv
