#pragma once
// Shared accent colours, the rounded type and the colour-from-hex helper.
#include <QColor>
#include <QFont>
#include <cstdint>

namespace sv {

// 0xRRGGBB (bits 24–31 ignored) at the given opacity, in sRGB.
QColor colorHex(uint32_t hex, double alpha = 1.0);

// A colour at a fraction of its own opacity.
QColor withAlpha(const QColor& c, double alpha);

// a → b by t (clamped to 0 … 1), channel by channel, opacity included.
QColor mixColor(const QColor& a, const QColor& b, double t);

namespace Theme {
const QColor& blue();
const QColor& red();
const QColor& green();
const QColor& orange();
const QColor& coral();
const QColor& pink();
const QColor& gray();

// The UI font family (Korean-capable; rounded faces are not available on every desktop).
QString family();
// A font of `size` points in the given weight (default bold).
QFont rounded(double size, QFont::Weight weight = QFont::Bold);
// The plain system font at a size and weight.
QFont system(double size, QFont::Weight weight = QFont::Normal);

// Stand-ins for the platform's semantic colours, on the panel's dark surfaces.
const QColor& primary();         // the primary label colour
const QColor& secondaryLabel();  // the secondary label colour
}  // namespace Theme

}  // namespace sv
