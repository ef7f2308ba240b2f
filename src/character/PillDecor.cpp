/*
 * Paints the ears, hats, patterns and face accessories of the capsule in two passes, and the
 * caller paints the body and eyes between them. The back pass draws the ears and then the hats, so
 * the body hides their lower edges; the front pass lays the pattern, the face accessory and the
 * pinned trims over the body. Positions derive from the capsule's rectangle: spread places the
 * ears, pinAnchor the pinned trims, and eyeScale whatever has to line up with the eyes. Ears and
 * trims keep a fixed size in points, while face accessories shrink with the eyes.
 */
#include "character/PillDecor.h"

#include "character/PillEyes.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QLinearGradient>
#include <cmath>

namespace sv {

using paint::circle;
using paint::ellipse;
using paint::ellipseRect;
using paint::roundedRect;

namespace {

// Built on first use, so no colour is computed during static initialisation.
const QColor& pink() {
    static const QColor c = colorHex(0xFF8FA6);
    return c;
}

QPen roundCaps(const QColor& c, double width, bool roundJoins = false) {
    QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, roundJoins ? Qt::RoundJoin : Qt::MiterJoin);
    // The limit matters for miter joins alone. Raised from Qt's default of 2, it lets sharper
    // corners keep their point.
    pen.setMiterLimit(10);
    return pen;
}

// The two points are in the same coordinates as the path being filled, so a hat drawn after a
// translate passes local points here.
QLinearGradient linear(QPointF a, uint32_t ca, QPointF b, uint32_t cb) {
    QLinearGradient g(a, b);
    g.setColorAt(0, colorHex(ca));
    g.setColorAt(1, colorHex(cb));
    return g;
}

// Filled in the body colour, then its outline again in faint white.
void outline(QPainter& p, const QPainterPath& path, const QColor& body) {
    p.fillPath(path, body);
    p.strokePath(path, QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 1));
}

void glow(QPainter& p, double blur, const QPainterPath& path,
          const std::function<void(QPainter&)>& draw) {
    // The 3 extra units on each side leave room for strokes that reach past the path: the halo's
    // 4-wide stroke extends 2 beyond its ring.
    paint::layer(p, path.boundingRect().adjusted(-3, -3, 3, 3), blur, 1, draw);
}

QPainterPath star(QPointF c) {
    QPainterPath path;
    // Ten corners 36° apart alternate between radius 7.5 and 3.3, which makes five tips. Starting
    // at -90° puts the first tip at the top, since y grows downward.
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 7.5 : 3.3;
        const double a = (-90 + 36 * i) * M_PI / 180;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

}  // namespace

// Distance from the capsule's middle to each ear. An 86 × 44 capsule gives 43 - 27.28 = 15.72; at
// 60 × 44 the same term falls to 2.72, so the floor of 0.32 × 44 = 14.08 takes over and keeps the
// ears apart.
double PillDecor::spread(const QRectF& r) {
    return std::max(0.32 * r.height(), 0.5 * r.width() - 0.62 * r.height());
}

// Where ribbon, flower, heart and star are fastened, 1.5 below the top edge. With paired ears it
// is 13 inside the right ear: 2.72 right of the middle on an 86 × 44 capsule. Centred ears push it
// 13 to the right, and without ears it sits in the middle.
QPointF PillDecor::pinAnchor(PillEars ears, const QRectF& r) {
    const double midX = r.center().x();
    double px = midX + spread(r) - 13;
    if (isCentered(ears))
        px = midX + 13;
    else if (ears == PillEars::none)
        px = midX;
    return {px, r.top() + 1.5};
}

void PillDecor::draw(QPainter& p, const PillLook& look, const QRectF& capsule, bool front) {
    // The negated comparisons also reject NaN sizes, not just empty capsules.
    if (!(capsule.width() > 0) || !(capsule.height() > 0)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (!front) {
        // The headphones are split over both passes: the band goes here, behind the ears and the
        // body, and the cups come from frontTrim, where they cover its ends.
        if (look.trim == PillTrim::headphones) {
            const double minX = capsule.left(), maxX = capsule.right(), minY = capsule.top();
            const double y = minY + 0.42 * capsule.height();
            QPainterPath band;
            band.moveTo(minX + 5, y);
            // The control points lie 13 above the capsule, but the curve stays well below them: on
            // a 44-high capsule the band peaks about 5 above the top edge.
            band.cubicTo(QPointF(minX + 2, minY - 13), QPointF(maxX - 2, minY - 13),
                         QPointF(maxX - 5, y));
            p.strokePath(band, roundCaps(colorHex(0xE6E9EF), 3.4));
        }
        ears(p, look, capsule);
        backTrim(p, look, capsule);
    } else {
        // The order matters: the accessory must cover the pattern, and the trim goes on top of
        // both. The eyes are already painted by now, so these layers can cover them.
        pattern(p, look.pattern, capsule);
        face(p, look.face, capsule);
        frontTrim(p, look, capsule);
    }
    p.restore();
}

void PillDecor::ears(QPainter& p, const PillLook& look, const QRectF& r) {
    const double minY = r.top(), midX = r.center().x();
    const double spr = spread(r);
    const QColor body = color(look.body);
    // S is -1 for the left ear and 1 for the right. Offsets multiplied by S mirror between the
    // two, while plain ± offsets give an ear its width on both sides of EX.
    for (int S : {-1, 1}) {
        const double EX = midX + spr * S;
        switch (look.ears) {
            case PillEars::cat: {
                QPainterPath o;
                // The base corners lie 5 below the capsule's top edge, where the body later covers
                // them, so no seam shows. The tip leans outward by 2.5.
                o.moveTo(EX - 8.5, minY + 5);
                o.quadTo(QPointF(EX - 7 + 1.5 * S, minY - 6), QPointF(EX + 2.5 * S, minY - 12.5));
                o.quadTo(QPointF(EX + 7 + 1.5 * S, minY - 6), QPointF(EX + 8.5, minY + 5));
                o.closeSubpath();
                outline(p, o, body);
                QPainterPath in;
                in.moveTo(EX - 4.2, minY + 1);
                in.quadTo(QPointF(EX - 3.5 + S, minY - 3.5), QPointF(EX + 1.6 * S, minY - 7.5));
                in.quadTo(QPointF(EX + 3.5 + S, minY - 3.5), QPointF(EX + 4.2, minY + 1));
                in.closeSubpath();
                p.fillPath(in, withAlpha(pink(), 0.85));
                break;
            }
            case PillEars::bear:
                // Sizes given to circle are diameters, so this ear is 17 across. The pink one sits
                // 1 higher, leaving a thicker rim of body colour below.
                outline(p, circle({EX, minY - 1.5}, 17), body);
                p.fillPath(circle({EX, minY - 2.5}, 8), withAlpha(pink(), 0.85));
                break;
            case PillEars::bunny: {
                p.save();
                // The ear is drawn upright around a local origin and then tilted 11° outward.
                // Before the tilt its top is 7 + 17 = 24 above the capsule, which has to fit in
                // the room the widget leaves there.
                p.translate(EX - 3 * S, minY - 7);
                p.rotate(11 * S);
                outline(p, ellipse({0, -4}, 10, 26), body);
                p.fillPath(ellipse({0, -3}, 4.4, 17), withAlpha(pink(), 0.85));
                p.restore();
                break;
            }
            case PillEars::mouse:
                outline(p, ellipse({EX + 3 * S, minY - 3}, 21, 20), body);
                p.fillPath(ellipse({EX + 3 * S, minY - 3.5}, 12, 11), withAlpha(pink(), 0.8));
                break;
            case PillEars::hamster:
                outline(p, ellipse({EX + 5 * S, minY + 0.5}, 12, 11), body);
                p.fillPath(ellipse({EX + 5 * S, minY + 0.5}, 6, 5.5), withAlpha(pink(), 0.8));
                break;
            case PillEars::koala:
                outline(p, ellipse({EX + 6 * S, minY - 1}, 22, 20), body);
                p.fillPath(ellipse({EX + 6.5 * S, minY - 0.5}, 12, 11), colorHex(0xC9CDD4, 0.55));
                break;
            case PillEars::dog: {
                p.save();
                p.translate(EX + 5 * S, minY + 3);
                p.rotate(28 * S);
                outline(p, roundedRect(QRectF(-6.5, -3, 13, 23), 6.5), body);
                p.fillPath(roundedRect(QRectF(-3.5, 4, 7, 13), 3.5),
                           QColor::fromRgbF(1, 1, 1, 0.1f));
                p.restore();
                break;
            }
            case PillEars::fox: {
                QPainterPath o;
                // Built like the cat's ear but taller, with the tip 17 above the edge and leaning
                // 4 outward; the white ellipse further down covers that tip.
                o.moveTo(EX - 8, minY + 5);
                o.quadTo(QPointF(EX - 6 + 2 * S, minY - 9), QPointF(EX + 4 * S, minY - 17));
                o.quadTo(QPointF(EX + 6 + 2 * S, minY - 9), QPointF(EX + 8, minY + 5));
                o.closeSubpath();
                outline(p, o, body);
                QPainterPath in;
                in.moveTo(EX - 4, minY + 1);
                in.quadTo(QPointF(EX - 3 + 1.5 * S, minY - 5), QPointF(EX + 3 * S, minY - 11));
                in.quadTo(QPointF(EX + 3 + 1.5 * S, minY - 5), QPointF(EX + 4, minY + 1));
                in.closeSubpath();
                p.fillPath(in, colorHex(0xFFE2C4, 0.9));
                p.fillPath(ellipse({EX + 3.6 * S, minY - 15}, 4, 4.5),
                           QColor::fromRgbF(1, 1, 1, 0.9f));
                break;
            }
            case PillEars::horns: {
                QPainterPath h;
                h.moveTo(EX - 4.5, minY + 4);
                h.quadTo(QPointF(EX - 4 + S, minY - 6), QPointF(EX + 5 * S, minY - 11));
                h.quadTo(QPointF(EX + 4 + 2 * S, minY - 2), QPointF(EX + 4.5, minY + 4));
                h.closeSubpath();
                // The gradient runs from the height of the tip to the base, so it spans the whole
                // horn.
                p.fillPath(h, linear({EX, minY - 11}, 0xFF8A8A, {EX, minY + 4}, 0xE23E4E));
                break;
            }
            case PillEars::antlers: {
                QPainterPath a;
                // Three open strokes in one path: the main beam, then an outer and an inner
                // branch, each starting close to the beam.
                a.moveTo(EX, minY + 2);
                a.quadTo(QPointF(EX + 0.5 * S, minY - 7), QPointF(EX + 5 * S, minY - 15));
                a.moveTo(EX + 1.6 * S, minY - 5);
                a.quadTo(QPointF(EX + 5 * S, minY - 5), QPointF(EX + 9 * S, minY - 9));
                a.moveTo(EX + 3.6 * S, minY - 10.5);
                a.quadTo(QPointF(EX + 1.5 * S, minY - 13), QPointF(EX - S, minY - 15.5));
                p.strokePath(a, roundCaps(colorHex(0xC08A55), 2.6, true));
                break;
            }
            case PillEars::antenna: {
                if (S < 0) break;  // one piece, painted once
                QPainterPath stem;
                stem.moveTo(midX, minY + 2);
                stem.lineTo(midX, minY - 11);
                p.strokePath(stem, roundCaps(body, 2.6));
                // One unit wider than the solid ball painted over it, so the blurred colour shows
                // around the rim.
                const QPainterPath glowBall = circle({midX, minY - 14}, 8);
                glow(p, 3, glowBall,
                     [&](QPainter& lp) { lp.fillPath(glowBall, colorHex(0xFF6B6B, 0.8)); });
                p.fillPath(circle({midX, minY - 14}, 7), colorHex(0xFF6B6B));
                break;
            }
            case PillEars::unicorn: {
                // Like the antenna, the horn stands in the middle and is painted in the right-hand
                // turn alone; painting it twice would double its translucent glow.
                if (S < 0) break;
                QPainterPath horn;
                horn.moveTo(midX - 5, minY + 3);
                horn.lineTo(midX + 1, minY - 21);
                horn.lineTo(midX + 5, minY + 3);
                horn.closeSubpath();
                glow(p, 3, horn, [&](QPainter& lp) { lp.fillPath(horn, colorHex(0xFFE27A, 0.6)); });
                p.fillPath(horn, linear({midX, minY - 21}, 0xFFF3C4, {midX, minY + 3}, 0xF0B84A));
                p.save();
                // The stripes run 6 to either side, wider than the horn, and rely on this clip to
                // end at its edges. The restore after the loop lifts the clip again.
                p.setClipPath(horn, Qt::IntersectClip);
                for (double k : {0.0, 5.5, 11.0, 16.5}) {
                    QPainterPath l;
                    l.moveTo(midX - 6, minY - 2 - k);
                    l.lineTo(midX + 6, minY - 5.5 - k);
                    p.strokePath(l, QPen(colorHex(0xE89A2E, 0.7), 1.2));
                }
                p.restore();
                break;
            }
            case PillEars::none:
                break;
        }
    }
}

void PillDecor::backTrim(QPainter& p, const PillLook& look, const QRectF& r) {
    const double minY = r.top(), midX = r.center().x();
    // Centred ears occupy the middle, so most hats move 10 to 14 to the right of it. The crown,
    // the halo and the flower crown span the middle and stay there.
    const bool c = isCentered(look.ears);
    switch (look.trim) {
        case PillTrim::party: {
            p.save();
            // The origin becomes the middle of the brim, so the cone, its bands and the ball are
            // given in local coordinates and tilt together.
            p.translate(c ? midX + 13 : midX, minY + 3);
            p.rotate(12);
            QPainterPath cone;
            cone.moveTo(-9, 0);
            cone.lineTo(0, -21);
            cone.lineTo(9, 0);
            cone.closeSubpath();
            p.fillPath(cone, linear({0, -21}, 0x7B6CFF, {0, 0}, 0x4FB3FF));
            // A second save for the clip alone: the bands need trimming to the cone, but the ball
            // at the tip must stay whole while keeping the tilt.
            p.save();
            p.setClipPath(cone, Qt::IntersectClip);
            for (double y : {-4.5, -10.5, -16.5})
                p.fillRect(QRectF(-10, y, 20, 2.4), colorHex(0xFFE066));
            p.restore();
            p.fillPath(circle({0, -22}, 6.5), pink());
            p.restore();
            break;
        }
        case PillTrim::crown: {
            QPolygonF poly;
            // Seven points trace the zigzag from the left foot over three peaks to the right foot,
            // and closing the path draws the base. The light dots below repeat the coordinates of
            // the peaks, so move them together.
            poly << QPointF(midX - 12, minY + 1) << QPointF(midX - 12, minY - 9)
                 << QPointF(midX - 6, minY - 3.5) << QPointF(midX, minY - 12)
                 << QPointF(midX + 6, minY - 3.5) << QPointF(midX + 12, minY - 9)
                 << QPointF(midX + 12, minY + 1);
            QPainterPath path;
            path.addPolygon(poly);
            path.closeSubpath();
            p.fillPath(path, linear({midX, minY - 12}, 0xFFE27A, {midX, minY + 1}, 0xF0A93A));
            for (QPointF j : {QPointF(midX - 12, minY - 9), QPointF(midX, minY - 12),
                              QPointF(midX + 12, minY - 9)})
                p.fillPath(circle(j, 4), colorHex(0xFFF3C4));
            p.fillPath(circle({midX, minY - 3}, 4), colorHex(0xFF5C8A));
            break;
        }
        case PillTrim::beret: {
            p.save();
            // The beret normally sits 3 right of the middle; with centred ears it moves to 10.
            p.translate(c ? midX + 10 : midX + 3, minY + 1);
            p.rotate(-8);
            p.fillPath(ellipseRect(QRectF(-18, -8.5, 36, 13)),
                       linear({0, -8.5}, 0xF0657A, {0, 4.5}, 0xC9364D));
            p.fillPath(roundedRect(QRectF(-1.4, -12, 2.8, 5), 1.4), colorHex(0xC9364D));
            p.restore();
            break;
        }
        case PillTrim::chef: {
            const double hx = c ? midX + 12 : midX;
            const QColor puff = colorHex(0xF4F6FA);
            // Each puff's height is 0.86 of its width: 14 gives 12.04 and 17 gives 14.62. The band
            // is painted last and covers the lower edges of the puffs.
            p.fillPath(ellipse({hx - 8, minY - 11}, 14, 12.04), puff);
            p.fillPath(ellipse({hx + 8, minY - 11}, 14, 12.04), puff);
            p.fillPath(ellipse({hx, minY - 15}, 17, 14.62), puff);
            p.fillPath(roundedRect(QRectF(hx - 11.5, minY - 6, 23, 7.5), 2.5), colorHex(0xE3E7EE));
            break;
        }
        case PillTrim::halo: {
            // The same ring is stroked twice, a blurred 4-wide line under a crisp 2.2-wide one, so
            // the glow spreads to both sides of it.
            const QPainterPath ring = ellipseRect(QRectF(midX - 17, minY - 16, 34, 8));
            glow(p, 3, ring,
                 [&](QPainter& lp) { lp.strokePath(ring, QPen(colorHex(0xFFE27A, 0.9), 4)); });
            p.strokePath(ring, QPen(colorHex(0xFFF1B0), 2.2));
            break;
        }
        case PillTrim::cloud: {
            const double hx = c ? midX + 14 : midX;
            // The haze is wider than the puffs together, so it shows softly around them. The
            // rounded bar at the end fills the gaps between the puffs and flattens the base.
            const QPainterPath haze = ellipse({hx, minY - 15}, 30, 12);
            glow(p, 2.5, haze,
                 [&](QPainter& lp) { lp.fillPath(haze, QColor::fromRgbF(1, 1, 1, 0.35f)); });
            const QColor puff = colorHex(0xF7F9FC);
            p.fillPath(ellipse({hx - 7, minY - 14}, 13, 10), puff);
            p.fillPath(ellipse({hx + 1, minY - 17.5}, 15, 13), puff);
            p.fillPath(ellipse({hx + 8.5, minY - 14}, 12, 9.5), puff);
            p.fillPath(roundedRect(QRectF(hx - 13, minY - 15, 27, 6.5), 3.25), puff);
            break;
        }
        case PillTrim::wizard: {
            p.save();
            p.translate(c ? midX + 13 : midX + 2, minY + 2);
            p.rotate(-10);
            // The brim goes first so that the cone, whose base lies inside it, covers its middle.
            p.fillPath(ellipseRect(QRectF(-17, -5, 34, 8)), colorHex(0x3A2A9E));
            QPainterPath cone;
            cone.moveTo(-11, -2);
            cone.quadTo(QPointF(-4, -16), QPointF(6, -27));
            cone.quadTo(QPointF(6, -12), QPointF(11, -2));
            cone.closeSubpath();
            p.fillPath(cone, linear({0, -27}, 0x7B5CFF, {0, -2}, 0x4630B8));
            // Each entry is a centre and an outer radius in the hat's tilted coordinates; the
            // inner radius follows as 0.42 of the outer one, so the three sparkles keep the same
            // shape.
            for (auto [cx, cy, rr] : {std::tuple{-2.0, -10.0, 2.6}, std::tuple{3.5, -17.0, 2.0},
                                      std::tuple{-5.5, -5.0, 1.6}})
                p.fillPath(paint::sparkle({cx, cy}, rr, 0.42 * rr), colorHex(0xFFE27A));
            p.restore();
            break;
        }
        case PillTrim::santa: {
            p.save();
            p.translate(c ? midX + 12 : midX, minY + 2);
            QPainterPath hat;
            hat.moveTo(-14, 0);
            // The curve rises over the top and droops to (17, -9) on the right, where the white
            // ball is placed. The fur band is painted after the hat to hide its lower edge.
            hat.cubicTo(QPointF(-10, -22), QPointF(8, -24), QPointF(17, -9));
            hat.quadTo(QPointF(12, -6), QPointF(14, 0));
            hat.closeSubpath();
            p.fillPath(hat, linear({0, -20}, 0xFF5A5A, {0, 0}, 0xD62C3C));
            p.fillPath(roundedRect(QRectF(-16, -3, 32, 6.5), 3.25), colorHex(0xF4F6FA));
            p.fillPath(circle({17.5, -9}, 7), colorHex(0xF4F6FA));
            p.restore();
            break;
        }
        case PillTrim::sprout: {
            const double hx = c ? midX + 12 : midX;
            QPainterPath stem;
            stem.moveTo(hx, minY + 2);
            stem.quadTo(QPointF(hx - 1.5, minY - 3), QPointF(hx + 1, minY - 7));
            p.strokePath(stem, roundCaps(colorHex(0x4CC46A), 2));
            QPainterPath left;
            // Both leaves grow from the stem's end at hx + 1 and mirror each other about that
            // line: their tips lie 8 to the left and 8 to the right of it.
            left.moveTo(hx + 1, minY - 7);
            left.quadTo(QPointF(hx - 2, minY - 14), QPointF(hx - 7, minY - 11));
            left.quadTo(QPointF(hx - 5, minY - 5), QPointF(hx + 1, minY - 7));
            left.closeSubpath();
            p.fillPath(left, colorHex(0x5ED37A));
            QPainterPath right;
            right.moveTo(hx + 1, minY - 7);
            right.quadTo(QPointF(hx + 4, minY - 14), QPointF(hx + 9, minY - 11));
            right.quadTo(QPointF(hx + 7, minY - 5), QPointF(hx + 1, minY - 7));
            right.closeSubpath();
            p.fillPath(right, colorHex(0x7BE08F));
            break;
        }
        case PillTrim::flowerCrown: {
            QPainterPath vine;
            vine.moveTo(midX - 22, minY + 3);
            vine.quadTo(QPointF(midX, minY - 7), QPointF(midX + 22, minY + 3));
            p.strokePath(vine, roundCaps(colorHex(0x5ED37A), 2));
            const uint32_t petals[5] = {0xFFB3CF, 0xFFE066, 0xFFFFFF, 0xFFE066, 0xFFB3CF};
            for (int k = 0; k < 5; ++k) {
                // The flowers stand 10 apart from -20 to 20 and follow half a sine wave. Their
                // heights relative to the top edge are 2.5, about -2.4, -4.5, about -2.4 and 2.5,
                // close to the arch of the vine.
                const QPointF fc(midX - 20 + 10 * k,
                                 minY + 2.5 - 7 * std::sin(45 * k * M_PI / 180));
                for (int i = 0; i < 5; ++i) {
                    const double a = 72 * i * M_PI / 180;
                    // Five petals, 72° apart, are centred 2.4 from the flower's middle. At 3.6
                    // across they overlap, and the centre painted afterwards covers where they
                    // meet.
                    p.fillPath(circle(fc + QPointF(2.4 * std::cos(a), 2.4 * std::sin(a)), 3.6),
                               colorHex(petals[k]));
                }
                p.fillPath(circle(fc, 2.4), colorHex(k % 2 == 0 ? 0xFFC83D : 0xFF8FB0));
            }
            break;
        }
        // The remaining trims have nothing to paint behind the body here.
        default:
            break;
    }
}

void PillDecor::frontTrim(QPainter& p, const PillLook& look, const QRectF& r) {
    const QPointF pin = pinAnchor(look.ears, r);
    const double px = pin.x(), py = pin.y();
    switch (look.trim) {
        case PillTrim::ribbon: {
            for (int m : {1, -1}) {  // left loop, then its mirror image
                QPainterPath loop;
                // Both loops start and end at the pin, and multiplying the x offsets by m flips
                // the second one. The round knot painted afterwards covers the point where they
                // meet.
                loop.moveTo(px, py);
                loop.quadTo(QPointF(px - 3 * m, py - 7.5), QPointF(px - 8.5 * m, py - 5.5));
                loop.quadTo(QPointF(px - 10.5 * m, py), QPointF(px - 8.5 * m, py + 5.5));
                loop.quadTo(QPointF(px - 3 * m, py + 7.5), QPointF(px, py));
                loop.closeSubpath();
                p.fillPath(loop, colorHex(0xFF5C8A));
            }
            p.fillPath(circle(pin, 5.2), colorHex(0xE23E6E));
            break;
        }
        case PillTrim::flower:
            for (int i = 0; i < 5; ++i) {
                // The first petal points straight up. Colours alternate by index, and with five
                // petals the last and the first are neighbours of the same colour.
                const double a = (-90 + 72 * i) * M_PI / 180;
                p.fillPath(circle({px + 4.6 * std::cos(a), py + 4.6 * std::sin(a)}, 7.2),
                           colorHex(i % 2 == 0 ? 0xFFB3CF : 0xFF8FB0));
            }
            p.fillPath(circle(pin, 5.6), colorHex(0xFFE066));
            break;
        case PillTrim::heart:
            // The heart fills the rectangle it is given, from 6.5 above the pin to 6 below; the
            // gradient's ends repeat those heights and must follow any change of size.
            p.fillPath(PillEyes::heart(QRectF(px - 7, py - 6.5, 14, 12.5)),
                       linear({px, py - 6.5}, 0xFF8FB0, {px, py + 6}, 0xFF4F7B));
            p.fillPath(ellipseRect(QRectF(px - 4.6, py - 4, 3, 2.2)),
                       QColor::fromRgbF(1, 1, 1, 0.75f));
            break;
        case PillTrim::star: {
            // One path serves for both the blurred glow and the solid star, so their outlines
            // match.
            const QPainterPath s = star(pin);
            glow(p, 2.5, s, [&](QPainter& lp) { lp.fillPath(s, colorHex(0xFFE27A, 0.7)); });
            p.fillPath(s, linear({px, py - 7.5}, 0xFFF1A8, {px, py + 7.5}, 0xFFC83D));
            break;
        }
        case PillTrim::headphones:
            // Each cup is 10 wide and centred 1 inside the capsule's side, so 4 points of it stick
            // out and need room beside the capsule.
            for (double cx : {r.left() + 1, r.right() - 1}) {
                p.fillPath(roundedRect(QRectF(cx - 5, r.center().y() - 10.5, 10, 21), 5),
                           colorHex(0xE6E9EF));
                p.fillPath(roundedRect(QRectF(cx - 2, r.center().y() - 6.5, 4, 13), 2), pink());
            }
            break;
        default:
            break;
    }
}

namespace {

// One pattern mark: fx and fy are fractions of the capsule's width and height, so marks spread
// with its size, and k scales a star. The hearts have a fixed size and leave k at 0.
struct Mark {
    double fx, fy, k;
};
constexpr Mark kStars[] = {{0.07, 0.30, 2.2}, {0.14, 0.75, 1.6}, {0.30, 0.12, 1.4},
                           {0.50, 0.86, 1.8}, {0.68, 0.14, 1.5}, {0.86, 0.72, 2.0},
                           {0.93, 0.30, 1.4}, {0.42, 0.90, 1.2}};
constexpr Mark kHearts[] = {{0.08, 0.32, 0}, {0.16, 0.74, 0}, {0.33, 0.14, 0}, {0.52, 0.84, 0},
                            {0.70, 0.16, 0}, {0.85, 0.72, 0}, {0.93, 0.34, 0}};

// Grid positions are start + index × step, so an end reached exactly is still included.
constexpr double kEdge = 1e-9;

// The shrink factor of the eye area, which is the capsule less 8 points per side against a 70 × 28
// design. An 86 × 44 capsule gives exactly 1 and a larger one stays at 1; 43 × 22 gives min(27/70,
// 6/28), about 0.21. At 16 points or less on a side the result is zero or negative.
double eyeScale(const QRectF& r) {
    return std::min({1.0, (r.width() - 16) / 70, (r.height() - 16) / 28});
}

}  // namespace

void PillDecor::pattern(QPainter& p, PillPattern pattern, const QRectF& r) {
    if (pattern == PillPattern::none) return;
    const double minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
    const double w = r.width(), h = r.height(), midX = r.center().x(), midY = r.center().y();
    const double s = eyeScale(r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip = roundedRect(r, h / 2);
    // A second pill around the eyes, 58 × 25 at full scale, lies inside the first one. The pattern
    // is painted after the eyes, so this area has to be kept free of it.
    clip.addPath(roundedRect(QRectF(midX - 29 * s, midY - 12.5 * s, 58 * s, 25 * s), 12.5 * s));
    // Under the odd-even rule a point inside both pills counts as outside, which turns the inner
    // pill into a hole.
    clip.setFillRule(Qt::OddEvenFill);
    p.setClipPath(clip, Qt::IntersectClip);
    switch (pattern) {
        case PillPattern::dots:
            for (int j = 0;; ++j) {
                // Rows are 7 apart and odd rows shift by 3.5, which staggers the dots. A 44-high
                // capsule gets six rows, from 4 to 39 below its top; dots crossing the edge are
                // cut by the clip.
                const double y = minY + 4 + 7 * j;
                if (y > maxY + kEdge) break;
                const double x0 = minX + (j % 2 == 0 ? 3 : 6.5);
                for (int i = 0;; ++i) {
                    const double x = x0 + 7 * i;
                    if (x > maxX + kEdge) break;
                    p.fillPath(circle({x, y}, 3.2), QColor::fromRgbF(1, 1, 1, 0.13f));
                }
            }
            break;
        case PillPattern::stripes:
            for (int i = 0;; ++i) {
                // Each stripe climbs to the right by the capsule's height, at 45°. The first one
                // therefore starts a full height left of the capsule, so that the top left corner
                // is covered too.
                const double x0 = minX - h + 7 * i;
                if (x0 > maxX + kEdge) break;
                QPainterPath l;
                l.moveTo(x0, maxY);
                l.lineTo(x0 + h, minY);
                p.strokePath(l, QPen(QColor::fromRgbF(1, 1, 1, 0.09f), 2.4));
            }
            break;
        case PillPattern::stars:
            for (const Mark& m : kStars)
                p.fillPath(
                    paint::sparkle({minX + m.fx * w, minY + m.fy * h}, 1.6 * m.k, 0.45 * m.k),
                    colorHex(0xFFF1B0, 0.6));
            break;
        case PillPattern::hearts:
            for (const Mark& m : kHearts) {
                const QPointF c(minX + m.fx * w, minY + m.fy * h);
                p.fillPath(PillEyes::heart(QRectF(c.x() - 2.6, c.y() - 2.4, 5.2, 4.8)),
                           colorHex(0xFF8FB0, 0.4));
            }
            break;
        case PillPattern::checker:
            for (int j = 0;; ++j) {
                const double y = minY + 5.5 * j;
                if (y > maxY + kEdge) break;
                for (int i = 0;; ++i) {
                    // Squares are 5.5 wide and repeat every 11, and odd rows begin one square
                    // later, which gives the chequered look. A square starting right on the far
                    // edge is still drawn, but the clip removes it.
                    const double x = minX + (j % 2 == 0 ? 0 : 5.5) + 11 * i;
                    if (x > maxX + kEdge) break;
                    p.fillRect(QRectF(x, y, 5.5, 5.5), QColor::fromRgbF(1, 1, 1, 0.07f));
                }
            }
            break;
        case PillPattern::none:
            break;
    }
    p.restore();
}

void PillDecor::face(QPainter& p, PillFace face, const QRectF& r) {
    if (face == PillFace::none) return;
    const double s = eyeScale(r);
    // A capsule too small for eyes gets no face accessory either, as nothing would have a positive
    // size.
    if (!(s > 0)) return;
    const double midX = r.center().x(), midY = r.center().y();
    // The points 13 to either side of the middle, scaled, on which the lenses of both kinds of
    // glasses are centred.
    const QPointF EL(midX - 13 * s, midY), ER(midX + 13 * s, midY);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bridge;
    // Shared by glasses and sunglasses. A lens has a half-width of 10.5 around a centre at 13, so
    // its inner edge is at 2.5, exactly where the bridge begins and ends.
    bridge.moveTo(midX - 2.5 * s, midY - 2 * s);
    bridge.quadTo(QPointF(midX, midY - 5 * s), QPointF(midX + 2.5 * s, midY - 2 * s));
    switch (face) {
        case PillFace::blush:
            for (int S : {-1, 1}) {
                // The cheeks sit 20 out and 8.5 down from the middle, the same spot the hearts
                // use. Size, offset and blur all carry s, so the look holds at small scales.
                const QPainterPath e = ellipse({midX + 20 * s * S, midY + 8.5 * s}, 12 * s, 6 * s);
                paint::layer(p, e.boundingRect(), 1.4 * s, 1,
                             [&](QPainter& lp) { lp.fillPath(e, colorHex(0xFF7F9E, 0.9)); });
            }
            break;
        case PillFace::hearts:
            for (int S : {-1, 1}) {
                const QPointF c(midX + 20 * s * S, midY + 8.5 * s);
                p.fillPath(PillEyes::heart(QRectF(c.x() - 3.4 * s, c.y() - 3 * s, 6.8 * s, 6 * s)),
                           colorHex(0xFF6F9C, 0.9));
            }
            break;
        case PillFace::glasses: {
            QPen pen(QColor::fromRgbF(1, 1, 1, 0.85f), 1.5 * s, Qt::SolidLine, Qt::FlatCap,
                     Qt::MiterJoin);
            p.strokePath(ellipse(EL, 21 * s, 19 * s), pen);
            p.strokePath(ellipse(ER, 21 * s, 19 * s), pen);
            p.strokePath(bridge, pen);
            break;
        }
        case PillFace::whiskers: {
            QPen pen(QColor::fromRgbF(1, 1, 1, 0.55f), 1.1 * s, Qt::SolidLine, Qt::RoundCap,
                     Qt::MiterJoin);
            for (int S : {-1, 1}) {
                QPainterPath l;
                for (auto [y0, y1] :
                     {std::pair{4.0, 1.5}, std::pair{5.0, 5.5}, std::pair{6.0, 9.5}}) {
                    // Each pair holds the inner and the outer height of a whisker. The inner ends
                    // are 1 apart and the outer ones 4, so the three fan out: the top one rises by
                    // 2.5 and the bottom one drops by 3.5.
                    l.moveTo(midX + 23 * s * S, midY + y0 * s);
                    l.lineTo(midX + 32 * s * S, midY + y1 * s);
                }
                p.strokePath(l, pen);
            }
            break;
        }
        case PillFace::sunglasses: {
            for (QPointF e : {EL, ER}) {
                const QRectF lens(e.x() - 10.5 * s, e.y() - 9.5 * s, 21 * s, 19 * s);
                const QPainterPath lp = roundedRect(lens, 7 * s);
                // The lens is slightly translucent, so the eyes painted before it remain faintly
                // visible. The light bar and then the rim go over the fill.
                p.fillPath(lp, colorHex(0x0B0D12, 0.86));
                p.fillPath(
                    roundedRect(QRectF(lens.left() + 3 * s, lens.top() + 3 * s, 6 * s, 2.4 * s),
                                1.2 * s),
                    QColor::fromRgbF(1, 1, 1, 0.35f));
                p.strokePath(lp, QPen(colorHex(0x2A2F3A), 1.4 * s));
            }
            p.strokePath(bridge, QPen(colorHex(0x2A2F3A), 1.5 * s, Qt::SolidLine, Qt::FlatCap));
            break;
        }
        case PillFace::mustache: {
            const double m = midY + 10 * s;
            QPainterPath path;
            // The outline goes from the middle along the upper edge to the left tip, back below to
            // the middle, then through the right half in mirror image to the start. The middle is
            // 2.8 thick and both tips end in a point.
            path.moveTo(midX, m - 1.2 * s);
            path.quadTo(QPointF(midX - 4 * s, m + 3.5 * s), QPointF(midX - 9 * s, m - 1.5 * s));
            path.quadTo(QPointF(midX - 5 * s, m + 5 * s), QPointF(midX, m + 1.6 * s));
            path.quadTo(QPointF(midX + 5 * s, m + 5 * s), QPointF(midX + 9 * s, m - 1.5 * s));
            path.quadTo(QPointF(midX + 4 * s, m + 3.5 * s), QPointF(midX, m - 1.2 * s));
            path.closeSubpath();
            p.fillPath(path, colorHex(0xE9D9C4));
            break;
        }
        case PillFace::sparkle: {
            // A single sparkle at the upper right, outside the right lens position. Its blurred
            // copy is painted first, and the solid shape on top keeps the edge crisp.
            const QPainterPath sp = paint::sparkle({midX + 22 * s, midY - 9 * s}, 4.8 * s, 1.2 * s);
            paint::layer(p, sp.boundingRect(), 2 * s, 1,
                         [&](QPainter& lp) { lp.fillPath(sp, colorHex(0xFFF1B0, 0.8)); });
            p.fillPath(sp, colorHex(0xFFF7D6));
            break;
        }
        case PillFace::none:
            break;
    }
    p.restore();
}

}  // namespace sv
