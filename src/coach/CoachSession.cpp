/*
 * Takes a routine from phase to phase. begin() starts a repeating timer, and tick() hands each
 * step to the handler of the current phase; the handlers and the user's controls move on through
 * enterReady(), enterActive() and advance(), until finish() stops the timer and the feed and
 * writes the record. The count-downs share phaseLeft_, a sum of ticks, while an active stretch is
 * timed from motionStart_ on the awake clock, so a pause has to shift that start. The index and
 * the side together say which part of the routine runs.
 */
#include "coach/CoachSession.h"

#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "system/Math.h"
#include "vision/Geometry.h"
#include "vision/LiveFeed.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace sv::coach {

// turnStarted_ copies motionStart_, which works because the class declares motionStart_ first;
// members are initialised in the order of declaration, not of this list.
CoachSession::CoachSession(std::vector<Stretch> items, LiveFeed& feed, Monitor& monitor,
                           QObject* parent)
    : QObject(parent),
      items_(std::move(items)),
      motionStart_(clock().awake()),
      turnStarted_(motionStart_),
      feed_(feed),
      monitor_(monitor) {}

CoachSession::~CoachSession() { timer_.cancel(); }

const Stretch* CoachSession::next() const {
    return size_t(index_ + 1) < items_.size() ? &items_[size_t(index_ + 1)] : nullptr;
}

const Stretch* CoachSession::prior() const {
    return index_ > 0 ? &items_[size_t(index_ - 1)] : nullptr;
}

bool CoachSession::blind() const { return feed_.running() && feed_.stalled(); }

QString CoachSession::blindText() const { return blind() ? feed_.stallText() : QString(); }

bool CoachSession::restsEyes() const { return current().id == QLatin1String("eyes"); }

// Following needs a neutral pose to measure against: the side neutral for a turned stretch, the
// monitor's baseline for a frontal one. While that reference is missing nothing is tracked, even
// with the camera running.
bool CoachSession::tracks() const {
    const Stretch& s = current();
    if (!feed_.running() || !FollowScore::tracksAnything(s.motion, s.turn)) return false;
    return s.turn ? sideNeutral_.has_value() : monitor_.baseline().has_value();
}

int CoachSession::totalSeconds() const {
    int sum = 0;
    for (const Stretch& s : items_) sum += s.totalSeconds();
    return sum;
}

// Counts active time only. The right side comes first, so being on the left means one full
// duration is done: with a duration of 20, a total of 40 and 5 seconds remaining on the left, the
// result is (20 + 15) / 40 = 0.875.
double CoachSession::progress(int i) const {
    if (i < index_ || phase_.kind == Phase::done) return 1;
    if (i > index_) return 0;
    const Stretch& s = current();
    double done = side_ == Side::left ? s.duration() : 0;
    if (phase_.kind == Phase::active) done += s.duration() - remaining_;
    const double total = s.totalSeconds();
    return total > 0 ? clamp(done / total, 0, 1) : 0;
}

void CoachSession::setPhase(Phase p, Anim anim) {
    phase_ = p;
    phaseAnim_ = anim;
}


// Leaves the intro once only, so a second call cannot start another timer. The check for an empty
// list must come before current(), which indexes the list unchecked.
void CoachSession::begin() {
    if (phase_.kind != Phase::intro || items_.empty()) return;
    feed_.wantsGlass = false;
    const bool permitted = Capture::authorized();
    if (permitted) feed_.start(0.066, true);
    choosePupils();
    QPointer<CoachSession> self(this);
    timer_ = scheduler().every(tickSeconds, this, [self] {
        if (self) self->tick();
    });
    // Framing needs the camera. A turned first stretch skips it as well, because enterReady()
    // sends it to the turn phase while there is no side neutral.
    if (permitted && !current().turn) {
        framedAt_.reset();
        setPhase(Phase::of(Phase::frame), Anim::spring(0.26, 0.85));
    } else {
        enterReady();
    }
    Q_EMIT changed();
}

void CoachSession::tick() {
    if (paused_) return;
    const Phase::Kind k = phase_.kind;
    if (k == Phase::intro || k == Phase::done) return;
    measureRecognition();
    switch (k) {
        case Phase::ready:
        case Phase::switching:
        case Phase::rest:
            // Following comes before the count-down step, since that step may enter the active
            // phase, which uses up and clears neutralKey_.
            follow();
            countDown();
            break;
        case Phase::frame:
            frameStep();
            break;
        case Phase::turn:
            turnStep();
            break;
        case Phase::active:
            activeStep();
            break;
        default:
            break;
    }
    Q_EMIT changed();
}

void CoachSession::countDown() {
    // A running sum of tenths, not wall time: the tick count of each count-down follows from it.
    phaseLeft_ -= 0.1;
    // Rounding up keeps each number for a full second: 3.0 drops to 2.9, which still shows 3, and
    // 2 appears once the sum is down to 2. A 0 is never published; the phase ends instead.
    const int k = int(std::ceil(phaseLeft_));
    if (k > 0 && k != phase_.n)
        setPhase(Phase::of(phase_.kind, k),
                 phase_.kind == Phase::ready ? Anim::spring(0.19, 0.6) : Anim::none());
    if (phaseLeft_ > 0) return;
    if (phase_.kind == Phase::rest)
        restEnd();
    else
        enterActive();
}

// advance() has already moved the index, so prior() is the stretch just finished and current() the
// one about to start.
void CoachSession::restEnd() {
    side_ = Side::right;
    const Stretch* before = prior();
    const bool viewChanged = before ? before->turn != current().turn : current().turn;
    // Readings of a frontal and a turned body cannot be compared, so a change of view starts
    // recognition and smoothing from nothing.
    if (viewChanged) {
        recog_.clear();
        checkFrames_.clear();
        recognition_ = 0;
        seen_ = false;
        steady_.reset();
    }
    // Turned stretches in a row share one side neutral. After a frontal stretch an older one is
    // thrown away and taken again, as the user has moved in between.
    if (current().turn && (!before || !before->turn || !sideNeutral_)) {
        sideNeutral_.reset();
        enterTurn();
        return;
    }
    enterActive();
}

// Time comes from the clock rather than from counted ticks, so late ticks do not lengthen a
// stretch. elapsed_ grows by the step since the last tick, which leaves out count-downs and
// whatever part of a stretch is skipped.
void CoachSession::activeStep() {
    const double t = clock().awake() - motionStart_;
    elapsed_ += std::max(0.0, t - motionTime_);
    motionTime_ = t;
    remaining_ = current().duration() - t;
    // One tick without pictures marks the whole side; enterActive() clears the mark, so each side
    // is judged by itself.
    if (blind()) blindStretch_ = true;
    const auto sample = current().motionFor(side_).pose(t);
    if (sample.cue != cue_) cue_ = sample.cue;
    follow();
    if (restsEyes()) restEyes();
    if (remaining_ <= 0) advance();
}

void CoachSession::enterReady() {
    side_ = Side::right;
    headX0_.clear();
    if (current().turn && !sideNeutral_) {
        enterTurn();
        return;
    }
    phaseLeft_ = 3.0;
    setPhase(Phase::of(Phase::ready, 3), Anim::spring(0.23, 0.8));
}

void CoachSession::enterActive() {
    setPhase(Phase::of(Phase::active), Anim::easeOut(0.16));
    const Stretch& s = current();
    remaining_ = s.duration();
    motionStart_ = clock().awake();
    motionTime_ = 0;
    const Motion& motion = s.motionFor(side_);
    cue_ = motion.pose(0).cue;

    goal_ = RepGoal::of(motion, s.turn);
    // The zero for counting is the median of the neutral samples, which single outliers hardly
    // move. Without samples the first key pose of the motion stands in, and without a goal there
    // is no zero.
    if (!neutralKey_.empty()) {
        keyZero_ = median(std::vector<double>(neutralKey_.begin(), neutralKey_.end()));
    } else if (goal_) {
        keyZero_ =
            motion.keys.empty() ? 0.0 : FollowScore::value(motion.keys.front().pose, goal_->joint);
    } else {
        keyZero_.reset();
    }
    neutralKey_.clear();
    armed_ = false;
    blindStretch_ = false;
    reps_ = 0;
    reach_ = 0;
    repTarget_ = goal_ ? goal_->perCycle * s.reps() : 0;
    awaySeconds_ = 0;
    lookingFar_ = false;
    // The eye rest has no joint to count, so it drops the goal and stands for a single repetition.
    if (restsEyes()) {
        goal_.reset();
        repTarget_ = 1;
    }
}

// Extra repetitions are capped, so 12 of 10 adds 10 and cannot make up for a weaker stretch. A
// blind side adds to neither sum and leaves the ratio as it was.
void CoachSession::advance() {
    if (!blindStretch_) {
        doneReps_ += std::min(reps_, repTarget_);
        allReps_ += repTarget_;
    }
    blindStretch_ = false;
    reach_ = 0;
    if (current().sides && side_ == Side::right) {
        side_ = Side::left;
        phaseLeft_ = 3.0;
        setPhase(Phase::of(Phase::switching, 3), Anim::standard(1.56));
        return;
    }
    if (!next()) {
        finish();
        return;
    }
    ++index_;
    // Must follow the index change, as it asks whether the current stretch is the eye rest.
    choosePupils();
    // The side belongs to the stretch: the next one has not started its left side.
    side_ = Side::right;
    phaseLeft_ = 5.0;
    setPhase(Phase::of(Phase::rest, 5), Anim::standard(1.56));
}

void CoachSession::choosePupils() { feed_.setPupils(restsEyes()); }

void CoachSession::stopClock() {
    timer_.cancel();
    feed_.stop();
}

// 18 of 24 repetitions give 0.75; with nothing to count the accuracy stays empty rather than 0.
// The changed() signal is left to tick() and skip(), which emit it after advance() returns.
void CoachSession::finish() {
    stopClock();
    accuracy_ = allReps_ >= 1 ? std::optional<double>(double(doneReps_) / allReps_) : std::nullopt;
    setPhase(Phase::of(Phase::done), Anim::spring(0.32, 0.8));
    PostureLog::shared().recordStretch(StretchLibrary::ids(items_), qint64(std::trunc(elapsed_)),
                                       accuracy_);
    monitor_.stretched();
}

void CoachSession::togglePause() {
    // Nothing runs before the start or after the end; a pause there would only hide the cover's
    // state behind a stale flag.
    if (phase_.kind == Phase::intro || phase_.kind == Phase::done) return;
    paused_ = !paused_;
    const double now = clock().awake();
    if (paused_) {
        pausedAt_ = now;
    } else if (pausedAt_) {
        // Moving the start by the length of the pause keeps the position in the motion: a start at
        // 90, paused at 100 and resumed at 130, becomes 120, still 10 seconds in.
        motionStart_ += now - *pausedAt_;
        pausedAt_.reset();
    }
    Q_EMIT changed();
}

void CoachSession::skip() {
    const Phase::Kind k = phase_.kind;
    if (k == Phase::intro || k == Phase::done) return;
    remaining_ = 0;
    phaseLeft_ = 0;
    if (k == Phase::rest) side_ = Side::right;
    switch (k) {
        case Phase::frame:
            enterReady();
            break;
        case Phase::turn:
            // Sets the count-down directly, since enterReady() would return to the turn phase as
            // long as no side neutral exists.
            phaseLeft_ = 3.0;
            setPhase(Phase::of(Phase::ready, 3), Anim::spring(0.23, 0.8));
            break;
        case Phase::active:
            advance();
            break;
        default:
            enterActive();
            break;
    }
    Q_EMIT changed();
}

// On the first stretch this restarts it. The side neutral is dropped, so a turned stretch is
// calibrated again.
void CoachSession::previous() {
    // Before the start there is nothing to go back to, and after the end the clock has
    // stopped: a count-down entered then would never run.
    if (phase_.kind == Phase::intro || phase_.kind == Phase::done) return;
    if (index_ > 0) --index_;
    choosePupils();
    sideNeutral_.reset();
    enterReady();
    Q_EMIT changed();
}

void CoachSession::skipFrame() {
    if (phase_.kind != Phase::frame) return;
    enterReady();
    Q_EMIT changed();
}

void CoachSession::skipTurn() {
    if (phase_.kind != Phase::turn) return;
    phaseLeft_ = 3.0;
    setPhase(Phase::of(Phase::ready, 3), Anim::spring(0.23, 0.8));
    Q_EMIT changed();
}

// Closing early leaves no stretch record, because only finish() writes one.
void CoachSession::close() {
    stopClock();
    if (onClose) onClose();
}

}  // namespace sv::coach
