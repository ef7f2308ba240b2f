#pragma once
// The sheet that prepares the study watch: a framing check over the live camera, the habits
// to catch with the optional posture check, and a short posture calibration. It judges
// nothing itself: it shows the engine's phase and framing, saves the preset, asks the engine
// to calibrate or start, and closes once the engine runs (or has been stopped).
#include "focus/FocusCenter.h"
#include "focus/WatchEngine.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QStackedLayout;

namespace sv {
class Capsule;
class LiveFeed;
class PillButton;
class Switch;
}  // namespace sv

namespace sv::focus {

class WatchSetup : public QWidget {
    Q_OBJECT
public:
    // Takes the preset's habits and posture switch; the engine's framing check starts when the
    // sheet is first shown.
    WatchSetup(WatchEngine& watcher, FocusCenter& focus, FocusPreset preset, LiveFeed& feed,
               std::function<void()> close, QWidget* parent = nullptr);

    int step() const { return step_; }
    const std::vector<WatchHabit>& habits() const { return habits_; }
    bool posture() const { return posture_; }
    static QString subtitle(int step);
    // The framing screen's status line for a framing.
    static QString statusText(const WatchEngine::Framing& f);
    // The lid hint for an angle; empty at 108 degrees or less.
    static QString lidHint(std::optional<double> lid);

    // The controls, for tests.
    PillButton* mainButton() const;
    QAbstractButton* quitButton() const;
    const std::vector<Capsule*>& chips() const { return chips_; }
    Switch* postureSwitch() const { return postureSwitch_; }
    QLabel* status() const { return status_; }
    // Motion, for tests: the step marks' step as it moves, and how good the framing shows
    // (0 … 1: the border and the main button's tint).
    double stepShown() const;
    double framingShown() const;

    void next();  // the main button of the shown screen
    void quit();  // "그만두기"

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildFraming();
    QWidget* buildChoice();
    QWidget* buildCalibration();
    void start();
    void sync();
    void setStep(int s);

    QPointer<WatchEngine> watcher_;
    QPointer<FocusCenter> focus_;
    FocusPreset preset_;
    LiveFeed& feed_;
    std::function<void()> close_;
    int step_ = 0;
    std::vector<WatchHabit> habits_;
    bool posture_ = true;
    bool closed_ = false;
    bool wasActive_ = false;
    bool shown_ = false;

    QLabel* subtitle_ = nullptr;
    QWidget* marks_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    std::vector<QWidget*> checks_;
    QWidget* frame_ = nullptr;
    QLabel* lid_ = nullptr;
    QLabel* lidIcon_ = nullptr;
    QWidget* lidLine_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    PillButton* next0_ = nullptr;
    PillButton* next1_ = nullptr;
    QAbstractButton* quit0_ = nullptr;
    QAbstractButton* quit1_ = nullptr;
    std::vector<Capsule*> chips_;
    Switch* postureSwitch_ = nullptr;
    QWidget* ring_ = nullptr;
};

}  // namespace sv::focus
