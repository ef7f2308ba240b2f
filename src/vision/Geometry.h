#pragma once
// The fixed pinhole model that turns frame pixels and the lid angle into centimetres and
// degrees, and the small numeric helpers every subsystem shares.
#include "system/Math.h"
#include "vision/Records.h"

#include <QString>
#include <optional>
#include <vector>

namespace sv {

// Values that are not finite take no part: they cannot be ordered and mean "not measured".
std::optional<double> median(std::vector<double> values);
// The element at index round(q·(n−1)) (halves away from zero) of the ascending values.
std::optional<double> quantile(std::vector<double> values, double q);

// A number as written into texts: whole, halves away from zero; "—" for a value that is not
// finite, which must never be converted to an integer.
QString wholeText(double v);

namespace Optics {
inline constexpr double horizontalFOV = 65.0;
inline constexpr double ipdCm = 6.3;
// tan(32.5°)
inline constexpr double kHalfFovTan = 0.6370702608074932;
inline double focal(const QSizeF& size) { return size.width() * 0.5 / kHalfFovTan; }
}  // namespace Optics

struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;
};

// Eyes and shoulders in centimetres, camera at the origin, in a level frame for a camera
// pitched by `pitch` degrees (positive looking up): x right, y up, z forward.
struct Body3D {
    Body3D(const Measurement& m, std::optional<double> shoulderWidthCm, double pitch);

    Vec3 eye;
    double eyeDistance = 0;
    double eyeAngle = 0;
    double faceElevation = 0;
    std::optional<Vec3> shoulder;
    std::optional<double> shoulderWidthCm;  // only when measured in this frame
    std::optional<double> shoulderAngle;
    bool torsoMeasured = false;
};

namespace FacePitch {
// Head pitch in degrees (positive = bowed) of a face ratio against the learned one.
double degrees(double ratio, double baseline);
}  // namespace FacePitch

namespace LidGeometry {
// Hinge-to-camera length in cm: the built-in display's height plus 2 cm of border. Fixed at
// first use.
double length();
}  // namespace LidGeometry

namespace Display {
struct Screen {
    QString name;  // connector name, e.g. "eDP-1"
    double heightMm = 0;
};
inline constexpr double kFallbackHeightCm = 19.6;
// The connected screens in order (empty without a GUI application).
std::vector<Screen> screens();
// Built-in panels are the eDP, LVDS and DSI connectors.
bool isBuiltIn(const QString& connector);
// Height in cm of the first built-in screen taller than 100 mm, else the fallback.
double builtInHeightCm(const std::vector<Screen>& screens);
}  // namespace Display

}  // namespace sv
