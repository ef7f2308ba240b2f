/*
 * Draws a desk setup from the side and from above, and turns pulls on its knobs into changed
 * setups. A DeskSetup becomes a DeskGeometry in centimetres, a frame scales those points to the
 * canvas, and the painting code works through the frame. For editing, handles and grab tell what
 * can be taken hold of, drag returns an altered copy, and label words the value for the bubble. No
 * setup or pointer state is kept here between calls, so the caller passes in the setup, the active
 * knob and the hovered one each time. Knob positions, hit zones and drawn shapes repeat some of
 * the same offsets and have to change together.
 */
#include "desk/DeskArt.h"

#include "system/Math.h"
#include "ui/Theme.h"
#include "ui/figure/Palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace sv::DeskArt {

using desk::num;

// The colour functions build their value on first call and return a reference to that static, so
// callers may hold on to it without copying.
const QColor& wood() {
    static const QColor c = colorHex(0xE6D5BD);
    return c;
}
const QColor& woodEdge() {
    static const QColor c = colorHex(0xCDB898);
    return c;
}
const QColor& woodLeg() {
    static const QColor c = colorHex(0xBFA988);
    return c;
}
const QColor& metal() {
    static const QColor c = colorHex(0xB9C0CB);
    return c;
}
const QColor& metalDark() {
    static const QColor c = colorHex(0x8E96A3);
    return c;
}
const QColor& panel() {
    static const QColor c = colorHex(0x1E222A);
    return c;
}
const QColor& glow() {
    static const QColor c = colorHex(0x8DB8FF);
    return c;
}
const QColor& cushion() {
    static const QColor c = colorHex(0xF4B860);
    return c;
}
const QColor& sofa() {
    static const QColor c = colorHex(0xC8CEDA);
    return c;
}
const QColor& sofaDark() {
    static const QColor c = colorHex(0xAEB6C5);
    return c;
}
const QColor& ink() {
    static const QColor c = colorHex(0x333D4B);
    return c;
}
const QColor& sub() {
    static const QColor c = colorHex(0x8B95A1);
    return c;
}
const QColor& keys() {
    static const QColor c = colorHex(0xD5DAE2);
    return c;
}

// These texts are also what handleFrom matches against, so changing one makes strings stored under
// the old text unreadable.
QString rawValue(Handle h) {
    switch (h) {
        case Handle::screen:
            return QStringLiteral("screen");
        case Handle::tilt:
            return QStringLiteral("tilt");
        case Handle::seat:
            return QStringLiteral("seat");
        case Handle::back:
            return QStringLiteral("back");
        case Handle::desk:
            return QStringLiteral("desk");
        case Handle::foot:
            return QStringLiteral("foot");
        case Handle::body:
            return QStringLiteral("body");
        case Handle::top:
            return QStringLiteral("top");
    }
    return {};
}

// Inverts rawValue by trying the listed handles one after another, which keeps the texts in a
// single place. A new handle must be added to this list too, or its own text would give nullopt.
// Matching is exact, including case.
std::optional<Handle> handleFrom(const QString& raw) {
    for (Handle h : {Handle::screen, Handle::tilt, Handle::seat, Handle::back, Handle::desk,
                     Handle::foot, Handle::body, Handle::top})
        if (rawValue(h) == raw) return h;
    return std::nullopt;
}

// Frames ----------------------------------------------------------------------------------------

Frame frame(const QSizeF& size, const DeskSetup& s, bool compact) {
    // Width and height in cm that have to fit the canvas; the height follows the body, as a
    // standing person needs all of it and a seated one less. A seated 170 cm body in the full view
    // needs 0.452 * 170 + 100 = 176.84 cm.
    const double w = compact ? 165 : 190;
    const double h = s.kind == DeskKind::standing ? s.height + (compact ? 10 : 24)
                                                  : 0.452 * s.height + (compact ? 68 : 100);
    const double shift = compact ? 20 : 12;
    Frame f;
    // Taking the smaller ratio keeps both directions inside the canvas without distortion. For 380
    // by 400 pixels and 190 by 176.84 cm the ratios are 2 and 2.26, so k is 2, ox is 190 - 24 =
    // 166 and oy is 200 + 176.84 - 4 = 372.84.
    f.k = std::min(size.width() / w, size.height() / h);
    f.ox = size.width() / 2 - shift * f.k;
    f.oy = size.height() / 2 + h * f.k / 2 - 2 * f.k;
    return f;
}

TopFrame topFrame(const QSizeF& size) {
    TopFrame f;
    // Fits 200 by 150 cm by the tighter side. A canvas of 300 by 150 pixels gives k = 1, ox = 150
    // and oy = 75 + 28 = 103.
    f.k = std::min(size.height() / 150, size.width() / 200);
    f.ox = size.width() / 2;
    f.oy = size.height() / 2 + 28 * f.k;
    return f;
}

std::optional<V2> backTop(const DeskSetup& s, const DeskGeometry& g) {
    // These kinds have no chair back to lean. The empty result makes handles leave out the back
    // knob.
    if (s.kind == DeskKind::standing || s.kind == DeskKind::cafe || s.kind == DeskKind::sofa)
        return std::nullopt;
    // The back is drawn leaning at least 4 degrees, even at recline 0. For a 170 cm body it is
    // 0.34 * 170 - 8 = 49.8 cm long, so at 4 degrees its top lies about 3.5 cm behind the pivot
    // and 49.7 cm above it.
    const double a = rad(std::max(s.recline, 4.0));
    const double len = 0.34 * s.height - 8;
    // The same pivot is written out in drag, which measures the recline angle from it, and in
    // drawSide, which starts the back's line there. Moving it in one place alone would part the
    // knob from the drawn back.
    const V2 pivot{g.seatBack + 1, s.seat - 3};
    return V2{pivot.x - std::sin(a) * len, pivot.y + std::cos(a) * len};
}

// Lists the side view's knobs with their places in cm, leaving out those the kind of desk has no
// use for. The overlay paints them in this order, so a later knob covers an earlier one where they
// meet. Handle::top is not among them, since it belongs to the view from above.
std::vector<Knob> handles(const DeskSetup& s, bool lidLive) {
    const DeskGeometry g(s);
    const DeskKind k = s.kind;
    std::vector<Knob> out;
    out.push_back({Handle::screen, g.screenTop.mid(g.screenBottom)});
    // With lidLive set, a laptop's lid can't be pulled by a knob; a separate monitor keeps its
    // tilt knob either way.
    if (!(lidLive && desk::usesLaptop(k))) out.push_back({Handle::tilt, g.screenTop});
    if (k != DeskKind::standing) out.push_back({Handle::seat, {g.seatFront - 4, g.seatTop}});
    if (auto b = backTop(s, g)) out.push_back({Handle::back, *b});
    if (k != DeskKind::sofa) out.push_back({Handle::desk, {-2, g.surface}});
    if (k != DeskKind::standing && k != DeskKind::sofa)
        out.push_back({Handle::foot, {g.toe.x - 6, g.footY}});
    if (k == DeskKind::standing) out.push_back({Handle::body, {g.ankle.x + 4, 0}});
    return out;
}

// Here the second coordinate is the distance into the desk, not a height, so this point goes with
// a TopFrame and not with a Frame.
V2 topHandle(const DeskSetup& s) { return {DeskGeometry::mainCenterX(s), s.depth}; }

// Hit-tests the furniture itself, with p in cm in the side view, so that a press beside a knob can
// still take hold of the feet or the seat. The foot zone is tried first because it can overlap the
// much larger seat zone, which reaches down to the floor.
std::optional<Handle> grab(const DeskSetup& s, const V2& p) {
    const DeskGeometry g(s);
    const DeskKind k = s.kind;
    if (k != DeskKind::standing && k != DeskKind::sofa && g.ankle.x - 8 < p.x &&
        p.x < g.toe.x + 4 && g.footY - 3 < p.y && p.y < g.ankle.y + 6)
        return Handle::foot;
    if (k == DeskKind::standing) return std::nullopt;
    // On a sofa the zone is measured from the hip, 22 cm behind it, instead of from a chair's back
    // edge.
    const double left = k == DeskKind::sofa ? g.hip.x - 22 : g.seatBack;
    if (left - 4 < p.x && p.x < g.seatFront + 2 && 0 < p.y && p.y < g.seatTop + 2) {
        // The foot zone has returned by now, so this drops what lies just around it, below the
        // feet or past the toe. A near miss there picks nothing instead of moving the chair.
        if (k != DeskKind::sofa && p.x > g.ankle.x - 8 && p.y < g.ankle.y + 6) return std::nullopt;
        return Handle::seat;
    }
    return std::nullopt;
}

// Works out the setup for a pull that began at f. Here d is the whole way moved since then and p
// is where the pointer is now, both in cm. Values are counted from f and not from the last result,
// so repeated calls during one pull don't add up, and coming back to the start restores the
// distances. Angles follow p instead. Results are clamped to the range of their kind.
DeskSetup drag(Handle h, const DeskSetup& f, const V2& d, const V2& p) {
    DeskSetup r = f;
    const DeskGeometry g(f);
    const DeskKind k = f.kind;
    // Both angles are measured from straight up, which is why x comes first in atan2. A pointer 10
    // cm ahead of the pivot and 10 cm above it gives 45 from forward and -45 from behind.
    const auto forward = [&](V2 pivot) { return deg(std::atan2(p.x - pivot.x, p.y - pivot.y)); };
    const auto behind = [&](V2 pivot) { return deg(std::atan2(pivot.x - p.x, p.y - pivot.y)); };
    switch (h) {
        case Handle::screen:
            if (k == DeskKind::laptop || k == DeskKind::cafe) {
                r.depth = clamp(f.depth + d.x, 20, 75);
            } else if (k == DeskKind::laptopStand) {
                r.stand = clamp(f.stand + d.y, 0, 45);
                r.depth = clamp(f.depth + d.x, 20, 75);
            } else if (k == DeskKind::sofa) {
                // On a sofa the height of the support under the laptop is what changes; the depth
                // stays.
                r.stand = clamp(f.stand + d.y, 0, 25);
            } else {
                r.stand = clamp(f.stand + d.y, 0, 45);
                r.depth = clamp(f.depth + d.x, 30, 95);
            }
            // A sideways pull of 1 cm or more clears gapKnown, whereas pulling the seat or the
            // body sets it. The threshold lets a nearly vertical pull wobble a little without
            // touching it.
            if (std::abs(d.x) >= 1) r.gapKnown.reset();
            break;
        case Handle::tilt:
            // A lid is counted from the laptop's base, so one straight above its hinge is at 90,
            // and a pointer 10 cm ahead and 10 cm up gives 45 + 90 = 135. A monitor is counted
            // from the vertical, so there the same pointer gives 45, clamped to 30.
            if (desk::usesLaptop(k))
                r.lid = clamp(forward(g.laptopHinge.value_or(V2{})) + 90, 80, 140);
            else
                r.tilt = clamp(forward(g.monitorBottom.value_or(V2{})), -5, 30);
            break;
        case Handle::seat:
            if (k == DeskKind::sofa) {
                r.seat = clamp(f.seat + d.y, 30, 70);
                break;
            }
            // The café chair keeps its height, so pulling the seat upward changes the cushion's
            // thickness instead.
            if (k == DeskKind::cafe)
                r.cushion = clamp(f.cushion + d.y, 0, 12);
            else
                r.seat = clamp(f.seat + d.y, 35, 70);
            // Moving toward the desk is positive x and narrows the gap: from 10 cm, a pull of 4
            // leaves 6, and a pull of 15 stops at 0. Below 1 cm sideways the gap and gapKnown stay
            // as they were, so changing the height alone doesn't claim a gap.
            if (std::abs(d.x) >= 1) {
                r.gap = clamp(f.gap - d.x, 0, 45);
                r.gapKnown = true;
            }
            break;
        case Handle::back:
            // A pointer in front of the pivot gives a negative angle, which the clamp turns into
            // an upright 0.
            r.recline = clamp(behind({g.seatBack + 1, f.seat - 3}), 0, 30);
            break;
        case Handle::desk:
            r.desk = k == DeskKind::standing ? clamp(f.desk + d.y, 70, 130)
                                             : clamp(f.desk + d.y, 55, 95);
            r.deskKnown = true;
            break;
        case Handle::foot:
            // Starts from where the feet rest in the geometry, not from the stored footrest
            // height. From footY 0, a pull of 0.6 stores 0.6 but still counts as feet on the
            // floor, and from 1 cm on the mode changes to a footrest.
            r.footrest = clamp(g.footY + d.y, 0, 25);
            r.feet = r.footrest >= 1 ? Feet::footrest : Feet::floor;
            break;
        case Handle::body:
            r.gap = clamp(f.gap - d.x, 0, 45);
            r.gapKnown = true;
            break;
        // The setup comes back unchanged for this one, as the switch works in side view
        // coordinates.
        case Handle::top:
            break;
    }
    return r;
}

// Words the value a knob changes, with the same split by kind of desk as drag. A branch changed
// there needs its twin here, or the bubble would show a number that doesn't move with the pull.
QString label(Handle h, const DeskSetup& s) {
    const DeskKind k = s.kind;
    const QString cm = QStringLiteral("센티");
    switch (h) {
        case Handle::screen:
            if (k == DeskKind::laptop || k == DeskKind::cafe)
                return QStringLiteral("책상 앞에서 ") + num(s.depth) + cm;
            if (k == DeskKind::laptopStand)
                return QStringLiteral("거치대 ") + num(s.stand) +
                       QStringLiteral("센티 · 책상 앞에서 ") + num(s.depth) + cm;
            if (k == DeskKind::sofa) return QStringLiteral("무릎 받침 ") + num(s.stand) + cm;
            return QStringLiteral("아래끝 ") + num(s.stand) +
                   QStringLiteral("센티 · 책상 앞에서 ") + num(s.depth) + cm;
        case Handle::tilt:
            if (desk::usesLaptop(k))
                return QStringLiteral("덮개 ") + num(s.lid) + QStringLiteral("도");
            return QStringLiteral("뒤로 ") + num(s.tilt) + QStringLiteral("도");
        case Handle::seat:
            if (k == DeskKind::sofa) return QStringLiteral("앉는 높이 ") + num(s.seat) + cm;
            if (k == DeskKind::cafe) return QStringLiteral("방석 ") + num(s.cushion) + cm;
            return QStringLiteral("의자 ") + num(s.seat) + QStringLiteral("센티 · 책상과 ") +
                   num(s.gap) + cm;
        case Handle::back:
            // Below 1 degree the text invites a pull instead of giving a number. Written as a
            // negation, the test also sends a NaN recline here.
            if (!(s.recline >= 1)) return QStringLiteral("곧게 · 끌어서 젖히기");
            return QStringLiteral("등받이 ") + num(s.recline) + QStringLiteral("도");
        case Handle::desk:
            return QStringLiteral("책상 ") + num(s.desk) + cm;
        case Handle::foot:
            if (s.feetMode() == Feet::footrest && s.footrest >= 0.5)
                return QStringLiteral("발받침 ") + num(s.footrest) + cm;
            return QStringLiteral("위로 끌면 발받침");
        case Handle::body:
            return QStringLiteral("책상과 ") + num(s.gap) + cm;
        case Handle::top: {
            const double c = topHandle(s).x;
            const QString tail = QStringLiteral(" · 책상 앞에서 ") + num(s.depth) + cm;
            // Within 1 cm of the middle the screen counts as straight ahead. Beyond that the sign
            // picks the side and the number is shown without it, so -12 reads as 12 to the left.
            if (!(std::abs(c) >= 1)) return QStringLiteral("정면") + tail;
            return (c > 0 ? QStringLiteral("오른쪽") : QStringLiteral("왼쪽")) +
                   QStringLiteral("으로 ") + num(std::abs(c)) + cm + tail;
        }
    }
    return {};
}

// Knobs and bubbles -----------------------------------------------------------------------------

namespace {
// Shared by bubbleRect, which measures, and bubble, which draws; with different fonts the text
// would no longer fit its box.
QFont bubbleFont() { return Theme::system(11.5, QFont::DemiBold); }
}  // namespace

// Places the bubble without painting it, so that captions can be checked against it before it is
// drawn. Here q is the knob's centre in pixels.
QRectF bubbleRect(const QString& text, const QPointF& q, const QSizeF& canvas) {
    const QFontMetricsF fm(bubbleFont());
    const QRectF t =
        fm.boundingRect(QRectF(0, 0, 400, 40), Qt::AlignCenter | Qt::TextSingleLine, text);
    const double w = t.width(), h = t.height();
    // Adds 9 pixels on either side of the text and 9 to its height. With text 16 high and a knob
    // at y = 100 the box runs from 58 to 83, which clears the top of a highlighted knob at 91.
    QRectF box(q.x() - w / 2 - 9, q.y() - 34 - h / 2, w + 18, h + 9);
    // Pushes the box 6 pixels inside the left, right and top edges; a left edge at -10 moves by
    // 16. The right edge is handled after the left, so on a canvas too narrow for the text the
    // left end is the one that sticks out. The bottom needs no push for a knob on the canvas, as
    // the box sits above it.
    box.translate(std::max(0.0, 6 - box.left()), 0);
    box.translate(-std::max(0.0, box.right() - (canvas.width() - 6)), 0);
    box.translate(0, std::max(0.0, 6 - box.top()));
    return box;
}

QRectF bubble(QPainter& p, const QString& text, const QPointF& at, const QSizeF& canvas) {
    const QRectF box = bubbleRect(text, at, canvas);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colorHex(0x191F28, 0.88));
    // A radius of half the height makes the ends full half circles.
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(Qt::white);
    p.setFont(bubbleFont());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
    return box;
}

namespace {
// Whether a label's box stays clear of the value bubble (with a little air between them).
bool clearOf(const std::optional<QRectF>& bubble, const QRectF& box) {
    // With no bubble there is nothing to avoid. The bubble is grown by 2 pixels, so next to one
    // ending at x = 100 a label starting at 101 gives way and one starting at 103 stays.
    return !bubble || !bubble->adjusted(-2, -2, 2, 2).intersects(box);
}

// A label of the drawing, centred in its box in the painter's font and pen. The value bubble
// shows what is being changed: a label it would cover gives way while it shows, rather than
// peek out from under it.
void caption(QPainter& p, const QRectF& box, const QString& text,
             const std::optional<QRectF>& bubble) {
    // Tests the measured text and not the box, because callers pass boxes much larger than their
    // text and labels would vanish without being touched.
    const QRectF ink = QFontMetricsF(p.font()).boundingRect(box, Qt::AlignCenter, text);
    if (clearOf(bubble, ink)) p.drawText(box, Qt::AlignCenter, text);
}
}  // namespace

// Paints from the outside in: two faint shadows, a white disc, then a blue one 2.6 pixels smaller
// in radius, which leaves the white as a ring. The sizes are in pixels, so knobs stay equally easy
// to hit at any scale of the drawing.
void knob(QPainter& p, const QPointF& q, bool on) {
    const double r = on ? 9 : 7;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.07 * 255)));
    p.drawEllipse(QRectF(q.x() - r - 2, q.y() - r - 1, 2 * r + 4, 2 * r + 4));
    p.setBrush(QColor(0, 0, 0, int(0.12 * 255)));
    p.drawEllipse(QRectF(q.x() - r - 0.8, q.y() - r, 2 * r + 1.6, 2 * r + 1.8));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(q.x() - r, q.y() - r, 2 * r, 2 * r));
    p.setBrush(withAlpha(Theme::blue(), on ? 1.0 : 0.75));
    p.drawEllipse(QRectF(q.x() - r + 2.6, q.y() - r + 2.6, 2 * r - 5.2, 2 * r - 5.2));
    p.restore();
}

// Side view -------------------------------------------------------------------------------------

namespace {

// Draws shapes given in cm with y pointing up. It holds only references, so it must not outlive
// the painter and the frame. Its methods leave their pen and brush set on the painter, so code
// that paints directly afterwards has to set its own.
struct Pen {
    QPainter& p;
    const Frame& f;

    // A rounded rectangle by its x and y ranges in cm, radius in cm.
    void box(double x0, double x1, double y0, double y1, double r, const QColor& c) const {
        // An empty or reversed range draws nothing; written as negations, the tests catch NaN as
        // well.
        if (!(x1 > x0) || !(y1 > y0)) return;
        // The larger y goes into the top left corner, since heights grow upward while pixels grow
        // downward.
        const QRectF rect(f.p(x0, y1), f.p(x1, y0));
        const double rr = std::max(0.0, r) * f.k;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(rect, rr, rr);
    }
    void line(V2 a, V2 b, const QColor& c, double width, Qt::PenCapStyle cap = Qt::RoundCap) const {
        QPen pen(c, width * f.k, Qt::SolidLine, cap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(f.p(a), f.p(b));
    }
    void poly(std::initializer_list<V2> pts, const QColor& c, double width) const {
        QPainterPath path;
        bool first = true;
        for (const V2& v : pts) {
            if (first)
                path.moveTo(f.p(v));
            else
                path.lineTo(f.p(v));
            first = false;
        }
        p.setPen(QPen(c, width * f.k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    void ellipse(V2 centre, double w, double h, const QColor& c) const {
        const QPointF q = f.p(centre);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(q.x() - w * f.k / 2, q.y() - h * f.k / 2, w * f.k, h * f.k));
    }
};

}  // namespace

// Paints the body from back to front: the far leg and arm, the torso, the near leg, the neck and
// head, and the near arm last so that it lies over the torso. The joints come from the geometry,
// and only the thickness of the limbs is worked out here.
void drawPerson(QPainter& p, const DeskGeometry& g, const Frame& f) {
    const Pen pen{p, f};
    // Limb thickness is set for a body of 170 cm and grows with height: at 187 cm the factor is
    // 1.1 and the torso is 17.6 cm thick instead of 16.
    const double s = g.body.height / 170;
    // Shifts the far limbs slightly back and up, so they show from behind the near ones, which use
    // the same joints.
    const V2 far{-1.5, 0.8};
    pen.poly({g.hip + far, g.knee + far, g.ankle + far}, Tone::pantsFar().base, 10.5 * s);
    pen.line(g.ankle + far, g.toe + far, Tone::shoe().shade, 4.6 * s);
    pen.line(g.shoulder + far, g.elbow + far, Tone::shirtFar().base, 5.8 * s);
    pen.line(g.elbow + far, g.hand + far, Tone::skinFar().base, 4.6 * s);
    // Bends the back at the middle between hip and shoulder. With no hunch that point lies 1.5 cm
    // forward, and a hunch of 1 moves it to 1.5 - 4 = -2.5, which rounds the back outward.
    // Negative values count as none.
    const double h = std::max(g.hunch, 0.0);
    const V2 bend{(g.hip.x + g.shoulder.x) / 2 + 1.5 - 4 * h, (g.hip.y + g.shoulder.y) / 2};
    pen.poly({g.hip, bend, g.shoulder}, Tone::shirt().base, 16 * s);
    pen.poly({g.hip, g.knee, g.ankle}, Tone::pants().base, 11.5 * s);
    pen.line(g.ankle, g.toe, Tone::shoe().base, 5 * s);
    pen.line({g.shoulder.x + 1.5, g.shoulder.y + 2}, g.neck, Tone::neck().base, 5.4 * s);
    const double r = 10.6 * s;
    pen.ellipse(g.head, 2 * r, 2.12 * r, Tone::skin().base);
    // Hair: an arc over the crown from the lower back to the upper front, closed by a curve.
    const QPointF c = f.p(g.head);
    const double big = r * f.k;
    const double rr = 1.05 * big;
    QPainterPath hair;
    const QRectF arcBox(c.x() - rr, c.y() - rr, 2 * rr, 2 * rr);
    // Qt counts arc angles anticlockwise from the right. So -160 is at the lower left, behind the
    // head, and a sweep of -145 runs clockwise over the crown to -305, the same as 55, at the
    // upper right.
    hair.arcMoveTo(arcBox, -160);
    hair.arcTo(arcBox, -160, -145);
    hair.quadTo(QPointF(c.x() - 0.15 * big, c.y() - 0.15 * big),
                QPointF(c.x() - 0.98 * big, c.y() + 0.25 * big));
    // The curve ends a little above the arc's start, 0.25 against about 0.36 of the head's radius
    // below its centre, so closing adds a short straight edge at the back.
    hair.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::hair());
    p.drawPath(hair);
    // Painted after the hair so that it isn't covered. This spot and the eye keep their size in cm
    // whatever the body height.
    pen.ellipse(g.head + V2{-1.5, -0.5}, 3.6, 4.8, Tone::skin().shade);
    pen.ellipse(g.eye, 1.8, 2.3, Palette::hair());
    pen.line(g.shoulder, g.elbow, Tone::shirt().base, 6.6 * s);
    pen.line(g.elbow, g.hand, Tone::skin().base, 5 * s);
}

// Paints the scene from back to front: floor, desk or sofa, footrest, seat, screens, keyboard,
// then the person, whose limbs must lie over the furniture. The compact form ends there, and the
// full one adds the overlay with knobs and measurements.
void drawSide(QPainter& p, const QSizeF& size, const SideInputs& in) {
    const DeskSetup& s = in.setup;
    const DeskGeometry g(s);
    const Frame f = frame(size, s, in.compact);
    const Pen pen{p, f};
    const DeskKind k = s.kind;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    pen.line({-95, 0}, {108, 0}, QColor(0, 0, 0, int(0.08 * 255)), 0.5);
    {
        const QRectF r(f.p(-70, 1.6), f.p(105, -1.6));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.05 * 255)));
        p.drawEllipse(r);
    }
    // Tells the chair on a wheeled base from the café chair, which also has a seat but is drawn
    // below with plain legs and no back.
    const bool chairKind = desk::chair(k) && k != DeskKind::cafe;
    if (k == DeskKind::sofa) {
        // Depends on the knees being in front of the hips; if the posture leaves no width, the
        // part is skipped. Corner radii are held to half the shorter side. With the seat at 42 the
        // base reaches up to 34 and the cushion starts at 30, so the overlap hides the seam.
        const double w = g.knee.x - g.hip.x + 32, h = s.seat - 8;
        if (w > 0 && h > 0)
            pen.box(g.hip.x - 30, g.knee.x + 2, 0, s.seat - 8, std::min({6.0, w / 2, h / 2}),
                    sofaDark());
        const double w2 = g.knee.x - g.hip.x + 30;
        if (w2 > 0)
            pen.box(g.hip.x - 26, g.knee.x + 4, s.seat - 12, s.seat, std::min(6.0, w2 / 2), sofa());
        const double a = rad(std::max(s.recline, 8.0));
        const V2 from{g.hip.x - 15, s.seat - 4};
        pen.line(from, from + V2{-52 * std::sin(a), 52 * std::cos(a)}, sofa(), 13);
    } else if (k == DeskKind::cafe) {
        pen.box(-4, 60, s.desk - 3, s.desk, 1.5, wood());
        pen.line({28, s.desk - 3}, {28, 2}, metalDark(), 3.2);
        pen.box(14, 42, 0, 2, 1, metalDark());
    } else {
        const double top = g.surface;
        pen.box(-4, 100, top - 3.2, top, 1.2, wood());
        pen.box(-4, 100, top - 4.4, top - 3.0, 0.7, woodEdge());
        // The legs end at the underside of the edge strip, so a surface at 72 gives legs of 67.6
        // cm. A surface too low to leave any length gets no legs.
        const double h = top - 4.4;
        if (k == DeskKind::standing) {
            if (h > 0) {
                pen.box(6, 9.4, 0, h, std::min(h / 2, 1.2), metalDark());
                pen.box(86, 89.4, 0, h, std::min(h / 2, 1.2), metalDark());
            }
            pen.box(0, 16, 0, 2, 1, metalDark());
            pen.box(80, 96, 0, 2, 1, metalDark());
        } else if (h > 0) {
            pen.box(2, 5.2, 0, h, std::min(h / 2, 1.0), woodLeg());
            pen.box(92, 95.2, 0, h, std::min(h / 2, 1.0), woodLeg());
        }
    }
    // Footrest.
    if (desk::chair(k) && g.footY > 0.5) {
        const double a = g.ankle.x, fy = g.footY;
        pen.box(a - 12, a + 22, 0, fy, std::min(fy / 2, 2.2), colorHex(0x9CA6B6));
        pen.box(a - 12, a + 22, fy - 1.2, fy, 0.6, colorHex(0xB9C2D0));
    }
    // Seat.
    if (desk::chair(k)) {
        const double b = g.seatBack, e = g.seatFront;
        if (chairKind) {
            const double cx = (b + e) / 2;
            pen.line({cx, 8}, {cx, s.seat - 5}, Palette::chairShade(), 3.4);
            pen.line({cx - 25, 5}, {cx + 25, 5}, Palette::chairShade(), 2.8);
            // The wheels have a radius of 2.6 and their centres at 2.6, so they just touch the
            // floor.
            pen.ellipse({cx - 25, 2.6}, 5.2, 5.2, Palette::chair());
            pen.ellipse({cx + 25, 2.6}, 5.2, 5.2, Palette::chair());
            const double w = e - b;
            if (w > 0) pen.box(b, e, s.seat - 6, s.seat, std::min(w / 2, 3.0), Palette::chair());
            if (w - 4 > 0)
                pen.box(b + 2, e - 2, s.seat - 1.6, s.seat, std::min((w - 4) / 2, 0.8),
                        Palette::chairLight());
            if (auto top = backTop(s, g))
                pen.line({b + 1, s.seat - 3}, *top, Palette::chair(), 6.5);
        } else {
            const double w = e - b - 4;
            if (w > 0)
                pen.box(b + 4, e, s.seat - 4, s.seat, std::min(w / 2, 2.0), Palette::chair());
            pen.line({b + 9, s.seat - 4}, {b + 4, 0}, Palette::chairShade(), 2.6);
            pen.line({e - 6, s.seat - 4}, {e - 1, 0}, Palette::chairShade(), 2.6);
        }
        // The cushion lies on top of the chair's own seat height, so it raises the sitter without
        // changing the chair.
        const double w = e - b - 6;
        if (s.cushion > 0.5 && w > 0)
            pen.box(b + 3, e - 3, s.seat, s.seat + s.cushion, std::min(w / 2, s.cushion / 2),
                    cushion());
    }
    // Monitor.
    if (g.monitorTop && g.monitorBottom) {
        // The arm meets the screen at half its height. It is painted before the panel, which then
        // covers the joint.
        const V2 m = g.monitorTop->mid(*g.monitorBottom);
        pen.line({s.depth + 7, s.desk}, {s.depth + 6, m.y}, metalDark(), 2.4);
        pen.line({s.depth + 6, m.y}, {m.x + 2.4, m.y}, metalDark(), 2.4);
        pen.box(s.depth - 1, s.depth + 15, s.desk, s.desk + 1.6, 0.8, metalDark());
        pen.line(*g.monitorBottom, *g.monitorTop, panel(), 3.2);
        // A thin strip 1.4 cm nearer the person marks the lit side of the screen.
        pen.line(*g.monitorBottom + V2{-1.4, 0}, *g.monitorTop + V2{-1.4, 0}, glow(), 0.9);
    }
    // Laptop.
    if (g.laptopHinge && g.laptopTop && g.laptopBottom) {
        const V2 hinge = *g.laptopHinge;
        const double d = s.lidLength();
        // On a sofa, stand is the thickness of a cushion under the laptop's base, which is itself
        // 1.6 cm thick. With stand at 8 the cushion fills the space from 9.6 to 1.6 cm below the
        // hinge.
        if (k == DeskKind::sofa && s.stand > 0.5 && d + 8 > 0)
            pen.box(hinge.x - d - 4, hinge.x + 4, hinge.y - 1.6 - s.stand, hinge.y - 1.6,
                    std::min({4.0, s.stand / 2, (d + 8) / 2}), cushion());
        if (k == DeskKind::laptopStand && s.stand > 0.5) {
            pen.line({hinge.x - 4, s.desk}, {hinge.x - 2, hinge.y - 1.8}, metalDark(), 1.8);
            pen.line({hinge.x - d + 2, s.desk}, {hinge.x - 2, hinge.y - 1.8}, metalDark(), 1.8);
            pen.line({hinge.x - d + 2, hinge.y - 3.6}, {hinge.x - 1, hinge.y - 1.8}, metalDark(),
                     1.4);
        }
        if (d > 0)
            pen.box(hinge.x - d, hinge.x, hinge.y - 1.6, hinge.y, std::min(d / 2, 0.8), metal());
        pen.line(hinge, *g.laptopTop, metal(), 1.6);
        pen.line(*g.laptopBottom + V2{-0.9, 0}, *g.laptopTop + V2{-0.9, 0}, glow(), 0.8);
    }
    if (desk::keyboard(k))
        pen.box(g.keyboard.x - 9, g.keyboard.x + 11, g.keyboard.y - 1.8, g.keyboard.y, 0.9, keys());
    drawPerson(p, g, f);
    p.restore();
    if (!in.compact) drawSideOverlay(p, size, in, g, f);
}

// Lays the measurements and knobs over the finished side view, using the geometry and frame it was
// drawn with so that they line up. The bubble is placed first but painted last: captions need to
// know where it will be, and it has to end up on top.
void drawSideOverlay(QPainter& p, const QSizeF& size, const SideInputs& in, const DeskGeometry& g,
                     const Frame& f) {
    const DeskSetup& s = in.setup;
    const DeskKind k = s.kind;
    const bool seatKinds = k != DeskKind::standing && k != DeskKind::sofa;
    const auto knobs = handles(s, in.lidLive);
    // The knob being pulled outranks the hovered one, so the bubble stays with it when the pointer
    // crosses another knob.
    const std::optional<Handle> focus = in.active ? in.active : in.hover;
    std::optional<QRectF> bubbleBox;
    if (focus)
        for (const auto& [h, at] : knobs)
            if (h == *focus) bubbleBox = bubbleRect(label(h, s), f.p(at), size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // 1. The recommended setup as dashed lines.
    if (in.ghost) {
        const DeskGeometry gg(*in.ghost);
        QPen dash(withAlpha(Theme::green(), 0.9), 1.3 * f.k, Qt::CustomDashLine, Qt::RoundCap,
                  Qt::MiterJoin);
        dash.setDashPattern({2.4 / 1.3, 2.2 / 1.3});  // in units of the pen's width
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        // Each part of the recommendation is compared on its own and shown only when it is more
        // than 1.5 cm off, so a setup close to it isn't cluttered with lines that nearly coincide.
        if ((gg.screenTop - g.screenTop).length() > 1.5 ||
            (gg.screenBottom - g.screenBottom).length() > 1.5)
            p.drawLine(f.p(gg.screenBottom), f.p(gg.screenTop));
        if (seatKinds && std::abs(gg.seatTop - g.seatTop) > 1.5)
            p.drawLine(f.p(gg.seatBack, gg.seatTop), f.p(gg.seatFront, gg.seatTop));
        if (k != DeskKind::sofa && std::abs(in.ghost->desk - s.desk) > 1.5)
            p.drawLine(f.p(-4, in.ghost->desk), f.p(100, in.ghost->desk));
        if (seatKinds && std::abs(gg.footY - g.footY) > 1.5 && gg.footY > 0.5)
            p.drawLine(f.p(gg.ankle.x - 12, gg.footY), f.p(gg.ankle.x + 22, gg.footY));
    }
    // 2. Where the head would be sitting upright.
    std::optional<DeskGeometry> upright;
    if (k != DeskKind::standing && s.slump && *s.slump >= 3) {
        upright.emplace(s.upright());
        // The same size as the head in drawPerson, so the outline and the drawn head can be
        // compared directly.
        const double r = 10.6 * upright->body.height / 170;
        const QPointF c = f.p(upright->head);
        const QRectF head(c.x() - r * f.k, c.y() - 1.06 * r * f.k, 2 * r * f.k, 2.12 * r * f.k);
        QPen pen(withAlpha(ink(), 0.35), 1.2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({3 / 1.2, 3 / 1.2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(head);
        QFont font = Theme::system(std::max(2.8 * f.k, 9.5), QFont::DemiBold);
        p.setFont(font);
        p.setPen(sub());
        const QFontMetricsF fm(font);
        const QString caption = QStringLiteral("바르게 앉으면");
        const double w = fm.horizontalAdvance(caption);
        const QPointF base(c.x() - w / 2, head.top() - 9 - fm.descent());
        // In this block the name caption is a string that hides the function, so the check against
        // the bubble is made here directly.
        if (clearOf(bubbleBox, QRectF(base.x(), base.y() - fm.ascent(), w, fm.height())))
            p.drawText(base, caption);
    }
    // When the upright head is outlined, the sight line, angle and distance below start from its
    // eye and not from the slumped one.
    const DeskGeometry& shown = upright ? *upright : g;
    // 3. Line of sight.
    if (in.report) {
        const V2 e = shown.eye, m = shown.screenTop.mid(shown.screenBottom);
        const QColor c = DeskCheck::tint(
            in.report->status(QStringLiteral("gaze")).value_or(DeskCheck::Status::good));
        QPen level(QColor(0, 0, 0, int(0.2 * 255)), 1 * f.k, Qt::CustomDashLine, Qt::RoundCap,
                   Qt::MiterJoin);
        level.setDashPattern({1.4, 2.4});  // in pen widths: 1.4 and 2.4 cm
        p.setPen(level);
        p.drawLine(f.p(e), f.p(m.x + 6, e.y));
        p.setPen(QPen(c, 1.5 * f.k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(f.p(e), f.p(m));
        // Positive when the screen's middle lies below the eye. An eye at height 120 and a middle
        // at 100, 60 cm ahead, give atan2(20, 60), about 18.4 degrees.
        const double a = std::atan2(e.y - m.y, m.x - e.x);
        if (std::isfinite(a)) {
            const QPointF ec = f.p(e);
            const double rr = 14 * f.k;
            QPainterPath arc;
            const QRectF box(ec.x() - rr, ec.y() - rr, 2 * rr, 2 * rr);
            arc.arcMoveTo(box, 0);
            // The sweep is negated because Qt's positive angles go up from the right, while a
            // downward gaze has to open downward from the level line.
            arc.arcTo(box, 0, -deg(a));
            p.setPen(QPen(withAlpha(c, 0.7), 1 * f.k, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(arc);
            // Puts the number along the middle of the angle, 21 cm from the eye and so outside the
            // arc's 14.
            const V2 at = e + V2{21 * std::cos(a / 2), -21 * std::sin(a / 2)};
            QFont angle = Theme::rounded(std::max(3.4 * f.k, 10.0), QFont::Bold);
            p.setFont(angle);
            p.setPen(c);
            const QPointF ac = f.p(at);
            caption(p, QRectF(ac.x() - 40, ac.y() - 20, 80, 40), num(deg(a)) + QStringLiteral("°"),
                    bubbleBox);
        }
        const V2 mid = e.mid(m) + V2{2, 6};
        p.setFont(Theme::system(std::max(2.9 * f.k, 9.5), QFont::DemiBold));
        p.setPen(sub());
        const QPointF dc = f.p(mid);
        caption(p, QRectF(dc.x() - 50, dc.y() - 20, 100, 40),
                num((m - e).length()) + QStringLiteral("센티"), bubbleBox);
    }
    // 4. Knobs, 5. the value bubble.
    for (const auto& [h, at] : knobs) knob(p, f.p(at), h == in.active || h == in.hover);
    if (focus)
        for (const auto& [h, at] : knobs)
            if (h == *focus) bubble(p, label(h, s), f.p(at), size);
    p.restore();
}

// Top view --------------------------------------------------------------------------------------

void drawTop(QPainter& p, const QSizeF& size, const DeskSetup& s,
             const std::optional<DeskSetup>& ghost, const std::optional<DeskReport>& report,
             bool active, bool hover) {
    // In this view x runs sideways from the middle of the body and y runs away from the desk's
    // front edge at 0, with the person drawn around the eye's position e.
    const TopFrame f = topFrame(size);
    const DeskGeometry g(s);
    const double e = g.eye.x;
    const double w = s.panelWidth();
    const DeskKind k = s.kind;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto rect = [&](double x0, double x1, double y0, double y1, double r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(f.p(x0, y1), f.p(x1, y0)), r * f.k, r * f.k);
    };
    const auto bar = [&](double cx, double cy, double width, double eyeY) {
        QPainterPath path;
        path.addRoundedRect(QRectF(-width / 2 * f.k, -1.8 * f.k, width * f.k, 3.6 * f.k), 1.6 * f.k,
                            1.6 * f.k);
        QTransform t;
        // The bar is built around the origin, turned there and then moved into place, so that it
        // pivots about its own centre and faces the eye. A screen 30 cm to the right and 60 ahead
        // of the eye turns by about 26.6 degrees; one straight ahead doesn't turn.
        const QPointF c = f.p(cx, cy);
        t.translate(c.x(), c.y());
        t.rotateRadians(std::atan2(cx, cy - eyeY));
        return t.map(path);
    };
    const double deskW = (k == DeskKind::dualMonitor || k == DeskKind::laptopMonitor) ? 170 : 140;
    rect(-deskW / 2, deskW / 2, 0, 78, 3, wood());
    rect(-21, 21, e - 6 - 7, e - 6 + 7, 7, Tone::shirt().base);
    {
        const QPointF c = f.p(0, e - 4);
        // Relies on rect having just left the painter without an outline pen.
        p.setBrush(Palette::hair());
        p.drawEllipse(QRectF(c.x() - 8 * f.k, c.y() - 9 * f.k, 16 * f.k, 18 * f.k));
    }
    if (desk::keyboard(k)) rect(-21, 21, 9, 22, 1.6, keys());
    p.setPen(Qt::NoPen);
    if (k == DeskKind::dualMonitor) {
        p.setBrush(panel());
        // The offset marks the point between the two screens. At 60 cm wide their centres lie 30.5
        // to either side, which leaves 1 cm between them before each is turned toward the eye.
        p.drawPath(bar(s.offset - (w / 2 + 0.5), s.depth, w, e));
        p.drawPath(bar(s.offset + (w / 2 + 0.5), s.depth, w, e));
    } else if (k == DeskKind::laptopMonitor) {
        p.setBrush(panel());
        p.drawPath(bar(s.offset, s.depth, w, e));
        // The laptop goes on the side away from the monitor's shift, or on the right when there is
        // none. With offset -10, a panel 60 wide and laptopSize 14, its centre is at -10 + 30 +
        // 15.4 + 4 = 39.4, which leaves 4 cm between the edges before turning.
        const double side = s.offset <= 0 ? 1 : -1;
        p.setBrush(metal());
        p.drawPath(bar(s.offset + side * (w / 2 + 1.1 * s.laptopSize + 4),
                       std::max(s.depth - 24, 30.0) - 10, 2.2 * s.laptopSize, e));
    } else {
        p.setBrush(panel());
        p.drawPath(bar(s.offset, s.depth, w, e));
    }
    if (ghost &&
        (std::abs(ghost->offset - s.offset) > 1.5 || std::abs(ghost->depth - s.depth) > 1.5)) {
        QPen pen(withAlpha(Theme::green(), 0.9), 1.3, Qt::CustomDashLine, Qt::FlatCap,
                 Qt::MiterJoin);
        pen.setMiterLimit(10);
        pen.setDashPattern({3 / 1.3, 3 / 1.3});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Takes position and turn from the recommendation but the width and eye from the current
        // setup, so the outline shows just where to move the screen.
        p.drawPath(bar(DeskGeometry::mainCenterX(*ghost), ghost->depth, w, e));
    }
    const QPointF head = f.p(0, e - 4);
    {
        QPen pen(QColor(0, 0, 0, int(0.18 * 255)), 1, Qt::CustomDashLine, Qt::FlatCap);
        pen.setDashPattern({3, 3});
        p.setPen(pen);
        p.drawLine(head, f.p(0, 90));
    }
    const V2 h = topHandle(s);
    const QPointF kp = f.p(h.x, h.y);
    std::optional<QRectF> bubbleBox;
    if (active || hover) bubbleBox = bubbleRect(label(Handle::top, s), kp, size);
    const QColor c = DeskCheck::tint(
        report ? report->status(QStringLiteral("turn")).value_or(DeskCheck::Status::good)
               : DeskCheck::Status::good);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    // Drawn before the knob, from the head toward the screen's middle, so that it can be compared
    // with the dashed line straight ahead.
    p.drawLine(head, f.p(h.x, h.y - 2));
    if (desk::lateral(k)) {
        const double a = g.turn();
        // A turn under 1 degree gets no number.
        if (a >= 1) {
            p.setFont(Theme::rounded(12, QFont::Bold));
            p.setPen(c);
            // Halfway along the line and 7 cm outward, away from the dashed middle line: a screen
            // at 40 puts the number at 27, and one at -40 puts it at -27.
            const QPointF at = f.p(h.x >= 0 ? h.x / 2 + 7 : h.x / 2 - 7, (e + h.y) / 2);
            caption(p, QRectF(at.x() - 30, at.y() - 12, 60, 24), num(a) + QStringLiteral("°"),
                    bubbleBox);
        }
    }
    knob(p, kp, active || hover);
    if (active || hover) bubble(p, label(Handle::top, s), kp, size);
    p.restore();
}

}  // namespace sv::DeskArt
