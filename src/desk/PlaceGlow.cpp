#include "desk/PlaceGlow.h"

#include "system/Clock.h"

#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <QWidget>
#include <cmath>

namespace sv {

namespace {
// A critically damped spring of 0.75 s from 0 to 1.
double springAt(double t) {
    if (t <= 0) return 0;
    const double w = 2 * 3.14159265358979 / 0.75;
    return 1 - (1 + w * t) * std::exp(-w * t);
}
}  // namespace

PlaceGlow::PlaceGlow(Places& places, QObject* parent)
    : QObject(parent), places_(&places), kind_(places.current().kind), previous_(kind_) {
    connect(&places, &Places::changed, this, [this] {
        if (!places_) return;
        const PlaceKind k = places_->current().kind;
        if (k == kind_) return;
        previous_ = kind_;
        kind_ = k;
        changedAt_ = clock().now();
    });
}

double PlaceGlow::fade() const {
    const double f = springAt(clock().now() - changedAt_);
    return f > 0.999 ? 1.0 : f;
}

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
    const double f = fade();
    p.save();
    if (f < 1) paintKind(p, rect, previous_, 1 - f);
    paintKind(p, rect, kind_, f);
    p.restore();
    if (f < 1) {
        if (auto* w = dynamic_cast<QWidget*>(p.device())) {
            QPointer<QWidget> target(w);
            QTimer::singleShot(16, w, [target] {
                if (target) target->update();
            });
        }
    }
}

}  // namespace sv
