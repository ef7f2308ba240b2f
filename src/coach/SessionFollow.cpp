// The coach session's per-tick reading of the camera: framing checks and recognition, the
// side-view turn and calibration, the mirrored pose, repetitions and the eye rest.
#include "coach/CoachSession.h"

#include "posture/Monitor.h"
#include "system/Math.h"
#include "vision/Geometry.h"
#include "vision/LiveFeed.h"

#include <algorithm>
#include <cmath>

namespace sv::coach {

using namespace Qt::StringLiterals;

namespace {

template <class T>
void pushBounded(std::deque<T>& q, T v, size_t limit) {
    // Drops the oldest entry before adding, so the queue stays within the limit. The limit must be
    // at least 1, since popping an empty deque is undefined.
    if (q.size() >= limit) q.pop_front();
    q.push_back(std::move(v));
}

// Each key is compared with the first one, not with its neighbour: an upper arm going 20, 30, 40
// counts at the third key, being 20 away from the start.
bool armWork(const Motion& motion) {
    if (motion.keys.empty()) return false;
    const Pose& first = motion.keys.front().pose;
    for (const Key& k : motion.keys) {
        const Pose& p = k.pose;
        if (std::abs(p.armL.upper - first.armL.upper) > 15 ||
            std::abs(p.armL.fore - first.armL.fore) > 15 ||
            std::abs(p.armR.upper - first.armR.upper) > 15 ||
            std::abs(p.armR.fore - first.armR.fore) > 15)
            return true;
    }
    return false;
}

bool shoulderWork(const Motion& motion) {
    using J = FollowScore::Joint;
    for (const auto& [j, range] : FollowScore::joints(motion))
        if (j == J::shrugL || j == J::shrugR || j == J::spineSide || j == J::armL || j == J::armR)
            return true;
    return false;
}

}  // namespace

// The order matters: the first failing check supplies the hint the user sees. The weights need not
// add up to 1, as a front view without shoulder or arm work totals 0.5; measureRecognition()
// divides by the total.
std::vector<FrameCheck> CoachSession::frameChecks() const {
    std::vector<FrameCheck> list;
    const Stretch& s = current();
    if (s.turn) {
        const std::optional<SideBody>& r = feed_.side();
        list.push_back({QStringLiteral("turn"), u"옆으로 앉기"_s,
                        u"의자를 오른쪽으로 돌려 왼쪽 어깨가 화면을 향하게 해요"_s, 0.35,
                        r && r->sideways.value_or(false)});
        // The advice depends on how much was found: no body, a body without a torso, or a torso
        // cut off at the edge.
        QString torsoFix = !r ? u"몸이 다 보이게 의자를 조금 뒤로 빼요"_s
                           : !r->torso ? u"화면 위쪽을 조금 앞으로 숙여 허리까지 보이게 해요"_s
                                       : u"화면 가운데로 와서 의자를 조금 뒤로 빼요"_s;
        list.push_back({QStringLiteral("torso"), u"머리부터 허리까지"_s, torsoFix, 0.2,
                        r && r->torso && !r->torso->clipped});
        // One clear shoulder is enough, because sitting sideways can hide the other behind the
        // body.
        list.push_back({QStringLiteral("shoulder"), u"어깨"_s,
                        u"어깨가 보이게 화면에서 조금 떨어져 앉아요"_s, 0.25,
                        r && std::max(r->confL, r->confR) >= 0.3f});
        list.push_back({QStringLiteral("arms"), u"팔"_s,
                        u"팔꿈치까지 보이게 의자를 조금 뒤로 빼요"_s, 0.2,
                        r && (r->elbowL || r->elbowR || r->wristL || r->wristR)});
        return list;
    }

    const std::optional<Measurement>& raw = feed_.measurement();
    // A reading the geometry cannot use (no image size, eyes on top of each other, numbers that
    // are not finite) counts as none.
    const Measurement* m = raw && raw->readable() ? &*raw : nullptr;
    const bool face = m && !m->fromBody;
    // Too far means the eyes are less than 5.5% of the image width apart, 35.2 in an image 640
    // wide.
    const bool far = m && distance(m->eyeL, m->eyeR) < 0.055 * m->size.width();
    // Without a reading 0.7 falls inside the accepted 0.5 to 0.86, so the angle check then fails
    // through `face` alone.
    const double f = m ? m->eyeMid().y() / m->size.height() : 0.7;
    bool armsTracked = false;
    if (m && m->arms) {
        const Arms& a = *m->arms;
        armsTracked = a.elbowL || a.elbowR || a.wristL || a.wristR;
    }
    const bool shoulders = m && m->shoulders().has_value();
    const bool sWork = shoulderWork(s.motion);

    list.push_back({QStringLiteral("face"), u"얼굴"_s,
                    m ? u"얼굴이 화면 가운데 오게 앉아요"_s : u"얼굴이 보이게 화면 앞에 앉아요"_s,
                    0.4, face});
    if (sWork) {
        QString fix = far       ? u"조금 더 가까이 앉아요"_s
                      : f < 0.5 ? u"화면 위쪽을 조금 앞으로 숙여요"_s
                                : u"화면을 조금 뒤로 젖혀 머리가 다 보이게 해요"_s;
        list.push_back({QStringLiteral("angle"), u"화면 각도와 거리"_s, fix, 0.1,
                        face && !far && f >= 0.5 && f <= 0.86});
        list.push_back({QStringLiteral("shoulders"), u"어깨"_s,
                        u"조금 뒤로 물러나 어깨까지 보이게 해요"_s, 0.3, shoulders});
    } else {
        list.push_back(
            {QStringLiteral("angle"), u"거리"_s, u"조금 더 가까이 앉아요"_s, 0.1, face && !far});
    }
    if (armWork(s.motion))
        list.push_back({QStringLiteral("arms"), u"팔"_s, u"팔꿈치까지 보이게 조금 뒤로 앉아요"_s,
                        0.2, armsTracked});
    return list;
}

void CoachSession::measureRecognition() {
    const std::vector<FrameCheck> list = frameChecks();
    double total = 0, passed = 0;
    for (const FrameCheck& c : list) {
        total += c.weight;
        if (c.ok) passed += c.weight;
    }
    // Keeps the division defined if the list carries no weight.
    const double divisor = total <= 0.01 ? 0.01 : total;
    pushBounded(recog_, passed / divisor, 15);
    double sum = 0;
    for (double v : recog_) sum += v;
    const double mean = sum / double(recog_.size());
    if (std::abs(mean - recognition_) > 0.01) recognition_ = mean;

    const double now = clock().awake();
    // Two thresholds stop flicker: seen_ turns on at a mean of 0.75 and turns off after 1.5 s
    // below 0.55. A tick at 0.6 in between clears the timer, so the low time must be unbroken.
    if (!seen_ && mean >= 0.75) {
        lowSince_.reset();
        seen_ = true;
    } else if (seen_ && mean < 0.55) {
        if (!lowSince_) lowSince_ = now;
        if (now - *lowSince_ >= 1.5) seen_ = false;
    } else {
        lowSince_.reset();
    }

    // Stored by id, so a check that an older frame didn't have counts as failed there.
    std::map<QString, bool> frame;
    for (const FrameCheck& c : list) frame[c.id] = c.ok;
    pushBounded(checkFrames_, frame, 10);

    std::vector<FrameCheck> shown;
    for (FrameCheck c : list) {
        size_t trues = 0;
        for (const auto& f : checkFrames_) {
            auto it = f.find(c.id);
            if (it != f.end() && it->second) ++trues;
        }
        // At least 60% of the kept frames must pass, in whole numbers: 6 of 10, or 3 of 4.
        c.ok = trues * 10 >= checkFrames_.size() * 6;
        c.weight = c.weight / divisor;
        shown.push_back(c);
    }
    if (shown != checks_) checks_ = shown;

    std::optional<QString> hint;
    for (const FrameCheck& c : checks_)
        if (!c.ok) {
            hint = c.fix;
            break;
        }
    if (hint == framingHint_) return;
    // A hint appears at once when none is shown, but is replaced or removed only after 1.2 s, long
    // enough to read.
    if (!framingHint_ || now - hintAt_ >= 1.2) {
        framingHint_ = hint;
        hintAt_ = now;
    }
}

void CoachSession::frameStep() {
    // Needed before the exercise starts too: outside the active phase it gathers the resting head
    // positions and joint values in headX0_ and neutralKey_.
    follow();
    // One dip below 0.8 restarts the full second that must pass before the ready phase.
    if (recognition_ < 0.8) {
        framedAt_.reset();
        return;
    }
    const double now = clock().awake();
    if (!framedAt_) framedAt_ = now;
    if (now - *framedAt_ >= 1) enterReady();
}

// Empties the windows as well as the mean; otherwise up to 15 old readings would weigh on the next
// result.
void CoachSession::clearRecognition() {
    recog_.clear();
    checkFrames_.clear();
    checks_.clear();
    recognition_ = 0;
    seen_ = false;
    steady_.reset();
}

void CoachSession::enterTurn() {
    clearRecognition();
    neutralSamples_.clear();
    sideFlags_.clear();
    sideSeen_ = false;
    turnSlow_ = false;
    turnStarted_ = clock().awake();
    setPhase(Phase::of(Phase::turn), Anim::spring(0.26, 0.85));
}

void CoachSession::turnStep() {
    const std::optional<SideBody>& r = feed_.side();
    const bool sideways = r && r->sideways.value_or(false);
    pushBounded(sideFlags_, sideways, 10);
    // A vote over the last 10 ticks, with 6 needed, so a single misread tick doesn't undo the
    // turn.
    const auto n = std::count(sideFlags_.begin(), sideFlags_.end(), true);
    if ((n > 5) != sideSeen_) sideSeen_ = n > 5;
    if (n <= 5) {
        // Losing the vote discards the samples, so the calibration doesn't mix two separate turns.
        neutralSamples_.clear();
    } else if (sideways && (recognition_ >= 0.6 || turnSlow_)) {
        neutralSamples_.push_back(*r);
    }
    // Ten samples are needed, so calibration comes on the 15th tick at the earliest: the sixth
    // sideways tick wins the vote and gives the first sample.
    if (neutralSamples_.size() < 10) {
        // After 10 s the recognition requirement is waived, so weak framing can't hold the user
        // here; sitting sideways is still required.
        if (!turnSlow_ && clock().awake() - turnStarted_ > 10) turnSlow_ = true;
        return;
    }
    sideNeutral_ = BodyMirror::calibrate(neutralSamples_);
    phaseLeft_ = 3.0;
    setPhase(Phase::of(Phase::ready, 3), Anim::spring(0.23, 0.8));
}

void CoachSession::follow() {
    const Stretch& s = current();
    BodyMirror::Mirrored mirrored;
    if (s.turn) {
        const std::optional<SideBody>& r = feed_.side();
        // Leaving early keeps the previous userPose_ and counts nothing.
        if (!r || !sideNeutral_) return;
        mirrored = BodyMirror::sidePose(*r, *sideNeutral_);
    } else {
        const std::optional<Baseline>& base = monitor_.baseline();
        const std::optional<Measurement>& m = feed_.measurement();
        if (!base || !m) return;
        const std::optional<Metrics> metrics = Metrics::measure(*m, *base, feed_.lid());
        if (!metrics) return;
        // Shoulders need both sides of the comparison: seen now and stored in the baseline.
        const bool shoulders = m->shoulders().has_value() && base->hasShoulders();
        mirrored = BodyMirror::pose(*metrics, *m, shoulders, s.stage);
        // While active, sideways head travel is turned into a lean; before that, face readings
        // fill the resting window. Body-only readings do neither.
        if (phase_.kind == Phase::active || m->fromBody) {
            if (headX0_.size() > 4 && !m->fromBody) {
                const double mid =
                    median(std::vector<double>(headX0_.begin(), headX0_.end())).value_or(0);
                // Takes the head's offset from its resting median as the sine of the lean over a
                // length of 65: 13 off gives 0.2, or 11.5 degrees. The clamp limits the result to
                // about 44 degrees.
                const double t = clamp((metrics->headX - mid) / 65, -0.7, 0.7);
                const double a = deg(std::asin(t));
                double& spine = mirrored.pose.spineSide;
                // The signs are opposite, so subtracting averages the two estimates: a spine of 10
                // and `a` of -12 give 11. Without shoulders the head decides alone.
                spine = m->shoulders() ? (spine - a) / 2 : -a;
                mirrored.measured.insert(FollowScore::Joint::spineSide);
            }
        } else if (std::isfinite(metrics->headX)) {
            pushBounded(headX0_, metrics->headX, 30);
        }
    }

    const Motion& motion = s.motionFor(side_);
    const Pose demo = motion.pose(phase_.kind == Phase::active ? motionTime_ : 0).pose;
    const Pose rest = motion.keys.empty() ? demo : motion.keys.front().pose;
    FollowScore::Joints tracked;
    for (const auto& [j, range] : FollowScore::joints(motion)) tracked.insert(j);
    // A motion that moves none of the joints has all of them followed.
    if (tracked.empty())
        tracked.insert(FollowScore::allJoints().begin(), FollowScore::allJoints().end());
    userPose_ =
        steady_.filter(mirrored.pose, mirrored.measured, demo, rest, tracked, clock().awake());
    // Uses the smoothed pose but the measured set, so a channel that is merely relaxing to rest
    // can't count as movement.
    countRep(*userPose_, mirrored.measured);
}

void CoachSession::countRep(const Pose& pose, const FollowScore::Joints& measured) {
    const Stretch& s = current();
    const bool active = phase_.kind == Phase::active;
    const std::optional<RepGoal> g = active ? goal_ : RepGoal::of(s.motionFor(side_), s.turn);
    if (!g || !measured.count(g->joint)) return;
    const double v = FollowScore::value(pose, g->joint);
    if (!std::isfinite(v)) return;
    if (!active) {
        // Outside the active phase the value is kept as a sample of the joint at rest, and nothing
        // is counted.
        pushBounded(neutralKey_, v, 12);
        return;
    }
    if (!tracks() || !seen_ || !keyZero_ || g->amplitude == 0) return;
    // The amplitude carries a sign, so moving the right way is positive in both directions: zero
    // 2, amplitude -20 and value -9 give 0.55. Half the range already fills the reach.
    const double f = (v - *keyZero_) / g->amplitude;
    const double r = clamp(2 * f, 0, 1);
    // Small steps are not worth a redraw, but reaching the goal always shows.
    if (std::abs(r - reach_) > 0.03 || (r >= 1) != (reach_ >= 1)) reach_ = r;
    // armed_ means counted and waiting for the return. Coming back to 0.25 is required before the
    // next count, so trembling around 0.5 counts once.
    if (!armed_ && f >= 0.5) {
        armed_ = true;
        ++reps_;
        repAt_ = clock().awake();
    } else if (armed_ && f <= 0.25) {
        armed_ = false;
    }
}

void CoachSession::restEyes() {
    const std::optional<Measurement>& m = feed_.measurement();
    bool away;
    const double yawDeg = m ? std::abs(deg(m->yaw)) : 0;
    // No face in view counts as looking away from the screen.
    if (!m || m->fromBody) {
        away = true;
    } else if (const std::optional<Baseline>& base = monitor_.baseline()) {
        const std::optional<Metrics> metrics = Metrics::measure(*m, *base, feed_.lid());
        if (metrics && metrics->lookingAway)
            away = true;
        else
            away = !base->gaze && yawDeg > 25;
    } else {
        away = yawDeg > 25;
    }
    // Assumes ten calls a second. Looking back pauses the total without resetting it.
    if (away) awaySeconds_ += 0.1;
    if (away != lookingFar_) lookingFar_ = away;
    const double p = std::min(awaySeconds_ / eyeRestGoal, 1.0);
    if (std::abs(p - reach_) > 0.01 || (p >= 1) != (reach_ >= 1)) reach_ = p;
    // The eye rest yields one repetition; the test on reps_ keeps later ticks from stamping repAt_
    // again.
    if (reps_ == 0 && p >= 1) {
        reps_ = 1;
        repAt_ = clock().awake();
    }
}

}  // namespace sv::coach
