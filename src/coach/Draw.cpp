/*
 * Paints tag capsules and runs two animated helpers, a button made of its text and a fader for
 * another widget. Both keep the wanted state apart from animated values, whose frame callbacks
 * repaint or move the widget. In the fader every change ends in frame(), the one place that sets
 * position, opacity and visibility.
 */
#include "coach/Draw.h"

#include "ui/Opacity.h"

namespace sv::coach {

double tagWidth(const QString& text) {
    // The extra 16 leaves 8 points on either side of the centred text.
    return QFontMetricsF(Theme::system(11, QFont::DemiBold)).horizontalAdvance(text) + 16;
}

double drawTag(QPainter& p, QPointF at, const QString& text, const QColor& tint,
               const QColor& under) {
    const QFont font = Theme::system(11, QFont::DemiBold);
    const double w = tagWidth(text);
    const QRectF r(at, QSizeF(w, 19));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (under.alpha() > 0) {
        p.setBrush(under);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    p.setBrush(withAlpha(tint, 0.14));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font);
    p.setPen(tint);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
    return w;
}

TextButton::TextButton(const QString& text, QFont font, QColor color, QWidget* parent)
    : QAbstractButton(parent), font_(std::move(font)), shown_(text), color_(color) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    shown_.onFrame([this] { update(); });
    color_.onFrame([this] { update(); });
}

void TextButton::setLook(const QString& text, const QColor& color, Anim anim) {
    // Compares with the colour's target, not its present value, so repeating a look during its
    // transition does not restart it.
    if (text == this->text() && color == color_.target()) return;
    if (text != this->text()) {
        setText(text);
        updateGeometry();
    }
    shown_.set(text, anim);
    if (color != color_.target()) color_.to(color, anim);
    update();
}

QSize TextButton::sizeHint() const {
    const QFontMetrics fm(font_);
    return {fm.horizontalAdvance(text()) + 8, fm.height() + 4};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    const QColor c = color_.value();
    p.setPen(isDown() ? withAlpha(c, 0.6) : c);
    shown_.paint(p, [this](QPainter& q, const QString& t) { q.drawText(rect(), Qt::AlignCenter, t); });
}

// ---- Fader ----

Fader::Fader(QWidget* widget, QPoint shift)
    : widget_(widget),
      shift_(shift),
      home_(widget->pos()),
      shown_(!widget->isHidden()),
      value_(shown_ ? 1 : 0) {
    value_.onFrame([this] { frame(); });
}

void Fader::setHome(QPoint at) {
    home_ = at;
    frame();
}

void Fader::setShown(bool on, Anim anim) {
    if (on == shown_) {
        if (!value_.moving()) frame();  // the widget may have been shown or hidden meanwhile
        return;
    }
    shown_ = on;
    value_.to(on ? 1 : 0, anim);
    frame();
}

void Fader::frame() {
    QWidget* w = widget_;
    if (!w) return;
    const double o = opacity();
    const bool still = !value_.moving();
    // The offset shrinks as opacity grows: at 0.25 a shift of 8 leaves the widget 6 away from
    // home.
    if (!shift_.isNull()) w->move(home_ + QPointF(shift_ * (1 - o)).toPoint());
    if (still) {
        setOpacity(w, 1);
        w->setVisible(shown_);
        return;
    }
    // A spring passing full opacity draws directly for that frame.
    setOpacity(w, o);
    // The widget stays visible while it fades out as well; the branch above hides it only once the
    // motion has ended.
    w->setVisible(true);
}

}  // namespace sv::coach
