/*
 * Paints the animated pictures that explain the guide's permission rows, and holds the rows' texts
 * and colours. PermissionArt::draw() wraps the time into one cycle, paints a glow and hands over
 * to one scene function per row. A scene keeps no state between frames: it works out each position
 * and opacity from the time alone, with ramp(), eased() and the two spring curves, so the same
 * time gives the same picture apart from the clock text and icon passed in. Layer scopes opacity
 * and clipping.
 */
#include "guide/PermissionArt.h"

#include "system/Fmt.h"
#include "ui/Ink.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace sv::guide {

namespace {

// The art's strokes are the card's ink, a little lighter.
struct Ink {
    bool dark;
    // Scales the asked opacity by 0.85: ink(1.0) comes out at 0.85 and ink(.7) at 0.595.
    QColor operator()(double a) const {
        return CardInk{dark}.primary(std::clamp(0.85 * a, 0.0, 1.0));
    }
};

QColor alpha(const QColor& c, double a) { return withAlpha(c, a); }

// Takes a radius, while paint::circle is handed twice that.
QPainterPath circle(double x, double y, double r) { return paint::circle({x, y}, 2 * r); }

QPainterPath rrect(double x, double y, double w, double h, double r) {
    return paint::roundedRect(QRectF(x, y, w, h), r);
}

using paint::capsule;

QPen pen(const QColor& c, double w, Qt::PenCapStyle cap = Qt::FlatCap,
         Qt::PenJoinStyle join = Qt::MiterJoin) {
    QPen p(c, w, Qt::SolidLine, cap, join);
    // Qt's default miter limit is 2; the higher one lets sharper corners keep their points.
    p.setMiterLimit(10);
    return p;
}

void fill(QPainter& p, const QPainterPath& path, const QBrush& b) { p.fillPath(path, b); }
void stroke(QPainter& p, const QPainterPath& path, const QPen& pn) { p.strokePath(path, pn); }

// A layer at a share of the current opacity.
struct Layer {
    QPainter& p;
    // Opacity multiplies with what is already set, so layers nest: words at 0.4 inside a pill at
    // 0.5 are drawn at 0.2.
    Layer(QPainter& painter, double opacity) : p(painter) {
        p.save();
        p.setOpacity(p.opacity() * std::clamp(opacity, 0.0, 1.0));
    }
    Layer(QPainter& painter, const QPainterPath& clip, double opacity = 1) : p(painter) {
        p.save();
        // Intersecting keeps an outer layer's clip in force; replacing it would let a nested layer
        // paint outside its parent.
        p.setClipPath(clip, Qt::IntersectClip);
        p.setOpacity(p.opacity() * std::clamp(opacity, 0.0, 1.0));
    }
    // Restores on leaving the scope, so a layer lasts until its closing brace. Nested layers end
    // in reverse order, which matches the painter's stack of saved states.
    ~Layer() { p.restore(); }
};

void radial(QPainter& p, QPointF c, double r, const QColor& color, double a0) {
    QRadialGradient g(c, r);
    g.setColorAt(0, alpha(color, a0));
    // The outer stop keeps the colour and drops only its alpha, so the glow fades out without a
    // change of hue.
    g.setColorAt(1, alpha(color, 0));
    fill(p, circle(c.x(), c.y(), r), g);
}

// Text with its leading edge at x, centred on y.
void textAt(QPainter& p, const QString& s, const QFont& f, const QColor& c, double x, double y) {
    const QFontMetricsF fm(f);
    p.setFont(f);
    p.setPen(c);
    // drawText() wants the baseline, not the middle. With an ascent of 12 and a height of 16, the
    // baseline lands at y - 8 + 12, which is 4 below y.
    p.drawText(QPointF(x, y - fm.height() / 2 + fm.ascent()), s);
}
void textCentred(QPainter& p, const QString& s, const QFont& f, const QColor& c, QPointF at) {
    const QFontMetricsF fm(f);
    textAt(p, s, f, c, at.x() - fm.horizontalAdvance(s) / 2, at.y());
}

// The miniature banner of rows 1 and 3.
void pill(QPainter& p, QPointF center, double open, double words, double a, const QString& text,
          const QColor& tint, bool camera, bool dark) {
    // `open` takes the pill from a 12 × 12 dot to its full width and a height of 30, and `words`
    // fades its content. A spring may push `open` a little past 1, which makes the pill briefly
    // larger than its final size.
    if (a <= 0) return;
    const QFont f = Theme::system(11.5, QFont::DemiBold);
    const double tw = QFontMetricsF(f).horizontalAdvance(text);
    // The full width is 30 up to the text, the text itself and 13 after it.
    const double F = tw + 43;
    const double W = 12 + (F - 12) * open, H = 12 + 18 * open;
    const QRectF cap(center.x() - W / 2, center.y() - H / 2, W, H);
    Layer layer(p, a);
    for (int i = 6; i >= 1; i -= 1)  // a soft shadow 4 pt down
        fill(p, capsule(cap.translated(0, 4).adjusted(-i, -i, i, i)),
             QColor::fromRgbF(0, 0, 0, 0.35f / 7));
    // The seventh shadow layer, at the pill's own size. Each has an opacity of 0.05, so they build
    // up to about 0.30 where all overlap and thin out to 0.05 at the rim.
    fill(p, capsule(cap.translated(0, 4)), QColor::fromRgbF(0, 0, 0, 0.35f / 7));
    fill(p, capsule(cap), Qt::black);
    if (dark)
        stroke(p, capsule(cap.adjusted(0.5, 0.5, -0.5, -0.5)),
               pen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    if (words <= 0) return;
    // The clip hides words that do not fit yet while the pill is narrow.
    Layer inner(p, capsule(cap), words);
    // Placed from the full width F, not the current W, so glyph and text stay still while the pill
    // opens around them.
    const double gx = center.x() - F / 2 + 15, y = center.y();
    fill(p, circle(gx, y, 8), tint);
    if (camera) {
        QPainterPath g = rrect(gx - 4.5, y - 2.5, 6, 5, 1.2);
        QPainterPath tri;
        tri.moveTo(gx + 1, y);
        tri.lineTo(gx + 4.5, y - 2.4);
        tri.lineTo(gx + 4.5, y + 2.4);
        tri.closeSubpath();
        fill(p, g, Qt::white);
        fill(p, tri, Qt::white);
    } else {
        QPainterPath ch;
        ch.moveTo(gx - 3.4, y + 1.7);
        ch.lineTo(gx, y - 1.7);
        ch.lineTo(gx + 3.4, y + 1.7);
        stroke(p, ch, pen(Qt::white, 1.8, Qt::RoundCap, Qt::RoundJoin));
    }
    textAt(p, text, f, Qt::white, center.x() - F / 2 + 30, y);
}

using A = PermissionArt;

void camera(QPainter& p, QPointF c, double t, Ink ink) {
    const double cx = c.x(), cy = c.y();
    // A rise times a reversed fall gives a value that goes from 0 to 1, holds and returns: here up
    // from .15 to .4 and down from 2.65 to 2.9. The scenes are built from such pairs, and what is
    // visible must be back at its start before the time wraps, or the loop would jump.
    const double camOn = A::eased(t, .15, .4) * (1 - A::eased(t, 2.65, 2.9));
    const double nod = A::eased(t, 1.15, 1.75) * (1 - A::eased(t, 2.85, 3.15));
    const double frameA = A::eased(t, .3, .75) * (1 - A::eased(t, 2.75, 3.05));
    // Shrinks the frame from 1.22 to 1 as it locks on and lets it grow to 1.08 as it leaves. The
    // value does not return to 1.22 by itself; that jump falls where frameA is 0 and the frame is
    // invisible.
    const double k = 1.22 - .22 * A::eased(t, .3, .8) + .08 * A::eased(t, 2.75, 3.05);
    const double ok = A::eased(t, 1.25, 1.75);
    const double ringA = A::eased(t, .45, .6) * (1 - A::eased(t, 2.6, 2.85));
    // Runs from 0 at t = .55 to 1 at t = 2.55 and is negative before that, so the arc below is
    // drawn only above 0.
    const double prog = std::min((t - .55) / 2, 1.0);
    // The head rises from 7 below the centre to 8 above it. The neck starts at the head's lower
    // edge, so it stretches from 2 to 17 along with it.
    const double headY = cy + 7 - 15 * nod;
    const QPointF K(cx, cy - 71);

    for (const QPainterPath& part :
         {rrect(cx - 108, cy - 80, 216, 140, 12), rrect(cx - 136, cy + 63, 272, 9, 4.5)}) {
        fill(p, part, ink(.03));
        stroke(p, part, pen(ink(.55), 2));
    }
    const QPainterPath screen = rrect(cx - 100, cy - 62, 200, 114, 5);
    fill(p, screen, ink(.05));
    {
        // The figure is dim at 0.4 until the camera is on. The clip cuts the shoulders, which run
        // to cy + 56, at the screen's lower edge at cy + 52.
        Layer l(p, screen, .4 + .6 * camOn);
        QPainterPath sh;
        sh.moveTo(cx - 56, cy + 56);
        sh.cubicTo(cx - 56, cy + 34, cx - 44, cy + 25, cx - 24, cy + 24);
        sh.lineTo(cx + 24, cy + 24);
        sh.cubicTo(cx + 44, cy + 25, cx + 56, cy + 34, cx + 56, cy + 56);
        fill(p, sh, ink(.07));
        stroke(p, sh, pen(ink(.7), 2, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath neck;
        neck.moveTo(cx, headY + 15);
        neck.lineTo(cx, cy + 24);
        stroke(p, neck, pen(ink(.7), 2, Qt::RoundCap));
        const QPainterPath head = circle(cx, headY, 15);
        fill(p, head, ink(.07));
        stroke(p, head, pen(ink(.7), 2));
        // The eyes sit 3 lower while the head is down, so the face seems to look downward, and
        // move up in the face as it rises.
        const double ey = headY + 1 + 3 * (1 - nod);
        fill(p, circle(cx - 5.5, ey, 1.7), ink(.7));
        fill(p, circle(cx + 5.5, ey, 1.7), ink(.7));
    }
    {
        Layer l(p, screen, frameA);
        const double X0 = cx - 48 * k, X1 = cx + 48 * k, Y0 = cy + 10 - 40 * k,
                     Y1 = cy + 10 + 40 * k;
        QPainterPath fr;
        // sx and sy point from the corner into the frame: the top right one takes -1, 1 and so
        // runs left and down. Each call starts its own subpath, which leaves the sides of the
        // frame open.
        auto corner = [&](double X, double Y, double sx, double sy) {
            fr.moveTo(X + 14 * sx, Y);
            fr.lineTo(X + 6 * sx, Y);
            fr.quadTo(X, Y, X, Y + 6 * sy);
            fr.lineTo(X, Y + 14 * sy);
        };
        corner(X0, Y0, 1, 1);
        corner(X1, Y0, -1, 1);
        corner(X0, Y1, 1, -1);
        corner(X1, Y1, -1, -1);
        // Goes from red (.94, .267, .325) to green (.13, .72, .46) while `ok` runs from 0 to 1,
        // during the time the head rises.
        const QColor col = QColor::fromRgbF(float(.94 - .81 * ok), float(.267 + .453 * ok),
                                            float(.325 + .135 * ok));
        stroke(p, fr, pen(col, 2.6, Qt::RoundCap, Qt::RoundJoin));
    }
    fill(p, circle(K.x(), K.y(), 2.6), ink(.3));
    {
        // Drawn over the unlit lamp, which stays beneath, so fading this layer switches the light
        // on and off.
        Layer l(p, camOn);
        radial(p, K, 10, Theme::green(), .45);
        fill(p, circle(K.x(), K.y(), 2.6), Theme::green());
    }
    {
        Layer l(p, ringA);
        stroke(p, circle(K.x(), K.y(), 6), pen(ink(.14), 1.6));
        if (prog > 0) {
            QPainterPath arc;
            const QRectF r(K.x() - 6, K.y() - 6, 12, 12);
            arc.arcMoveTo(r, 90);
            // Qt counts angles anticlockwise from three o'clock, so this starts at the top and
            // runs clockwise. At t = 1.55 half the ring is filled.
            arc.arcTo(r, 90, -360 * std::min(prog, 1.0));
            stroke(p, arc, pen(Theme::blue(), 1.6, Qt::RoundCap));
        }
    }
}

void record(QPainter& p, QPointF c, double t, Ink ink, bool dark) {
    const double cx = c.x(), cy = c.y();
    const double winA = A::eased(t, .2, .5) * (1 - A::eased(t, 2.7, 3.0));
    // The pill comes in stages: it appears, drops until 1.0, then opens, and its words fade in
    // from 1.25. It leaves in reverse: the words are gone by 2.5, it is closed by 2.75, and then
    // it rises. Moving one time means moving its neighbours, or words would show in a closed pill.
    const double drop = A::eased(t, .7, 1.0) * (1 - A::eased(t, 2.75, 3.0));
    const double open = (1 - A::eased(t, 2.5, 2.75)) * A::spring45(t - 1.0);
    const double words = A::eased(t, 1.25, 1.5) * (1 - A::eased(t, 2.35, 2.5));
    const double al = A::ramp(t, .68, .74) * (1 - A::ramp(t, 2.92, 3.0));
    const QRectF R(cx - 112, cy - 38, 224, 128), V(cx - 102, cy - 6, 204, 86);
    const double y0 = R.top() + 11;

    const QPainterPath win = rrect(R.x(), R.y(), R.width(), R.height(), 10);
    fill(p, win, dark ? QColor::fromRgbF(1, 1, 1, 0.07f) : QColor(Qt::white));
    stroke(p, win, pen(ink(.16), 1.2));
    QPainterPath rule;
    rule.moveTo(R.left() + .6, R.top() + 22);
    rule.lineTo(R.right() - .6, R.top() + 22);
    stroke(p, rule, pen(ink(.1), 1, Qt::RoundCap));
    for (double dx : {14.0, 25.0, 36.0}) fill(p, circle(R.left() + dx, y0, 3.2), ink(.16));
    QPainterPath glyph = rrect(R.right() - 33, y0 - 4, 10, 8, 2);
    QPainterPath tri;
    tri.moveTo(R.right() - 24, y0);
    tri.lineTo(R.right() - 19.5, y0 - 3.5);
    tri.lineTo(R.right() - 19.5, y0 + 3.5);
    tri.closeSubpath();
    fill(p, glyph, ink(.4));
    fill(p, tri, ink(.4));
    const QPointF lamp(R.right() - 41, y0);
    fill(p, circle(lamp.x(), lamp.y(), 3), ink(.15));
    {
        Layer l(p, winA);
        radial(p, lamp, 9, Theme::green(), .4);
        fill(p, circle(lamp.x(), lamp.y(), 3), Theme::green());
    }
    const QPainterPath video = rrect(V.x(), V.y(), V.width(), V.height(), 6);
    fill(p, video, ink(.06));
    {
        // The person shows only while the camera is on. The clip trims the shoulders, which reach
        // 4 below the video's edge.
        Layer l(p, video, winA);
        fill(p, circle(cx, V.center().y() - 9, 12), ink(.16));
        QPainterPath sh;
        sh.moveTo(cx - 40, V.bottom() + 4);
        sh.cubicTo(cx - 40, V.bottom() - 14, cx - 30, V.bottom() - 24, cx - 17, V.bottom() - 25);
        sh.lineTo(cx + 17, V.bottom() - 25);
        sh.cubicTo(cx + 30, V.bottom() - 24, cx + 40, V.bottom() - 14, cx + 40, V.bottom() + 4);
        sh.closeSubpath();
        fill(p, sh, ink(.16));
    }
    // The pill's resting place: at drop 0 it has the same centre, so it seems to grow out of this
    // dot. Both use y = 10 from the top of the picture instead of the scene's centre.
    fill(p, circle(cx, 10, 2.5), ink(.22));
    pill(p, QPointF(cx, 10 + 30 * drop), open, words, al,
         QString::fromUtf8("다른 앱이 카메라를 켰어요"), Theme::orange(), true, dark);
}

struct Press {
    double at;
    int key;
};
// Start time and key id of each press within one cycle. A key may appear more than once, as 22
// does; keyPress() then takes the strongest press.
const Press kRhythm[] = {{0.2, 12}, {0.36, 3},  {0.5, 15}, {0.68, 7},  {0.84, 22},
                         {1.0, 5},  {1.16, 18}, {1.3, 9},  {1.48, 22}, {1.66, 14},
                         {1.82, 1}, {2.0, 16},  {2.2, 22}};

QRectF keyRect(int id, const QRectF& KB) {
    // Ids 0 to 9 are the top row, 10 to 19 the middle row and 20 to 24 the bottom row. Keys are
    // 15.6 wide with gaps of 4, hence the step of 19.6.
    if (id < 10) return {KB.left() + 10 + 19.6 * id, KB.top() + 11, 15.6, 15};
    if (id < 20) return {KB.left() + 10 + 19.6 * (id - 10), KB.top() + 30, 15.6, 15};
    static const double xs[] = {0, 19.6, 39.2, 156.8, 176.4};
    // The table has five entries, so ids must stay below 25. Key 22 is the wide one: 39.2 + 113.6
    // + 4 gives the 156.8 where the next key begins.
    return {KB.left() + 10 + xs[id - 20], KB.top() + 49, id == 22 ? 113.6 : 15.6, 15};
}

void input(QPainter& p, QPointF c, double rawT, double t, Ink ink) {
    const double cx = c.x(), cy = c.y();
    // The minute counter uses the unwrapped time so that it keeps counting from one cycle to the
    // next; the other motions use the wrapped t.
    const double fl = A::flip(rawT);
    const int minutes = A::minutes(rawT);
    // Breathes between 1 and 0.55 once every 1.6.
    const double pulse = .55 + .45 * (.5 + .5 * std::cos(2 * M_PI * t / 1.6));
    const double th = 2 * M_PI * t / 3.2;
    const QFont f = Theme::system(12, QFont::DemiBold);
    const QFontMetricsF fm(f);
    const QString lbl = QString::fromUtf8("앉은 시간"), unit = QString::fromUtf8("분");
    // The number's slot is as wide as "00", so the chip keeps its width while the digits change.
    const double lw = fm.horizontalAdvance(lbl), uw = fm.horizontalAdvance(unit),
                 dw = fm.horizontalAdvance(QStringLiteral("00"));
    const double CW = lw + dw + uw + 47;
    const QRectF chip(cx - CW / 2, cy - 87, CW, 30);
    const double midY = cy - 72;
    const double slot = chip.left() + 28 + lw + 4;

    const QPainterPath chipPath = capsule(chip);
    fill(p, chipPath, ink(.06));
    {
        Layer l(p, pulse);
        fill(p, circle(chip.left() + 17.5, midY, 3.5), Theme::green());
    }
    textAt(p, lbl, f, ink(1.0), chip.left() + 28, midY);
    {
        // The new number rises into place from 8 below while the old one leaves upward. At fl =
        // .25 the new one is 6 below at a quarter of the opacity and the old one 2 above at three
        // quarters.
        Layer l(p, chipPath, fl);
        textCentred(p, QString::number(minutes), f, ink(1.0), {slot + dw / 2, midY + 8 * (1 - fl)});
    }
    if (fl < 1) {
        Layer l(p, chipPath, 1 - fl);
        textCentred(p, QString::number(minutes - 1), f, ink(1.0), {slot + dw / 2, midY - 8 * fl});
    }
    textAt(p, unit, f, ink(1.0), slot + dw + 1, midY);

    const QRectF KB(cx - 136, cy, 216, 75);
    const QPainterPath kb = rrect(KB.x(), KB.y(), KB.width(), KB.height(), 10);
    fill(p, kb, ink(.03));
    stroke(p, kb, pen(ink(.5), 2));
    for (int id = 0; id < 25; ++id) {
        const double press = A::keyPress(id, t);
        // A fully pressed key shrinks by 1.2 on each side, from 15.6 to 13.2 wide, around an
        // unchanged centre.
        const QRectF r =
            keyRect(id, KB).adjusted(1.2 * press, 1.2 * press, -1.2 * press, -1.2 * press);
        const QPainterPath key = rrect(r.x(), r.y(), r.width(), r.height(), 3.5);
        fill(p, key, ink(.1));
        if (press > 0) fill(p, key, alpha(Theme::green(), .8 * press));
    }
    // The pointer below uses the same angles with larger swings, 44 and 12 against 3 and 2, so it
    // appears to follow the mouse.
    const QRectF M(cx + 100 + 3 * std::sin(th + .4), cy + 10 + 2 * std::sin(2 * th), 36, 56);
    const QPainterPath mouse = rrect(M.x(), M.y(), M.width(), M.height(), 18);
    fill(p, mouse, ink(.03));
    stroke(p, mouse, pen(ink(.5), 2));
    QPainterPath split;
    split.moveTo(M.center().x(), M.top() + 1);
    split.lineTo(M.center().x(), M.top() + 18);
    stroke(p, split, pen(ink(.3), 1.5, Qt::RoundCap));
    const QPointF P(cx + 84 + 44 * std::sin(th + .4), cy - 40 + 12 * std::sin(2 * th));
    QPainterPath ptr;
    const QPointF pts[] = {{0, 0},      {0, 14.5},   {3.5, 11.2}, {5.9, 16.4},
                           {8.1, 15.4}, {5.8, 10.4}, {10.4, 10.4}};
    ptr.moveTo(P + pts[0]);
    for (int i = 1; i < 7; ++i) ptr.lineTo(P + pts[i]);
    ptr.closeSubpath();
    // Stroked before the black fill, which covers the inner half of the line and leaves a white
    // rim of 1.2.
    stroke(p, ptr, pen(Qt::white, 2.4, Qt::FlatCap, Qt::RoundJoin));
    fill(p, ptr, QColor::fromRgbF(0, 0, 0, 0.9f));
}

void page(QPainter& p, const QRectF& S, Ink ink) {
    // Placed from S alone, because alert() draws this page twice, sharp and into a small image,
    // and the two must coincide.
    fill(p, rrect(S.left() + 18, S.top() + 52, 96, 8, 4), ink(.2));
    const double w[] = {196, 168, 186, 132, 160};
    for (int i = 0; i < 5; ++i)
        fill(p, rrect(S.left() + 18, S.top() + 70 + 13 * i, w[i], 5, 2.5), ink(.12));
}

void alert(QPainter& p, QPointF c, double t, Ink ink, bool dark) {
    const double cx = c.x(), cy = c.y();
    // The blur starts at 1.0, once the words have fully faded in at .9, so the message comes
    // before the screen changes.
    const double b = A::eased(t, 1.0, 1.5) * (1 - A::eased(t, 2.2, 2.7));
    const double drop = A::eased(t, .2, .45) * (1 - A::eased(t, 2.75, 3.0));
    const double open = (1 - A::eased(t, 2.5, 2.75)) * A::spring45(t - .45);
    const double words = A::eased(t, .65, .9) * (1 - A::eased(t, 2.35, 2.5));
    const QRectF R(cx - 128, cy - 88, 256, 150), S = R.adjusted(7, 7, -7, -7);

    QPainterPath stand;
    stand.moveTo(cx - 14, R.bottom());
    stand.lineTo(cx - 18, R.bottom() + 16);
    stand.lineTo(cx + 18, R.bottom() + 16);
    stand.lineTo(cx + 14, R.bottom());
    fill(p, stand, ink(.06));
    stroke(p, stand, pen(ink(.55), 2, Qt::FlatCap, Qt::RoundJoin));
    const QPainterPath foot = rrect(cx - 46, R.bottom() + 16, 92, 6, 3);
    fill(p, foot, ink(.03));
    stroke(p, foot, pen(ink(.55), 2));
    const QPainterPath mon = rrect(R.x(), R.y(), R.width(), R.height(), 12);
    fill(p, mon, ink(.03));
    stroke(p, mon, pen(ink(.55), 2));
    const QPainterPath screen = rrect(S.x(), S.y(), S.width(), S.height(), 6);
    fill(p, screen, ink(.04));
    {
        // The sharp page fades out by the same amount as the blurred one fades in.
        Layer l(p, screen, 1 - b);
        page(p, S, ink);
    }
    if (b > 0) {
        // The blurred page: drawn small and scaled up smoothly.
        const double q = 0.2;
        // A screen of 242 × 136 gives an image of 50 × 29. The 2 extra pixels make up for rounding
        // down, so the enlarged image covers the whole screen.
        QImage small(QSize(int(S.width() * q) + 2, int(S.height() * q) + 2),
                     QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn on
        // it.
        small.fill(Qt::transparent);
        {
            QPainter sp(&small);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(q, q);
            sp.translate(-S.topLeft());
            page(sp, S, ink);
        }
        {
            Layer l(p, screen, b);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Drawn at the image's size divided by q, here 250 × 145, so the scale is exactly 5
            // and the lines match the sharp page. The clip removes what reaches past the screen.
            p.drawImage(QRectF(S.topLeft(), QSizeF(small.width() / q, small.height() / q)), small);
        }
        Layer l(p, screen);
        fill(p, screen,
             dark ? QColor::fromRgbF(0, 0, 0, float(.22 * b))
                  : QColor::fromRgbF(1, 1, 1, float(.4 * b)));
        fill(p, screen, alpha(Theme::pink(), .08 * b));
    }
    Layer l(p, screen);
    // Needs no fade: at drop 0 the closed pill is centred 12 above the screen's top edge, where
    // the clip hides its 12-high body. At drop 1 its centre is 22 below that edge.
    pill(p, QPointF(cx, S.top() - 12 + 34 * drop), open, words, 1,
         QString::fromUtf8("턱을 당겨 머리를 뒤로"), Theme::pink(), false, dark);
}

void launch(QPainter& p, QPointF c, double t, Ink ink, const QImage& icon, double now) {
    const double cx = c.x(), cy = c.y();
    // Fall and release meet at .30, where the press is full and the button's radius goes from 34
    // to just under 32.
    const double press = A::eased(t, .22, .30) * (1 - A::eased(t, .30, .48));
    const double s = 1 - .06 * press;
    const double g = A::eased(t, .3, .55) * (1 - A::eased(t, 2.75, 3.05));
    const double ring = A::ramp(t, .4, 1.3);
    const double barA = A::eased(t, .7, 1.05) * (1 - A::eased(t, 2.7, 3.0));
    const double iconA = A::eased(t, 1.05, 1.2) * (1 - A::eased(t, 2.6, 2.85));
    // Pops in from 0.4 and swings to about 1.06 before it settles at 1, then shrinks back to 0.4
    // as it fades.
    const double iconScale = .4 + .6 * (1 - A::eased(t, 2.6, 2.85)) * A::spring40(t - 1.05);
    const double ripple = A::ramp(t, 1.3, 2.3);
    const QString clock = Fmt::clock(now);
    const QFont f = Theme::system(12);
    const double cw = QFontMetricsF(f).horizontalAdvance(clock);
    const QPointF B(cx, cy + 26);
    // The clock text starts 114 from the bar's left edge and has 16 after it, so the bar grows
    // with the width of the time shown.
    const double BW = cw + 130;
    // The bar slides up by 8 as it fades in and sinks back as it fades out.
    const double barY = cy - 66 + 8 * (1 - barA);
    const double x0 = cx - BW / 2 + 16;

    if (ring > 0 && ring < 1)
        stroke(p, circle(B.x(), B.y(), 34 + 26 * ring),
               pen(alpha(Theme::green(), .35 * (1 - ring)), 2));
    radial(p, B, 54, Theme::green(), .22 * g);
    const QPainterPath button = circle(B.x(), B.y(), 34 * s);
    fill(p, button, ink(.04));
    stroke(p, button, pen(ink(.18), 1.5));
    QPainterPath glyph;
    const QRectF gr(B.x() - 14 * s, B.y() - 14 * s, 28 * s, 28 * s);
    // From −60° to 240° clockwise on screen, leaving the gap at the top.
    glyph.arcMoveTo(gr, 60);
    glyph.arcTo(gr, 60, -300);
    glyph.moveTo(cx, B.y() - 19 * s);
    glyph.lineTo(cx, B.y() - 4 * s);
    // The same glyph is stroked twice, grey by 1 - g and green by g, so the colour crosses over as
    // the button lights up.
    stroke(p, glyph, pen(alpha(ink(.45), 1 - g), 3.2, Qt::RoundCap));
    stroke(p, glyph, pen(alpha(Theme::green(), g), 3.2, Qt::RoundCap));

    // Has no block of its own, so the whole bar below, with its icon and clock, fades with barA
    // until the function ends.
    Layer bar(p, barA);
    fill(p, capsule(QRectF(cx - BW / 2, barY - 16, BW, 32)), ink(.06));
    fill(p, circle(x0 + 7, barY + 4.5, 1.4), ink(.55));
    for (double r : {4.6, 8.2}) {
        QPainterPath arc;
        const QRectF ar(x0 + 7 - r, barY + 4.5 - r, 2 * r, 2 * r);
        // A quarter circle from 135° to 45°, centred on the dot below it.
        arc.arcMoveTo(ar, 135);
        arc.arcTo(ar, 135, -90);
        stroke(p, arc, pen(ink(.55), 1.7, Qt::RoundCap));
    }
    stroke(p, rrect(x0 + 28, barY - 5, 19, 10, 3), pen(ink(.55), 1.3));
    fill(p, rrect(x0 + 30, barY - 3, 12, 6, 1.5), ink(.55));
    fill(p, rrect(x0 + 48, barY - 2, 1.6, 4, .8), ink(.55));
    if (ripple > 0 && ripple < 1)
        fill(p, circle(x0 + 74, barY, 12 + 7 * ripple), alpha(Theme::blue(), .22 * (1 - ripple)));
    {
        Layer l(p, iconA);
        p.translate(x0 + 74, barY);
        p.scale(iconScale, iconScale);
        // The conversion yields a separate image to colour, so the caller's icon stays as it was,
        // and its format has the alpha channel that the tint needs.
        QImage tinted = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter tp(&tinted);
            // SourceAtop paints only where the icon already has coverage, which turns its shape
            // blue and leaves the rest transparent.
            tp.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            tp.fillRect(tinted.rect(), Theme::blue());
        }
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(-10, -9, 20, 18), tinted);
    }
    textAt(p, clock, f, ink(.6), x0 + 98, barY);
}

}  // namespace

const std::vector<PermissionArt::Item>& PermissionArt::items() {
    // Built on first use and kept, so the returned reference stays valid. The order of the rows
    // must match the cases in draw().
    static const std::vector<Item> rows = {
        {QStringLiteral("web.camera.fill"), Theme::blue(), QString::fromUtf8("카메라"),
         QString::fromUtf8(
             "자세를 볼 때만 켜요. 스트레칭 따라 하기와 포미로가 얼굴을 따라 볼 때도 써요.")},
        {QStringLiteral("list.bullet.rectangle"), Theme::orange(),
         QString::fromUtf8("카메라 사용 기록"),
         QString::fromUtf8("다른 앱이 카메라를 켜면 어느 앱인지 알려 드리려고 시스템의 카메라 표시 "
                           "기록만 읽어요.")},
        {QStringLiteral("keyboard.fill"), Theme::green(),
         QString::fromUtf8("키보드·마우스 사용 여부"),
         QString::fromUtf8("자리에 있는지와 앉은 시간만 세요. 무엇을 입력했는지는 보지 않아요.")},
        {QStringLiteral("bell.badge.fill"), Theme::pink(), QString::fromUtf8("화면 위 알림"),
         QString::fromUtf8(
             "자세가 흐트러지면 화면 위에 알약이 내려오고, 고르면 화면을 흐리게 해요.")},
        {QStringLiteral("power"), Theme::gray(), QString::fromUtf8("시작할 때 자동 실행"),
         QString::fromUtf8("켜 두면 컴퓨터를 켤 때 조용히 시작해요.")},
    };
    return rows;
}

// The share of the way from a to b, held at 0 before and at 1 after. b must be greater than a,
// since their difference is the divisor.
double PermissionArt::ramp(double t, double a, double b) {
    return std::clamp((t - a) / (b - a), 0.0, 1.0);
}
double PermissionArt::eased(double t, double a, double b) {
    const double x = ramp(t, a, b);
    // Starts and ends with zero speed: a quarter of the way in time gives 0.156, half gives 0.5.
    return x * x * (3 - 2 * x);
}
double PermissionArt::spring45(double u) {
    // A damped spring from 0 to 1 that passes its goal by about 2 % near u = 0.36. The sine's
    // factor is the decay rate divided by the angular rate, which lets it start without a jerk;
    // change the three numbers together.
    if (u <= 0) return 0;
    return 1 - std::exp(-10.890854532444617 * u) *
                   (std::cos(8.73753032707893 * u) +
                    1.2464454055961567 * std::sin(8.73753032707893 * u));
}
double PermissionArt::spring40(double u) {
    // Livelier than spring45(): it passes 1 by about 9 %, near u = 0.25.
    if (u <= 0) return 0;
    return 1 - std::exp(-9.42477796076938 * u) *
                   (std::cos(12.566370614359172 * u) + 0.75 * std::sin(12.566370614359172 * u));
}
// Starts at 47 and adds one every 1.6: rawT = 4.0 gives 49.
int PermissionArt::minutes(double rawT) { return 47 + int(std::floor(rawT / 1.6)); }
double PermissionArt::flip(double rawT) {
    const double n = std::floor(rawT / 1.6);
    // During the first 1.6 no number has been replaced yet, so the change counts as complete and
    // 46 is not shown.
    if (n <= 0) return 1;
    // Each change takes the first 0.35 of its interval: at rawT = 3.375 it is 0.175 in, exactly
    // halfway.
    const double x = std::clamp((rawT - 1.6 * n) / 0.35, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}
double PermissionArt::keyPress(int key, double t) {
    // A press goes down within 0.05, holds until 0.14 and is released by 0.30. Key 12, pressed at
    // 0.2, is fully down from 0.25 to 0.34 and up again at 0.5. A key without a press stays at 0.
    double best = 0;
    for (const Press& pr : kRhythm)
        if (pr.key == key)
            best = std::max(
                best, eased(t, pr.at, pr.at + 0.05) * (1 - eased(t, pr.at + 0.14, pr.at + 0.30)));
    return best;
}

void PermissionArt::draw(int index, QPainter& p, QSizeF size, double t, bool dark,
                         const QImage& icon, double now) {
    // fmod() keeps the sign of its argument, so negative times are raised to 0 first.
    const double local = std::fmod(std::max(t, 0.0), cycle);
    const QPointF c(size.width() / 2, size.height() / 2);
    const Ink ink{dark};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The last row has a grey tint, so its glow takes the scene's green instead. The clamp keeps
    // the lookup inside the table for an index out of range.
    const QColor glow = index == 4 ? Theme::green() : items()[size_t(std::clamp(index, 0, 4))].tint;
    QRadialGradient g(c, 200);
    g.setColorAt(0, alpha(glow, dark ? 0.17 : 0.15));
    g.setColorAt(1, alpha(glow, 0));
    p.fillRect(QRectF(QPointF(0, 0), size), g);
    switch (index) {
        case 0:
            camera(p, c, local, ink);
            break;
        case 1:
            record(p, c, local, ink, dark);
            break;
        case 2:
            // Gets both times: the running one for the minutes and the wrapped one for the motion.
            input(p, c, t, local, ink);
            break;
        case 3:
            alert(p, c, local, ink, dark);
            break;
        default:
            launch(p, c, local, ink, icon, now);
            break;
    }
    // Undoes the save() above, so render hints, fonts and pens set by a scene do not reach the
    // caller's painter.
    p.restore();
}

}  // namespace sv::guide
