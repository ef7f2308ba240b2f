/*
 * Draws the study-room character and shows it as an animated widget. The figure lives in a space
 * 100 units wide and high whose origin is the middle of the bottom edge, so heights are negative
 * y. Its motion is computed from the state and a time alone, which lets the drawing and the
 * widget's repaint logic work out the same positions independently. draw() can paint the figure
 * whole or in layers; MateFigure keeps pictures of the layers that stand still and puts them
 * together with a moving head. On each tick moved() compares the present positions with those last
 * painted, and paintEvent() then records what it really reached.
 */
#include "rooms/MateArt.h"

#include "system/Clock.h"
#include "system/Math.h"
#include "ui/Icons.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainterPath>
#include <cmath>
#include <optional>

namespace sv::rooms {
namespace MateArt {
namespace {

// The head's radius in figure units; hair, bands and caps are sized as multiples of it so that
// they follow the face.
constexpr double R = 15.5;

QColor hex(uint32_t v, double a = 1.0) { return colorHex(v, a); }

QRectF box(double x, double y, double w, double h) { return QRectF(x, y, w, h); }

void fillRect(QPainter& p, double x, double y, double w, double h, double r, const QColor& c) {
    QPainterPath path;
    path.addRoundedRect(box(x, y, w, h), r, r);
    p.fillPath(path, c);
}

void fillCircle(QPainter& p, double x, double y, double r, const QColor& c) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), r, r);
    p.fillPath(path, c);
}

void fillEllipse(QPainter& p, const QRectF& r, const QColor& c) {
    QPainterPath path;
    path.addEllipse(r);
    p.fillPath(path, c);
}

// `round` changes just the ends of a line; corners stay mitred. The limit is raised so that fairly
// sharp corners keep their points.
void stroke(QPainter& p, const QPainterPath& path, const QColor& c, double w, bool round) {
    QPen pen(c, w, Qt::SolidLine, round ? Qt::RoundCap : Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(path, pen);
}

void line(QPainter& p, QPointF a, QPointF b, const QColor& c, double w, bool round = true) {
    QPainterPath path(a);
    path.lineTo(b);
    stroke(p, path, c, w, round);
}

// An arc from a1 to a2 degrees, angles turning clockwise on screen from +x.
void arc(QPainterPath& path, QPointF c, double r, double a1, double a2) {
    // Qt measures angles counter-clockwise, so both the start and the sweep are negated. The first
    // arc of an empty path moves to its start; a later one is joined to the path by a straight
    // line. An arc from 195 to 345 runs over the top of the head, as 270 points up.
    const QRectF rect(c.x() - r, c.y() - r, 2 * r, 2 * r);
    if (path.elementCount() == 0) path.arcMoveTo(rect, -a1);
    path.arcTo(rect, -a1, -(a2 - a1));
}

// Same convention as arc(): with y growing downwards, 270 degrees gives (0, -r), straight up.
QPointF polar(double r, double deg) { return {r * std::cos(rad(deg)), r * std::sin(rad(deg))}; }

void triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& color) {
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.fillPath(path, color);
}

}  // namespace

const QColor& wood() {
    static const QColor c = hex(0xE6D5BD);
    return c;
}
const QColor& woodDark() {
    static const QColor c = hex(0xCDB898);
    return c;
}
const QColor& chair() {
    static const QColor c = hex(0x3A404C);
    return c;
}

// The values are rise, tilt in degrees, scale and drop. Drop lowers the shoulders and the head
// with them, rise moves the head alone. At time 0 the sines are 0, which gives a still figure its
// resting pose. Drop must not depend on time: the kept pictures of body and desk are drawn once
// and reused for later times.
Pose pose(MateState state, double t) {
    switch (state) {
        case MateState::focus:
            return {0.5 * std::sin(2.2 * t) - 2, 0, 1, 0};
        case MateState::desk:
        case MateState::offline:
        case MateState::away:
            return {0.3 * std::sin(1.1 * t), 0, 1, 0};
        case MateState::phone:
            return {-3, 0, 1, 0};
        case MateState::turtle:
            return {0.4 * std::sin(1.5 * t) - 9, 0, 1.12, -3};
        case MateState::slouch:
            return {-7, 6, 1, -5};
        case MateState::drowsy: {
            // Swings between 0 and 1, so the head nods between a tilt of -10 and one of -18
            // degrees while sinking from -4 to -7.
            const double s = (std::sin(1.3 * t) + 1) / 2;
            return {-(3 * s + 4), -(8 * s + 10), 1, 0};
        }
        case MateState::stretch:
            return {0.6 * std::sin(2 * t) + 2, 0, 1, 0};
    }
    return {};
}

// How high the head's middle stands above the bottom edge: 74 upright, about 62 for the turtle (74
// - 3 - 9). draw(), headBox() and eyesBox() use the same sum and have to change together with it.
double anchor(MateState state, double time) {
    const Pose q = pose(state, time);
    return 74 + q.drop + q.rise;
}

// In the other states time changes nothing but the rise, so one picture of the head can be set
// down at different heights. A drowsy head also turns and has a growing bubble. A state whose tilt
// or scale varies with time must be excluded here too.
bool headOnlyRises(MateState state) { return state != MateState::drowsy; }

bool shut(MateState state, double time) {
    if (state == MateState::drowsy || state == MateState::stretch) return true;
    return time > 0 && std::fmod(time, 4.2) < 0.12;
}

// Gathers all that changes with time, for draw() to place things and for moved() to compare. The
// pencil runs from 3 to 9 units, the flame one unit up and down, the bubble's radius from 2.2 to
// 5.6. Parts a state does not show keep their defaults, so they never count as moved.
Moving moving(MateState state, bool book, double time) {
    Moving m;
    m.pose = pose(state, time);
    m.shut = shut(state, time);
    if (state == MateState::focus) {
        if (book) m.pencil = 3 * std::sin(6 * time) + 6;
        m.flame = std::sin(2 * time);
    }
    if (state == MateState::drowsy) m.bubble = 3.4 * (std::sin(1.6 * time) + 1) / 2 + 2.2;
    return m;
}

// The origin is the middle of the head, and `u` scales units to the painter's. The numbered steps
// paint from back to front, so their order decides what covers what. The look's numbers choose the
// shapes; those without a case of their own fall to a default.
void drawHead(QPainter& p, double u, const MateLook& look, MateState state, const QColor& skin,
              const QColor& hair, double time) {
    p.save();
    p.scale(u, u);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = hex(0x2B2B33);

    // 1. Back hair.
    switch (look.hair) {
        case 1:
            fillRect(p, -17, -10, 34, 24, 8, hair);
            break;
        case 2:
            fillRect(p, -17.5, -8, 35, 34, 10, hair);
            break;
        case 3:
            fillCircle(p, 0, -17, 7, hair);
            break;
        case 6:
            fillRect(p, -23, -4, 7, 20, 3.5, hair);
            fillCircle(p, -19.5, -2.5, 1.8, hex(0xFA4585));
            fillRect(p, 16, -4, 7, 20, 3.5, hair);
            fillCircle(p, 19.5, -2.5, 1.8, hex(0xFA4585));
            break;
        case 9:
            p.save();
            p.translate(17, -4);
            p.rotate(-22);
            fillEllipse(p, box(-5, -11, 10, 22), hair);
            p.restore();
            fillCircle(p, 12.5, -13, 2, hex(0xFA4585));
            break;
        default:
            break;
    }
    // 2. Headphone cups.
    if (look.item == 2) {
        // Drawn before the face, which covers their inner halves. The band that joins them belongs
        // in front of the hair and follows in step 10.
        fillCircle(p, -15.5, 1, 5.5, hex(0x2E3852));
        fillCircle(p, 15.5, 1, 5.5, hex(0x2E3852));
    }
    // 3–4. Face, lit blue by a phone.
    const QRectF face(-R, -R, 2 * R, 1.96 * R);
    fillEllipse(p, face, skin);
    if (state == MateState::phone) fillEllipse(p, face, hex(0x8DB8FF, 0.28));

    // 5. Fringe.
    QPainterPath fringe;
    switch (look.hair) {
        case 4:
            for (int a = 180; a <= 360; a += 30) {
                const QPointF c = polar(0.86 * R, a);
                fringe.addEllipse(c, 5.4, 5.4);
            }
            p.fillPath(fringe, hair);
            break;
        case 5: {
            arc(fringe, {0, 0}, 1.01 * R, 195, 345);
            fringe.quadTo(QPointF(0, -0.62 * R), QPointF(-0.97 * R, -0.25 * R));
            QColor c = hair;
            // Lowers the colour's own alpha to 55 per cent of what it was, so the skin shows
            // through.
            c.setAlphaF(c.alphaF() * 0.55);
            p.fillPath(fringe, c);
            break;
        }
        case 7:
            arc(fringe, {0, 0}, 1.03 * R, 180, 360);
            fringe.quadTo(QPointF(0.55 * R, -0.02 * R), QPointF(-0.35 * R, -0.12 * R));
            fringe.quadTo(QPointF(-0.8 * R, -0.32 * R), QPointF(-1.03 * R, 0.05 * R));
            p.fillPath(fringe, hair);
            break;
        case 8:
            fringe.moveTo(-1.03 * R, -0.05 * R);
            // Fifteen points across the top of the head, alternating between 0.98 and 1.28 radii,
            // make seven spikes. The first lies at 180 + 180 / 14, about 193 degrees, 19.8 units
            // out.
            for (int i = 0; i <= 14; ++i)
                fringe.lineTo(polar((i % 2 == 0 ? 0.98 : 1.28) * R, 180 + i * 180.0 / 14));
            fringe.lineTo(1.03 * R, -0.05 * R);
            fringe.quadTo(QPointF(0, -0.62 * R), QPointF(-1.03 * R, -0.05 * R));
            p.fillPath(fringe, hair);
            break;
        default:
            arc(fringe, {0, 0}, 1.03 * R, 180, 360);
            fringe.quadTo(QPointF(0.75 * R, -0.2 * R), QPointF(0.15 * R, -0.35 * R));
            fringe.quadTo(QPointF(-0.55 * R, -0.55 * R), QPointF(-1.03 * R, 0));
            p.fillPath(fringe, hair);
            break;
    }

    // 6. Eyes.
    const double e = (state == MateState::focus || state == MateState::phone) ? 3.2 : 2.0;
    const bool closed = shut(state, time);
    // `s` is the side, -1 for the left eye and 1 for the right, and mirrors whatever is multiplied
    // by it.
    for (int s : {-1, 1}) {
        const double ex = 6.2 * s;
        // Closed eyes look alike for all eye styles, so the choice of style is skipped. Stretching
        // gives a curved, content lid; drowsiness and blinks give a flat one at the eye's height.
        if (closed) {
            QPainterPath lid;
            if (state == MateState::stretch) {
                lid.moveTo(ex - 2.4, 2.8);
                lid.quadTo(QPointF(ex, 0), QPointF(ex + 2.4, 2.8));
            } else {
                lid.moveTo(ex - 2.4, e);
                lid.lineTo(ex + 2.4, e);
            }
            stroke(p, lid, ink, 1.4, true);
            continue;
        }
        auto eye = [&](double rx, double ry) {
            fillEllipse(p, box(ex - rx, e - ry, 2 * rx, 2 * ry), ink);
        };
        switch (look.eyes) {
            case 1: {
                QPainterPath smile;
                smile.moveTo(ex - 2.4, e + 0.6);
                smile.quadTo(QPointF(ex, e - 2.4), QPointF(ex + 2.4, e + 0.6));
                stroke(p, smile, ink, 1.4, true);
                break;
            }
            case 2:
                eye(1.6, 2.6);
                // The highlight is offset to the right in both eyes and not mirrored, as light
                // falls from one side.
                fillCircle(p, ex + 0.6, e - 0.8, 0.6, Qt::white);
                break;
            case 3:
                eye(2.4, 2.7);
                fillCircle(p, ex + 0.6, e - 0.8, 0.85, Qt::white);
                fillCircle(p, ex - 0.7, e + 0.9, 0.4, Qt::white);
                break;
            case 4:
                eye(1.9, 2.1);
                fillCircle(p, ex + 0.6, e - 0.8, 0.6, Qt::white);
                // Multiplying by `s` turns the lashes outwards on both sides.
                line(p, {ex + 0.9 * s, e - 1.7}, {ex + 2.1 * s, e - 2.8}, ink, 0.9);
                line(p, {ex + 1.8 * s, e - 1.1}, {ex + 3.2 * s, e - 2.3}, ink, 0.9);
                break;
            default:
                eye(1.9, 2.1);
                fillCircle(p, ex + 0.6, e - 0.8, 0.6, Qt::white);
                break;
        }
    }
    // 7. Cheeks.
    fillCircle(p, -9.5, 6.5, 2.4, hex(0xF29C8F, 0.45));
    fillCircle(p, 9.5, 6.5, 2.4, hex(0xF29C8F, 0.45));
    // 8. Mouth.
    const QColor lip = hex(0xC97B6C);
    if (state == MateState::drowsy) {
        fillCircle(p, 0, 8.6, 1.3, lip);
    } else {
        QPainterPath mouth;
        if (state == MateState::turtle || state == MateState::slouch) {
            // The control point lies above the two ends, since y grows downwards, which turns the
            // corners of the mouth down. In the branch below it lies under them and gives a smile.
            mouth.moveTo(-2.4, 9.2);
            mouth.quadTo(QPointF(0, 7.4), QPointF(2.4, 9.2));
        } else {
            mouth.moveTo(-2.2, 7.8);
            mouth.quadTo(QPointF(0, 9.8), QPointF(2.2, 7.8));
        }
        stroke(p, mouth, lip, 1.3, true);
    }
    // 9. Face mark.
    switch (look.face) {
        case 1:
            // Painted after the eyes, which the nearly opaque shapes cover whether they are open
            // or shut.
            fillRect(p, -10.1, -0.6, 7.8, 5.2, 2.2, hex(0x1E222A, 0.94));
            fillRect(p, -8.8, 0.2, 2.4, 1.1, 0.55, hex(0xFFFFFF, 0.35));
            fillRect(p, 2.3, -0.6, 7.8, 5.2, 2.2, hex(0x1E222A, 0.94));
            fillRect(p, 3.6, 0.2, 2.4, 1.1, 0.55, hex(0xFFFFFF, 0.35));
            line(p, {-2.4, 1}, {2.4, 1}, hex(0x1E222A), 1.1, false);
            break;
        case 2:
            for (QPointF c : {QPointF(-11.1, 5.4), QPointF(-9.3, 6.6), QPointF(-7.7, 5.2),
                              QPointF(7.9, 5.4), QPointF(9.7, 6.6), QPointF(11.3, 5.2)})
                fillCircle(p, c.x(), c.y(), 0.5, hex(0xA8674A, 0.7));
            break;
        case 3:
            p.save();
            p.translate(9.8, 5.6);
            p.rotate(-24);
            fillRect(p, -3.6, -1.3, 7.2, 2.6, 1.3, hex(0xF2D2A0));
            fillRect(p, -1.2, -1.3, 2.4, 2.6, 0.4, hex(0xE5B97F));
            p.restore();
            break;
        case 4:
            fillCircle(p, -9.5, 6.5, 3.1, hex(0xFF6F86, 0.5));
            fillCircle(p, 9.5, 6.5, 3.1, hex(0xFF6F86, 0.5));
            break;
        default:
            break;
    }
    // 10. Item.
    switch (look.item) {
        case 1: {
            QPainterPath rings;
            rings.addEllipse(QPointF(-6.2, 2), 3.8, 3.8);
            rings.addEllipse(QPointF(6.2, 2), 3.8, 3.8);
            stroke(p, rings, ink, 1.1, false);
            line(p, {-2.4, 2}, {2.4, 2}, ink, 1.1, false);
            break;
        }
        case 2: {
            QPainterPath band;
            // Runs from 190 to 350 degrees over the top, ending beside the cups drawn in step 2.
            arc(band, {0, 0}, 1.08 * R, 190, 350);
            stroke(p, band, hex(0x2E3852), 2.4, true);
            break;
        }
        case 3:
            fillRect(p, -16, -19, 32, 12, 6, hex(0xFF6B3D));
            fillRect(p, 2, -9.5, 17, 3.4, 1.7, hex(0xE0552B));
            break;
        case 4:
            triangle(p, {10, -12}, {4, -15.4}, {4, -8.6}, hex(0xFA4585));
            triangle(p, {10, -12}, {16, -15.4}, {16, -8.6}, hex(0xFA4585));
            fillCircle(p, 10, -12, 1.8, hex(0xD62D6A));
            break;
        case 5: {
            QPainterPath band;
            arc(band, {0, 1.5}, 0.98 * R, 200, 340);
            stroke(p, band, hex(0xF5B82E), 2, true);
            break;
        }
        case 6: {
            QPainterPath cap;
            arc(cap, {0, -4}, 1.04 * R, 180, 360);
            // Closing the half circle draws its straight lower edge, which the strip painted next
            // hides.
            cap.closeSubpath();
            p.fillPath(cap, hex(0x3B6FD9));
            fillRect(p, -16.8, -8.5, 33.6, 5.6, 2.8, hex(0x2C59B8));
            fillCircle(p, 0, -21.5, 3.4, hex(0xEEF1F6));
            break;
        }
        case 7:
            // Five circles, 72 degrees apart, starting straight up from the centre at (-10,
            // -10.5).
            for (double a : {-90.0, -18.0, 54.0, 126.0, 198.0})
                fillCircle(p, -10 + 2.6 * std::cos(rad(a)), -10.5 + 2.6 * std::sin(rad(a)), 2.2,
                           hex(0xFFB3C7));
            fillCircle(p, -10, -10.5, 1.6, hex(0xF5B82E));
            break;
        case 8:
            triangle(p, {-14, -11}, {-10.5, -21.5}, {-4, -11}, hex(0x3B3F4A));
            triangle(p, {-11.6, -12}, {-10.2, -18.5}, {-6.4, -12}, hex(0xF29BB8));
            triangle(p, {4, -11}, {10.5, -21.5}, {14, -11}, hex(0x3B3F4A));
            triangle(p, {6.4, -12}, {10.2, -18.5}, {11.6, -12}, hex(0xF29BB8));
            break;
        case 9: {
            QPainterPath crown(QPointF(-8, -14));
            for (QPointF q : {QPointF(-8, -20.5), QPointF(-4, -16.8), QPointF(0, -22.5),
                              QPointF(4, -16.8), QPointF(8, -20.5), QPointF(8, -14)})
                crown.lineTo(q);
            crown.closeSubpath();
            p.fillPath(crown, hex(0xF5B82E));
            fillCircle(p, -4, -15.6, 0.9, hex(0xFA4585));
            fillCircle(p, 0, -15.6, 0.9, hex(0x4F86F7));
            fillCircle(p, 4, -15.6, 0.9, hex(0x21B875));
            break;
        }
        default:
            break;
    }
    p.restore();
}

// Paints the chosen layers of the figure, centred in an area of `size` that starts at the
// painter's origin. Whoever paints the layers separately must put them together in the order
// behind, head, before, props; within one call they already come in that order. `t` moves the head
// and the props and nothing in the other two layers.
void draw(QPainter& painter, const QSizeF& size, const MateLook& raw, MateState state, bool book,
          double t, unsigned layers) {
    const double u = std::min(size.width(), size.height()) / 100;
    // Written as a negated test so that a size that is not a number is turned away together with
    // zero and negative ones.
    if (!(u > 0) || !std::isfinite(u)) return;
    // Drawing clamps what a stored look may hold out of range; the look itself is kept.
    const MateLook look = raw.clamped();
    // Offline draws the whole figure into a layer first, so it fades as one picture.
    QImage layer;
    std::optional<QPainter> layerPainter;
    if (state == MateState::offline) {
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The layer is made in device pixels, so a faded figure is as sharp as a directly painted
        // one.
        layer = QImage((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        layerPainter.emplace(&layer);
    }
    QPainter& p = layerPainter ? *layerPainter : painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the origin at the middle of the bottom edge of the centred square. In an area of 200 by
    // 300 a unit is 2 pixels and the origin lies at (100, 250).
    p.translate(size.width() / 2, size.height() / 2 + 50 * u);
    p.scale(u, u);

    // The look's numbers index these tables without a further check, relying on clamped() above.
    const QColor skin = hex(MateLook::skins()[size_t(look.skin)]);
    QColor neck = skin;
    neck.setAlphaF(0.75);
    const QColor hairColor = hex(MateLook::hairColors()[size_t(look.hairColor)]);
    const QColor shirt = hex(MateLook::shirts()[size_t(look.shirt)]);
    const QColor shade(0, 0, 0, int(0.16 * 255));
    const Pose q = pose(state, t);
    // The height of the shoulders: 54 upright, 51 for the turtle, 49 when slouching. Collar, neck
    // and arms are placed relative to it and sink along with the body.
    const double T = 54 + q.drop;

    // 2. Chair.
    if (layers & behind) {
        fillRect(p, -22, -70, 44, 44, 9, chair());
        fillRect(p, -19, -66, 38, 6, 3, hex(0x4A5261));
    }
    if (state == MateState::away) {
        // Nobody is there: besides the chair this state gets one bar on it, and the body and head
        // are left out. The desk is still painted.
        if (layers & behind) fillRect(p, -14, -36, 28, 4, 2, hex(0x4A5261));
    } else if (layers & behind) {
        // 4. Shell.
        if (state == MateState::turtle) {
            fillEllipse(p, box(-27, -60, 54, 34), hex(0x3E9B5A));
            for (QPointF c : {QPointF(-15, -48), QPointF(0, -52), QPointF(15, -48),
                              QPointF(-8, -38), QPointF(8, -38)}) {
                QPainterPath hexagon;
                for (int k = 0; k < 6; ++k) {
                    // Corners 60 degrees apart around the plate's middle, the first one starting
                    // the path.
                    const QPointF v = c + polar(5.5, k * 60);
                    k == 0 ? hexagon.moveTo(v) : hexagon.lineTo(v);
                }
                hexagon.closeSubpath();
                stroke(p, hexagon, hex(0x2C7442), 1.4, false);
            }
        }
        // 5. Torso.
        QPainterPath torso(QPointF(-17, -28));
        torso.lineTo(17, -28);
        torso.quadTo(QPointF(19, -(T - 4)), QPointF(13, -T));
        torso.quadTo(QPointF(0, -(T + 4)), QPointF(-13, -T));
        torso.quadTo(QPointF(-19, -(T - 4)), QPointF(-17, -28));
        p.fillPath(torso, shirt);
        // 6. Garment, first layer.
        if (look.top == 1) {
            fillRect(p, -12, -(T + 5), 24, 8, 4, shirt);
            // The same shape again in translucent black gives a darker tone of whatever shirt
            // colour was chosen, with no second colour table.
            fillRect(p, -12, -(T + 5), 24, 8, 4, shade);
            fillRect(p, -8, -38, 16, 7, 3, shade);
        } else if (look.top == 3) {
            p.save();
            // The stripes are 40 wide and reach past the body, so the torso's outline cuts them.
            // Their number follows the shoulders: five at height 54, from 31 up to 51.8, and four
            // at 49.
            p.setClipPath(torso);
            for (double k = 31; k < T; k += 5.2)
                p.fillRect(box(-20, -(k + 2.2), 40, 2.2), hex(0xFFFFFF, 0.38));
            p.restore();
        }
        // 7. Neck.
        fillRect(p, -4, -(T + 4), 8, 5, 2.5, neck);
        // 8. Garment, second layer.
        if (look.top == 1) {
            line(p, {-3, -(T - 1)}, {-3.45, -(T - 9)}, hex(0xFFFFFF, 0.85), 1.1);
            line(p, {3, -(T - 1)}, {3.45, -(T - 9)}, hex(0xFFFFFF, 0.85), 1.1);
        } else if (look.top == 4) {
            fillRect(p, -6, -(T + 4.5), 12, 6.5, 3, shirt);
            fillRect(p, -6, -(T + 4.5), 12, 6.5, 3, QColor(0, 0, 0, int(0.1 * 255)));
        } else if (look.top == 2) {
            triangle(p, {-0.5, -(T - 5.5)}, {-7.5, -(T + 0.5)}, {-2.5, -(T + 1.5)}, Qt::white);
            triangle(p, {0.5, -(T - 5.5)}, {7.5, -(T + 0.5)}, {2.5, -(T + 1.5)}, Qt::white);
            fillCircle(p, 0, -(T - 10), 0.9, hex(0xFFFFFF, 0.9));
            fillCircle(p, 0, -(T - 16), 0.9, hex(0xFFFFFF, 0.9));
        }
        // 9. Arms, left first.
        for (int s : {-1, 1}) {
            // Arms run from the shoulders to the phone, to the raised hands or down behind the
            // desk top, whose upper edge lies at -32. They are painted after the garment so that
            // the sleeves cover its sides.
            if (state == MateState::phone)
                line(p, {13.0 * s, -(T - 3)}, {6.0 * s, -40}, shirt, 8);
            else if (state == MateState::stretch)
                line(p, {13.0 * s, -(T - 3)}, {15.0 * s, -(T + 30)}, shirt, 8);
            else
                line(p, {14.0 * s, -(T - 3)}, {11.0 * s, -32}, shirt, 8);
        }
        if (state == MateState::stretch) {
            fillCircle(p, -15, -(T + 32), 4, skin);
            fillCircle(p, 15, -(T + 32), 4, skin);
        }
    }
    if (state != MateState::away && (layers & head)) {
        // 10. Head.
        p.save();
        // Moving comes first, then turning and scaling, so the head turns and grows about its own
        // middle rather than about the figure's foot.
        p.translate(0, -(74 + q.drop + q.rise));
        p.rotate(q.tilt);
        p.scale(q.scale, q.scale);
        drawHead(p, 1, look, state, skin, hairColor, t);
        // 11. The nose bubble moves with the head.
        if (state == MateState::drowsy) {
            const double rho = moving(state, book, t).bubble;
            QPainterPath bubble;
            // The middle shifts right by 0.8 of the radius, so the bubble grows away from the
            // nose: at radius 5 it is centred at 7.2 - 1, that is 6.2, and its left edge is still
            // at 1.2.
            bubble.addEllipse(QPointF(2.2 + 0.8 * rho, 5.6), rho, rho);
            p.fillPath(bubble, hex(0xBFE3FF, 0.8));
            stroke(p, bubble, hex(0xFFFFFF, 0.9), 0.6, false);
            fillEllipse(p, box(2.2 + 0.3 * rho, 5.6 - 0.6 * rho, 0.42 * rho, 0.32 * rho),
                        hex(0xFFFFFF, 0.95));
        }
        p.restore();
    }
    if (layers & before) {
        if (state == MateState::phone) {
            // The phone and the hands come after the head, which they may overlap, and before the
            // desk.
            fillRect(p, -6, -55, 12, 17, 2.5, hex(0x1E222A));
            fillRect(p, -4.6, -53.4, 9.2, 13.8, 1.6, hex(0x8DB8FF));
            fillCircle(p, -6, -42, 3.6, skin);
            fillCircle(p, 6, -42, 3.6, skin);
        }
        // 12. Desk.
        fillRect(p, -46, -28, 92, 28, 4, woodDark());
        fillRect(p, -48, -32, 96, 6, 3, wood());
        // 13. Desk prop.
        if (!book) {
            fillRect(p, -14, -33.6, 28, 2, 1, hex(0xB9C0CB));
            QPainterPath lid(QPointF(-13, -33));
            lid.lineTo(13, -33);
            lid.lineTo(11, -44);
            lid.lineTo(-11, -44);
            lid.closeSubpath();
            p.fillPath(lid, hex(0x9AA3AF));
        } else {
            fillRect(p, -16, -34.2, 15.5, 2.6, 1, Qt::white);
            fillRect(p, 0.5, -34.2, 15.5, 2.6, 1, Qt::white);
            fillRect(p, -1, -34, 2, 3, 0.6, hex(0xC9CFD8));
        }
    }
    // 14. Focus: pencil and flame.
    if (state == MateState::focus && (layers & props)) {
        // The pencil and the flame form a layer of their own: they move faster than the rest, and
        // the flame is an icon that has to be fetched on the interface thread, while the other
        // layers may be painted on the helper.
        if (book) {
            const double pp = moving(state, book, t).pencil;
            line(p, {pp, -34}, {pp + 5, -41}, hex(0xF5B82E), 2);
            fillCircle(p, pp + 5.5, -41, 3.2, skin);
        }
        const double size7 = 7;
        const QPointF c(20, -(96 + moving(state, book, t).flame));
        // The icon is asked for at twice its size in painter units, to stay sharp on dense
        // screens: at 1.5 pixels a unit, 7 units make 21 pixels. At least one pixel is asked for
        // in a tiny figure.
        const int px = std::max(1, int(std::ceil(size7 * u * 2)));
        const QPixmap flame = ui::icon(QStringLiteral("flame.fill"), hex(0xFF8A3D), px);
        p.drawPixmap(QRectF(c.x() - size7 / 2, c.y() - size7 / 2, size7, size7), flame,
                     flame.rect());
    }
    p.restore();
    if (layerPainter) {
        // The painter has to let go of the image before that is drawn. The fade multiplies an
        // opacity the caller may have set already.
        layerPainter->end();
        painter.save();
        painter.setOpacity(painter.opacity() * 0.45);
        painter.drawImage(QPointF(0, 0), layer);
        painter.restore();
    }
}

}  // namespace MateArt

MateFigure::MateFigure(MateLook look, MateState state, bool book, bool animated, QWidget* parent)
    : QWidget(parent), look_(look), state_(state), book_(book), animated_(animated) {
    setAttribute(Qt::WA_TranslucentBackground);
    frames_ = new FrameTicker(this, rate(state_, book_), animated);
    // The figures of a room tick together and repaint their window once a frame between them.
    frames_->keepBeat();
    // Each frame repaints only what moved enough to be seen: the head's sway is a fraction of
    // a pixel most of the time, and a blink touches only the eyes.
    frames_->setRegion([this] { return moved(); });
}

// Turns a rectangle in figure units into widget pixels, with the same scale and origin as draw().
// It is rounded outwards and widened by a pixel for soft edges, then cut to the widget. In a
// widget of 100 by 100, the units (-6, -45, 12, 13) become (44, 55, 12, 13) and then (43, 54, 14,
// 15).
QRect MateFigure::box(const QRectF& units) const {
    const double u = std::min(width(), height()) / 100.0;
    const QPointF o(width() / 2.0, height() / 2.0 + 50 * u);
    const QRectF r(o + units.topLeft() * u, units.size() * u);
    return r.toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

// The head turns and scales about its anchor: everything of it lies within 32 units of it.
QRect MateFigure::headBox(const MateArt::Moving& m) const {
    // The reach grows with the head, to 35.84 units for the turtle's scale of 1.12.
    const double reach = 32 * m.pose.scale;
    const double y = -(74 + m.pose.drop + m.pose.rise);
    return box(QRectF(-reach, y - reach, 2 * reach, 2 * reach));
}

// A smaller square, 3 units below the head's middle, holds both eyes with lashes and highlights,
// so that a blink need not repaint the whole head.
QRect MateFigure::eyesBox(const MateArt::Moving& m) const {
    const double reach = 12 * m.pose.scale;
    const double y = -(74 + m.pose.drop + m.pose.rise) + 3 * m.pose.scale;
    return box(QRectF(-reach, y - reach, 2 * reach, 2 * reach));
}

// Covers the pencil and the hand at its upper end, which reaches 8.7 units right of the tip and up
// to -44.2. It has to grow if draw() makes either larger.
QRect MateFigure::pencilBox(const MateArt::Moving& m) const {
    return box(QRectF(m.pencil - 2, -45, 12, 13));
}

// The 7 unit icon is centred at x = 20; the box leaves one unit around it.
QRect MateFigure::flameBox(const MateArt::Moving& m) const {
    return box(QRectF(15.5, -(96 + m.flame) - 4.5, 9, 9));
}

// What has to be repainted now. The comparison is with what the screen shows, not with the
// previous tick, so slow movement adds up until it is a quarter of a pixel and then counts. This
// method does not change shown_; paintEvent() does, once the part has been painted.
QRegion MateFigure::moved() const {
    const MateArt::Moving now = MateArt::moving(state_, book_, time());
    const double u = std::min(width(), height()) / 100.0;
    const double pixel = u * devicePixelRatioF();
    // A widget without width or height has nothing to repaint, and the step below would divide by
    // zero.
    if (!(pixel > 0)) return {};
    // A quarter of a device pixel, in units.
    const double step = 0.25 / pixel;
    const auto apart = [step](double a, double b) { return std::abs(a - b) >= step; };
    QRegion region;
    // Old and new places are both repainted, the old one to wipe what was there. A blink is asked
    // about only when the head stays put, since the head's box already holds the eyes.
    const MateArt::Pose& a = shown_.pose;
    const MateArt::Pose& b = now.pose;
    // A turn of the head moves its edge, 30 units out, by that much of the turn in radians.
    if (apart(a.rise, b.rise) || apart(a.drop, b.drop) || apart(a.scale * 30, b.scale * 30) ||
        apart(rad(a.tilt) * 30, rad(b.tilt) * 30) || apart(shown_.bubble, now.bubble))
        region += headBox(shown_) | headBox(now);
    else if (shown_.shut != now.shut)
        region += eyesBox(now);
    if (apart(shown_.pencil, now.pencil)) region += pencilBox(shown_) | pencilBox(now);
    if (apart(shown_.flame, now.flame)) region += flameBox(shown_) | flameBox(now);
    return region;
}

// The kept pictures need no clearing here: paintLayered() compares the look they were drawn with
// and redraws them. The same holds for setState().
void MateFigure::setLook(const MateLook& look) {
    if (look == look_) return;
    look_ = look;
    update();
}

void MateFigure::setState(MateState state) {
    if (state == state_) return;
    state_ = state;
    // The frame rate depends on the state, so the ticker is told before the repaint.
    frames_->setFps(rate(state_, book_));
    update();
}

// Looks a drawing takes a second: a focused figure's pencil moves a pixel or two in a twelfth
// of a second, the other states sway or nod over seconds (a blink lasts an eighth of one).
double MateFigure::rate(MateState state, bool book) {
    return state == MateState::focus && book ? 12 : 8;
}

void MateFigure::setAnimated(bool on) {
    animated_ = on;
    frames_->setRunning(on);
    // Stopping sets time() back to 0, so one more paint is needed to bring the figure to its
    // resting pose.
    update();
}

double MateFigure::time() const { return animated_ ? toReferenceDate(clock().now()) : 0; }

// Paints the part of the figure in `region` from kept pictures, making those that are missing.
// False means nothing was painted and the caller must draw the figure whole; true also covers a
// region that holds nothing to paint.
bool MateFigure::paintLayered(QPainter& p, const QRegion& region, double t) {
    // A still figure is not repainted frame after frame and gains nothing from kept pictures. An
    // offline one must fade as a single picture; layers faded one by one would show through each
    // other.
    if (!animated_ || state_ == MateState::offline) return false;
    const QTransform device = p.deviceTransform();
    // Layers can be set down pixel for pixel just under an even scale without turning or
    // mirroring; anything else goes the plain way.
    const double dpr = device.m11();
    if (device.type() > QTransform::TxScale || !(dpr > 0) || !qFuzzyCompare(dpr, device.m22()))
        return false;
    // Layers drawn apart and put together match the whole drawing only on the same sub-pixel
    // grid: each is drawn with the painter's own fraction of a pixel and set down on whole ones.
    const QPoint origin(int(std::floor(device.dx())), int(std::floor(device.dy())));
    // The part of the offset below one pixel: an offset of 10.25 gives the origin 10 and the phase
    // 0.25.
    const QPointF phase = QPointF(device.dx(), device.dy()) - QPointF(origin);
    // The transform for painting into an image whose first pixel stands at `at`, counted in whole
    // device pixels from the origin.
    const auto placed = [&](QPoint at) {
        QTransform m;
        m.translate(phase.x() - at.x(), phase.y() - at.y());
        m.scale(dpr, dpr);
        return m;
    };
    // From widget coordinates to the same device pixels, rounded outwards so that partly covered
    // ones are included.
    const auto pixels = [&](const QRectF& r) {
        return QRectF(r.topLeft() * dpr + phase, r.size() * dpr).toAlignedRect();
    };
    const QRect all = pixels(QRectF(rect()));
    const QRect dirty = pixels(QRectF(region.boundingRect() & rect())) & all;
    if (dirty.isEmpty()) return true;

    // The chair, the body, the desk and its prop: within 52 units of the figure's middle, up
    // to the raised hands.
    const double u = std::min(width(), height()) / 100.0;
    const QRectF units(width() / 2.0 - 52 * u, height() / 2.0 + 50 * u - 104 * u, 104 * u, 106 * u);
    // All that the kept pictures depend on. Time is missing because nothing in the layers behind
    // and before the head moves with it; if something there came to move, it would freeze at its
    // first drawing.
    const bool kept = still_.size == size() && still_.dpr == dpr && still_.phase == phase &&
                      still_.look == look_ && still_.state == state_ && still_.book == book_;
    const QRect stillArea = pixels(units) & all;

    // A head that only rises and falls is kept as a picture for each quarter of a pixel it may
    // stand on, set down at the nearest one; a blink (an eighth of a second in four) is drawn.
    const bool rises =
        MateArt::headOnlyRises(state_) && MateArt::shut(state_, t) == MateArt::shut(state_, 0);
    // Half the side of a head picture in pixels: the reach headBox() uses, plus two for soft edges
    // and the quarter steps.
    const int half = int(std::ceil(32 * MateArt::pose(state_, t).scale * u * dpr)) + 2;
    const double headX = width() / 2.0 * dpr + phase.x();
    const double headY =
        (height() / 2.0 + 50 * u - MateArt::anchor(state_, t) * u) * dpr + phase.y();
    // Splits the height into a whole row and a quarter from 0 to 3: 37.6 becomes 150 quarters, row
    // 37 and quarter 2, so the head stands at 37.5. Rounding down keeps this right above the
    // origin too: -0.3 gives row -1 and quarter 3, that is -0.25.
    const double quarters = std::round(headY * 4);
    const int row = int(std::floor(quarters / 4));
    const int quarter = int(quarters - 4.0 * row);
    const int left = int(std::floor(headX)) - half;
    const bool headKept = kept && rises && !still_.heads[size_t(quarter)].isNull();

    // Puts the dirty part together in frame_, from back to front. It refers to this method's local
    // values, so it must have finished before the method goes on.
    const auto compose = [&] {
        if (!kept) {
            // Replacing the whole record also empties the head pictures, which were drawn for the
            // old size, look or state.
            still_ =
                Still{{}, {}, {}, stillArea.topLeft(), size(), dpr, phase, look_, state_, book_};
            for (auto [image, layer] : {std::pair{&still_.behind, MateArt::behind},
                                        std::pair{&still_.before, MateArt::before}}) {
                *image = QImage(stillArea.size(), QImage::Format_ARGB32_Premultiplied);
                image->fill(Qt::transparent);
                QPainter lp(image);
                lp.setTransform(placed(stillArea.topLeft()));
                MateArt::draw(lp, size(), look_, state_, book_, t, layer);
            }
            ++stillDrawn_;
        }
        // Kept between paints, but not four times larger than a paint needs (after a whole one).
        const qint64 needed = qint64(dirty.width()) * dirty.height();
        // With a dirty part of 40 by 40, that is 1600 pixels, a frame of 100 by 60 is kept and one
        // of 200 by 200 is given up for a smaller one.
        if (frame_.width() < dirty.width() || frame_.height() < dirty.height() ||
            qint64(frame_.width()) * frame_.height() > 4 * needed)
            frame_ = QImage(dirty.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter fp(&frame_);
        // The frame may be larger than this paint needs and still holds the last one, so work is
        // limited to the part in use and that part is wiped. Wiping needs the Source mode:
        // painting transparency over old pixels the usual way would leave them there.
        fp.setClipRect(QRect(QPoint(0, 0), dirty.size()));
        fp.setCompositionMode(QPainter::CompositionMode_Source);
        fp.fillRect(QRect(QPoint(0, 0), dirty.size()), Qt::transparent);
        fp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        fp.drawImage(still_.at - dirty.topLeft(), still_.behind);
        if (rises) {
            QImage& head = still_.heads[size_t(quarter)];
            if (head.isNull()) {
                head = QImage(2 * half + 2, 2 * half + 2, QImage::Format_ARGB32_Premultiplied);
                head.fill(Qt::transparent);
                QPainter hp(&head);
                QTransform m;
                // Whatever the time, this puts the head's middle at `half` plus the quarter in the
                // picture, because the height it stands at now is subtracted. A picture drawn at
                // one moment therefore fits all later ones with the same quarter. Sideways the
                // exact fraction is kept, as the head does not move that way.
                m.translate(phase.x() - left, phase.y() - headY + half + quarter / 4.0);
                m.scale(dpr, dpr);
                hp.setTransform(m);
                MateArt::draw(hp, size(), look_, state_, book_, t, MateArt::head);
            }
            fp.drawImage(QPoint(left, row - half) - dirty.topLeft(), head);
        } else {
            // A nodding or blinking head is drawn afresh at its exact place. The transform is then
            // reset because the next picture is placed in whole pixels.
            fp.setTransform(placed(dirty.topLeft()));
            MateArt::draw(fp, size(), look_, state_, book_, t, MateArt::head);
            fp.resetTransform();
        }
        fp.drawImage(still_.at - dirty.topLeft(), still_.before);
    };
    // What draws shapes runs on the painting helper (one hand-off, not one for each large
    // fill); copying kept pictures together costs less than a hand-off.
    if (headKept)
        compose();
    else
        paint::onHelper(compose);

    // Set down on whole device pixels: the painter's own scale and offset undone.
    p.save();
    // `own` is the part of the device transform that does not come from the world transform, such
    // as the screen's scale. With its inverse in the world transform the two cancel, leaving a
    // plain move by whole pixels, so the frame is copied without resampling.
    const QTransform own = p.worldTransform().inverted() * device;
    p.setWorldTransform(QTransform::fromTranslate(origin.x() + dirty.x(), origin.y() + dirty.y()) *
                        own.inverted());
    // Only the dirty part of the frame is taken; beyond it a reused frame may hold pixels of an
    // earlier paint.
    p.drawImage(QPointF(0, 0), frame_, QRectF(QPointF(0, 0), QSizeF(dirty.size())));
    p.restore();
    // The pencil and the flame (an icon, which only this thread may draw) on top.
    MateArt::draw(p, size(), look_, state_, book_, t, MateArt::props);
    return true;
}

void MateFigure::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const double t = time();
    // Both ways paint the same moment `t`, which is read once so that what is recorded below
    // matches what was drawn.
    if (!paintLayered(p, event->region(), t)) MateArt::draw(p, size(), look_, state_, book_, t);
    // What this paint reached now shows as drawn at t.
    const MateArt::Moving now = MateArt::moving(state_, book_, t);
    const QRegion& painted = event->region();
    // QRegion::contains tells an overlap; what counts is all of the part.
    const auto reached = [&painted](const QRect& r) { return (QRegion(r) - painted).isEmpty(); };
    // The head counts as shown at its new place only if the old place was wiped as well. If a
    // paint reached just a part, shown_ keeps the old values and moved() goes on asking for the
    // rest.
    if (reached(headBox(now)) && reached(headBox(shown_))) {
        shown_.pose = now.pose;
        shown_.bubble = now.bubble;
        shown_.shut = now.shut;
    } else if (reached(eyesBox(now))) {
        // Just the eyes were repainted, so the head's pose stays recorded as it was; its edge is
        // still where the earlier paint left it.
        shown_.shut = now.shut;
    }
    // The pencil and the flame follow the same rule, each on its own, so a paint that reached one
    // does not mark the other as current.
    if (reached(pencilBox(now)) && reached(pencilBox(shown_))) shown_.pencil = now.pencil;
    if (reached(flameBox(now)) && reached(flameBox(shown_))) shown_.flame = now.flame;
}

}  // namespace sv::rooms
