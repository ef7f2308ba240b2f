/*
 * Paints a pill-shaped character in layers and wraps that painting in a widget. The static paint
 * holds the layer order and needs no widget; paintEvent feeds it the capsule's place and the
 * seconds since the start.
 */
#include "character/PillCharacter.h"

#include "character/PillDecor.h"

#include <QPainter>

namespace sv {

// Without a start the mood's time counts from construction. A still character is painted at time 0
// whatever its start.
PillCharacter::PillCharacter(PillLook look, Mood mood, std::optional<double> start, bool still,
                             QSizeF size, QWidget* parent)
    : QWidget(parent),
      look_(look),
      mood_(mood),
      start_(start.value_or(clock().awake())),
      still_(still),
      size_(size),
      tick_(new FrameTicker(this, 30, !still)) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

QRectF PillCharacter::capsuleRect() const {
    const QSizeF room(size_.width() + 2 * PillDecor::kMarginSide,
                      size_.height() + PillDecor::kMarginTop + PillDecor::kMarginBottom);
    // Spare room is split evenly before the margin is added. At the default hint of 102 × 78 the
    // 86 × 44 capsule lands at (8, 30).
    const double x = (width() - room.width()) / 2 + PillDecor::kMarginSide;
    const double y = (height() - room.height()) / 2 + PillDecor::kMarginTop;
    return QRectF(QPointF(x, y), size_);
}

QSize PillCharacter::sizeHint() const {
    return QSizeF(size_.width() + 2 * PillDecor::kMarginSide,
                  size_.height() + PillDecor::kMarginTop + PillDecor::kMarginBottom)
        .toSize();
}

void PillCharacter::paint(QPainter& p, const QRectF& capsule, const PillLook& look, Mood mood,
                          double t, std::optional<QPointF> gaze) {
    if (!(capsule.width() > 0) || !(capsule.height() > 0)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    PillDecor::draw(p, look, capsule, false);
    QPainterPath body;
    const double r = capsule.height() / 2;
    body.addRoundedRect(capsule, r, r);
    p.fillPath(body, color(look.body));
    const QRectF eyes = capsule.adjusted(8, 8, -8, -8);
    // A capsule 16 points or less on a side has no room left for eyes, but its body and
    // decorations are still painted.
    if (eyes.width() > 0 && eyes.height() > 0) {
        p.save();
        // The eyes are drawn from the origin, so the painter is moved to their corner first.
        p.translate(eyes.topLeft());
        PillEyes::draw(p, eyes.size(), t, mood, look.eyes, gaze);
        p.restore();
    }
    PillDecor::draw(p, look, capsule, true);
    p.restore();
}

void PillCharacter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, capsuleRect(), look_, mood_, still_ ? 0.0 : clock().awake() - start_);
}


}  // namespace sv
