#pragma once
// Small figure-space helpers shared by the figure's geometry and drawing (internal).
#include <QPointF>

#include <cmath>
#include <numbers>

namespace sv::figmath {

inline double rad(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Limits v to [lo, hi]; a value that is not a number gives lo.
inline double clamp(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return v;
}

// The direction a degrees from straight up toward +x.
inline QPointF U(double a) { return {std::sin(rad(a)), std::cos(rad(a))}; }
// U(a) turned a quarter turn clockwise: forward across that axis.
inline QPointF P(double a) { return {std::cos(rad(a)), -std::sin(rad(a))}; }

inline double length(QPointF v) { return std::hypot(v.x(), v.y()); }

}  // namespace sv::figmath
