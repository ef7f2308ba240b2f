/*
 * Draws the mascot as a function of its look, its mood and two ages: the idle seconds and the
 * seconds since the last poke. A paint reads the clock once, picks a gaze and hands both to
 * draw(), which scales a 130 by 110 design box into the widget and layers shadow, back decoration,
 * capsule, eyes, front decoration and effects. body() gives the capsule that the other parts are
 * placed against. The speech bubble's outline and the small silhouette are separate helpers.
 */
#include "mascot/PomiroFigure.h"

#include "character/BuddySight.h"
#include "character/PillDecor.h"
#include "system/Math.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// Text centred on a point.
void centredText(QPainter& p, QPointF c, const QString& text, const QFont& font,
                 const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    const QRectF box(c.x() - 40, c.y() - 40, 80, 80);
    p.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

// The gaze is neutral 20 above the stage's centre and reaches its limit 260 to either side or 200
// up or down from there. A pointer 130 right of the centre and 80 below it gives (0.5, 0.5).
std::optional<QPointF> Pointer::gaze() const {
    if (!point || !(stage.width() > 0)) return std::nullopt;
    const double x = (point->x() - stage.center().x()) / 260;
    const double y = (point->y() - stage.center().y() + 20) / 200;
    return QPointF(clamp(x, -1, 1), clamp(y, -1, 1));
}

PomiroFigure::PomiroFigure(Inputs in, QWidget* parent)
    : QWidget(parent), in_(std::move(in)), tick_(new FrameTicker(this, 30)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PomiroFigure::setInputs(Inputs in) {
    in_ = std::move(in);
    update();
}

// When the face is asked for but there is no current sighting, this falls through to the pointer,
// so the eyes keep a target. A null pointer object means no gaze.
std::optional<QPointF> PomiroFigure::gazeAt(double when) const {
    if (in_.face)
        if (auto g = BuddySight::shared().current(when)) return g;
    if (in_.pointer) return in_.pointer->gaze();
    return std::nullopt;
}

double PomiroFigure::reactionWindow(Mood pokeMood) {
    return pokeMood == Mood::dizzy || pokeMood == Mood::pout ? 2.4 : 1.4;
}

QRectF PomiroFigure::body(Mood mood, double t, double poke) {
    const double b = mood == Mood::sleep ? std::sin(t * 1.1) * 1.2 : std::sin(t * 1.8) * 2.6;
    // The wobble widens the capsule as it flattens it, a decaying sine around the rest size of 86
    // by 44. At 0.071 s the sine peaks, q is about 0.12 and the body about 97 by 39. The cut at
    // 1.2 s shows no jump, as the decay factor is down to 0.0045 there.
    const double q =
        poke >= 0 && poke < 1.2 ? std::exp(-4.5 * poke) * std::sin(22 * poke) * 0.17 : 0;
    const double w = 86 * (1 + q), h = 44 * (1 - q);
    // Measuring up from 82 keeps the bottom edge at 82 + b whatever the squash, so a poked body
    // flattens onto its base.
    return QRectF(65 - w / 2, 82 - h + b, w, h);
}

QTransform PomiroFigure::fit(QSizeF size) {
    // The smaller ratio keeps the proportions and the rest becomes equal margins: 260 by 110 gives
    // scale 1 and 65 free on each side. A negative size gives scale 0.
    const double s = std::max(0.0, std::min(size.width() / kWidth, size.height() / kHeight));
    QTransform t;
    t.translate((size.width() - kWidth * s) / 2, (size.height() - kHeight * s) / 2);
    t.scale(s, s);
    return t;
}

void PomiroFigure::draw(QPainter& p, QSizeF size, const PillLook& look, Mood mood, double t,
                        double poke, std::optional<QPointF> gaze, Mood pokeMood) {
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    // A non-finite time would spread into the coordinates. Idle time falls back to 0, and a poke
    // to one long past, which starts no reaction.
    if (!std::isfinite(t)) t = 0;
    if (!std::isfinite(poke)) poke = 1.0e9;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(fit(size), true);

    // The same breathing offset that body() adds. The two formulas have to change together, or the
    // shadow falls out of step with the capsule.
    const double b = mood == Mood::sleep ? std::sin(t * 1.1) * 1.2 : std::sin(t * 1.8) * 2.6;
    const QRectF B = body(mood, t, poke);
    const double W = B.width(), H = B.height();

    // The shadow, softened as one layer.
    const double sw = 70 - 2 * b;
    const QRectF shadow(65 - sw / 2, 92, sw, 8);
    paint::layer(p, shadow.adjusted(-10, -10, 10, 10), 4, 1, [&](QPainter& q) {
        q.setPen(Qt::NoPen);
        q.setBrush(QColor::fromRgbF(0, 0, 0, float(clamp(0.28 - 0.015 * b, 0, 1))));
        q.drawEllipse(shadow);
    });

    PillDecor::draw(p, look, B, false);

    const QPainterPath capsule = paint::roundedRect(B, H / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color(look.body));
    p.drawPath(capsule);
    QLinearGradient sheen(QPointF(B.center().x(), B.top()),
                          QPointF(B.center().x(), B.center().y() + 4));
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.13f));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.setBrush(sheen);
    p.drawPath(capsule);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    p.drawPath(capsule);

    const double R = reactionWindow(pokeMood);
    const bool reacting = poke >= 0 && poke < R;
    p.save();
    // Centres the 70 by 28 eye box in the squashed capsule: 8 + (W - 86) / 2 equals (W - 70) / 2,
    // and the vertical term works out to (H - 28) / 2.
    p.translate(B.left() + 8 + (W - 86) / 2, B.top() + 8 - (44 - H) / 2);
    PillEyes::draw(p, QSizeF(70, 28), reacting ? poke : t, reacting ? pokeMood : mood, look.eyes,
                   gaze);
    p.restore();

    PillDecor::draw(p, look, B, true);

    if (reacting && pokeMood == Mood::dizzy) {
        for (int i = 0; i < 3; ++i) {
            const double a = 4 * poke + 2 * kPi * i / 3;
            centredText(p,
                        QPointF(B.center().x() + 26 * std::cos(a), B.top() - 12 + 6 * std::sin(a)),
                        u"★"_s, Theme::system(9 + 2 * (std::sin(a) + 1), QFont::Bold),
                        colorHex(0xFFE066, 0.6 + 0.2 * (std::sin(a) + 1)));
        }
    }
    if (reacting && pokeMood == Mood::surprised) {
        centredText(p, QPointF(B.right() + 2, B.top() - 10), u"!"_s,
                    Theme::rounded(1 + 18 * std::min(poke / 0.15, 1.0), QFont::Black),
                    colorHex(0xFFE066));
    }

    std::optional<double> h;
    // A poke owns the heart clock for its first 1.4 s. After that the love mood repeats a 1.8 s
    // cycle: the third heart starts at 0.32 and is gone by 1.52, which leaves a short pause.
    if (poke >= 0 && poke < 1.4) {
        if (pokeMood == Mood::happy || pokeMood == Mood::wink || pokeMood == Mood::love ||
            mood == Mood::love)
            h = poke;
    } else if (mood == Mood::love) {
        h = std::fmod(std::max(t, 0.0), 1.8);
    }
    if (h) {
        for (int k = 0; k < 3; ++k) {
            const double d = *h - 0.16 * k;
            if (!(d > 0 && d < 1.2)) continue;
            const double w = k == 1 ? 9 : 7, hh = k == 1 ? 8.1 : 6.3;
            const QPointF c(B.right() - 12 + 9 * k, B.top() - 4 - 26 * d);
            p.setPen(Qt::NoPen);
            p.setBrush(colorHex(0xFF6F9C, 1 - d / 1.2));
            p.drawPath(PillEyes::heart(QRectF(c.x() - w / 2, c.y() - hh / 2, w, hh)));
        }
    }

    if (mood == Mood::sleep) {
        for (int i = 0; i < 2; ++i) {
            const double ph = std::fmod(std::max(t, 0.0) + 1.1 * i, 2.2);
            centredText(p, QPointF(B.right() - 4 + 6 * i + 8 * ph, B.top() - 6 - 12 * ph), u"z"_s,
                        Theme::rounded(11 + 3 * i, QFont::Black),
                        QColor::fromRgbF(1, 1, 1, float(0.7 * (1 - ph / 2.2))));
        }
    }
    p.restore();
}

void PomiroFigure::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // One reading serves the gaze and both ages. start and poked must come from this same clock
    // for the differences to be ages in seconds.
    const double now = clock().awake();
    draw(p, QSizeF(size()), in_.look, in_.mood, now - in_.start, now - in_.poked, gazeAt(now),
         in_.pokeMood);
}


QPainterPath speechBubble(const QRectF& r) {
    QPainterPath path = paint::roundedRect(r, 18);
    QPainterPath tail;
    // The tail's base lies half a unit inside the rectangle so that united() merges both shapes
    // into one outline. Its tip reaches 9 to the left of r, room the caller has to leave.
    tail.moveTo(r.left() + 0.5, r.top() + 20);
    tail.lineTo(r.left() - 9, r.top() + 28);
    tail.lineTo(r.left() + 0.5, r.top() + 34);
    tail.closeSubpath();
    return path.united(tail);
}

void drawMiniPomiro(QPainter& p, const QRectF& r, PillEars ears, bool awake) {
    if (!(r.width() > 0) || !(r.height() > 0)) return;
    // Drawn into its own layer so the eyes can be cut out of the capsule.
    const double scale = 4;
    // Four pixels per unit, with 8 units added on top for ears: a 20 by 16 frame gives 80 by 96
    // pixels.
    QImage img(QSize(int(std::ceil(r.width() * scale)), int(std::ceil(r.height() * scale))) +
                   QSize(0, int(std::ceil(8 * scale))),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.scale(scale, scale);
        q.translate(0, 8);  // room above the frame for tall ears
        const double w = r.width(), h = r.height();
        const QColor ink = QColor::fromRgbF(1, 1, 1, 0.92f);
        const QRectF C(1, 0.34 * h, w - 2, 0.62 * h);
        const double top = C.top();
        q.setPen(Qt::NoPen);
        q.setBrush(ink);
        q.drawPath(paint::roundedRect(C, C.height() / 2));
        auto tri = [&](QPointF a, QPointF b, QPointF c) {
            QPainterPath t;
            t.moveTo(a);
            t.lineTo(b);
            t.lineTo(c);
            t.closeSubpath();
            q.drawPath(t);
        };
        for (const int s : {-1, 1}) {
            const double ex = C.center().x() + s * C.width() * 0.2;
            // DestinationOut erases by the brush's alpha, so the black means full removal and not
            // a colour. Source-over has to come back before the ears, or they would be erased too.
            q.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            q.setBrush(Qt::black);
            const QSizeF eye = awake ? QSizeF(3.2, 4.4) : QSizeF(4.0, 1.4);
            q.drawPath(paint::roundedRect(
                QRectF(QPointF(ex - eye.width() / 2, C.center().y() - eye.height() / 2), eye),
                1.2));
            q.setCompositionMode(QPainter::CompositionMode_SourceOver);
            q.setBrush(ink);
            switch (ears) {
                case PillEars::cat:
                    tri({ex - 3.4, top + 1}, {ex + 0.6 * s, top - 4.6}, {ex + 3.4, top + 1});
                    break;
                case PillEars::bear:
                    q.drawEllipse(QRectF(ex - 2.8, top - 3.4, 5.6, 5.6));
                    break;
                case PillEars::bunny:
                    q.drawPath(paint::roundedRect(QRectF(ex - 1.6, top - 6, 3.2, 8), 1.6));
                    break;
                case PillEars::mouse:
                    q.drawEllipse(QRectF(ex + s - 3.4, top - 4.2, 6.8, 6.8));
                    break;
                case PillEars::hamster:
                    q.drawEllipse(QRectF(ex + 1.4 * s - 2, top - 2.2, 4, 4));
                    break;
                case PillEars::koala:
                    q.drawEllipse(QRectF(ex + 1.6 * s - 3.6, top - 4.4, 7.2, 6.6));
                    break;
                case PillEars::dog:
                    q.drawPath(paint::roundedRect(QRectF(ex + 3 * s - 1.8, top - 1, 3.6, 7), 1.8));
                    break;
                case PillEars::fox:
                    tri({ex - 3, top + 1}, {ex + 1.2 * s, top - 6}, {ex + 3, top + 1});
                    break;
                case PillEars::horns:
                    tri({ex - 1.8, top + 1}, {ex + 1.6 * s, top - 3.6}, {ex + 1.8, top + 1});
                    break;
                default:
                    break;
            }
        }
        if (ears == PillEars::unicorn)
            tri({C.center().x() - 1.8, top + 0.5}, {C.center().x(), top - 7},
                {C.center().x() + 1.8, top + 0.5});
        if (ears == PillEars::antenna) {
            q.drawRect(QRectF(C.center().x() - 0.6, top - 4, 1.2, 4));
            q.drawEllipse(QRectF(C.center().x() - 1.8, top - 6.4, 3.6, 3.6));
        }
    }
    // The inner scope has ended the painter on the image before the image is drawn. It starts 8
    // above r, so the caller's clip must leave that room.
    p.drawImage(QRectF(r.left(), r.top() - 8, r.width(), r.height() + 8), img);
}

}  // namespace sv
