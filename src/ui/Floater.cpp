/*
 * Places a card, painted by a caller's function, as a child of the anchor's window. present()
 * stores the rectangle and painter, then positions and shows the widget; dismiss() hides it, at
 * once or when the fade has run down. Painting works the card's place out again from the anchor.
 */
#include "ui/Floater.h"

#include <QPainter>

namespace sv {

namespace {
// Room around the card for its shadow.
constexpr double kMargin = 18;
constexpr Anim kAppear = Anim::spring(0.13, 1.0);
}  // namespace

Floater::Floater(QWidget* anchor, bool animated)
    : QWidget(anchor ? anchor->window() : nullptr), anchor_(anchor), animated_(animated) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The parent is the window, not the anchor, so the anchor's end has to be connected by hand.
    if (anchor) connect(anchor, &QObject::destroyed, this, &QObject::deleteLater);
    appear_.onFrame([this] {
        if (!presented_ && appear_.value() <= 0.01) hide();
        update();
    });
}

Floater::~Floater() = default;

double Floater::appearance() const { return animated_ ? appear_.value() : (presented_ ? 1 : 0); }

void Floater::present(const QRectF& rect, Paint paint) {
    rect_ = rect;
    paint_ = std::move(paint);
    const bool was = presented_;
    presented_ = true;
    place();
    // Presenting a card that is already up moves and repaints it without starting the fade again.
    if (animated_ && !was) appear_.to(1, kAppear);
    update();
}

void Floater::dismiss() {
    if (!presented_) return;
    presented_ = false;
    if (animated_)
        appear_.to(0, kAppear);
    else
        hide();
}

void Floater::place() {
    if (!anchor_) return;
    // The anchor may have moved into another window since the card was made.
    QWidget* host = anchor_->window();
    // Changing the parent hides a widget; the show() below brings it back.
    if (parentWidget() != host) setParent(host);
    const QPointF origin = anchor_->mapTo(host, QPoint(0, 0));
    const QRectF inHost = rect_.translated(origin);
    setGeometry(inHost.adjusted(-kMargin, -kMargin, kMargin, kMargin).toAlignedRect());
    show();
    raise();
}

void Floater::paintEvent(QPaintEvent*) {
    if (!paint_ || !anchor_) return;
    const double a = appearance();
    if (a <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF origin = anchor_->mapTo(window(), QPoint(0, 0));
    // The widget's edges were rounded outwards, so the card is found from pos(): a left edge at
    // 10.5 puts the widget at -8 and the card at 18.5 inside it.
    const QRectF card = rect_.translated(origin - pos());
    p.setOpacity(std::min(1.0, a));
    if (animated_) {
        // Grows from 95 % about the middle of its bottom edge.
        const double s = 0.95 + 0.05 * a;
        const QPointF pivot(card.center().x(), card.bottom());
        p.translate(pivot);
        p.scale(s, s);
        p.translate(-pivot);
    }
    paint_(p, card);
}

}  // namespace sv
