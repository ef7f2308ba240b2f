#include "coach/Draw.h"

namespace sv::coach {

double tagWidth(const QString& text) {
    return QFontMetricsF(Theme::system(11, QFont::DemiBold)).horizontalAdvance(text) + 16;
}

double drawTag(QPainter& p, QPointF at, const QString& text, const QColor& tint) {
    const QFont font = Theme::system(11, QFont::DemiBold);
    const double w = tagWidth(text);
    const QRectF r(at, QSizeF(w, 19));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(tint, 0.14));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font);
    p.setPen(tint);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
    return w;
}

TextButton::TextButton(const QString& text, QFont font, QColor color, QWidget* parent)
    : QAbstractButton(parent), font_(std::move(font)), color_(std::move(color)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
}

void TextButton::setLook(const QString& text, const QColor& color) {
    setText(text);
    color_ = color;
    updateGeometry();
    update();
}

QSize TextButton::sizeHint() const {
    const QFontMetrics fm(font_);
    return {fm.horizontalAdvance(text()) + 8, fm.height() + 4};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(isDown() ? withAlpha(color_, 0.6) : color_);
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace sv::coach
