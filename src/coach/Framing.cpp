/*
 * Draws the widgets of the framing step: check rows with advice, a camera preview under a body
 * outline, and a ring or gauge for the recognition level. Each widget stores the value last set
 * and lets animated copies run after it; setters that see no change return at once, others start
 * the animations, whose frame callbacks ask for a repaint. Levels are fractions of 1 throughout
 * and become percentages only as text. The ring's painter holds no state, so the gauge can pass it
 * its own animated colour and digits.
 */
#include "coach/Framing.h"

#include "coach/Draw.h"
#include "panel/CameraPreview.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "vision/LiveFeed.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <cmath>

namespace sv::coach {

namespace {

// An arc from 12 o'clock, clockwise, over `fraction` of the circle in `rect`.
void arc(QPainter& p, const QRectF& rect, double fraction, const QColor& color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree from 3 o'clock, counter-clockwise. 90 * 16 is
    // therefore the top, and the minus sign turns clockwise: a quarter gives -1440.
    p.drawArc(rect, 90 * 16, -int(std::lround(fraction * 360 * 16)));
}

// a → b by t, channel by channel.
QColor mix(const QColor& a, const QColor& b, double t) {
    auto m = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(m(a.redF(), b.redF()), m(a.greenF(), b.greenF()),
                            m(a.blueF(), b.blueF()), m(a.alphaF(), b.alphaF()));
}

}  // namespace

QString percentText(double value) {
    return QString::number(rounded(value * 100)) + QLatin1Char('%');
}

QString shareText(double weight) { return QLatin1Char('+') + percentText(weight); }

// ---- FramingRow ----

FramingRow::FramingRow(FrameCheck check, bool focus, QWidget* parent)
    : QWidget(parent),
      check_(std::move(check)),
      focus_(focus),
      advice_(focus ? check_.fix : QString()),
      focused_(focus ? 1 : 0, [this] { update(); }),
      ok_(check_.ok ? 1 : 0, [this] { update(); }) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The row has no laid-out width yet, so its height is first taken for 290 points;
    // resizeEvent() corrects it for the real width.
    height_.jump(fullHeight(290));
    // Each step of the height makes the layout ask heightForWidth() again, and onHeight lets the
    // owner follow along.
    height_.onFrame([this] {
        updateGeometry();
        if (onHeight) onHeight();
    });
}

void FramingRow::set(const FrameCheck& check, bool focus) {
    if (check == check_ && focus == focus_) return;
    check_ = check;
    focus_ = focus;
    // The advice is replaced only when the row gains focus. A row losing focus keeps its text, so
    // there is still something to fade out.
    if (focus) advice_ = check.fix;
    const Anim spring = Anim::spring(0.26, 0.85);
    focused_.to(focus ? 1 : 0, spring);
    ok_.to(check.ok ? 1 : 0, spring);
    // fullHeight() reads check_ and focus_, so both are stored before this. Comparing with the
    // target leaves a motion already heading for the same height alone.
    if (const int h = fullHeight(layoutWidth()); h != height_.target()) height_.to(h, spring);
    updateGeometry();
    update();
}

void FramingRow::resizeEvent(QResizeEvent*) {
    // A new width wraps the advice anew: the height follows at once.
    if (!height_.moving()) height_.jump(fullHeight(layoutWidth()));
}

QString FramingRow::symbol() const {
    if (check_.ok) return QStringLiteral("checkmark");
    return focus_ ? QStringLiteral("arrow.right") : QStringLiteral("minus");
}

// A closed row is 38 high. Focus adds a gap of 3 and the wrapped advice, measured in the width
// paintEvent() draws it in: at 290 that is 290 - 52 = 238. Margins changed in one place must
// change in the other, or the text is cut off.
int FramingRow::fullHeight(int w) const {
    int h = 9 + 20 + 9;
    if (focus_) {
        const QFontMetrics fm(Theme::system(12.5));
        const int textW = std::max(1, w - 10 - 22 - 10 - 10);
        h += 3 + fm.boundingRect(0, 0, textW, 10000, Qt::TextWordWrap, check_.fix).height();
    }
    return h;
}

int FramingRow::heightForWidth(int w) const {
    // While the height moves, the layout gets the animated value whatever the width. A spring can
    // swing below its target, hence the floor at 0.
    if (height_.moving()) return std::max(0, int(std::lround(height_.value())));
    return fullHeight(w);
}

void FramingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // Springs can overshoot, and opacities outside 0 to 1 would be invalid, so both values are
    // clamped before use.
    const double f = std::clamp(focused_.value(), 0.0, 1.0);
    const double ok = std::clamp(ok_.value(), 0.0, 1.0);
    if (f > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.1 * f));
        p.drawRoundedRect(r, 14, 14);
    }
    const QRectF dot(10, 9, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.1 + 0.12 * f));
    p.drawEllipse(dot);
    // The green disc is laid over the grey one at its own opacity, so a check that passes or fails
    // changes colour gradually, while the symbol switches at once.
    if (ok > 0) {
        p.setBrush(withAlpha(Theme::green(), ok));
        p.drawEllipse(dot);
    }
    const QColor symColor = check_.ok ? Qt::white : focus_ ? white(0.95) : white(0.45);
    drawSymbol(p, symbol(), symColor, dot.center(), 11);

    const double x = dot.right() + 10, right = r.width() - 10;
    p.setFont(Theme::system(14, QFont::DemiBold));
    p.setPen(check_.ok ? white(0.6) : QColor(Qt::white));
    const QRectF titleRect(x, 9, right - x, 20);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, check_.title);
    if (!check_.ok) {
        p.setFont(Theme::rounded(12));
        p.setPen(focus_ ? Theme::coral() : white(0.4));
        p.drawText(titleRect, Qt::AlignRight | Qt::AlignVCenter, shareText(check_.weight));
    }
    if (f > 0 && !advice_.isEmpty()) {
        // The advice fades in as it slides down into place, and out as it slides back up;
        // the row opening or closing around it cuts it off.
        p.setOpacity(f);
        p.setFont(Theme::system(12.5));
        p.setPen(white(0.85));
        p.setClipRect(r);
        // At half focus the text stands 3 points above its final place. The box is far taller than
        // needed, so only the row's clip limits the text.
        p.drawText(QRectF(x, titleRect.bottom() + 3 - 6 * (1 - f), right - x, 10000),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, advice_);
        p.setOpacity(1);
    }
}

// ---- BodyGuide ----

QPainterPath BodyGuide::front(QSizeF size) {
    const double w = size.width(), h = size.height(), cx = w / 2, cy = h / 2;
    // Points are offsets from the centre in units of the height, on both axes, so the figure keeps
    // its proportions at any width. In 300 by 226, P(0.3, 0.17) lies near (218, 151).
    auto P = [&](double a, double b) { return QPointF(cx + a * h, cy + b * h); };
    QPainterPath path;
    path.addEllipse(QRectF(P(-0.13, -0.36), QSizeF(0.26 * h, 0.34 * h)));
    // Each shoulder line is a subpath of its own, from neck to arm. It ends at 0.55, past the
    // lower edge at 0.5, so the body appears to go on below the picture.
    path.moveTo(P(-0.075, -0.01));
    path.quadTo(P(-0.09, 0.13), P(-0.3, 0.17));
    path.quadTo(P(-0.39, 0.2), P(-0.4, 0.55));
    path.moveTo(P(0.075, -0.01));
    path.quadTo(P(0.09, 0.13), P(0.3, 0.17));
    path.quadTo(P(0.39, 0.2), P(0.4, 0.55));
    return path;
}

// The side view faces right: the first line runs round the head, then over nose, chin and throat
// down the chest; the second goes back to the nape and draws the back.
QPainterPath BodyGuide::profile(QSizeF size) {
    const double w = size.width(), h = size.height(), cx = w / 2, cy = h / 2;
    auto P = [&](double a, double b) { return QPointF(cx + a * h, cy + b * h); };
    QPainterPath path;
    path.moveTo(P(-0.055, -0.135));
    // Round the head from 120° to 368°, clockwise on screen (y down): Qt's arcTo runs
    // counter-clockwise for positive sweeps in its y-up convention, so the angles are negated.
    const double r = 0.125 * h;
    const QPointF c = P(0, -0.25);
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // The sweep of 248° passes the back and top of the head and ends 8° below the horizontal at
    // the face. arcTo() first draws a line to the start of the arc, so the small gap from the
    // point set above is closed.
    path.arcTo(box, -120, -(368 - 120));
    path.lineTo(P(0.163, -0.212));
    path.quadTo(P(0.162, -0.19), P(0.124, -0.186));
    path.quadTo(P(0.125, -0.15), P(0.1, -0.135));
    path.quadTo(P(0.085, -0.11), P(0.05, -0.105));
    path.quadTo(P(0.05, -0.03), P(0.085, 0.02));
    path.quadTo(P(0.23, 0.2), P(0.15, 0.55));
    path.moveTo(P(-0.055, -0.135));
    path.quadTo(P(-0.06, -0.04), P(-0.09, 0.02));
    path.quadTo(P(-0.22, 0.18), P(-0.14, 0.55));
    return path;
}

double BodyGuide::lineWidth(QSizeF size) {
    // In 300 by 226 the line is about 2.9 wide; the minimum of 2.5 applies once the shorter side
    // falls below about 192.
    return std::max(std::min(size.width(), size.height()) * 0.013, 2.5);
}

void BodyGuide::paint(QPainter& p, QSizeF size, bool side, bool done, double t) {
    const QPainterPath path = side ? profile(size) : front(size);
    const double lw = lineWidth(size);
    auto stroke = [&](const QColor& color, double width) {
        QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        if (!done) {
            // Qt measures dashes in pen widths; the pattern is in points of the line width.
            pen.setDashPattern({2.4 * lw / width, 2.2 * lw / width});
            // Dividing by the pen width keeps the dashes of the wide and the narrow stroke in
            // step: with lw 2.5 and a pen of 5, the dash 2.4 becomes 1.2. The offset grows by five
            // line widths a second, a little over one dash and gap.
            pen.setDashOffset(-(lw * t * -5) / width);
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The wider dark stroke goes first and shows as a rim round the light one, which keeps the
    // outline readable on a bright picture.
    stroke(withAlpha(Qt::black, 0.25), lw + 2.5);
    stroke(done ? withAlpha(Theme::green(), 0.95) : white(0.95), lw);
    p.restore();
}

// ---- FramingPreview ----

class FramingPreview::Overlay : public QWidget {
public:
    explicit Overlay(FramingPreview& owner) : QWidget(&owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool goal = owner_.atGoal();
        BodyGuide::paint(p, size(), owner_.side_, goal, clock().awake() - owner_.since_);
        const double value = owner_.shown_.value();
        const double g = std::clamp(owner_.goalShown_.value(), 0.0, 1.0);
        // The level badge in the top trailing corner.
        const QString text = owner_.percent_.text();
        const QFont font = Theme::rounded(17);
        // The badge is anchored at the right and sized by its current text, so it grows to the
        // left when the digits need more room.
        const double textW = QFontMetricsF(font).horizontalAdvance(text);
        const double bw = 10 + 18 + 6 + textW + 10, bh = 6 + 22 + 6;
        const QRectF badge(width() - 10 - bw, 10, bw, bh);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.45));
        p.drawRoundedRect(badge, bh / 2, bh / 2);
        // The box is inset by half the pen of 3, so a circle of 15 fills exactly the 18 points
        // reserved for it.
        const QRectF ring(badge.left() + 10 + 1.5, badge.center().y() - 9 + 1.5, 15, 15);
        p.setPen(QPen(white(0.25), 3));
        p.drawEllipse(ring);
        // The lower limit leaves a dot, drawn by the round cap, at level 0; the upper one stops
        // the arc at a full circle.
        arc(p, ring, std::max(std::min(value, 1.0), 0.001), mix(Qt::white, Theme::green(), g), 3);
        p.setFont(font);
        p.setPen(Qt::white);
        owner_.percent_.paint(p, QRectF(badge.left() + 10 + 18 + 6, badge.top(), textW + 2, bh));
        // The inner border turns green and thick at the goal.
        const double bwid = 1 + 3 * g;
        p.setPen(QPen(mix(white(0.12), Theme::green(), g), bwid));
        p.setBrush(Qt::NoBrush);
        // A stroke lies half on each side of its path. Insetting by half the width, and reducing
        // the radius equally, keeps the border inside the rounded shape as it grows from 1 to 4.
        const QRectF edge = QRectF(rect()).adjusted(bwid / 2, bwid / 2, -bwid / 2, -bwid / 2);
        p.drawRoundedRect(edge, 22 - bwid / 2, 22 - bwid / 2);
    }

private:
    FramingPreview& owner_;
};

FramingPreview::FramingPreview(LiveFeed& feed, double value, double goal, bool side,
                               QWidget* parent)
    : QWidget(parent), value_(value), goal_(goal), side_(side), since_(clock().awake()) {
    // The camera view is created before the overlay, because later siblings are stacked on top.
    camera_ = new CameraPreview(feed.capture(), this);
    overlay_ = new Overlay(*this);
    // The dashes march at most twenty times a second, and stand still once at the goal.
    dash_ = new FrameTicker(overlay_, 20, !atGoal());
    // The starting values are set by jumps before the callbacks are connected, so the preview
    // opens at its level without an animation.
    shown_.jump(value);
    goalShown_.jump(atGoal() ? 1 : 0);
    percent_.set(percentText(value), true, Anim::none());
    for (auto* v : {&shown_, &goalShown_}) v->onFrame([this] { overlay_->update(); });
    percent_.onFrame([this] { overlay_->update(); });
    setFixedSize(300, 226);
}

void FramingPreview::setValue(double value) {
    if (value == value_) return;
    // Stored before the calls of atGoal() below, which have to decide by the new level.
    value_ = value;
    dash_->setRunning(!atGoal());
    // The level moves with an ease-out; the goal's colour with an ease-in-out.
    shown_.to(value, Anim::easeOut(0.19));
    goalShown_.to(atGoal() ? 1 : 0, Anim::easeInOut(0.19));
    // The digits roll as counting up whichever way the level moves.
    percent_.set(percentText(value), true, Anim::easeOut(0.19));
    overlay_->update();
}

void FramingPreview::paintEvent(QPaintEvent*) {
    // The picture is clipped to the rounded shape by a mask set on resize.
}

void FramingPreview::resizeEvent(QResizeEvent*) {
    camera_->setGeometry(rect());
    overlay_->setGeometry(rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 22, 22);
    // A mask on this widget also cuts its children, which is what rounds the corners of the camera
    // picture. Its radius of 22 matches the overlay's border.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// ---- RecognitionRing ----

QColor RecognitionRing::color(double value) {
    return value >= 0.8 ? Theme::green() : Theme::blue();
}

// The still form of the ring: colour and digits follow directly from the value, with nothing
// animated.
void RecognitionRing::paint(QPainter& p, const QRectF& rect, double value, bool dark) {
    paint(p, rect, value, dark, color(value), RollingText(percentText(value)));
}

void RecognitionRing::paint(QPainter& p, const QRectF& rect, double value, bool dark,
                            const QColor& color, const RollingText& percent) {
    const double size = std::min(rect.width(), rect.height());
    const double lw = size * 0.075;
    // The circle is inset by half the line, so the stroke stays within the square: a size of 92
    // gives a line of 6.9 and a circle of 85.1.
    const QRectF r(rect.center().x() - size / 2 + lw / 2, rect.center().y() - size / 2 + lw / 2,
                   size - lw, size - lw);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(dark ? QColor(Qt::white) : QColor(Qt::black), 0.12), lw));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    arc(p, r, std::max(std::min(value, 1.0), 0.001), color, lw);
    p.setFont(Theme::rounded(size * 0.26));
    p.setPen(dark ? QColor(Qt::white) : colorHex(0x333D4B));
    percent.paint(p, rect, Qt::AlignHCenter);
    p.restore();
}

// ---- RecognitionGauge ----

RecognitionGauge::RecognitionGauge(double value, QString hint, QWidget* parent)
    : QWidget(parent),
      value_(value),
      hint_(std::move(hint)),
      shown_(value, [this] { update(); }),
      color_(RecognitionRing::color(value), [this] { update(); }),
      percent_(percentText(value), [this] { update(); }),
      hintFade_(hint_, [this] { update(); }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecognitionGauge::set(double value, const QString& hint) {
    if (value == value_ && hint == hint_) return;
    if (value != value_) {
        // The level eases out; the colour turns at 0.8 with an ease-in-out.
        shown_.to(value, Anim::easeOut(0.19));
        color_.to(RecognitionRing::color(value), Anim::easeInOut(0.19));
        percent_.set(percentText(value), true, Anim::easeOut(0.19));
    }
    // A new hint fades the old one out and itself in under a spring; the ring keeps its place.
    hintFade_.set(hint, Anim::spring(0.32, 0.85));
    // The old value and hint are replaced last, since the comparisons above need them to tell what
    // changed.
    value_ = value;
    hint_ = hint;
    update();
}

void RecognitionGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = Theme::system(12.5, QFont::DemiBold);
    // The hint is measured with the same width and wrapping it is drawn with, leaving 24 points
    // free on each side.
    const QRectF textBox(24, 0, width() - 48, 1000);
    const double textH = QFontMetricsF(font)
                             .boundingRect(textBox, Qt::TextWordWrap | Qt::AlignHCenter, hint_)
                             .height();
    // Ring, gap and hint are centred as one block: with a height of 200 and 18 of text, the total
    // is 122 and the top 39. A hint with more lines therefore moves the ring up. The measurement
    // uses the new hint even while the old one is still fading out.
    const double total = 92 + 12 + textH;
    const double top = (height() - total) / 2;
    RecognitionRing::paint(p, QRectF(width() / 2.0 - 46, top, 92, 92), shown_.value(), false,
                           color_.value(), percent_);
    p.setFont(font);
    p.setPen(colorHex(0x6B7684));
    hintFade_.paint(p, [&](QPainter& q, const QString& h) {
        q.drawText(QRectF(24, top + 92 + 12, width() - 48, textH + 2),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, h);
    });
}

}  // namespace sv::coach
