/*
 * Expresses wrist positions as multiples of a face scale, so one set of limits serves a user near
 * the camera or far from it.
 */
#include "vision/HandZones.h"

#include "system/Math.h"

#include <cmath>

namespace sv {

namespace {
constexpr double kBelow = 1.1;  // how far below the reference the face's zones reach
}

HandFrame handFrame(const Measurement& m) {
    const double d = distance(m.eyeL, m.eyeR);
    const QPointF mid = m.eyeMid();
    // A chin with a non-finite coordinate counts as absent, and the eye span stands in.
    if (m.chin && finite(*m.chin)) return {*m.chin, distance(mid, *m.chin)};
    return {QPointF(mid.x(), mid.y() - 1.7 * d), 1.7 * d};
}

HandZone handZone(const HandFrame& f, QPointF w) {
    const double s = f.scale;
    const double dx = std::abs(w.x() - f.at.x());
    const double dy = f.at.y() - w.y();
    // Negated so that NaN ends in none. At scale 100, a wrist 50 below is chin, 40 below mouth.
    if (!(dx < 0.8 * s && -0.6 * s < dy && dy < kBelow * s)) return HandZone::none;
    return dy > 0.45 * s ? HandZone::chin : HandZone::mouth;
}

bool handsTogether(const HandFrame& f, QPointF a, QPointF b) {
    const double s = f.scale;
    const double gap = distance(a, b);
    const double midY = (a.y() + b.y()) / 2;
    const bool inBand = f.at.y() - 2.4 * s < midY && midY < f.at.y() - 0.3 * s;
    return inBand && gap < 1.2 * s;
}

bool upByFace(const HandFrame& f, QPointF w) { return f.at.y() - w.y() < kBelow * f.scale; }

}  // namespace sv
