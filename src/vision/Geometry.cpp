/*
 * Turns a frame's eye and shoulder positions into centimetres and degrees, with the numeric and
 * screen helpers around that. Body3D takes depth from the apparent eye spacing, levels it by the
 * camera pitch, then places the shoulders from that result. The lid length comes from the
 * connected screens and is the one value kept between calls.
 */
#include "vision/Geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace sv {

QString wholeText(double v) {
    // The bound keeps the cast within long long, so huge finite values get the dash too.
    if (!std::isfinite(v) || std::abs(v) > 1e15) return QStringLiteral("—");
    return QString::number(static_cast<long long>(std::round(v)));
}

namespace {

// NaN would break the ordering std::sort relies on, so it is removed first. The result may be
// empty, which callers check before indexing.
std::vector<double> sortedFinite(std::vector<double> values) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

std::optional<double> median(std::vector<double> values) {
    const std::vector<double> v = sortedFinite(std::move(values));
    if (v.empty()) return std::nullopt;
    const size_t n = v.size();
    if (n % 2 == 1) return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<double> quantile(std::vector<double> values, double q) {
    const std::vector<double> v = sortedFinite(std::move(values));
    if (v.empty()) return std::nullopt;
    const double last = static_cast<double>(v.size() - 1);
    // A q outside 0..1 lands on an end element. With four values and q = 0.5, round(1.5) picks
    // index 2, where median averages indexes 1 and 2.
    const double index = clamp(std::round(q * last), 0, last);
    return v[static_cast<size_t>(index)];
}

Body3D::Body3D(const Measurement& m, std::optional<double> knownWidth, double pitch) {
    const double f = Optics::focal(m.size);
    const double cx = m.size.width() / 2;
    const double cy = m.size.height() / 2;
    // Undoes the narrowing of the eye span by a turned head; the cap limits the stretch to about
    // 1.21 times.
    const double s = m.eyeSpan() / std::cos(std::min(std::abs(m.yaw), 0.6));
    // At width 640, f is about 502, so a corrected span of 50 gives about 63 cm.
    const double Z = f * Optics::ipdCm / s;
    const QPointF em = m.eyeMid();
    const double X = (em.x() - cx) / f * Z;
    const double Y = (em.y() - cy) / f * Z;
    const double sp = std::sin(rad(pitch));
    const double cp = std::cos(rad(pitch));
    const double up = sp * Z + cp * Y;
    const double fwd = cp * Z - sp * Y;

    eye = {X, up, fwd};
    eyeDistance = std::sqrt(X * X + Y * Y + Z * Z);
    eyeAngle = deg(std::atan2(m.eyeL.y() - m.eyeR.y(), m.eyeL.x() - m.eyeR.x()));
    faceElevation = deg(std::atan2(up, fwd));

    const auto pair = m.shoulders();
    if (!pair) return;
    const QPointF sm = mid(pair->left, pair->right);
    const double sx = (sm.x() - cx) / f;
    const double sy = (sm.y() - cy) / f;
    double Zs = fwd / (cp - sp * sy);  // same horizontal depth as the eyes
    if (m.torsoWidth) {
        const double t = *m.torsoWidth;
        // A known width replaces the assumed depth and leaves shoulderWidthCm empty; otherwise
        // that depth yields the width.
        if (knownWidth)
            Zs = f * *knownWidth / t;
        else
            shoulderWidthCm = Zs * t / f;
        torsoMeasured = true;
    }
    shoulder = Vec3{sx * Zs, sp * Zs + cp * sy * Zs, cp * Zs - sp * sy * Zs};
    shoulderAngle =
        deg(std::atan2(pair->left.y() - pair->right.y(), pair->left.x() - pair->right.x()));
}

namespace FacePitch {

double degrees(double ratio, double baseline) {
    const auto model = [](double a) {
        return (3.5 * std::cos(a) + 1.8 * std::sin(a)) / (11 * std::cos(a) + 0.5 * std::sin(a));
    };
    // The factor is 3.5/11, model(0), so a ratio equal to the baseline gives 0 degrees.
    const double target = ratio / baseline * 0.3181818181818182;
    double lo = -1.05;
    double hi = 1.22;
    // Bisection works because model rises over the whole range; targets beyond it settle near -60
    // or 70 degrees.
    for (int i = 0; i < 32; ++i) {
        const double m = (lo + hi) / 2;
        if (model(m) < target)
            lo = m;
        else
            hi = m;
    }
    return deg((lo + hi) / 2);
}

}  // namespace FacePitch

namespace Display {

std::vector<Screen> screens() {
    std::vector<Screen> out;
    if (!qGuiApp) return out;
    for (const QScreen* s : QGuiApplication::screens())
        out.push_back({s->name(), s->physicalSize().height()});
    return out;
}

bool isBuiltIn(const QString& connector) {
    return connector.startsWith("eDP", Qt::CaseInsensitive) ||
           connector.startsWith("LVDS", Qt::CaseInsensitive) ||
           connector.startsWith("DSI", Qt::CaseInsensitive);
}

double builtInHeightCm(const std::vector<Screen>& list) {
    for (const Screen& s : list)
        if (isBuiltIn(s.name) && std::isfinite(s.heightMm) && s.heightMm > 100)
            return s.heightMm / 10;
    return kFallbackHeightCm;
}

}  // namespace Display

namespace LidGeometry {

double length() {
    // Later display changes do not move the hinge model.
    static const double value = Display::builtInHeightCm(Display::screens()) + 2.0;
    return value;
}

}  // namespace LidGeometry

}  // namespace sv
