#pragma once
// The small numeric helpers every layer shares: angles, limits, distances and finiteness.
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <optional>

namespace sv {

inline constexpr double kPi = 3.14159265358979323846;
inline double deg(double x) { return x * 180.0 / kPi; }
inline double rad(double x) { return x * kPi / 180.0; }

// min(max(x, lo), hi); a NaN gives lo.
inline double clamp(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    if (x >= hi) return hi;
    return x;
}

inline double distance(const QPointF& a, const QPointF& b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Finite values; an absent optional counts as finite (nothing to reject).
inline bool finite(double v) { return std::isfinite(v); }
inline bool finite(const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
inline bool finite(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
           std::isfinite(r.height());
}
template <class T>
bool finite(const std::optional<T>& v) {
    return !v || finite(*v);
}

}  // namespace sv
