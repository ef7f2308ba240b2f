/*
 * Paints two soft radial lights in the colours of the current place's kind and redraws them while
 * one kind fades into the next. A change in the places sets the fade's target, and its frames
 * update the widget painted last.
 */
#include "desk/PlaceGlow.h"

#include "system/Clock.h"

#include <QPainter>
#include <QRadialGradient>
#include <QWidget>
#include <algorithm>

namespace sv {

PlaceGlow::PlaceGlow(Places& places, QObject* parent)
    : QObject(parent), places_(&places), glow_(places.current().kind) {
    glow_.onFrame([this] {
        if (painted_) painted_->update();
    });
    connect(&places, &Places::changed, this, [this] {
        if (places_) glow_.set(places_->current().kind, Anim::spring(0.75, 1.0));
    });
}

double PlaceGlow::fade() const { return glow_.currentOpacity(); }

void PlaceGlow::paintKind(QPainter& p, const QRectF& r, PlaceKind kind, double opacity) {
    if (opacity <= 0) return;
    const auto [main, accent] = place::glow(kind);
    const auto radial = [&](QPointF centre, double radius, const QColor& c, double alpha) {
        QRadialGradient g(centre, radius);
        QColor in = c, out = c;
        in.setAlphaF(alpha * opacity);
        out.setAlphaF(0);
        g.setColorAt(0, in);
        g.setColorAt(1, out);
        p.fillRect(r, g);
    };
    radial({r.left() + 0.92 * r.width(), r.top() + 0.02 * r.height()}, 620, main, 0.16);
    radial({r.left() + 0.08 * r.width(), r.top() + 1.0 * r.height()}, 560, accent, 0.09);
}

void PlaceGlow::paint(QPainter& p, const QRectF& rect) {
    p.save();
    paintKind(p, rect, glow_.from(), glow_.fromOpacity());
    paintKind(p, rect, glow_.current(), glow_.currentOpacity());
    p.restore();
    // The device is a widget only when painting straight onto one; for a pixmap the cast gives
    // null, and the fade's frames then ask nothing to redraw.
    painted_ = dynamic_cast<QWidget*>(p.device());
}

}  // namespace sv
