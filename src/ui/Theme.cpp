/*
 * Turns hex values, alpha factors and mixes into colours, and picks fonts from the installed
 * families. The fixed colours and family lookups are made at their first call and kept, so a font
 * installed later goes unnoticed, and no font may be asked for before the application object
 * exists.
 */
#include "ui/Theme.h"

#include <QFontDatabase>

namespace sv {

// Takes 0xRRGGBB and ignores higher bits, so opacity comes from `alpha` alone: 0xFF8000 gives red
// 1, green 128/255 (about 0.502) and blue 0.
QColor colorHex(uint32_t hex, double alpha) {
    QColor c = QColor::fromRgbF(((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f,
                                (hex & 0xFF) / 255.0f);
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// Scales the alpha the colour already has instead of replacing it: 0.55 with a factor of 0.5 gives
// 0.275, and a product above 1 stops at opaque.
QColor withAlpha(const QColor& c, double alpha) {
    QColor out = c;
    out.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * alpha, 0.0, 1.0)));
    return out;
}

// Straight line per channel, alpha included and not premultiplied: alphas 1 and 0 at t = 0.25 give
// 0.75. A t outside 0 to 1 gives the nearer end colour.
QColor mixColor(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const QColor x = a.toRgb(), y = b.toRgb();
    auto m = [t](float u, float v) { return float(u + (v - u) * t); };
    return QColor::fromRgbF(m(x.redF(), y.redF()), m(x.greenF(), y.greenF()),
                            m(x.blueF(), y.blueF()), m(x.alphaF(), y.alphaF()));
}

namespace Theme {

namespace {
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
}  // namespace

const QColor& blue() {
    static const QColor c = rgb(0.192, 0.51, 0.965);
    return c;
}
const QColor& red() {
    static const QColor c = rgb(0.94, 0.267, 0.325);
    return c;
}
const QColor& green() {
    static const QColor c = rgb(0.13, 0.72, 0.46);
    return c;
}
const QColor& orange() {
    static const QColor c = rgb(1.0, 0.58, 0.2);
    return c;
}
const QColor& coral() {
    static const QColor c = rgb(1.0, 0.42, 0.24);
    return c;
}
const QColor& pink() {
    static const QColor c = rgb(0.98, 0.27, 0.52);
    return c;
}
const QColor& gray() {
    static const QColor c = rgb(0.55, 0.58, 0.63);
    return c;
}

const QColor& primary() {
    static const QColor c(255, 255, 255);
    return c;
}
const QColor& secondaryLabel() {
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.55f);
    return c;
}

namespace {

// The colour emoji family; empty where it is not installed.
QString emojiFamily() {
    static const QString f = [] {
        const QString colour = QStringLiteral("Noto Color Emoji");
        return QFontDatabase::families().contains(colour) ? colour : QString();
    }();
    return f;
}

}  // namespace

QString family() {
    static const QString f = [] {
        const QStringList fams = QFontDatabase::families();
        // Listed by preference: the first one installed wins, and the desktop's general font
        // serves when none is.
        for (const char* want : {"Noto Sans CJK KR", "Noto Sans KR", "Noto Sans CJK"})
            if (fams.contains(QString::fromLatin1(want))) return QString::fromLatin1(want);
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return f;
}

QFont rounded(double size, QFont::Weight weight) { return system(size, weight); }

// The size ends as whole pixels, halves rounded up and never below 1, as Qt refuses a pixel size
// of zero: 12.5 gives 13, 0.3 gives 1.
QFont system(double size, QFont::Weight weight) {
    QFont f(family());
    // Emoji in names (friends', groups', places') come from the colour font: the desktop's own
    // fallbacks put a monochrome face first for many of them (DejaVu Sans has 😀 and ☺).
    if (const QString emoji = emojiFamily(); !emoji.isEmpty()) f.setFamilies({family(), emoji});
    f.setPointSizeF(size);
    f.setWeight(weight);
    // Point sizes in the design are screen points: render at 1 pt = 1 px.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

}  // namespace Theme
}  // namespace sv
