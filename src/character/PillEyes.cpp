/*
 * Turns a mood and the seconds since it began into two painted eyes. paintEvent works out that
 * time and an optional shared gaze, then hands both to the static draw, which takes gaze from look
 * and lid height from openness and paints the left eye, then the right. Line-like eyes are stroked
 * and finish early in the loop; the rest are filled shapes with lids or smiles erased from them.
 * Sizes are in a 70 × 28 space centred on the origin, with y growing downwards.
 */
#include "character/PillEyes.h"

#include "character/BuddySight.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace sv {

using paint::clamp;
using paint::smoothstep;

namespace {

// Gaze offsets visited in order and then repeated. One unit is 6.5 across and 3.2 down in draw, so
// negative y looks up.
constexpr std::array<QPointF, 8> kSpots{QPointF(0, 0),      QPointF(-1.0, 0.1), QPointF(-0.9, -0.6),
                                        QPointF(0.2, -0.2), QPointF(1.0, 0.3),  QPointF(0.8, -0.7),
                                        QPointF(0.0, 0.5),  QPointF(-0.5, 0.3)};

// std::fmod keeps the sign of a, so a negative time is shifted up into 0..m: posMod(-0.2, 3.8) is
// 3.6.
double posMod(double a, double m) {
    const double r = std::fmod(a, m);
    return r < 0 ? r + m : r;
}

// Spreads the colours evenly from the top of r to its bottom. Single colours are handled apart
// because the spacing divides by size() - 1.
QLinearGradient gradient(const QRectF& r, const std::vector<QColor>& colors) {
    QLinearGradient g(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    if (colors.empty()) {
        g.setColorAt(0, Qt::white);
    } else if (colors.size() == 1) {
        g.setColorAt(0, colors[0]);
    } else {
        for (size_t i = 0; i < colors.size(); ++i)
            g.setColorAt(double(i) / double(colors.size() - 1), colors[i]);
    }
    return g;
}

}  // namespace

PillEyes::PillEyes(Mood mood, std::optional<double> start, bool still, PillEyeColor color,
                   bool follow, QWidget* parent)
    : QWidget(parent),
      mood_(mood),
      start_(start.value_or(clock().awake())),
      still_(still),
      color_(color),
      follow_(follow),
      tick_(new FrameTicker(this, 30, !still)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PillEyes::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double now = clock().awake();
    std::optional<QPointF> gaze;
    if (follow_) gaze = BuddySight::shared().current(now);
    // A still view stays at time 0 but takes a gaze if follow_ is set.
    draw(p, size(), still_ ? 0.0 : now - start_, mood_, color_, gaze);
}

// Each spot lasts 0.9 s: 0.6 s of rest, a 0.2 s glide, then 0.1 s already on the next spot, so the
// step to the next index does not jump. At t = 0.7 the glide is half done, giving (-0.5, 0.05).
// Negative times give the first spot, which draw relies on when it asks for t - 0.05.
QPointF PillEyes::look(double t) {
    const double tt = std::max(t, 0.0);
    const long long i = static_cast<long long>(std::floor(tt / 0.9));
    const QPointF a = kSpots[size_t(i % 8)];
    const QPointF b = kSpots[size_t((i + 1) % 8)];
    const double s = smoothstep(clamp((t - 0.9 * double(i) - 0.6) / 0.2, 0, 1));
    return a + (b - a) * s;
}

double PillEyes::openness(Mood mood, double t) {
    switch (mood) {
        case Mood::looking:
        case Mood::focus:
        case Mood::curious: {
            // A 0.14 s blink every 3.8 s: the ratio falls from 1 at 3.5 to 0 at 3.57 and returns.
            // The 0.08 floor leaves a slit instead of an empty shape.
            const double q = posMod(t, 3.8);
            if (q > 3.5 && q < 3.64) return std::max(std::abs(q - 3.57) / 0.07, 0.08);
            return 1;
        }
        case Mood::sleepy: {
            // The slow blink fills the last second of each 4.6 s cycle, with its lowest point at
            // 4.1.
            const double q = posMod(t, 4.6);
            if (q > 3.6) return std::max(2 * std::abs(q - 4.1), 0.1);
            return 1;
        }
        default:
            return 1;
    }
}

// Runs from the bottom tip up the left side, over two half circles and down the right side. Both
// radii come from the width, so the lobes stay round at any height and meet at midX, where the
// second arc starts without a gap.
QPainterPath PillEyes::heart(const QRectF& r) {
    const double W = r.width(), H = r.height();
    const double minX = r.left(), minY = r.top(), maxX = r.right(), maxY = r.bottom();
    const double midX = r.center().x();
    QPainterPath path;
    path.moveTo(midX, maxY);
    path.cubicTo(QPointF(midX - 0.18 * W, maxY - 0.2 * H), QPointF(minX, minY + 0.62 * H),
                 QPointF(minX, minY + 0.32 * H));
    const double rad = 0.25 * W;
    // Over the top of each lobe: from its left point clockwise on screen to its right point.
    path.arcTo(QRectF(minX + 0.25 * W - rad, minY + 0.3 * H - rad, 2 * rad, 2 * rad), 180, -180);
    path.arcTo(QRectF(minX + 0.75 * W - rad, minY + 0.3 * H - rad, 2 * rad, 2 * rad), 180, -180);
    path.cubicTo(QPointF(maxX, minY + 0.62 * H), QPointF(midX + 0.18 * W, maxY - 0.2 * H),
                 QPointF(midX, maxY));
    path.closeSubpath();
    return path;
}

void PillEyes::draw(QPainter& p, QSizeF size, double t, Mood mood, PillEyeColor color,
                    std::optional<QPointF> gaze) {
    // Written as negated comparisons so that NaN sizes are rejected too.
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    const double scale = std::min({1.0, size.width() / 70, size.height() / 28});

    // A supplied gaze replaces the mood's own and leaves m at 0, so there is no motion stretch.
    double gx = 0, gy = 0, m = 0;
    if (gaze) {
        gx = gaze->x();
        gy = gaze->y();
    } else if (mood == Mood::looking) {
        const QPointF g = look(t);
        gx = g.x();
        gy = g.y();
        // m measures horizontal travel over the last 0.05 s; at full value it widens the eye by
        // 22% and flattens it by 12%.
        m = std::min(1.0, 12 * std::abs(g.x() - look(t - 0.05).x()));
    } else if (mood == Mood::curious) {
        gx = 0.55;
        gy = -0.45;
    } else if (mood == Mood::sleepy) {
        gy = 0.45;
    }

    const double open = openness(mood, t);
    // a eases in lids, cheeks and tilt over the first 0.25 s.
    const double a = smoothstep(clamp(4 * t, 0, 1));
    double v = 0;
    if (mood == Mood::happy || mood == Mood::wink)
        v = 2 * std::sin(-M_PI * clamp(t / 0.34, 0, 1)) - 1;
    else if (mood == Mood::surprised)
        v = -1.5;

    const std::vector<QColor> colors = stops(color);
    const QColor first = colors.empty() ? QColor(Qt::white) : colors.front();
    const QColor last = colors.empty() ? QColor(Qt::white) : colors.back();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size.width() / 2, size.height() / 2);
    p.scale(scale, scale);
    if (mood == Mood::curious) p.rotate(-8 * a);

    for (int side : {-1, 1}) {
        const double x = 6.5 * gx + 13 * side;
        const double y = 3.2 * gy + v;
        // The eye on the side of the gaze grows and the other shrinks: gx = 1 gives 1.12 on the
        // right and 0.88 on the left.
        double k = 1 + 0.12 * gx * side;
        if (mood == Mood::curious) k *= side > 0 ? 1.18 : 0.92;
        if (mood == Mood::surprised) k *= 1.18 + 0.12 * std::exp(-5 * t);
        if (mood == Mood::love) k *= 1 + 0.08 * std::sin(7 * t);
        const double w = 14.5 * k * (1 + 0.22 * m);
        const double h = 16 * k * (1 - 0.12 * m) * open;
        const QRectF eye(x - w / 2, y - h / 2, w, h);

        // Stroked eyes.
        QPainterPath line;
        bool stroked = true;
        if (mood == Mood::wink && side > 0) {
            line.moveTo(x - 6.5, y + 2);
            line.quadTo(QPointF(x, y - 7), QPointF(x + 6.5, y + 2));
        } else if (mood == Mood::dizzy) {
            // Multiplying by side makes the spirals spin in opposite directions. Each winds 2.3
            // turns while its radius grows from 0.8 to 7.
            const double phi = 7 * t * side;
            line.moveTo(x + 0.8 * std::cos(phi), y + 0.8 * std::sin(phi));
            for (int i = 1; i <= 28; ++i) {
                const double f = i / 28.0;
                const double rr = 0.8 + 6.2 * f;
                const double ang = phi + 2 * 2.3 * M_PI * f;
                line.lineTo(x + rr * std::cos(ang), y + rr * std::sin(ang));
            }
        } else if (mood == Mood::pout) {
            // side mirrors the chevrons so that their tips point at each other.
            line.moveTo(x + 4.5 * side, y - 5);
            line.lineTo(x - 3.5 * side, y);
            line.lineTo(x + 4.5 * side, y + 5);
        } else if (mood == Mood::sleep) {
            line.moveTo(x - 6.5, 1);
            line.quadTo(QPointF(x, 6.5), QPointF(x + 6.5, 1));
        } else {
            stroked = false;
        }

        if (stroked) {
            const bool sleep = mood == Mood::sleep;
            const Qt::PenJoinStyle join = sleep ? Qt::MiterJoin : Qt::RoundJoin;
            // boundingRect ignores pen width, so the padding makes room for the stroke.
            const QRectF bounds = line.boundingRect().adjusted(-4, -4, 4, 4);
            paint::layer(p, bounds, 3, 1, [&](QPainter& lp) {
                QPen glow(last, sleep ? 3.2 : 3.4, Qt::SolidLine, Qt::RoundCap, join);
                lp.strokePath(line, glow);
            });
            QPen pen(first, sleep ? 2.6 : 2.7, Qt::SolidLine, Qt::RoundCap, join);
            pen.setMiterLimit(10);
            p.strokePath(line, pen);
            if (mood == Mood::pout) {
                const QPainterPath cheek =
                    paint::ellipseRect(QRectF(x + 7 * side - 4, y + 5, 8, 3.6));
                paint::layer(p, cheek.boundingRect(), 1, 1,
                             [&](QPainter& lp) { lp.fillPath(cheek, colorHex(0xFF6B6B, 0.85)); });
            }
            continue;
        }

        // Filled eyes.
        QPainterPath shape;
        QLinearGradient fill = gradient(eye, colors);
        if (mood == Mood::love) {
            shape = heart(eye.adjusted(-1.5, -1, 1.5, 1));
            fill = gradient(eye, {colorHex(0xFFB3CF), colorHex(0xFF4D7E)});
        } else {
            const double corner = (mood == Mood::surprised ? 0.5 : 0.36) * std::min(w, h);
            shape = paint::roundedRect(eye, corner);
        }
        QPainterPath cut;
        if (mood == Mood::happy || (mood == Mood::wink && side < 0)) {
            cut = paint::ellipseRect(
                QRectF(x - 1.1 * w, eye.bottom() - 0.5 * h * a, 2.2 * w, 1.1 * h));
        } else if (mood == Mood::focus || mood == Mood::sleepy ||
                   (mood == Mood::curious && side < 0)) {
            // o and n are the lid depths at the outer and inner ends, as shares of the eye height.
            // d carries the sign of side, so x - d is the inner end for both eyes. Focus has the
            // deeper inner end, which reads as a frown; sleepy droops outwards.
            double o = 0.26, n = 0.36;
            if (mood == Mood::sleepy) o = 0.5, n = 0.46;
            if (mood == Mood::curious) o = 0.34, n = 0.30;
            const double d = side * (w / 2 + 4);
            QPolygonF lid;
            lid << QPointF(x - d, eye.top() - 20) << QPointF(x + d, eye.top() - 20)
                << QPointF(x + d, eye.top() + o * h * a) << QPointF(x - d, eye.top() + n * h * a);
            cut.addPolygon(lid);
            cut.closeSubpath();
        }
        // DestinationOut erases by the source's alpha, so black serves only as an opaque mask. Run
        // directly on p, it would also erase whatever lies behind the eye.
        auto paintEye = [&](QPainter& lp) {
            lp.fillPath(shape, fill);
            if (!cut.isEmpty()) {
                lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                lp.fillPath(cut, Qt::black);
                lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
        };
        const QRectF bounds = shape.boundingRect().adjusted(-2, -2, 2, 2);
        paint::layer(p, bounds, 4, 0.75, paintEye);
        paint::layer(p, bounds, 0, 1, paintEye);

        const bool highlight = mood == Mood::looking || mood == Mood::curious ||
                               mood == Mood::love || mood == Mood::surprised;
        // Hides the glint while a blink squeezes the eye.
        if (highlight && open > 0.6) {
            p.fillPath(
                paint::roundedRect(
                    QRectF(eye.left() + 0.2 * w, eye.top() + 0.16 * h, 0.22 * w, 0.18 * h), 1.2),
                QColor::fromRgbF(1, 1, 1, 0.75f));
        }
        if (mood == Mood::happy || mood == Mood::love || (mood == Mood::wink && side < 0)) {
            const QPainterPath cheek = paint::ellipseRect(QRectF(x + 7 * side - 4, y + 5, 8, 3.6));
            const double alpha = 0.85 * a;
            if (alpha > 0)
                paint::layer(p, cheek.boundingRect(), 1, 1,
                             [&](QPainter& lp) { lp.fillPath(cheek, colorHex(0xFF8FB0, alpha)); });
        }
    }
    p.restore();
}

}  // namespace sv
