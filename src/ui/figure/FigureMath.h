#pragma once
// Small figure-space helpers shared by the figure's geometry and drawing (internal).
#include "system/Math.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace sv::figmath {

using ::sv::clamp;
using ::sv::rad;

// The direction a degrees from straight up toward +x.
inline QPointF U(double a) { return {std::sin(rad(a)), std::cos(rad(a))}; }
// U(a) turned a quarter turn clockwise: forward across that axis.
inline QPointF P(double a) { return {std::cos(rad(a)), -std::sin(rad(a))}; }

inline double length(QPointF v) { return std::hypot(v.x(), v.y()); }

}  // namespace sv::figmath
