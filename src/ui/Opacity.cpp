/*
 * Sets and reads a widget's opacity by adding, updating or removing its graphics effect.
 */
#include "ui/Opacity.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <algorithm>

namespace sv {

namespace {

constexpr double kWhole = 0.999;

}  // namespace

void setOpacity(QWidget* w, double opacity) {
    if (!w) return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    // The negated test also treats NaN as whole. Qt deletes the old effect when nullptr is set.
    if (!(opacity < kWhole)) {
        if (effect) w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        // The widget takes ownership of the effect, so nothing here deletes it.
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

double opacityOf(const QWidget* w) {
    const auto* effect = w ? qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect())
                           : nullptr;
    return effect ? effect->opacity() : 1.0;
}

}  // namespace sv
