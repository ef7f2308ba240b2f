/*
 * Samples a looping list of key poses at a given time and mirrors poses, motions and cue texts
 * left for right. Motion::pose wraps the time into one loop, walks the keys, using up each move
 * and hold in turn, and blends from the previous key with an eased fraction. Mirroring works
 * through the same layers, from motion to key to pose and cue. Nothing is stored between calls, so
 * equal input gives an equal result.
 */
#include "ui/figure/Pose.h"

#include <cmath>

namespace sv {

namespace {

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Cubic ease-in-out: slow at both ends, exactly 0.5 halfway.
double ease(double f) {
    // At f = 0.25 this gives 0.0625; at f = 0.75 the other half gives 1 - 0.125 / 2 = 0.9375, its
    // mirror image.
    if (f < 0.5) return 4 * f * f * f;
    const double g = 2 - 2 * f;
    return 1 - g * g * g / 2;
}

}  // namespace

Limb Limb::lerp(const Limb& a, const Limb& b, double t) {
    return {mix(a.upper, b.upper, t), mix(a.fore, b.fore, t), mix(a.hand, b.hand, t),
            t < 0.5 ? a.behind : b.behind};
}

// Starts from a default pose, so a field added to Pose but not blended here would stay at its
// default during moves.
Pose Pose::lerp(const Pose& a, const Pose& b, double t) {
    Pose p;
    p.spineSide = mix(a.spineSide, b.spineSide, t);
    p.spineFlex = mix(a.spineFlex, b.spineFlex, t);
    p.twist = mix(a.twist, b.twist, t);
    p.neckSide = mix(a.neckSide, b.neckSide, t);
    p.neckFlex = mix(a.neckFlex, b.neckFlex, t);
    p.headForward = mix(a.headForward, b.headForward, t);
    p.headTurn = mix(a.headTurn, b.headTurn, t);
    p.shrugL = mix(a.shrugL, b.shrugL, t);
    p.shrugR = mix(a.shrugR, b.shrugR, t);
    p.retract = mix(a.retract, b.retract, t);
    p.armL = Limb::lerp(a.armL, b.armL, t);
    p.armR = Limb::lerp(a.armR, b.armR, t);
    return p;
}

// Forward bends, head push and retraction have no side and are copied unchanged. Mirroring twice
// gives the original pose.
Pose Pose::mirrored() const {
    Pose p = *this;
    p.spineSide = -spineSide;
    p.twist = -twist;
    p.neckSide = -neckSide;
    p.headTurn = -headTurn;
    p.shrugL = shrugR;
    p.shrugR = shrugL;
    p.armL = armR;
    p.armR = armL;
    return p;
}

double Motion::duration() const {
    double sum = 0;
    for (const Key& k : keys) sum += k.move + k.hold;
    return sum;
}

Motion::Sample Motion::pose(double time) const {
    if (keys.empty()) return {Pose::front, std::nullopt};
    const double sum = duration();
    // The lower bound keeps fmod from dividing by zero, which would give NaN.
    const double total = sum > 0.01 ? sum : 0.01;
    // fmod keeps the sign of the time: in a loop of 4 s, -1 stays -1 and becomes 3 below.
    double r = std::fmod(time, total);
    if (r < 0) r += sum;
    // A loop of no length has nothing to run backwards through: a negative time lands on its
    // start rather than dividing by a zero move below.
    if (r < 0) r = 0;

    // The loop comes round from the last key, so its cue is the one a first key without a cue goes
    // on showing.
    std::optional<QString> carried = keys.back().cue;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& cur = keys[i];
        const Key& prev = keys[i == 0 ? keys.size() - 1 : i - 1];
        // r ≥ 0 here, so r < move implies move > 0.
        if (r < cur.move) {
            const double e = ease(r / cur.move);
            return {Pose::lerp(prev.pose, cur.pose, e), cur.cue ? cur.cue : carried};
        }
        // With a move of 2 and a hold of 3, time 4 leaves 2 here and falls in the hold.
        r -= cur.move;
        if (r < cur.hold) return {cur.pose, cur.cue ? cur.cue : carried};
        if (cur.cue) carried = cur.cue;
        r -= cur.hold;
    }
    // Reached when the time lies past the last hold, as in a loop of no length or after rounding.
    return {keys.back().pose, carried};
}

Motion Motion::mirrored() const {
    Motion m;
    m.keys.reserve(keys.size());
    for (const Key& k : keys) {
        std::optional<QString> cue;
        if (k.cue) cue = Sidedness::swap(*k.cue);
        m.keys.push_back({k.pose.mirrored(), k.move, k.hold, cue});
    }
    return m;
}

size_t Focus::hash() const {
    // The case's position, then the side; −0 hashes as 0.
    size_t h = std::hash<int>()(static_cast<int>(kind));
    // Equality ignores the amount of kinds without a side, so the hash must leave it out too.
    if (hasSide()) {
        const double side = amount == 0 ? 0.0 : amount;
        h = h * 31 + std::hash<double>()(side);
    }
    return h;
}

QString Sidedness::swap(const QString& text) {
    static const QString right = QStringLiteral("오른");
    static const QString left = QStringLiteral("왼");
    // A placeholder keeps the two words apart: without it, the second replacement's result would
    // be turned back by the third.
    static const QString mark(QChar(0x0001));
    QString out = text;
    out.replace(right, mark);
    out.replace(left, right);
    out.replace(mark, left);
    return out;
}

}  // namespace sv
