/*
 * Runs posture checks as a state machine over camera frames. A one-shot timer or a user request
 * enters run(), which records a skip, starts a timed check or starts live watching. Frames arrive
 * through handle(), which measures them against the baseline and passes them to the step for the
 * current phase. finish() publishes an outcome, then either resumes live watching or frees the
 * camera and arms the next timer, while halt() stops without an outcome. The steps dereference
 * baseline_ freely because handle() drops frames without one, and enter() empties samples_ so that
 * phases do not share evidence.
 */
#include "posture/Monitor.h"

#include "posture/PostureLog.h"
#include "system/LidSensor.h"
#include "system/Power.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "system/Timing.h"
#include "vision/CaptureApi.h"
#include "vision/SetupShift.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace sv {

namespace {

// Frame intervals by phase.
constexpr double kSamplingInterval = 0.12;
// Over the five seconds of a recheck this gives about 16 frames, well above the six with a face
// that recheck() asks for.
constexpr double kRecheckInterval = 0.3;
constexpr double kAlertInterval = 0.066;
constexpr double kAlertIntervalBattery = 0.1;
constexpr double kLiveInterval = 0.25;
constexpr double kLiveIntervalBattery = 0.5;
constexpr double kFastInterval = 0.1;  // a timed live bad stretch, and relearning
constexpr double kNobodyInterval = 1.0;

// The camera settles (exposure, white balance) this long after a check's first frame; frames
// from then are not used. Only the first is read: the next is asked for when it is over.
constexpr double kWarmUp = 0.7;

// A camera run that delivers nothing for this long has stalled.
constexpr double kNoFrameLimit = 6.0;
const char* const kNoFrameText = "카메라 화면을 받지 못했어요";

constexpr size_t kCheckFramesKept = 40;
// At 0.25 s a frame these five span little more than a second. watch() needs three of them facing
// the screen before it judges.
constexpr size_t kLiveFramesKept = 5;
// Must stay above 7: watch() waits for at least eight measurements before it acts on a shift.
constexpr size_t kLiveMeasuresKept = 12;
// Without a cap a gaze that never learns would grow with every good check.
constexpr size_t kGazeFramesKept = 400;

// Drops the oldest entries first: a sixth value pushed with a cap of 5 erases one from the front.
// The cast-free arithmetic relies on size being greater than cap when the erase runs.
template <typename T>
void pushCapped(std::vector<T>& list, T value, size_t cap) {
    list.push_back(std::move(value));
    if (list.size() > cap) list.erase(list.begin(), list.end() - cap);
}

// Empty entries are frames without a usable face, so the size of the result is the number of
// frames where somebody was seen.
std::vector<Metrics> present(const std::vector<std::optional<Metrics>>& list, size_t from = 0) {
    std::vector<Metrics> out;
    for (size_t i = from; i < list.size(); ++i)
        if (list[i]) out.push_back(*list[i]);
    return out;
}

// The frames among the last n entries that have a measurement and face the screen.
std::vector<Metrics> facingTail(const std::vector<std::optional<Metrics>>& list, size_t n) {
    std::vector<Metrics> out;
    // With 7 entries and n = 3 the loop begins at index 4. The size test keeps the unsigned
    // subtraction from wrapping on a short list. Skipped frames are not replaced by older ones, so
    // a result of size n proves that all of the last n frames qualified.
    for (size_t i = list.size() > n ? list.size() - n : 0; i < list.size(); ++i)
        if (list[i] && !list[i]->lookingAway) out.push_back(*list[i]);
    return out;
}

std::vector<Metrics> facingOf(const std::vector<Metrics>& list) {
    std::vector<Metrics> out;
    for (const auto& m : list)
        if (!m.lookingAway) out.push_back(m);
    return out;
}

}  // namespace

QString Monitor::Outcome::text() const {
    switch (kind) {
        case Kind::alerted: {
            QString t = QStringLiteral("자세 알림 · ");
            // A reading without issues leaves just the prefix.
            if (reading && !reading->issues.empty()) t += reading->issues.front().title();
            return t;
        }
        // The stored reason is not part of this text; code that wants it reads message.
        case Kind::relearnNeeded:
            return QStringLiteral("바른 자세를 다시 잡아야 해요");
        case Kind::skipped:
        case Kind::failed:
            return message.value_or(QString());
        case Kind::good:
            return QStringLiteral("바른 자세예요");
        case Kind::corrected:
            return QStringLiteral("알림 뒤 자세를 바로잡았어요");
        case Kind::absent:
            return QStringLiteral("자리에 없어 건너뛰었어요");
        case Kind::lookingAway:
            return QStringLiteral("다른 곳을 보고 있어 다음에 볼게요");
        case Kind::tooFar:
            return QStringLiteral("화면에서 멀어 자세를 보기 어려웠어요");
        case Kind::relearned:
            return QStringLiteral("바른 자세를 다시 잡았어요");
    }
    return {};
}

Monitor::Monitor(CaptureApi& capture, LidSensor& lid, PostureLog* log, QObject* parent)
    : QObject(parent),
      capture_(capture),
      lid_(lid),
      log_(log ? log : &PostureLog::shared()),
      lastFrequentNudge_(Store::kDistantPast),
      lastRelearn_(Store::kDistantPast) {
    baseline_ = Store::baseline();
    sensitivity_ = Store::sensitivity();
    enabled_ = Store::enabled();
    // Spans are timed on the clock that does not step; reports are dated on the wall clock.
    const double now = clock().elapsed();
    // These three hold elapsed() values and must be compared with that clock alone, not with
    // now().
    phaseStart_ = now;
    lastLiveLog_ = now;
    lastPowerCheck_ = now;
    // The monitor follows its own settings, whoever writes them.
    connect(&Store::defaults(), &Defaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::checkMode) || key == QLatin1String(keys::pauseOnBattery)) {
            modeChanged();
        } else if (key == QLatin1String(keys::sensitivity)) {
            // setSensitivity() sets the field before it writes the store, so its own write ends at
            // this comparison and does not signal twice.
            if (Store::sensitivity() == sensitivity_) return;
            sensitivity_ = Store::sensitivity();
            Q_EMIT changed();
        } else if (key == QLatin1String(keys::enabled)) {
            // The comparison stops a loop: setEnabled() writes the same key, but has already
            // updated enabled_ by then.
            if (Store::enabled() != enabled_) setEnabled(Store::enabled());
        } else if (key == QLatin1String(keys::baseline)) {
            // Taken from an earlier run's settings, say.
            if (std::optional<Baseline> stored = Store::baseline(); stored != baseline_) {
                baseline_ = std::move(stored);
                Q_EMIT changed();
            }
        }
    });
}

Monitor::~Monitor() {
    timer_.cancel();
    watchdog_.cancel();
    stallGuard_.cancel();
    // The camera is borrowed by reference, so it is stopped just when a phase of this monitor is
    // using it.
    if (phase_ != Phase::idle) releaseCamera();
}

std::optional<double> Monitor::lidNow() const { return lid_.angle(); }

double Monitor::liveInterval() const {
    return Power::onBattery() ? kLiveIntervalBattery : kLiveInterval;
}

// Needs a baseline, which callers check beforehand. An empty result means the frame cannot be used
// and is counted as one without a face.
std::optional<Metrics> Monitor::measure(const Measurement& m) const {
    return Metrics::measure(m, *baseline_, lidAngle_);
}

void Monitor::saveBaseline() { Store::setBaseline(baseline_); }

void Monitor::notify() {
    Q_EMIT changed();
    if (onChange) onChange();
}

// ---- public operations ----

void Monitor::start() { schedule(8); }

// Works while the monitor is switched off, since enabled_ is not consulted. The manual flag lifts
// the battery pause and the input-idle limit, but a locked screen, a sleeping display or a closed
// lid still gives a skip.
void Monitor::checkNow() {
    if (phase_ != Phase::idle || !baseline_ || !holds_.empty()) return;
    // The pending timed check is dropped here; finish() arms a new one once this check is over.
    timer_.cancel();
    timer_ = {};
    run(true);
}

// Holds are a set of tokens, not a counter: holding twice with one token needs one release. With A
// and B held, releasing A leaves the monitor stopped until B goes too.
void Monitor::hold(const QString& token) {
    holds_.insert(token);
    if (onHolds) onHolds(holds_);
    halt();
}

void Monitor::release(const QString& token) {
    // An unknown or already released token changes nothing, so a double release cannot restart the
    // timer.
    if (!holds_.erase(token)) return;
    if (onHolds) onHolds(holds_);
    if (holds_.empty()) {
        schedule(10);
        notify();
    }
}

void Monitor::stretched() {
    if (rested) rested();
}

void Monitor::modeChanged() {
    // Watching has no natural end, so it is stopped here and run() reads the new settings two
    // seconds later. A check, alert or relearning in progress is left to end by itself, and
    // finish() then reads the mode.
    if (phase_ == Phase::watching) {
        stallGuard_.cancel();
        releaseCamera();
        phase_ = Phase::idle;
        if (onPhase) onPhase(Phase::idle, std::nullopt);
        schedule(2);
    } else if (phase_ == Phase::idle) {
        schedule(2);
    }
    notify();
}

void Monitor::setEnabled(bool on) {
    // Set before the store is written, because the settings listener compares the two.
    enabled_ = on;
    Store::setEnabled(on);
    if (on)
        schedule(3);
    else
        halt();
    notify();
}

// Published fields: views redraw on `changed()`; the root's onChange is kept for state changes.
void Monitor::setBaseline(std::optional<Baseline> b) {
    baseline_ = std::move(b);
    saveBaseline();
    Q_EMIT changed();
}

void Monitor::setSensitivity(Sensitivity s) {
    sensitivity_ = s;
    Store::setSensitivity(s);
    Q_EMIT changed();
}

std::optional<double> Monitor::nextCheck() const {
    // timerDue_ keeps its old value after a cancel, so it counts just while the timer is active.
    if (timer_.isActive()) return timerDue_;
    return std::nullopt;
}

// ---- scheduling, holds and the end of a check ----

void Monitor::schedule(double delay) {
    // The old timer goes even when no new one follows, so at most one timed check is pending and
    // none survives a hold or the switch being off.
    timer_.cancel();
    timer_ = {};
    if (!enabled_ || !holds_.empty() || !baseline_) return;
    // Due time is kept on the wall clock for nextCheck(), while the timer itself counts the delay.
    timerDue_ = clock().now() + delay;
    timer_ = mainTimer(
        delay, [this] { run(false); }, this);
    Q_EMIT changed();
}

void Monitor::takeCamera() {
    // The callback sits in the camera, which outlives the monitor, so it holds a guarded pointer
    // in place of a bare this.
    QPointer<Monitor> self(this);
    capture_.setOnMeasurement([self](const std::optional<Measurement>& m) {
        if (!self) return;
        // The camera promises the main thread; a frame from elsewhere is carried over to it.
        if (QThread::currentThread() != self->thread()) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, m] {
                    // Tested a second time because the monitor may be destroyed between posting
                    // the call and running it. The frame is captured by value, as the reference
                    // would be gone by then.
                    if (self) self->handle(m);
                },
                Qt::QueuedConnection);
            return;
        }
        self->handle(m);
    });
}

void Monitor::releaseCamera() {
    // The handler is removed before the stop, so a frame delivered while the camera shuts down
    // does not reach handle().
    capture_.setOnMeasurement({});
    capture_.setLight(false);
    capture_.stop();
}

void Monitor::armStallGuard() {
    // handle() calls this for the frames it accepts, so the limit runs from the latest frame and
    // not from the start of the check.
    stallGuard_.cancel();
    stallGuard_ = scheduler().after(kNoFrameLimit, this, [this] {
        switch (phase_) {
            case Phase::watching:
                // Live mode keeps a camera that is opened again by itself (its source ended
                // for a cause that passes): it says so and watches on, not a minute dark.
                if (capture_.running() && capture_.reopening()) {
                    const QString why = capture_.endingText();
                    const QString said = why.isEmpty() ? QString::fromUtf8(kNoFrameText) : why;
                    // The guard fires again after each further 6 s of silence; comparing the text
                    // keeps listeners from being told the same thing repeatedly.
                    if (noPictures_ != said) {
                        noPictures_ = said;
                        notify();
                    }
                    // The guard fires once, and without frames nothing else would arm it again.
                    armStallGuard();
                    break;
                }
                // A live camera that is not being reopened ends like a failed check: finish()
                // frees it and schedules another try.
                [[fallthrough]];
            case Phase::sampling:
            case Phase::rechecking:
            case Phase::alerting:
                finish(Outcome::failed(kNoFrameText));
                break;
            // Relearning ends by its own timer; idle has nothing running.
            case Phase::relearning:
            case Phase::idle:
                break;
        }
    });
}

void Monitor::run(bool manual) {
    if (phase_ != Phase::idle || !holds_.empty() || !baseline_) return;

    const bool battery = Power::onBattery();
    std::optional<QString> skip;
    if (!capture_.authorized()) {
        skip = capture_.unavailableText();
    } else if (!manual && Store::pauseOnBattery() && battery) {
        skip = QStringLiteral("배터리라 쉬고 있어요");
    } else if (Power::screenLocked() || Power::sessionLocked()) {
        skip = QStringLiteral("화면이 잠겨 있어 건너뛰었어요");
    } else if (Power::displaysAsleep()) {
        skip = QStringLiteral("화면이 꺼져 있어 건너뛰었어요");
    } else {
        // Seconds without input before a timed check is skipped. The message shows them as
        // minutes, 3 on battery and 5 otherwise.
        const double limit = battery ? 180 : 300;
        if (!manual && Power::idleSeconds() > limit) {
            skip = QString::number(int(limit / 60)) +
                   QStringLiteral("분 넘게 입력이 없어 건너뛰었어요");
        } else if (const auto lid = lidNow(); lid && *lid < 30) {
            // A sensor without an angle does not block the check; just a known angle below 30
            // does.
            skip = QStringLiteral("덮개가 닫혀 있어 건너뛰었어요");
        }
    }
    if (skip) {
        // Skips go through finish() too, so they are reported and the next check is still armed.
        finish(Outcome::skipped(*skip));
        return;
    }

    if (Store::checkMode() == CheckMode::live) {
        startLive();
        return;
    }

    // Read by relearn(), which waives its ten-minute limit for a check the user asked for.
    manualRun_ = manual;
    // Read once so that the frames of this check are measured with one angle; relearn() takes a
    // fresh one.
    lidAngle_ = lidNow();
    firstFrame_.reset();
    warming_ = true;
    // The interval equals the settling time, so the second frame arrives about when settling ends.
    // handle() then switches to the sampling rate.
    capture_.setFrameInterval(kWarmUp);
    takeCamera();
    // The phase must be set before the camera starts, since handle() drops frames that arrive
    // while idle.
    enter(Phase::sampling);
    capture_.start();
    watchdog_.cancel();
    // Covers a camera that starts but never delivers its first frame.
    armStallGuard();
}

// Stops at once without an outcome: no report, no log entry and no next timer. Callers that want
// checks to continue must call schedule() themselves.
void Monitor::halt() {
    noPictures_.reset();
    timer_.cancel();
    timer_ = {};
    watchdog_.cancel();
    stallGuard_.cancel();
    // An empty issue closes the alert. It must be sent while the phase still says that one is
    // open.
    if (phase_ == Phase::alerting && onAlert) onAlert(std::nullopt, false);
    if (phase_ != Phase::idle) {
        releaseCamera();
        phase_ = Phase::idle;
        if (onPhase) onPhase(Phase::idle, std::nullopt);
    }
    notify();
}

void Monitor::finish(const Outcome& outcome) {
    noPictures_.reset();
    watchdog_.cancel();
    stallGuard_.cancel();
    if (phase_ == Phase::alerting && onAlert)
        onAlert(std::nullopt, outcome.kind == Outcome::Kind::corrected);
    // Stored before track(), so the callbacks raised there already see this report.
    report_ = Report{clock().now(), outcome};
    track(outcome);

    // These two free the camera even in live mode; otherwise a battery pause found by watch()
    // would go straight back to watching.
    const bool endsRun =
        outcome.kind == Outcome::Kind::skipped || outcome.kind == Outcome::Kind::failed;
    if (Store::checkMode() == CheckMode::live && phase_ != Phase::idle && holds_.empty() &&
        enabled_ && !endsRun) {
        // Live mode goes on watching with the camera still running.
        liveFrames_.clear();
        badSince_.reset();
        lastLiveLog_ = clock().elapsed();
        // relearn() turns this off, so it is set again on the way back to watching.
        capture_.setLight(true);
        capture_.setFrameInterval(liveInterval());
        enter(Phase::watching);
        armStallGuard();
        return;
    }

    releaseCamera();
    phase_ = Phase::idle;
    if (onPhase) onPhase(Phase::idle, outcome);

    // From the fifth good outcome the wait is half as long again: 600 s becomes 900 s. track() has
    // already counted the current outcome.
    double delay = Power::checkInterval() * (goodStreak_ > 4 ? 1.5 : 1.0);
    // The first look that could not judge posture is repeated after 30 s. A second in a row falls
    // back to the normal interval, which avoids endless quick retries.
    if ((outcome.kind == Outcome::Kind::lookingAway || outcome.kind == Outcome::Kind::tooFar) &&
        awayStreak_ == 1)
        delay = 30;
    schedule(delay);
    notify();
}

void Monitor::track(const Outcome& outcome) {
    using K = Outcome::Kind;
    if (outcome.kind == K::lookingAway || outcome.kind == K::tooFar)
        ++awayStreak_;
    else
        awayStreak_ = 0;

    // For a corrected outcome this is still the reading that raised the alert, as alertFrame()
    // does not replace it.
    const auto snapshot = [this]() -> std::optional<Metrics> {
        if (reading_) return reading_->metrics;
        return std::nullopt;
    };
    const auto tell = [this](bool present) {
        if (observed) observed(present);
    };

    switch (outcome.kind) {
        // No log entry here: startAlert() wrote it when the alert opened.
        case K::alerted:
            goodStreak_ = 0;
            tell(true);
            break;
        case K::good:
            log_->record(PostureEntry::Kind::good, {}, snapshot());
            ++goodStreak_;
            tell(true);
            // Must come before adoptGaze(), which empties checkFrames_.
            adoptFrame(checkFrames_);
            adoptGaze();
            break;
        case K::corrected:
            log_->record(PostureEntry::Kind::corrected, {}, snapshot());
            goodStreak_ = 0;
            tell(true);
            // Needs three alerts within the hour and is raised at most once an hour. The starting
            // value lies in the distant past, so the first one is not held back.
            if (log_->alertsLastHour() >= 3 && clock().elapsed() - lastFrequentNudge_ >= 3600 &&
                reading_ && !reading_->issues.empty()) {
                lastFrequentNudge_ = clock().elapsed();
                if (onSuggest)
                    onSuggest(
                        Suggestion{Suggestion::Kind::frequent, reading_->issues.front().kind});
            }
            break;
        case K::absent:
            log_->record(PostureEntry::Kind::absent, {}, std::nullopt);
            tell(false);
            break;
        case K::lookingAway:
            log_->record(PostureEntry::Kind::away, {}, std::nullopt);
            tell(true);
            break;
        // Both prove that somebody is there, but neither is written to the log from here.
        case K::tooFar:
        case K::relearned:
            tell(true);
            break;
        // These say nothing about whether the user is present, so the tracker is not told.
        case K::relearnNeeded:
        case K::skipped:
        case K::failed:
            break;
    }
}

// ---- the frames of a check ----

void Monitor::enter(Phase p) {
    phase_ = p;
    phaseStart_ = clock().elapsed();
    // Evidence starts afresh with the phase: good frames from sampling cannot end a recheck or an
    // alert.
    samples_.clear();
    awaySince_.reset();
    farSince_.reset();
    switch (p) {
        case Phase::alerting:
            capture_.setFrameInterval(Power::onBattery() ? kAlertIntervalBattery : kAlertInterval);
            break;
        case Phase::rechecking:
            capture_.setFrameInterval(kRecheckInterval);
            break;
        case Phase::sampling:
            // Cleared just here, so a check that ends good after a recheck can still hand its
            // sampling frames to adoptFrame() and adoptGaze().
            checkFrames_.clear();
            break;
        // Watching and relearning have their interval set by the caller before entering.
        default:
            break;
    }
    if (onPhase) onPhase(p, std::nullopt);
    notify();
}

void Monitor::handle(const std::optional<Measurement>& frame) {
    const double now = clock().elapsed();
    if (phase_ == Phase::idle || !baseline_) return;
    if (!firstFrame_) {
        firstFrame_ = now;
        // The phase clock restarts at the first frame. If the camera takes two seconds to open,
        // they do not count against the time limits.
        phaseStart_ = now;
    } else if (warming_) {
        warming_ = false;
        if (phase_ == Phase::sampling) capture_.setFrameInterval(kSamplingInterval);
    }
    armStallGuard();
    if (noPictures_) {
        noPictures_.reset();
        notify();
    }

    // Each frame is measured once. A reading the geometry cannot use (non-finite points, eyes
    // on top of each other) counts as a frame without a face.
    std::optional<Measurement> m;
    std::optional<Metrics> metrics;
    if (frame && (metrics = measure(*frame))) m = frame;

    if (phase_ == Phase::sampling || phase_ == Phase::rechecking) {
        if (onFrame) onFrame(m, metrics);
        // A callback may have stopped the check.
        if (phase_ == Phase::idle || !baseline_) return;
    }
    // Half a frame early is close enough: the frame after the settling time may arrive a
    // little sooner after the first than it was taken.
    if (phase_ == Phase::sampling && now - *firstFrame_ < kWarmUp - kSamplingInterval / 2) return;

    if (phase_ == Phase::watching) {
        // Raw measurements are kept beside the metrics because moving the baseline needs them.
        if (m) pushCapped(liveMeasures_, *m, kLiveMeasuresKept);
        watch(metrics, now);
        return;
    }
    if (phase_ == Phase::relearning) {
        // Frames from the first 3 s are thrown away. The 3 s after that give about 30 at the fast
        // interval.
        if (m && now - phaseStart_ >= relearnPrep) learnFrames_.push_back(*m);
        return;
    }

    // Frames without a face are stored as empty entries; the tests for absence depend on them
    // being counted.
    samples_.push_back(metrics);
    if (phase_ == Phase::sampling && m) pushCapped(checkFrames_, *m, kCheckFramesKept);

    const double elapsed = now - phaseStart_;
    switch (phase_) {
        case Phase::sampling:
            firstLook(elapsed);
            break;
        case Phase::rechecking:
            recheck(elapsed);
            break;
        case Phase::alerting:
            alertFrame(now, elapsed);
            break;
        default:
            break;
    }
}

void Monitor::firstLook(double elapsed) {
    const size_t wanted = Power::onBattery() ? 6 : 10;
    // Decides on 10 frames, 6 on battery, or after 4 s, whichever comes first. This runs again for
    // later frames while it returns without a decision.
    if (samples_.size() < wanted && elapsed <= 4.0) return;
    const auto valid = present(samples_);
    if (valid.size() < 4) {
        finish(Outcome::of(Outcome::Kind::absent));
        return;
    }
    // Tested before any reading is made, since metrics against an implausible baseline would mean
    // nothing.
    if (!baseline_->plausible()) {
        relearn();
        return;
    }
    reading_ = Reading(valid, sensitivity_);
    if (reading_->away) {
        finish(Outcome::of(Outcome::Kind::lookingAway));
        return;
    }

    const auto shift = SetupShift::check(checkFrames_, *baseline_, lidAngle_);
    // A strong shift is acted on even when posture reads well; a weaker one just when the reading
    // is bad or too far, which the shift itself might explain.
    if (shift && (shift->strong || reading_->bad() || reading_->tooFar)) {
        // Waits for eight measurements before touching the baseline. On battery the first decision
        // comes at six, so sampling goes on for at least two more frames, or until 4 s.
        if (checkFrames_.size() <= 7 && elapsed < 4.0) return;
        if (shift->fixable && adjust(checkFrames_)) {
            // adjust() has replaced the baseline, so the earlier metrics are stale. The raw frames
            // are measured again and the verdict rests on those.
            std::vector<Metrics> again;
            again.reserve(checkFrames_.size());
            for (const auto& f : checkFrames_)
                if (auto mf = measure(f)) again.push_back(*mf);
            if (again.empty()) {
                relearn();
                return;
            }
            reading_ = Reading(again, sensitivity_);
        } else {
            relearn();
            return;
        }
    }

    // Distance comes before bad posture, so a reading with both does not lead to an alert.
    if (reading_->tooFar)
        finish(Outcome::of(Outcome::Kind::tooFar));
    else if (reading_->bad())
        enter(Phase::rechecking);
    else
        finish(Outcome::of(Outcome::Kind::good));
}

void Monitor::recheck(double elapsed) {
    const auto last3 = facingTail(samples_, 3);
    // A size of 3 means that the three newest frames all have a face turned to the screen. One
    // missing or averted frame delays this early exit.
    if (last3.size() == 3 && std::all_of(last3.begin(), last3.end(), [this](const Metrics& m) {
            return m.issues(sensitivity_).empty();
        })) {
        // Replaces the bad reading from sampling, so the log gets the metrics of the good posture.
        reading_ = Reading(last3, sensitivity_);
        finish(Outcome::of(Outcome::Kind::good));
        return;
    }
    if (elapsed < 5.0) return;
    const auto valid = present(samples_);
    if (valid.size() < 6) {
        finish(Outcome::of(Outcome::Kind::absent));
        return;
    }
    const auto facing = facingOf(valid);
    // With 10 usable frames, 4 facing the screen are enough to go on and 3 are not.
    if (double(facing.size()) < 0.4 * double(valid.size())) {
        finish(Outcome::of(Outcome::Kind::lookingAway));
        return;
    }
    if (Reading::ambiguous(facing, sensitivity_)) {
        finish(Outcome::of(Outcome::Kind::tooFar));
        return;
    }
    std::vector<Metrics> bad;
    for (const auto& m : facing)
        if (!m.issues(sensitivity_).empty()) bad.push_back(m);
    // Of 10 facing frames, 6 must show an issue to raise an alert; with 5 the check counts as
    // good.
    if (double(bad.size()) < 0.6 * double(facing.size())) {
        reading_ = Reading(facing, sensitivity_);
        finish(Outcome::of(Outcome::Kind::good));
        return;
    }
    // Built from the bad frames alone, so good moments in between do not water down the issue
    // shown.
    startAlert(Reading(bad, sensitivity_));
}

void Monitor::startAlert(const Reading& r) {
    reading_ = r;
    // Shown and candidate issues belong to one alert and must not carry over from the last.
    shownIssue_.reset();
    if (!r.issues.empty()) shownIssue_ = r.issues.front().kind;
    nextIssue_.reset();
    std::vector<IssueKind> kinds;
    for (const auto& i : r.issues) kinds.push_back(i.kind);
    log_->record(PostureEntry::Kind::alert, kinds, r.metrics);
    enter(Phase::alerting);
    if (onAlert) {
        std::optional<Issue> first;
        if (!r.issues.empty()) first = r.issues.front();
        onAlert(first, false);
    }
    if (onSeverity) onSeverity(r.metrics.severity(sensitivity_));
    // The check is still running at this point; finish() replaces this report when the alert ends.
    report_ = Report{clock().now(), Outcome::alerted(r)};
    notify();
}

void Monitor::alertFrame(double now, double elapsed) {
    // Left the desk: hardly a face in the last 40 frames.
    if (samples_.size() >= 40) {
        const auto tail = std::count_if(samples_.end() - 40, samples_.end(),
                                        [](const auto& s) { return s.has_value(); });
        // Forty frames take about 2.6 s, or 4 s on battery. Allowing up to five faces keeps a few
        // stray detections from holding the alert open.
        if (tail <= 5) {
            finish(Outcome::of(Outcome::Kind::absent));
            return;
        }
    }
    // A reference into samples_, which finish() may clear by re-entering live watching, so the
    // code returns right after ending the check.
    const auto& newest = samples_.back();
    if (newest && newest->lookingAway) {
        if (!awaySince_) awaySince_ = now;
        if (now - *awaySince_ >= 3.0) finish(Outcome::of(Outcome::Kind::lookingAway));
        // While the user looks away, nothing below runs: no severity, no correction and no time
        // limit.
        return;
    }
    // Also reached by a frame without a face, so the 3 s must pass without such a gap.
    awaySince_.reset();

    const auto last3 = facingTail(samples_, 3);
    if (!last3.empty()) {
        if (onSeverity) onSeverity(last3.back().severity(sensitivity_));
        // The severity callback may have stopped the monitor.
        if (phase_ != Phase::alerting) return;
        if (last3.size() == 3 && std::all_of(last3.begin(), last3.end(), [this](const Metrics& m) {
                return m.issues(sensitivity_).empty();
            })) {
            finish(Outcome::of(Outcome::Kind::corrected));
            return;
        }
    }
    // An alert that is not followed within a minute closes with the reading that opened it.
    if (elapsed > 60 && reading_) {
        finish(Outcome::alerted(*reading_));
        return;
    }

    const auto last5 = facingTail(samples_, 5);
    // Three of the last five frames must face the screen before they are combined; a single noisy
    // frame should not change the alert.
    if (last5.size() < 3) return;
    const Metrics c = Metrics::combine(last5);
    if (c.closer <= -30) {
        if (!farSince_) farSince_ = now;
        // Being too far must last 2 s. A combined value back above -30 clears the start time.
        if (now - *farSince_ >= 2.0) finish(Outcome::of(Outcome::Kind::tooFar));
        return;
    }
    farSince_.reset();

    const auto issues = c.issues(sensitivity_);
    if (issues.empty()) return;
    const Issue& top = issues.front();
    if (shownIssue_ && *shownIssue_ == top.kind) {
        // The shown issue is on top again, so a waiting candidate loses its place.
        nextIssue_.reset();
        if (onAlert) onAlert(top, false);
    } else if (!nextIssue_ || nextIssue_->first != top.kind) {
        // A new top issue starts as a candidate and replaces the shown one after 1.2 s. If another
        // kind takes the top meanwhile, the wait restarts, which keeps the text from flickering.
        nextIssue_ = std::make_pair(top.kind, now);
    } else if (now - nextIssue_->second >= 1.2) {
        shownIssue_ = top.kind;
        nextIssue_.reset();
        if (onAlert) onAlert(top, false);
    }
}

// On false the baseline is untouched and callers turn to relearn(). On true, metrics computed
// earlier are out of date.
bool Monitor::adjust(const std::vector<Measurement>& frames) {
    if (!baseline_) return false;
    auto moved = Baseline::moved(*baseline_, frames, lidAngle_);
    if (!moved) return false;
    baseline_ = std::move(moved);
    saveBaseline();
    return true;
}

void Monitor::adoptFrame(const std::vector<Measurement>& frames) {
    // Fills in a missing frame once and never overwrites one. If learning fails, the next good
    // result tries again.
    if (!baseline_ || baseline_->frame) return;
    auto f = Baseline::Frame::learn(frames);
    if (!f) return;
    baseline_->frame = std::move(f);
    saveBaseline();
}

// ---- live watching and relearning ----

void Monitor::startLive() {
    // Live runs do not count as manual even when checkNow() started them, so the limit on
    // relearning applies.
    manualRun_ = false;
    lidAngle_ = lidNow();
    firstFrame_.reset();
    // Live watching uses its frames from the first one on, without a settling time.
    warming_ = false;
    liveFrames_.clear();
    liveMissing_ = 0;
    badSince_.reset();
    lastLiveLog_ = clock().elapsed();
    liveMeasures_.clear();
    capture_.setFrameInterval(liveInterval());
    capture_.setLight(true);
    takeCamera();
    enter(Phase::watching);
    capture_.start();
    armStallGuard();
}

void Monitor::watch(const std::optional<Metrics>& m, double now) {
    // Battery pause and lid refresh, every 15 s.
    if (now - lastPowerCheck_ > 15) {
        // Live watching can run for hours, so the angle cannot be read just once as in a check.
        lidAngle_ = lidNow();
        lastPowerCheck_ = now;
        if (Store::pauseOnBattery() && Power::onBattery()) {
            finish(Outcome::skipped(QStringLiteral("배터리라 쉬고 있어요")));
            return;
        }
    }

    if (m && !baseline_->plausible()) {
        relearn();
        // Still watching means that relearn() was refused. The need is then reported at most once
        // a minute instead of on each frame.
        if (phase_ == Phase::watching && now - lastLiveLog_ >= 60) {
            lastLiveLog_ = now;
            report_ = Report{clock().now(), Outcome::relearnNeeded()};
            notify();
        }
        return;
    }

    pushCapped(liveFrames_, m, kLiveFramesKept);
    if (!m) {
        ++liveMissing_;
        // Equality makes this happen once per absence, after about 4 s at the normal live rate.
        // The camera then slows to one frame a second until a face returns.
        if (liveMissing_ == 15) {
            if (observed) observed(false);
            capture_.setFrameInterval(kNobodyInterval);
        }
        return;
    }
    if (liveMissing_ >= 15) capture_.setFrameInterval(liveInterval());
    liveMissing_ = 0;

    const auto facing = facingTail(liveFrames_, kLiveFramesKept);
    const auto endBadStretch = [this] {
        // Without a running stretch there is no fast interval to undo.
        if (!badSince_) return;
        badSince_.reset();
        capture_.setFrameInterval(liveInterval());
    };
    if (m->lookingAway) {
        // Counted so that liveReport() can tell real looking away from frames that merely had no
        // face.
        ++liveAway_;
        endBadStretch();
    }
    const bool due = now - lastLiveLog_ >= 60;
    // Too few facing frames to judge. A bad stretch already running is kept, so a short gap does
    // not reset its five seconds.
    if (facing.size() <= 2) {
        if (due) liveReport(now, Outcome::Kind::lookingAway, facing);
        return;
    }

    const Metrics c = Metrics::combine(facing);
    if (Reading::ambiguous(facing, sensitivity_)) {
        endBadStretch();
        if (due) liveReport(now, Outcome::Kind::tooFar, facing);
        return;
    }

    const auto issues = c.issues(sensitivity_);
    // The shift test runs before a bad stretch may start, or when the minute report is due, not on
    // each quiet frame.
    if (!badSince_ && (!issues.empty() || due)) {
        const auto shift = SetupShift::check(liveMeasures_, *baseline_, lidAngle_);
        if (shift && (!issues.empty() || shift->strong)) {
            // Returning leaves badSince_ unset, so the same question is asked on the next frame
            // until eight measurements exist.
            if (liveMeasures_.size() <= 7) return;
            // After a successful move the kept metrics belong to the old baseline and are dropped;
            // the raw measurements stay valid.
            if (shift->fixable && adjust(liveMeasures_))
                liveFrames_.clear();
            else
                relearn();
            return;
        }
    }

    if (issues.empty()) {
        endBadStretch();
    } else if (!badSince_) {
        // Faster frames from here on follow the stretch closely. It must last 5 s before an alert,
        // which takes the place of the recheck phase.
        badSince_ = now;
        capture_.setFrameInterval(kFastInterval);
    } else if (now - *badSince_ >= 5.0) {
        startAlert(Reading(facing, sensitivity_));
        return;
    }
    if (due) liveReport(now, Outcome::Kind::good, facing);
}

void Monitor::liveReport(double now, Outcome::Kind kind, const std::vector<Metrics>& facing) {
    lastLiveLog_ = now;
    if (observed) observed(true);
    report_ = Report{clock().now(), Outcome::of(kind)};
    switch (kind) {
        case Outcome::Kind::lookingAway:
            // Without a single averted frame since the counter was last cleared, the minute is
            // reported but not logged as away.
            if (liveAway_ > 0) log_->record(PostureEntry::Kind::away, {}, std::nullopt);
            liveAway_ = 0;
            break;
        case Outcome::Kind::tooFar:
            if (onSuggest) onSuggest(Suggestion{Suggestion::Kind::closer, std::nullopt});
            break;
        case Outcome::Kind::good:
            reading_ = Reading(facing, sensitivity_);
            log_->record(PostureEntry::Kind::good, {}, reading_->metrics);
            liveAway_ = 0;
            adoptFrame(liveMeasures_);
            break;
        default:
            break;
    }
    notify();
}

void Monitor::relearn() {
    const double now = clock().elapsed();
    // canRelearn can refuse in any case. The ten-minute spacing applies to runs the user did not
    // ask for, so a baseline that keeps failing does not cause constant relearning.
    const bool allowed = (!canRelearn || canRelearn()) && (manualRun_ || now - lastRelearn_ >= 600);
    if (!allowed) {
        // A refused check has to end with an outcome, while live watching simply carries on.
        if (phase_ != Phase::watching) finish(Outcome::relearnNeeded());
        return;
    }
    lastRelearn_ = now;
    learnFrames_.clear();
    // Measurements from before relearning must not be compared with the new baseline.
    liveMeasures_.clear();
    lidAngle_ = lidNow();
    capture_.setLight(false);
    capture_.setFrameInterval(kFastInterval);
    enter(Phase::relearning);
    watchdog_.cancel();
    // Fires after 3 + 3 = 6 s. halt() and finish() cancel it, so an interrupted relearning stores
    // nothing.
    watchdog_ = scheduler().after(relearnPrep + relearnSpan, this, [this] { finishRelearn(); });
}

void Monitor::finishRelearn() {
    if (phase_ != Phase::relearning) return;
    auto fresh = Baseline::learn(learnFrames_, lidAngle_);
    if (!fresh) {
        finish(Outcome::relearnNeeded(QStringLiteral("얼굴이 잘 보이지 않았어요")));
        return;
    }
    const auto concerns = Baseline::concerns(learnFrames_, *fresh);
    // Any concern rejects the new baseline and the first one becomes the reason. The old baseline
    // stays in use, because the assignment comes after both tests.
    if (!concerns.empty()) {
        finish(Outcome::relearnNeeded(concerns.front()));
        return;
    }
    baseline_ = std::move(fresh);
    saveBaseline();
    finish(Outcome::of(Outcome::Kind::relearned));
}

void Monitor::adoptGaze() {
    if (!baseline_ || baseline_->gaze) return;
    for (const auto& f : checkFrames_)
        if (std::abs(f.turn()) < 20) gazeFrames_.push_back(f);
    // Emptied once copied, so the same frames cannot be added twice.
    checkFrames_.clear();
    if (gazeFrames_.size() > kGazeFramesKept)
        gazeFrames_.erase(gazeFrames_.begin(), gazeFrames_.end() - kGazeFramesKept);
    // Forty frames take several good checks: with 10 usable frames from each, the fourth one gets
    // there.
    if (gazeFrames_.size() < 40) return;
    auto g = Baseline::Gaze::learn(gazeFrames_);
    // A failed attempt keeps the frames and is repeated after the next good check, with the cap
    // dropping the oldest.
    if (!g) return;
    baseline_->gaze = std::move(g);
    saveBaseline();
    gazeFrames_.clear();
}

}  // namespace sv
