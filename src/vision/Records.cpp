/*
 * Derives angles and body proportions from one frame's pixel points, and decides whether a side
 * view shows the body sideways. Pixel heights are taken from the image centre and turned into
 * angles through the focal length, then divided by the eyes' angular span, so the shape values are
 * ratios rather than pixels. The derived values divide by the eye span or focal length, so
 * readable() belongs before them.
 */
#include "vision/Records.h"

#include "vision/Geometry.h"

#include <cmath>

namespace sv {

namespace {

double halfHeight(const Measurement& m) { return m.size.height() / 2; }

}  // namespace

double V2::length() const { return std::hypot(x, y); }

QPointF mid(const QPointF& a, const QPointF& b) {
    return {(a.x() + b.x()) / 2, (a.y() + b.y()) / 2};
}

bool Measurement::readable() const {
    // Negated so that a NaN size fails here too.
    if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()))
        return false;
    if (!finite(eyeL) || !finite(eyeR) || !std::isfinite(yaw)) return false;
    if (!finite(faceRatio) || !finite(nose) || !finite(chin) || !finite(shoulderL) ||
        !finite(shoulderR) || !finite(torsoWidth) || !finite(torsoY) || !finite(aperture) ||
        !finite(pupil) || !finite(pitch))
        return false;
    if (phone && !std::isfinite(*phone)) return false;
    if (arms && !(finite(arms->shoulderL) && finite(arms->shoulderR) && finite(arms->elbowL) &&
                  finite(arms->elbowR) && finite(arms->wristL) && finite(arms->wristR)))
        return false;
    return eyeSpan() > kMinEyeSpan;
}

QPointF Measurement::eyeMid() const { return mid(eyeL, eyeR); }

double Measurement::eyeSpan() const { return distance(eyeL, eyeR); }

// A nose towards larger x gives a negative turn: with eyes 100 px apart and the nose 14.5 px over,
// c is 0.5 and the result -30 degrees.
double Measurement::turn() const {
    if (!nose) return 0;
    const double c = (nose->x() - eyeMid().x()) / eyeSpan() / 0.29;
    return -deg(std::asin(clamp(c, -1, 1)));
}

std::optional<Measurement::ShoulderPair> Measurement::shoulders() const {
    if (!shoulderL || !shoulderR) return std::nullopt;
    return ShoulderPair{*shoulderL, *shoulderR};
}

double Measurement::eyeRay() const {
    return deg(std::atan((eyeMid().y() - halfHeight(*this)) / Optics::focal(size)));
}

std::optional<double> Measurement::shoulderRay() const {
    if (!shoulderL || !shoulderR) return std::nullopt;
    const double y = (shoulderL->y() + shoulderR->y()) / 2;
    return deg(std::atan((y - halfHeight(*this)) / Optics::focal(size)));
}

double Measurement::ipdAngle() const {
    // Undoes the narrowing of the eye span by a turned head; the 0.6 rad cap keeps the divisor
    // above 0.82.
    const double s = eyeSpan() / std::cos(std::min(std::abs(yaw), 0.6));
    const double a = s * std::cos(rad(eyeRay())) / Optics::focal(size);
    // The floor comes first so that a NaN also lands on it.
    return std::max(0.0001, a);
}

std::optional<double> Measurement::neckShape() const {
    const auto ray = shoulderRay();
    if (!ray) return std::nullopt;
    return rad(eyeRay() - *ray) / ipdAngle();
}

std::optional<double> Measurement::torsoShape() const {
    if (!torsoWidth || !torsoY) return std::nullopt;
    const double f = Optics::focal(size);
    return *torsoWidth * std::cos(std::atan((*torsoY - halfHeight(*this)) / f)) / f / ipdAngle();
}

void SideBody::judge() {
    // A NaN head width must count as tiny too, hence the floor first.
    const double unit = std::max(1.0, headWidth);
    std::optional<bool> verdict;
    if (torso) {
        const double w = (torso->hi - torso->lo) / unit;
        // Clipping outranks width, as the true extent is unknown. With a 100 px head, 180 px means
        // sideways, 250 px not, and 200 to 240 px leaves it to the shoulders.
        if (torso->clipped || w > 2.4)
            verdict = false;
        else if (w < 2.0)
            verdict = true;
    }
    if (verdict) {
        sideways = verdict;
        return;
    }
    if (shoulderL && shoulderR && confL >= 0.3f && confR >= 0.3f) {
        sideways = std::abs(shoulderL->x() - shoulderR->x()) / unit < 1.1;
        return;
    }
    // One clear shoulder with the other nearly unseen counts as sideways; otherwise the field
    // keeps its earlier value.
    if (std::max(confL, confR) >= 0.4f && std::min(confL, confR) < 0.1f) sideways = true;
}

}  // namespace sv
