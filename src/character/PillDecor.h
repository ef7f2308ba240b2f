#pragma once
// The character's decorations around and on its capsule, in two layers: the back layer
// (headphone band, ears, hats) is painted before the capsule, the front layer (pattern, face,
// pins, headphone cups) after the capsule and the eyes.
#include "character/PillLook.h"

#include <QPainter>
#include <QRectF>

namespace sv {

class PillDecor {
public:
    // Paints one layer of `look` around `capsule`; the painter's state is left as found.
    static void draw(QPainter& p, const PillLook& look, const QRectF& capsule, bool front);

    // Room a drawing must leave around a w × h capsule for the decorations: 8 left and right,
    // 30 above and 4 below.
    static constexpr double kMarginSide = 8, kMarginTop = 30, kMarginBottom = 4;
    // Everything either layer draws around `capsule`: the capsule and those margins.
    static QRectF bounds(const QRectF& capsule) {
        return capsule.adjusted(-kMarginSide, -kMarginTop, kMarginSide, kMarginBottom);
    }

    // Ear spread from the capsule's centre line.
    static double spread(const QRectF& capsule);
    // Where the front pins sit.
    static QPointF pinAnchor(PillEars ears, const QRectF& capsule);

    static void pattern(QPainter& p, PillPattern pattern, const QRectF& capsule);
    static void face(QPainter& p, PillFace face, const QRectF& capsule);

private:
    static void ears(QPainter& p, const PillLook& look, const QRectF& r);
    static void backTrim(QPainter& p, const PillLook& look, const QRectF& r);
    static void frontTrim(QPainter& p, const PillLook& look, const QRectF& r);
};

}  // namespace sv
