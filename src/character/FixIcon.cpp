/*
 * Turns the time into one frame of a looping posture figure and paints it as pen strokes. A paint
 * event passes the clock's time to phaseAt, which gives the progress u and the fade; figure() maps
 * the issue to a pose, and the longer draw moves the pose's points linearly with u. Nothing about
 * the animation is stored between frames, so a late or skipped paint cannot make the loop drift.
 * The coordinates inside draw belong to a 40-unit grid, with y growing downward.
 */
#include "character/FixIcon.h"

#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QPainterPath>
#include <cmath>

namespace sv {

namespace {

// Radius in, diameter out: paint::circle wants the full width, so the radii below are doubled
// here.
QPainterPath circle(QPointF c, double r) { return paint::circle(c, 2 * r); }
using paint::line;

}  // namespace

FixIcon::Phase FixIcon::phaseAt(double now) {
    const double T = toReferenceDate(now);
    double m = std::fmod(T, kLoop);
    // fmod keeps the sign of its first argument, so a time before the reference date gives a
    // negative remainder that must be shifted into the loop.
    if (m < 0) m += kLoop;
    const double ph = m / kLoop;
    const double u = paint::smoothstep(paint::clamp((ph - 0.28) / 0.34, 0, 1));
    const double fade = ph <= 0.92 ? 1 : 1 - (ph - 0.92) / 0.08;
    return {u, fade};
}

QColor FixIcon::frameColor(double u) {
    // The channels run from (0.94, 0.27, 0.33) at u = 0 to (0.20, 0.84, 0.50) at u = 1. The mix is
    // not clamped, so u has to stay within 0 to 1.
    return QColor::fromRgbF(float(0.94 - 0.74 * u), float(0.27 + 0.57 * u), float(0.33 + 0.17 * u));
}

void FixIcon::draw(QPainter& p, QSizeF size, Figure fig, double u, double fade) {
    // The shorter side sets the scale: an 80 × 60 size gives 1.5, so the drawing fills a 60 × 60
    // square at the top left.
    const double s = std::min(size.width(), size.height()) / 40;
    // Written as a negated test so that a NaN scale is turned away along with zero and negative
    // ones.
    if (!(s > 0)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(s, s);

    QPen figurePen(QColor::fromRgbF(1, 1, 1, float(0.92 * fade)), 2.1, Qt::SolidLine, Qt::RoundCap,
                   Qt::RoundJoin);
    figurePen.setMiterLimit(10);
    QPen framePen = figurePen;
    // Replacing the colour also drops the fade held in the copied pen's alpha, so the frame stays
    // opaque while the figure fades.
    framePen.setColor(frameColor(u));
    QPen guidePen(QColor::fromRgbF(1, 1, 1, float(0.3 * fade)), 1.4, Qt::CustomDashLine,
                  Qt::RoundCap, Qt::MiterJoin);
    // Qt dash lengths are in units of the pen width.
    guidePen.setDashPattern({1.5 / 1.4, 2.6 / 1.4});

    // 1. The frame: four corner marks.
    QPainterPath frame;
    // Each moveTo starts a separate subpath, so one stroke paints all four corners without joining
    // them. The quadTo control point is the corner itself, which rounds the bend.
    frame.moveTo(3, 10);
    frame.lineTo(3, 5.5);
    frame.quadTo(3, 3, 5.5, 3);
    frame.lineTo(10, 3);
    frame.moveTo(37, 10);
    frame.lineTo(37, 5.5);
    frame.quadTo(37, 3, 34.5, 3);
    frame.lineTo(30, 3);
    frame.moveTo(3, 30);
    frame.lineTo(3, 34.5);
    frame.quadTo(3, 37, 5.5, 37);
    frame.lineTo(10, 37);
    frame.moveTo(37, 30);
    frame.lineTo(37, 34.5);
    frame.quadTo(37, 37, 34.5, 37);
    frame.lineTo(30, 37);
    p.strokePath(frame, framePen);

    // 2. The figure, 3. the guide.
    QPainterPath guide;
    // The poses leave their guide in the outer path instead of stroking it; lookingDown and
    // tooClose have none and leave it empty.
    switch (fig) {
        case Figure::forwardHead:
        case Figure::leaning: {
            guide = line({17, 8}, {17, 33});
            QPointF S, H;
            // Only the head travels in forwardHead, while leaning moves the shoulder S too. Both
            // finish in the same pose at u = 1: S at (17, 22) and H at (18, 13.5), close to the
            // guide at x = 17.
            if (fig == Figure::forwardHead) {
                S = {17, 22};
                H = {25.5 - 7.5 * u, 16 - 2.5 * u};
            } else {
                S = {22 - 5 * u, 22};
                H = {27 - 9 * u, 15 - 1.5 * u};
            }
            QPainterPath body;
            body.moveTo(16, 33);
            body.lineTo(S);
            body.lineTo((S.x() + H.x()) / 2 - 0.5, H.y() + 3);
            p.strokePath(body, figurePen);
            p.strokePath(circle(H, 4.6), figurePen);
            // A short stroke at the right rim of the head, tied to H so that it moves along and
            // shows which way the figure faces.
            p.strokePath(line({H.x() + 4.4, H.y() - 0.5}, {H.x() + 6.2, H.y() + 0.6}), figurePen);
            break;
        }
        case Figure::slouch: {
            guide = line({16, 8}, {16, 33});
            const QPointF S(20 - 4 * u, 21 - 2 * u), H(24 - 7 * u, 15 - 3.5 * u);
            QPainterPath back;
            back.moveTo(15, 33);
            // At u = 1 the control point is (15.5, 26), the exact midpoint between (15, 33) and S
            // at (16, 19), so the bent back ends as a straight line.
            back.quadTo(QPointF(25 - 9.5 * u, 27 - u), S);
            back.lineTo((S.x() + H.x()) / 2, H.y() + 3.2);
            p.strokePath(back, figurePen);
            p.strokePath(circle(H, 4.4), figurePen);
            break;
        }
        case Figure::lookingDown: {
            p.strokePath(circle({18, 18}, 6.5), figurePen);
            // With y downward a positive angle points down: the gaze starts 34° below the
            // horizontal and ends level.
            const double a = rad(34 * (1 - u));
            const QPointF from(18 + 3 * std::cos(a), 18 + 3 * std::sin(a));
            QPen ray(withAlpha(frameColor(u), fade), 2.1, Qt::CustomDashLine, Qt::RoundCap,
                     Qt::MiterJoin);
            ray.setDashPattern({2.5 / 2.1, 3 / 2.1});
            // The ray starts 3 units from the head's centre and is 12 long, so at u = 1 it runs
            // from (21, 18) to (33, 18).
            p.strokePath(line(from, from + 12 * QPointF(std::cos(a), std::sin(a))), ray);
            p.strokePath(line({15, 24}, {13, 33}), figurePen);
            break;
        }
        case Figure::shoulderTilt: {
            guide = line({6, 21}, {34, 21});
            const double b = rad(13 * (1 - u));
            // P1 and P2 are opposite ends of a 22-unit bar turning about (20, 21). At u = 0 the
            // 13° tilt puts them about 2.5 above and below the guide; at u = 1 both lie on it.
            const QPointF P1(20 - 11 * std::cos(b), 21 - 11 * std::sin(b));
            const QPointF P2(20 + 11 * std::cos(b), 21 + 11 * std::sin(b));
            QPainterPath arms;
            arms.moveTo(P1);
            arms.lineTo(P2);
            arms.moveTo(P1);
            arms.lineTo(P1.x() + 1, 33);
            arms.moveTo(P2);
            arms.lineTo(P2.x() - 1, 33);
            p.strokePath(arms, figurePen);
            p.strokePath(circle({20, 12.5}, 4.6), figurePen);
            break;
        }
        case Figure::headTilt: {
            guide = line({20, 4}, {20, 8});
            guide.addPath(line({20, 32}, {20, 36}));
            // This inner save keeps the rotation away from the guide, which is stroked upright
            // after the switch.
            p.save();
            p.translate(20, 20);
            p.rotate(20 * (1 - u));
            QPainterPath face;
            face.addRoundedRect(QRectF(-9, -11, 18, 22), 8, 8);
            p.strokePath(face, figurePen);
            QPainterPath marks = line({-3.5, -3.5}, {-3.5, -1.5});
            marks.addPath(line({3.5, -3.5}, {3.5, -1.5}));
            marks.moveTo(-3.2, 4);
            marks.quadTo(0, 6.5, 3.2, 4);
            p.strokePath(marks, figurePen);
            p.restore();
            break;
        }
        case Figure::lean: {
            guide = line({20, 6}, {20, 34});
            // The offset shrinks from 6.5 to 0. The head takes 1.2 times as much, so it starts 7.8
            // to the side and leads the trunk.
            const double o = 6.5 * (1 - u);
            QPainterPath trunk;
            trunk.moveTo(12 + o, 33);
            trunk.lineTo(13 + o, 21);
            trunk.lineTo(27 + o, 21);
            trunk.lineTo(28 + o, 33);
            p.strokePath(trunk, figurePen);
            p.strokePath(circle({20 + 1.2 * o, 13}, 4.6), figurePen);
            break;
        }
        case Figure::tooClose: {
            // Face and marks are multiples of f, so they shrink together from a 22-wide face to a
            // 13-wide one, as if moving away; the pen width stays the same.
            const double f = 11 - 4.5 * u;
            QPainterPath face;
            face.addRoundedRect(QRectF(20 - f, 19 - 1.15 * f, 2 * f, 2.3 * f), 0.9 * f, 0.9 * f);
            p.strokePath(face, figurePen);
            QPainterPath marks = line({20 - 0.38 * f, 19 - 0.3 * f}, {20 - 0.38 * f, 19 - 0.1 * f});
            marks.addPath(line({20 + 0.38 * f, 19 - 0.3 * f}, {20 + 0.38 * f, 19 - 0.1 * f}));
            marks.moveTo(20 - 0.35 * f, 19 + 0.42 * f);
            marks.quadTo(20, 19 + 0.7 * f, 20 + 0.35 * f, 19 + 0.42 * f);
            p.strokePath(marks, figurePen);
            break;
        }
    }
    if (!guide.isEmpty()) p.strokePath(guide, guidePen);
    p.restore();
}

}  // namespace sv

namespace sv {

void FixIcon::draw(QPainter& p, QSizeF size, IssueKind kind, Phase phase) {
    draw(p, size, figure(kind), phase.u, phase.fade);
}

FixIcon::FixIcon(IssueKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), tick_(new FrameTicker(this, 30)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The loop draws on the top-left square only.
    tick_->setArea([this] {
        // Measured inside the callback, so each call sees the widget's present size. It must match
        // the square that draw scales to.
        const int side = std::min(width(), height());
        return QRect(0, 0, side, side);
    });
}

void FixIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, size(), kind_, phaseAt(clock().awake()));
}


FixIcon::Figure FixIcon::figure(IssueKind kind) {
    switch (kind) {
        case IssueKind::forwardHead:
            return Figure::forwardHead;
        case IssueKind::leaning:
            return Figure::leaning;
        case IssueKind::slouch:
            return Figure::slouch;
        case IssueKind::lookingDown:
            return Figure::lookingDown;
        case IssueKind::shoulderTilt:
            return Figure::shoulderTilt;
        case IssueKind::headTilt:
            return Figure::headTilt;
        case IssueKind::lean:
            return Figure::lean;
        case IssueKind::tooClose:
            return Figure::tooClose;
    }
    // Reached only by a value outside the listed kinds. Leaving out a default lets compilers warn
    // when a new kind has no case.
    return Figure::forwardHead;
}

}  // namespace sv
