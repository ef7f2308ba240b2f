#pragma once
// One stretching routine from its introduction to its record: the phase machine on a 0.1 s
// tick, the framing checks and recognition level, the side-view calibration, the mirrored user
// pose with repetition and eye-rest counting, the controls, and one stretch record at the end.
// Main thread only; its published state is the whole input of the session views.
#include "coach/Mirror.h"
#include "coach/Stretch.h"
#include "panel/PanelModel.h"
#include "system/Clock.h"
#include "ui/Motion.h"

#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace sv {
class LiveFeed;
class Monitor;
}  // namespace sv

namespace sv::coach {

// One framing check: in a fresh list the check's weight and this frame's result; in the
// published list its share of the total weight and the smoothed result.
struct FrameCheck {
    QString id;
    QString title;
    QString fix;
    double weight = 0;
    bool ok = false;
    bool operator==(const FrameCheck&) const = default;
};

class CoachSession : public QObject, public CoachSessionLink {
    Q_OBJECT
public:
    struct Phase {
        enum Kind { intro, frame, turn, ready, active, switching, rest, done };
        Kind kind = intro;
        int n = 0;  // whole seconds left (ready, switching, rest), rounded up
        bool operator==(const Phase&) const = default;
        static Phase of(Kind k, int n = 0) { return {k, n}; }
    };

    static constexpr double eyeRestGoal = 12.0;
    static constexpr double tickSeconds = 0.1;

    CoachSession(std::vector<Stretch> items, LiveFeed& feed, Monitor& monitor,
                 QObject* parent = nullptr);
    ~CoachSession() override;

    // Controls (the session views are their only callers, close() also the panel).
    void begin() override;
    void togglePause();
    void skip();
    void previous();
    void skipFrame();
    void skipTurn();
    void close() override;

    // Published state.
    const std::vector<Stretch>& items() const { return items_; }
    int index() const { return index_; }
    Side side() const { return side_; }
    Phase phase() const { return phase_; }
    // How the last phase change moves on screen.
    Anim phaseAnim() const { return phaseAnim_; }
    double remaining() const { return remaining_; }
    bool paused() const { return paused_; }
    int reps() const { return reps_; }
    int repTarget() const { return repTarget_; }
    double reach() const { return reach_; }
    double repAt() const { return repAt_; }
    double awaySeconds() const { return awaySeconds_; }
    bool lookingFar() const { return lookingFar_; }
    const std::optional<Pose>& userPose() const { return userPose_; }
    const std::optional<QString>& cue() const { return cue_; }
    double motionStart() const { return motionStart_; }
    bool sideSeen() const { return sideSeen_; }
    bool turnSlow() const { return turnSlow_; }
    double recognition() const { return recognition_; }
    bool seen() const { return seen_; }
    // The camera runs but gives no pictures (its source ended or sends nothing; it is opened
    // again meanwhile): nothing of the user can be followed.
    bool blind() const;
    // While blind: why, in the user's words (LiveFeed::stallText).
    QString blindText() const;
    const std::optional<QString>& framingHint() const { return framingHint_; }
    const std::vector<FrameCheck>& checks() const { return checks_; }
    // Readable, not published.
    std::optional<double> accuracy() const { return accuracy_; }
    double elapsed() const { return elapsed_; }
    const std::optional<BodyMirror::SideNeutral>& sideNeutral() const { return sideNeutral_; }
    const std::optional<RepGoal>& goal() const { return goal_; }
    std::optional<double> keyZero() const { return keyZero_; }
    bool ticking() const { return timer_.isActive(); }
    LiveFeed& feed() const { return feed_; }

    // Derived.
    const Stretch& current() const { return items_[size_t(index_)]; }
    const Stretch* next() const;
    const Stretch* prior() const;
    bool restsEyes() const;
    bool tracks() const;
    int totalSeconds() const;
    double progress(int i) const;

    // The checks of the current stretch for the feed's latest reading (before smoothing).
    std::vector<FrameCheck> frameChecks() const;

    // One tick of the clock; the timer calls it, tests may too.
    void tick();

Q_SIGNALS:
    // Any published field changed.
    void changed();

private:
    void setPhase(Phase p, Anim anim);
    void countDown();
    void restEnd();
    void activeStep();
    void enterReady();
    void enterTurn();
    void enterActive();
    void advance();
    void finish();
    void stopClock();
    // The pupils are read for the eye rest alone (its looking away reads them), from the
    // rest before it on: every other stretch spares the iris model.
    void choosePupils();

    // Framing, turn, following (SessionFollow.cpp).
    void measureRecognition();
    void frameStep();
    void turnStep();
    void clearRecognition();
    void follow();
    void countRep(const Pose& pose, const FollowScore::Joints& measured);
    void restEyes();

    const std::vector<Stretch> items_;
    int index_ = 0;
    Side side_ = Side::right;
    Phase phase_;
    Anim phaseAnim_;
    double remaining_ = 0;
    bool paused_ = false;
    int reps_ = 0;
    int repTarget_ = 0;
    double reach_ = 0;
    double repAt_ = -1e18;
    double awaySeconds_ = 0;
    bool lookingFar_ = false;
    std::optional<Pose> userPose_;
    std::optional<QString> cue_;
    double motionStart_;
    bool sideSeen_ = false;
    bool turnSlow_ = false;
    double recognition_ = 0;
    bool seen_ = false;
    std::optional<QString> framingHint_;
    std::vector<FrameCheck> checks_;

    std::deque<std::map<QString, bool>> checkFrames_;
    std::optional<double> lowSince_;
    MirrorFilter steady_;
    std::deque<double> recog_;
    std::optional<double> framedAt_;
    double hintAt_ = -1e18;
    std::optional<double> accuracy_;
    std::optional<BodyMirror::SideNeutral> sideNeutral_;
    std::vector<SideBody> neutralSamples_;
    std::deque<bool> sideFlags_;
    double turnStarted_;
    std::deque<double> headX0_;
    double elapsed_ = 0;
    LiveFeed& feed_;
    Monitor& monitor_;
    Timer timer_;
    double phaseLeft_ = 0;
    double motionTime_ = 0;
    std::optional<double> pausedAt_;
    std::optional<RepGoal> goal_;
    bool armed_ = false;
    std::deque<double> neutralKey_;
    std::optional<double> keyZero_;
    int doneReps_ = 0;
    int allReps_ = 0;
    // The current stretch ran a while without pictures: its repetitions could not be counted,
    // and it counts for nothing in the accuracy.
    bool blindStretch_ = false;
};

}  // namespace sv::coach
