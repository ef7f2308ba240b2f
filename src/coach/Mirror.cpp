/*
 * Turns camera measurements into a figure's pose and steadies that pose over time.
 * `BodyMirror::pose` works from ready metrics, while `sidePose` compares a side view with the
 * neutral that `calibrate` takes from a set of samples; both also report which joints they
 * measured. `MirrorFilter::filter` uses that set to smooth or ease back each tracked part, with
 * state kept between calls. The `FollowScore` helpers find the joints a motion really moves, and
 * `RepGoal::of` picks one of them for counting. Heights grow upward here, so a hanging arm is at 0
 * degrees and a level one at 90.
 */
#include "coach/Mirror.h"

#include "system/Math.h"
#include "vision/Geometry.h"

#include <algorithm>
#include <cmath>

namespace sv::coach {

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
// becomes 180. `fmod` keeps the sign of its input, hence the two corrections.
double wrapAngle(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a > 180) a -= 360;
    if (a <= -180) a += 360;
    return a;
}

namespace FollowScore {

// The order matters for ties: `joints` lists in this order, and `RepGoal::of` keeps the earlier of
// two equal scores.
const std::array<Joint, 10>& allJoints() {
    static const std::array<Joint, 10> all{
        Joint::neckSide, Joint::headTurn,  Joint::neckFlex,  Joint::headForward, Joint::shrugL,
        Joint::shrugR,   Joint::spineSide, Joint::spineFlex, Joint::armL,        Joint::armR};
    return all;
}

// An arm is represented by its upper angle alone; forearm movement does not count here.
double& field(Pose& p, Joint j) {
    switch (j) {
        case Joint::neckSide:
            return p.neckSide;
        case Joint::headTurn:
            return p.headTurn;
        case Joint::neckFlex:
            return p.neckFlex;
        case Joint::headForward:
            return p.headForward;
        case Joint::shrugL:
            return p.shrugL;
        case Joint::shrugR:
            return p.shrugR;
        case Joint::spineSide:
            return p.spineSide;
        case Joint::spineFlex:
            return p.spineFlex;
        case Joint::armL:
            return p.armL.upper;
        case Joint::armR:
            return p.armR.upper;
    }
    return p.neckSide;
}

// The cast is harmless because the reference is read and never written.
double value(const Pose& pose, Joint j) { return field(const_cast<Pose&>(pose), j); }

// The smallest swing that counts as movement, in the joint's own unit. `RepGoal::of` divides by
// it, so it must stay above zero.
double minRange(Joint j) {
    switch (j) {
        case Joint::neckSide:
            return 8;
        case Joint::headTurn:
            return 15;
        case Joint::neckFlex:
            return 10;
        case Joint::headForward:
            return 0.5;
        case Joint::shrugL:
        case Joint::shrugR:
            return 0.8;
        case Joint::spineSide:
            return 8;
        case Joint::spineFlex:
            return 12;
        case Joint::armL:
        case Joint::armR:
            return 40;
    }
    return 1;
}

bool isArm(Joint j) { return j == Joint::armL || j == Joint::armR; }

// From the front, bending the spine forward cannot be seen; from the side, the sideways tilts, the
// head turn and the shrugs drop out.
bool inView(Joint j, bool side) {
    if (!side) return j != Joint::spineFlex;
    return j == Joint::neckFlex || j == Joint::headForward || j == Joint::spineFlex ||
           j == Joint::armL || j == Joint::armR;
}

// The swing is the highest minus the lowest value over all keys, wherever they come in the motion.
// Head turns of -20, 0 and 20 give 40, which passes the minimum of 15.
std::vector<std::pair<Joint, double>> joints(const Motion& motion) {
    std::vector<std::pair<Joint, double>> out;
    if (motion.keys.empty()) return out;
    for (Joint j : allJoints()) {
        double lo = value(motion.keys.front().pose, j), hi = lo;
        for (const Key& k : motion.keys) {
            const double v = value(k.pose, j);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi - lo >= minRange(j)) out.push_back({j, hi - lo});
    }
    return out;
}

bool tracksAnything(const Motion& motion, bool side) {
    for (const auto& [j, range] : joints(motion))
        if (inView(j, side)) return true;
    return false;
}

}  // namespace FollowScore

namespace BodyMirror {

namespace {

using FollowScore::Joint;

// Degrees from hanging straight down, for the upper arm and the forearm separately.
struct Arm {
    double upper = 0;
    double fore = 0;
};

// The elbow placed between a shoulder and a wrist by two-link inverse kinematics; `pick`
// chooses between the two bends (true: the first).
QPointF elbowFor(QPointF shoulder, QPointF wrist, double U, double F,
                 const std::function<bool(QPointF, QPointF)>& pickFirst) {
    const double d = distance(shoulder, wrist);
    // Keeps the divisions below finite when the wrist lies on the shoulder.
    const double dd = std::max(d, 1.0);
    const double ux = (wrist.x() - shoulder.x()) / dd, uy = (wrist.y() - shoulder.y()) / dd;
    // The wrist is out of reach for both links together, so the arm is straight and the elbow lies
    // on the line to the wrist.
    if (U + F <= d) return shoulder + QPointF(U * ux, U * uy);
    // Law of cosines for the angle at the shoulder. With U 29, F 26 and d 40 it is acos(1765 /
    // 2320), about 40 degrees. The clamp covers a wrist too close for the two lengths to meet.
    const double a = std::acos(clamp((U * U + d * d - F * F) / (2 * U * dd), -1, 1));
    const double c = std::cos(a), s = std::sin(a);
    // The two candidates are the wrist direction turned by that angle one way and the other.
    const QPointF c1 = shoulder + QPointF(U * (ux * c - uy * s), U * (ux * s + uy * c));
    const QPointF c2 = shoulder + QPointF(U * (ux * c + uy * s), U * (uy * c - ux * s));
    return pickFirst(c1, c2) ? c1 : c2;
}

// Uses the best points at hand and estimates the rest; without both elbow and wrist there is no
// arm. The caller must have checked that `m.arms` is set.
std::optional<Arm> frontArm(const Measurement& m, ArmSide side, Stage stage) {
    const bool left = side == ArmSide::left;
    // Picture units per centimetre, from the distance between the eyes; the body lengths below are
    // multiplied by it.
    const double s = distance(m.eyeL, m.eyeR) / Optics::ipdCm;
    const Arms& arms = *m.arms;
    QPointF shoulder;
    const auto& armShoulder = left ? arms.shoulderL : arms.shoulderR;
    const auto& ownShoulder = left ? m.shoulderL : m.shoulderR;
    if (armShoulder) {
        shoulder = *armShoulder;
    } else if (ownShoulder) {
        shoulder = QPointF(ownShoulder->x(), ownShoulder->y() - 3 * s);
    } else {
        const QPointF e = m.eyeMid();
        // Last resort, placed from the eyes: with `s` at 10 and the eyes' middle at (300, 400),
        // the left shoulder lands at (490, 180).
        shoulder = QPointF(e.x() + (left ? 19 : -19) * s, e.y() - 22 * s);
    }
    const auto& wrist = left ? arms.wristL : arms.wristR;
    QPointF elbow;
    if (const auto& e = left ? arms.elbowL : arms.elbowR) {
        elbow = *e;
    } else if (wrist) {
        // Takes the bend that points away from the body: larger x for the left arm, smaller for
        // the right.
        elbow = elbowFor(shoulder, *wrist, 29 * s, 26 * s, [left](QPointF a, QPointF b) {
            if (a.x() == b.x()) return false;
            return left ? a.x() > b.x() : a.x() < b.x();
        });
    } else {
        return std::nullopt;
    }
    auto angle = [&](QPointF p, QPointF q) {
        // The side stage gives an unsigned angle, 0 to 180, so forward and backward look alike.
        if (stage == Stage::side) {
            const double len = std::max(distance(p, q), 0.000001);
            return deg(std::acos(clamp((p.y() - q.y()) / len, -1, 1)));
        }
        // Flipped for the right arm so that outward is positive on both sides. A left elbow 20 out
        // and 20 below the shoulder gives 45 degrees.
        const double x = left ? q.x() - p.x() : p.x() - q.x();
        return deg(std::atan2(x, p.y() - q.y()));
    };
    Arm a;
    a.upper = angle(shoulder, elbow);
    // Without a wrist the forearm continues the upper arm.
    a.fore = wrist ? angle(elbow, *wrist) : a.upper;
    return a;
}

// Angles are signed by the facing direction, so reaching forward is positive whichever way the
// person faces.
std::optional<Arm> sideArm(const std::optional<QPointF>& elbowIn,
                           const std::optional<QPointF>& wrist, QPointF shoulder,
                           const SideNeutral& n) {
    QPointF elbow;
    if (elbowIn) {
        elbow = *elbowIn;
    } else if (wrist) {
        // Of the two possible bends, the lower elbow wins.
        elbow = elbowFor(shoulder, *wrist, 29 * n.scale, 26 * n.scale, [](QPointF a, QPointF b) {
            if (a.y() == b.y()) return false;
            return a.y() < b.y();
        });
    } else {
        return std::nullopt;
    }
    auto angle = [&](QPointF p, QPointF q) {
        return deg(std::atan2((q.x() - p.x()) * n.facing, p.y() - q.y()));
    };
    Arm a;
    a.upper = angle(shoulder, elbow);
    a.fore = wrist ? angle(elbow, *wrist) : a.upper;
    return a;
}

// Samples lacking the field are left out rather than counted as zero.
std::optional<double> medianOf(const std::vector<SideNeutral>& raws,
                               std::optional<double> SideNeutral::*field) {
    std::vector<double> v;
    for (const auto& r : raws)
        if (r.*field) v.push_back(*(r.*field));
    return median(v);
}

}  // namespace

// Head tilt and turn count as measured from the start; the other joints join the set as their
// inputs turn up. A joint left out of it is eased to rest by `MirrorFilter`, whatever value stands
// here.
Mirrored pose(const Metrics& metrics, const Measurement& m, bool shoulders, Stage stage) {
    Mirrored out{stage == Stage::front ? Pose::front : Pose::side,
                 {Joint::neckSide, Joint::headTurn}};
    Pose& p = out.pose;
    p.neckSide = clamp(metrics.headTilt, -45, 45);
    p.headTurn = clamp(metrics.turn, -70, 70);
    if (!m.fromBody) {
        // A missing flexion gives 0 but is not marked as measured.
        p.neckFlex = clamp(metrics.flexion.value_or(0), -50, 55);
        if (metrics.flexion) out.measured.insert(Joint::neckFlex);
        // Half of `closer` stands in for a missing head position, so this joint is marked either
        // way. A value of 2 gives 0.8, and the limit is reached at 3.75.
        const double h = metrics.headForward ? *metrics.headForward : metrics.closer * 0.5;
        p.headForward = clamp(h / 2.5, -1.5, 1.5);
        out.measured.insert(Joint::headForward);
    } else {
        p.neckFlex = 0;
        p.headForward = 0;
    }
    if (shoulders) {
        // The common part lifts both shoulders and the tilt splits them: a drop of 1.5 and a tilt
        // of 3 give 0.75 left and 0.25 right. The clamp comes before the split, so one shoulder
        // may pass it.
        const double a = clamp(metrics.neckDrop ? *metrics.neckDrop / 3 : 0, -0.6, 1.3);
        const double b = metrics.shoulderTilt ? *metrics.shoulderTilt / 12 : 0;
        p.shrugL = a + b;
        p.shrugR = a - b;
        out.measured.insert(Joint::shrugL);
        out.measured.insert(Joint::shrugR);
    }
    // The sign is reversed and the movement enlarged: a lean of 5 shows as -11.
    p.spineSide = metrics.lean ? clamp(*metrics.lean * -2.2, -30, 30) : 0;
    if (metrics.lean) out.measured.insert(Joint::spineSide);
    if (m.arms) {
        if (auto a = frontArm(m, ArmSide::left, stage)) {
            p.armL = Limb{a->upper, a->fore};
            out.measured.insert(Joint::armL);
        }
        if (auto a = frontArm(m, ArmSide::right, stage)) {
            p.armR = Limb{a->upper, a->fore};
            out.measured.insert(Joint::armR);
        }
    }
    return out;
}

// A vote of 1 means facing towards larger x, -1 towards smaller. The clearer body side decides
// first, with the left side speaking for -1.
std::optional<double> facingVote(const SideBody& b) {
    const float diff = b.confL - b.confR;
    if (diff > 0.25f) return -1.0;
    if (-diff > 0.25f) return 1.0;
    if (!b.ear || !b.nose || b.faceRatio) return std::nullopt;
    const QPointF ear = *b.ear, nose = *b.nose;
    // The nose must be clearly beside the ear: 30 across and 20 up votes, 30 across and 26 up does
    // not.
    if (std::abs(nose.y() - ear.y()) * 1.2 < std::abs(nose.x() - ear.x()))
        return ear.x() < nose.x() ? 1.0 : -1.0;
    return std::nullopt;
}

// Measures one frame for a given facing `f`, with forward positive either way. Values whose points
// are missing stay unset.
SideNeutral sideRaw(const SideBody& b, double f) {
    SideNeutral r;
    r.facing = f;
    if (b.torso) {
        // The lower bound of 1 matters because `forward` is divided by this scale.
        r.scale = std::max((b.torso->hi - b.torso->lo) / 25, 1.0);
        r.lean = deg(std::atan2(f * (b.head.x() - (b.torso->lo + b.torso->hi) / 2),
                                std::max(b.head.y() - b.torso->y, 1.0)));
    } else {
        r.scale = std::max(b.headWidth / 17, 1.0);
    }
    const auto& nearS = f < 0 ? b.shoulderL : b.shoulderR;
    const auto& farS = f < 0 ? b.shoulderR : b.shoulderL;
    if (const auto& s = nearS ? nearS : farS) r.forward = f * (b.head.x() - s->x()) / r.scale;
    // The front edge of the band, signed so that reaching further forward makes it larger for both
    // facings.
    if (b.band) r.front = f > 0 ? b.band->hi : -b.band->lo;
    r.faceRatio = b.faceRatio;
    // Positive when the nose is below the ear.
    if (b.ear && b.nose)
        r.pitch = deg(std::atan2(b.ear->y() - b.nose->y(), f * (b.nose->x() - b.ear->x())));
    return r;
}

// The facing has to be settled from all votes first, since every raw value is signed by it.
// Medians then keep a few odd frames from shifting the neutral.
SideNeutral calibrate(const std::vector<SideBody>& samples) {
    double votes = 0;
    for (const auto& s : samples) votes += facingVote(s).value_or(0);
    // A tie, or no votes at all, counts as -1.
    const double facing = votes > 0 ? 1 : -1;
    std::vector<SideNeutral> raws;
    std::vector<double> scales;
    for (const auto& s : samples) {
        raws.push_back(sideRaw(s, facing));
        scales.push_back(raws.back().scale);
    }
    SideNeutral n;
    n.facing = facing;
    n.scale = median(scales).value_or(10);
    n.lean = medianOf(raws, &SideNeutral::lean);
    n.forward = medianOf(raws, &SideNeutral::forward);
    n.front = medianOf(raws, &SideNeutral::front);
    n.faceRatio = medianOf(raws, &SideNeutral::faceRatio);
    n.pitch = medianOf(raws, &SideNeutral::pitch);
    return n;
}

// Every angle is a change from the neutral, so a value missing on either side leaves its joint
// unmeasured. The facing comes from the neutral too and is not decided anew per frame.
Mirrored sidePose(const SideBody& b, const SideNeutral& n) {
    Mirrored out{Pose::side, {}};
    Pose& p = out.pose;
    const SideNeutral r = sideRaw(b, n.facing);
    if (r.lean && n.lean) {
        p.spineFlex = clamp((*r.lean - *n.lean) * 1.2, -25, 35);
        out.measured.insert(Joint::spineFlex);
    }
    // A bent spine also carries the head ahead of the shoulder, so the offset is read as head
    // movement just while the spine bend stays under 6.
    if (r.forward && n.forward && std::abs(p.spineFlex) < 6) {
        p.headForward = clamp((*r.forward - *n.forward) / 2.5, -1.5, 1.5);
        out.measured.insert(Joint::headForward);
    }
    std::optional<double> flex;
    // The face ratio is preferred; ear and nose serve when it is missing now or in the neutral.
    if (b.faceRatio && n.faceRatio)
        flex = FacePitch::degrees(*b.faceRatio, *n.faceRatio);
    else if (r.pitch && n.pitch)
        flex = *r.pitch - *n.pitch;
    if (flex && std::isfinite(*flex)) {
        p.neckFlex = clamp(*flex, -50, 55);
        out.measured.insert(Joint::neckFlex);
    }

    const auto& nearS = n.facing < 0 ? b.shoulderL : b.shoulderR;
    const auto& farS = n.facing < 0 ? b.shoulderR : b.shoulderL;
    QPointF shoulder;
    if (nearS) {
        shoulder = *nearS;
    } else if (farS) {
        shoulder = *farS;
    } else if (b.torso) {
        shoulder = QPointF((b.torso->lo + b.torso->hi) / 2, b.head.y() - 1.25 * b.headWidth);
    } else {
        // No shoulder means no arms, but the spine and neck found so far are still returned.
        return out;
    }
    const bool leftNear = n.facing < 0;
    if (auto a =
            sideArm(leftNear ? b.elbowL : b.elbowR, leftNear ? b.wristL : b.wristR, shoulder, n)) {
        // `armR` takes the arm nearer the camera and `armL` the far one, whichever side of the
        // body they are.
        p.armR = Limb{a->upper, a->fore};
        out.measured.insert(Joint::armR);
    } else if (b.band && n.front) {
        const double front = n.facing > 0 ? b.band->hi : -b.band->lo;
        // With no elbow or wrist, a front edge well past its neutral is taken for an outstretched
        // arm. At a scale of 10 it must move more than 150; the arm is then straight, aimed at
        // that edge.
        if ((front - *n.front) / n.scale > 15) {
            const QPointF pt =
                n.facing > 0 ? QPointF(b.band->hi, b.band->hiY) : QPointF(b.band->lo, b.band->loY);
            const double a =
                deg(std::atan2(n.facing * (pt.x() - shoulder.x()), shoulder.y() - pt.y()));
            p.armR = Limb{a, a};
            out.measured.insert(Joint::armR);
        }
    }
    if (auto a =
            sideArm(leftNear ? b.elbowR : b.elbowL, leftNear ? b.wristR : b.wristL, shoulder, n)) {
        p.armL = Limb{a->upper, a->fore, 0, true};
        out.measured.insert(Joint::armL);
    }
    return out;
}

}  // namespace BodyMirror

namespace {

using FollowScore::Joint;
using P = MirrorFilter::Part;

// Filter settings for one smoothed number. An arm joint has two such parts, so ten joints make
// twelve rows.
struct PartInfo {
    P part;
    Joint joint;
    bool arm;
    // Divides the speed before it affects the smoothing, so parts with small numbers react like
    // those in degrees.
    double unit;
    // The largest step from the present value that is accepted at once.
    double jump;
    double minCutoff;
};

const std::array<PartInfo, 12>& parts() {
    static const std::array<PartInfo, 12> table{{
        {P::spineSide, Joint::spineSide, false, 1, 16, 0.8},
        {P::spineFlex, Joint::spineFlex, false, 1, 16, 0.8},
        {P::neckSide, Joint::neckSide, false, 1, 28, 0.8},
        {P::neckFlex, Joint::neckFlex, false, 1, 28, 0.8},
        {P::headForward, Joint::headForward, false, 1.0 / 30, 0.9, 0.8},
        {P::headTurn, Joint::headTurn, false, 1, 28, 0.8},
        {P::shrugL, Joint::shrugL, false, 1.0 / 30, 0.9, 0.8},
        {P::shrugR, Joint::shrugR, false, 1.0 / 30, 0.9, 0.8},
        {P::armLUpper, Joint::armL, true, 1, 70, 1.1},
        {P::armLFore, Joint::armL, true, 1, 70, 1.1},
        {P::armRUpper, Joint::armR, true, 1, 70, 1.1},
        {P::armRFore, Joint::armR, true, 1, 70, 1.1},
    }};
    return table;
}

double& partField(Pose& p, P part) {
    switch (part) {
        case P::spineSide:
            return p.spineSide;
        case P::spineFlex:
            return p.spineFlex;
        case P::neckSide:
            return p.neckSide;
        case P::neckFlex:
            return p.neckFlex;
        case P::headForward:
            return p.headForward;
        case P::headTurn:
            return p.headTurn;
        case P::shrugL:
            return p.shrugL;
        case P::shrugR:
            return p.shrugR;
        case P::armLUpper:
            return p.armL.upper;
        case P::armLFore:
            return p.armL.fore;
        case P::armRUpper:
            return p.armR.upper;
        case P::armRFore:
            return p.armR.fore;
    }
    return p.spineSide;
}

double partValue(const Pose& p, P part) { return partField(const_cast<Pose&>(p), part); }

}  // namespace

void MirrorFilter::reset() {
    channels_.clear();
    last_.reset();
}

// Starts from the demo and replaces the tracked parts with their smoothed values. Calls must come
// in time order, as each channel carries over.
Pose MirrorFilter::filter(const Pose& pose, const FollowScore::Joints& measured, const Pose& demo,
                          const Pose& rest, const FollowScore::Joints& tracked, double now) {
    double dt = last_ ? now - *last_ : 0.066;
    // Keeps a zero step from dividing by zero and a long pause from counting as more than a
    // quarter second.
    dt = clamp(dt, 0.016, 0.25);
    last_ = now;
    Pose out = demo;
    for (const PartInfo& info : parts()) {
        if (!tracked.count(info.joint)) {
            // Forgetting the channel makes the part start again from rest if it is tracked later.
            channels_.erase(info.part);
            continue;
        }
        const double target = partValue(rest, info.part);
        auto [it, fresh] = channels_.try_emplace(info.part);
        Channel& c = it->second;
        if (fresh) c.value = target;
        if (!measured.count(info.joint)) {
            // A part lost from view holds still for a second, then eases to rest; one never seen
            // eases at once. A step of 0.066 s closes about a tenth of the gap.
            if (!c.seen || now - *c.seen > 1.0) {
                double diff = target - c.value;
                if (info.arm) diff = wrapAngle(diff);
                c.value += (1 - std::exp(-dt / 0.6)) * diff;
            }
        } else {
            double x = partValue(pose, info.part);
            // Moves the reading to the turn nearest the present value: at 170, a reading of -170
            // becomes 190, a step of 20 instead of 340.
            if (info.arm) x = c.value + wrapAngle(x - c.value);
            bool accept = false;
            if (!std::isfinite(x)) {
                accept = false;
            } else if (!c.seen || std::abs(x - c.value) <= info.jump) {
                accept = true;
            } else if (c.pending && std::abs(c.pending->first - x) < info.jump) {
                // A big jump needs three readings, each near the one before. For a neck tilt at
                // 10, the readings 45, 47 and 46 are held back until the third.
                c.pending = std::make_pair(x, c.pending->second + 1);
                accept = c.pending->second >= 3;
            } else {
                c.pending = std::make_pair(x, 1);
            }
            if (accept) {
                c.pending.reset();
                c.seen = now;
                const double dx = x - c.value;
                const double ad = 1 / (1 / (2 * kPi * 1) / dt + 1);
                c.speed += ad * (dx / dt - c.speed);
                // Smoothing loosens with speed: a neck at rest uses 0.8 Hz against jitter, at 100
                // degrees per second 2.6 Hz to cut the lag.
                const double cutoff = info.minCutoff + 0.018 * std::abs(c.speed) / info.unit;
                const double a = 1 / (1 / (2 * kPi * cutoff) / dt + 1);
                c.value += dx * a;
            }
        }
        partField(out, info.part) = c.value;
    }
    // This flag cannot be smoothed, so it is copied while the arm is measured; otherwise the
    // demo's flag stays.
    if (tracked.count(Joint::armL) && measured.count(Joint::armL))
        out.armL.behind = pose.armL.behind;
    if (tracked.count(Joint::armR) && measured.count(Joint::armR))
        out.armR.behind = pose.armR.behind;
    return out;
}

// Finds the joint to count by, its signed travel from the first key and the number of repetitions
// in one run. A motion with no visible moving joint has no goal.
std::optional<RepGoal> RepGoal::of(const Motion& motion, bool side) {
    if (motion.keys.empty()) return std::nullopt;
    std::optional<Joint> best;
    double bestScore = 0;
    for (const auto& [j, range] : FollowScore::joints(motion)) {
        if (!FollowScore::inView(j, side)) continue;
        // Swings are compared as multiples of their minimum, with arms held back: an arm moving
        // 120 scores 1.2, a neck tilt of 16 scores 2 and wins.
        const double score = range / FollowScore::minRange(j) * (FollowScore::isArm(j) ? 0.4 : 1);
        if (!best || score > bestScore) {
            best = j;
            bestScore = score;
        }
    }
    if (!best) return std::nullopt;
    const double first = FollowScore::value(motion.keys.front().pose, *best);
    std::vector<double> ds;
    double amplitude = 0;
    for (const Key& k : motion.keys) {
        const double d = FollowScore::value(k.pose, *best) - first;
        ds.push_back(d);
        // Keeps the sign of the farthest point; of two equal extremes the earlier wins.
        if (std::abs(d) > std::abs(amplitude)) amplitude = d;
    }
    if (amplitude == 0) return std::nullopt;
    bool raised = ds.back() / amplitude >= 0.5;
    int count = 0;
    for (double d : ds) {
        // As a share of the travel, a repetition starts at half and must fall to a quarter before
        // the next. Offsets 0, 20, 12, 20, 0 count once, since 12 is still 0.6. Swings to the
        // opposite side are negative and add nothing.
        const double v = d / amplitude;
        if (raised && v <= 0.25) {
            raised = false;
        } else if (!raised && v >= 0.5) {
            ++count;
            raised = true;
        }
    }
    return RepGoal{*best, amplitude, std::max(count, 1)};
}

}  // namespace sv::coach
