/*
 * Turns camera measurements into a judged state, a short note and habit reports. The phase goes
 * from off to setup, then through calibration if posture is wanted, then to running; stop() leads
 * back to off. Each measurement enters at take(), becomes a Frame in read(), and goes by phase to
 * judgeFraming(), the calibration frames or judge(), which looks at windows of the last seconds
 * and reports through flag(). Monitor holds cut across this: holdsChanged() stops the camera, and
 * resume() starts it again as the phase needs.
 */
#include "focus/WatchEngine.h"

#include "posture/Monitor.h"
#include "system/Clock.h"
#include "system/Math.h"
#include "system/Power.h"
#include "system/Timing.h"
#include "vision/Geometry.h"
#include "vision/HandZones.h"
#include "vision/LiveFeed.h"
#include "vision/PhoneScore.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {
const QString kWatch = QStringLiteral("watch");

// An empty list gives 0, which fails an "at least" test but passes an "at most" test. The callers
// that ask for a small share must therefore check the number of frames first.
template <typename P>
double share(const std::vector<WatchEngine::Frame>& frames, P pred) {
    if (frames.empty()) return 0;
    const auto n = std::count_if(frames.begin(), frames.end(), pred);
    return double(n) / double(frames.size());
}
}  // namespace

WatchEngine::WatchEngine(LiveFeed& feed, Monitor& monitor, QObject* parent)
    : QObject(parent), feed_(&feed), monitor_(&monitor) {
    // The monitor keeps this callback, so it holds a guarded pointer that turns null when the
    // engine is destroyed.
    QPointer<WatchEngine> self(this);
    monitor.onHolds = [self](const std::set<QString>& holds) {
        if (self) self->holdsChanged(holds);
    };
    connect(&feed, &LiveFeed::seeingChanged, this, &WatchEngine::seeingChanged);
}

bool WatchEngine::blind() const { return cameraOn_ && (!feed_ || !feed_->seeing()); }

QString WatchEngine::blindText() const { return blind() && feed_ ? feed_->stallText() : QString(); }

void WatchEngine::seeingChanged(bool seeing) {
    if (!cameraOn_) return;
    // What was seen before the pictures stopped is old by the time they come again, and the
    // time between was nobody's absence.
    if (seeing) {
        frames_.clear();
        awaySince_.reset();
    }
    // Sent in both directions: blind() is read from the feed, so its answer changes although no
    // field here does.
    Q_EMIT changed();
}

WatchEngine::~WatchEngine() {
    if (monitor_) monitor_->onHolds = nullptr;
    stopCamera();
}

// The comparison includes the progress, so calibration signals each step forward, while a frame
// that adds nothing stays silent.
void WatchEngine::setPhase(Phase p) {
    if (p == phase_) return;
    phase_ = p;
    Q_EMIT changed();
}

// Read when the camera is started or the settings are updated, so a change of power source takes
// effect at the next such call.
double WatchEngine::runningInterval() const {
    return Power::onBattery() ? batteryInterval : runInterval;
}

bool WatchEngine::wantsPhone() const {
    return std::find(habits_.begin(), habits_.end(), WatchHabit::phone) != habits_.end();
}

std::optional<double> WatchEngine::cameraInterval() const {
    if (!cameraOn_) return std::nullopt;
    return interval_;
}

// ---- camera ----

void WatchEngine::startCamera(double interval, bool phone) {
    // Also called while the camera is on, to change its interval or the phone check. A call during
    // a pause is dropped without loss, because resume() works out both values afresh.
    if (paused_ || !feed_) return;
    QPointer<WatchEngine> self(this);
    // Set before start(), so the first measurement already has a receiver.
    feed_->onMeasure = [self](std::optional<Measurement> m) {
        if (self) self->take(m);
    };
    feed_->capture().setCheckPhone(phone);
    feed_->start(interval, true);
    feed_->capture().setLight(true);
    cameraOn_ = true;
    interval_ = interval;
    phoneCheck_ = phone;
}

void WatchEngine::stopCamera() {
    if (!cameraOn_) return;
    // Cleared first, so a seeingChanged() that comes out of stopping the feed is ignored. The
    // check above makes repeated calls harmless and leaves alone a feed this engine did not start.
    cameraOn_ = false;
    phoneCheck_ = false;
    if (!feed_) return;
    feed_->capture().setCheckPhone(false);
    feed_->capture().setLight(false);
    feed_->onMeasure = nullptr;
    feed_->stop();
}

// ---- life ----

void WatchEngine::beginSetup() {
    if (active()) return;
    reference_.reset();
    // Each framing check starts from nothing seen, not from the last one's verdict.
    framing_ = Framing();
    // If the monitor answers with onHolds at once, the phase is still off and holdsChanged()
    // returns early. That is why the loop below looks for other holds itself.
    if (monitor_) monitor_->hold(kWatch);
    setPhase({PhaseKind::setup, 0});
    // A hold placed while the engine was off still owns the camera: start paused and let its
    // release resume the camera.
    bool others = false;
    if (monitor_)
        for (const QString& h : monitor_->holdReasons())
            if (h != kWatch) others = true;
    if (others && !paused_) {
        paused_ = true;
        Q_EMIT changed();
    }
    startCamera(setupInterval, false);
}

// Accepted during setup alone. Without posture the engine goes straight to running; with it,
// take() gathers the reference first and then calls run().
void WatchEngine::calibrate(const std::vector<WatchHabit>& then, bool posture) {
    if (phase_.kind != PhaseKind::setup) return;
    habits_ = then;
    posture_ = posture;
    if (posture) {
        calib_.clear();
        setPhase(Phase::calibrating(0));
        return;
    }
    run();
}

void WatchEngine::run() {
    // The frames of the framing check were taken for another purpose and must not count in the
    // first judgements.
    frames_.clear();
    const bool stateChanged = state_ != MateState::focus;
    state_ = MateState::focus;
    if (phase_.kind != PhaseKind::running)
        setPhase({PhaseKind::running, 0});
    else if (stateChanged)
        Q_EMIT changed();
    startCamera(runningInterval(), wantsPhone());
}

// Outside the running phase this just stores the values. Turning posture on here measures no
// reference; without one from a calibration, judge() skips the head check.
void WatchEngine::update(const std::vector<WatchHabit>& habits, bool posture) {
    habits_ = habits;
    posture_ = posture;
    if (phase_.kind == PhaseKind::running) startCamera(runningInterval(), wantsPhone());
}

void WatchEngine::stop() {
    if (!active()) return;
    stopCamera();
    frames_.clear();
    eyes_.clear();
    awaySince_.reset();
    // Assigned directly instead of through setPhase(), so the single changed() below shows
    // listeners the note and the pause already cleared. The times in said_ stay, so the report gap
    // also spans a stop and a new start.
    phase_ = Phase();
    note_.reset();
    paused_ = false;
    Q_EMIT changed();
    // Released last: the engine is off by now, so the callback this may cause returns at once and
    // cannot start a resume.
    if (monitor_) monitor_->release(kWatch);
}

// ---- holds ----

void WatchEngine::holdsChanged(const std::set<QString>& holds) {
    if (!active()) return;
    std::set<QString> others = holds;
    // The engine's own hold is no reason to pause.
    others.erase(kWatch);
    if (others.empty()) {
        if (!paused_) return;
        paused_ = false;
        Q_EMIT changed();
        QPointer<WatchEngine> self(this);
        // The camera stays off during this delay although paused_ is already false. A new hold or
        // a stop may come in the meantime, so resume() checks both again.
        later(
            resumeDelay,
            [self] {
                if (self) self->resume();
            },
            this);
        return;
    }
    if (paused_) return;
    stopCamera();
    paused_ = true;
    Q_EMIT changed();
}

void WatchEngine::resume() {
    if (paused_ || !active()) return;
    if (phase_.kind == PhaseKind::running)
        startCamera(runningInterval(), wantsPhone());
    else
        startCamera(setupInterval, false);
}

// ---- frames ----

std::optional<double> WatchEngine::openEye() const {
    // Below 12 readings there is no baseline, and the eye tests that need one are skipped. The
    // copy is sorted because eyes_ itself must stay in order of age for trimming. With 12 readings
    // the index is 0.8 * 11 = 8.8, cut to 8, the ninth smallest.
    if (eyes_.size() < 12) return std::nullopt;
    std::vector<double> sorted = eyes_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[size_t(0.8 * double(sorted.size() - 1))];
}

WatchEngine::Frame WatchEngine::read(const std::optional<Measurement>& m, double now) {
    Frame f;
    f.at = now;
    // No measurement means nobody was seen: present stays false.
    if (!m) return f;
    f.present = true;
    // Numbers that cannot be judged: someone is there, nothing more is known.
    if (!m->readable()) return f;
    // A reading taken from the body proves presence but not a face, and its aperture stays out of
    // the eye history below.
    f.face = !m->fromBody;
    const double d = distance(m->eyeL, m->eyeR);
    const QPointF mid = m->eyeMid();
    // Divided by the image size, so values compare across resolutions.
    f.eyeY = mid.y() / m->size.height();
    f.ipd = d / m->size.width();
    if (m->aperture && std::isfinite(*m->aperture)) f.aperture = m->aperture;
    if (m->phone && std::isfinite(*m->phone)) f.phone = m->phone;
    if (f.aperture && !m->fromBody) {
        eyes_.push_back(*f.aperture);
        // Keeps the newest 600, which is five minutes at one reading each 0.5 s.
        if (eyes_.size() > 600) eyes_.erase(eyes_.begin(), eyes_.end() - 600);
    }
    const HandFrame hands = handFrame(*m);
    std::vector<QPointF> wrists;
    if (m->arms) {
        for (const auto& w : {m->arms->wristL, m->arms->wristR})
            if (w && finite(*w)) wrists.push_back(*w);
    }
    for (const QPointF& w : wrists) {
        const HandZone zone = handZone(hands, w);
        if (zone == HandZone::chin) f.chinRest = true;
        if (zone == HandZone::mouth) f.mouth = true;
    }
    if (wrists.size() == 2) {
        const bool together = handsTogether(hands, wrists[0], wrists[1]);
        // With hands together, a pupil value under 0.42 is enough. Otherwise the aperture decides:
        // with an open-eye value of 0.30 it must be below 0.18. Without a baseline the answer is
        // no.
        if (m->pupil && std::isfinite(m->pupil->y()) && m->pupil->y() < 0.42) {
            f.phoneHands = together;
        } else if (f.aperture) {
            const auto open = openEye();
            f.phoneHands = together && open && *f.aperture < 0.6 * *open;
        }
    }
    return f;
}

void WatchEngine::take(const std::optional<Measurement>& m) {
    const double now = clock().elapsed();
    // A suspend since the last frame: what was seen before it is old, and a time away that
    // ran into it was the machine's sleep, not the user leaving.
    if (clock().sleptSince(slept_)) {
        slept_ = clock().slept();
        awaySince_.reset();
    }
    // Done before the phase is looked at, so setup and calibration already fill the eye history
    // that judge() relies on.
    const Frame f = read(m, now);
    switch (phase_.kind) {
        case PhaseKind::off:
            return;
        case PhaseKind::setup:
            // Eight frames are about two seconds at the setup interval.
            frames_.push_back(f);
            while (frames_.size() > 8) frames_.erase(frames_.begin());
            judgeFraming(m);
            return;
        case PhaseKind::running:
            frames_.push_back(f);
            // Twelve seconds cover the longest window judge() asks for, which is ten.
            std::erase_if(frames_, [now](const Frame& x) { return now - x.at > 12.0; });
            judge(now);
            return;
        case PhaseKind::calibrating: {
            // Frames without a face add no progress: four faces show 0.4, and the ring waits there
            // until the next one.
            if (f.face) calib_.push_back(f);
            setPhase(Phase::calibrating(std::min(double(calib_.size()) / 10.0, 1.0)));
            if (calib_.size() >= 10) {
                std::vector<double> ys, ipds;
                for (const Frame& c : calib_) ys.push_back(c.eyeY), ipds.push_back(c.ipd);
                // Medians keep one odd frame from shifting the reference. It has to be stored
                // before run(), since judging starts with the next frame.
                reference_ = std::make_pair(median(ys).value_or(0), median(ipds).value_or(0));
                run();
            }
            return;
        }
    }
}

// The face is judged over the kept frames, so four of eight are enough, while shoulders and hands
// come from the latest measurement. Missing hands give a hint but do not block Framing::ok().
void WatchEngine::judgeFraming(const std::optional<Measurement>& m) {
    Framing next;
    const double faceShare = share(frames_, [](const Frame& f) { return f.face; });
    next.face = faceShare >= 0.5;
    next.shoulders = m && m->shoulders().has_value();
    next.hands = m && m->arms && (m->arms->wristL || m->arms->wristR);
    if (faceShare < 0.5)
        next.hint = u"얼굴이 보이게 화면을 조금 올리거나 화면 앞에 앉아 주세요"_s;
    else if (!next.hands)
        next.hint = u"손과 책상이 보이게 화면을 조금 더 내려 주세요"_s;
    else if (!next.shoulders)
        next.hint = u"어깨까지 보이게 조금 뒤로 앉아 주세요"_s;
    if (next == framing_) return;
    framing_ = next;
    Q_EMIT changed();
}

// Runs once per frame while running. The order matters: the phone result decides how a hidden face
// is read, and the state is picked after every rule has been worked out.
void WatchEngine::judge(double now) {
    const auto recent = [&](double seconds) {
        std::vector<Frame> out;
        for (const Frame& f : frames_)
            if (now - f.at <= seconds) out.push_back(f);
        return out;
    };
    // Takes its argument by value, so filtering leaves the caller's window whole.
    const auto faces = [](std::vector<Frame> v) {
        std::erase_if(v, [](const Frame& f) { return !f.face; });
        return v;
    };

    // 1, 2. Presence.
    const std::vector<Frame> r6 = recent(6);
    const std::vector<Frame> f6 = faces(r6);
    const bool seen = std::any_of(r6.begin(), r6.end(), [](const Frame& f) { return f.present; });
    // An absence is reported on return, if it was counted for more than 60 s. Counting starts when
    // the six-second window holds nobody, so someone who leaves at 0 s is counted from about 6 s
    // and shown as away after about 21 s.
    if (seen) {
        if (awaySince_ && now - *awaySince_ > 60 &&
            std::find(habits_.begin(), habits_.end(), WatchHabit::away) != habits_.end())
            flag(WatchHabit::away, now);
        awaySince_.reset();
    } else if (!awaySince_) {
        awaySince_ = now;
    }
    const bool away = awaySince_ && now - *awaySince_ > 15;
    // Stays true through the first 15 s of a counted absence, in step with the state shown.
    if (observed) observed(!away);

    // 3. Drowsy by the eyes.
    const auto open = openEye();
    const std::vector<Frame> f4 = faces(recent(4));
    bool drowsy = false;
    // A frame without an aperture counts as open. With a baseline of 0.30 the limit is 0.186, and
    // of nine face frames seven must lie below it, since six make just 0.67.
    if (open && f4.size() >= 3) {
        const double o = *open;
        drowsy =
            share(f4, [o](const Frame& f) { return f.aperture.value_or(o) < 0.62 * o; }) >= 0.7;
    }

    // 4. A bowed head that hides the face.
    bool hidden = false;
    // Someone is there in at least 80% of the frames, yet a face shows in at most 20%. Step 6
    // reads this as drowsy unless a phone was found.
    if (!away) {
        const std::vector<Frame> r10 = recent(10);
        hidden = r10.size() >= 6 && share(r10, [](const Frame& f) { return f.present; }) >= 0.8 &&
                 share(r10, [](const Frame& f) { return f.face; }) <= 0.2;
    }

    // 5. Phone.
    std::vector<float> scores;
    for (const Frame& f : frames_)
        if (f.phone) scores.push_back(*f.phone);
    bool phone = false;
    {
        // Looks at the last four scores and wants two high ones, so a single false hit does not
        // count. Frames without a score are passed over, not counted as low.
        const size_t from = scores.size() > 4 ? scores.size() - 4 : 0;
        int high = 0;
        for (size_t i = from; i < scores.size(); ++i)
            if (scores[i] >= kPhoneSeen) ++high;
        phone = high >= 2;
    }
    if (!phone)
        phone = f6.size() >= 4 && share(f6, [](const Frame& f) { return f.phoneHands; }) >= 0.7;

    // 6.
    if (!drowsy && hidden) drowsy = !phone;

    // 7. Head drop against the calibrated upright posture.
    bool turtle = false, slouch = false;
    // With a reference of 0.60 and 0.060, medians of 0.55 and 0.070 give a drop of 0.05 and a
    // width above 0.0672: turtle. Medians of 0.50 and 0.060 give a drop of 0.10 without the wider
    // eyes: slouch.
    if (posture_ && reference_ && f6.size() >= 4) {
        std::vector<double> ys, ipds;
        for (const Frame& f : f6) ys.push_back(f.eyeY), ipds.push_back(f.ipd);
        const double y = median(ys).value_or(0), p = median(ipds).value_or(0);
        const double drop = reference_->first - y;
        turtle = drop > 0.03 && p > 1.12 * reference_->second;
        slouch = drop > 0.08 && !turtle;
    }

    // 8. Hands at the chin or the mouth.
    bool chin = false, mouth = false;
    // Four face frames are the least for a verdict; the share is taken over those, so moments with
    // the face hidden do not dilute it.
    if (f6.size() >= 4) {
        chin = share(f6, [](const Frame& f) { return f.chinRest; }) >= 0.6;
        mouth = share(f6, [](const Frame& f) { return f.mouth; }) >= 0.6;
    }

    // 9, 10. State and note.
    const MateState next = away     ? MateState::away
                           : phone  ? MateState::phone
                           : drowsy ? MateState::drowsy
                           : turtle ? MateState::turtle
                           : slouch ? MateState::slouch
                                    : MateState::focus;
    std::optional<QString> note;
    if (away)
        note = u"자리를 비웠어요"_s;
    else if (hidden)
        note = u"고개를 푹 숙이고 있어요"_s;
    else if (f6.empty())
        note = u"얼굴이 잘 안 보여요"_s;
    // The new state is in place and signalled before the reports below, so an onHabit listener
    // already finds it.
    if (next != state_ || note != note_) {
        state_ = next;
        note_ = note;
        Q_EMIT changed();
    }

    // 11. Reports.
    if (phone) flag(WatchHabit::phone, now);
    if (drowsy) flag(WatchHabit::drowsy, now);
    if (chin) flag(WatchHabit::chinRest, now);
    if (mouth) flag(WatchHabit::mouth, now);
    if (turtle || slouch) flag(WatchHabit::posture, now);
}

// Posture follows its own switch; the other habits must be in the picked list.
void WatchEngine::flag(WatchHabit h, double now) {
    if (h == WatchHabit::posture) {
        if (!posture_) return;
    } else if (std::find(habits_.begin(), habits_.end(), h) == habits_.end()) {
        return;
    }
    const auto it = said_.find(h);
    // The gap runs from the last report, not the last sighting, because a suppressed one leaves
    // said_ untouched. A habit that goes on is thus reported again once more than 90 s have
    // passed.
    if (it != said_.end() && !(now - it->second > reportGap)) return;
    said_[h] = now;
    if (onHabit) onHabit(h);
}

}  // namespace sv::focus
