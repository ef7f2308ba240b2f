#include "coach/Framing.h"

#include "coach/Draw.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "vision/CameraPreview.h"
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
    p.drawArc(rect, 90 * 16, -int(std::lround(fraction * 360 * 16)));
}

}  // namespace

QString percentText(double value) {
    return QString::number(rounded(value * 100)) + QLatin1Char('%');
}

QString shareText(double weight) { return QLatin1Char('+') + percentText(weight); }

// ---- FramingRow ----

FramingRow::FramingRow(FrameCheck check, bool focus, QWidget* parent)
    : QWidget(parent), check_(std::move(check)), focus_(focus) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FramingRow::set(const FrameCheck& check, bool focus) {
    if (check == check_ && focus == focus_) return;
    check_ = check;
    focus_ = focus;
    updateGeometry();
    update();
}

QString FramingRow::symbol() const {
    if (check_.ok) return QStringLiteral("checkmark");
    return focus_ ? QStringLiteral("arrow.right") : QStringLiteral("minus");
}

int FramingRow::heightForWidth(int w) const {
    int h = 9 + 20 + 9;
    if (focus_) {
        const QFontMetrics fm(Theme::system(12.5));
        const int textW = std::max(1, w - 10 - 22 - 10 - 10);
        h += 3 + fm.boundingRect(0, 0, textW, 10000, Qt::TextWordWrap, check_.fix).height();
    }
    return h;
}

void FramingRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (focus_) {
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.1));
        p.drawRoundedRect(r, 14, 14);
    }
    const QRectF dot(10, 9, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(check_.ok ? Theme::green() : focus_ ? white(0.22) : white(0.1));
    p.drawEllipse(dot);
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
    if (focus_) {
        p.setFont(Theme::system(12.5));
        p.setPen(white(0.85));
        p.drawText(QRectF(x, titleRect.bottom() + 3, right - x, r.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, check_.fix);
    }
}

// ---- BodyGuide ----

QPainterPath BodyGuide::front(QSizeF size) {
    const double w = size.width(), h = size.height(), cx = w / 2, cy = h / 2;
    auto P = [&](double a, double b) { return QPointF(cx + a * h, cy + b * h); };
    QPainterPath path;
    path.addEllipse(QRectF(P(-0.13, -0.36), QSizeF(0.26 * h, 0.34 * h)));
    path.moveTo(P(-0.075, -0.01));
    path.quadTo(P(-0.09, 0.13), P(-0.3, 0.17));
    path.quadTo(P(-0.39, 0.2), P(-0.4, 0.55));
    path.moveTo(P(0.075, -0.01));
    path.quadTo(P(0.09, 0.13), P(0.3, 0.17));
    path.quadTo(P(0.39, 0.2), P(0.4, 0.55));
    return path;
}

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
            pen.setDashOffset(-(lw * t * -5) / width);
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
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
        BodyGuide::paint(p, size(), owner_.side_, goal, clock().now() - owner_.since_);
        // The level badge in the top trailing corner.
        const QString text = percentText(owner_.value_);
        const QFont font = Theme::rounded(17);
        const double textW = QFontMetricsF(font).horizontalAdvance(text);
        const double bw = 10 + 18 + 6 + textW + 10, bh = 6 + 22 + 6;
        const QRectF badge(width() - 10 - bw, 10, bw, bh);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.45));
        p.drawRoundedRect(badge, bh / 2, bh / 2);
        const QRectF ring(badge.left() + 10 + 1.5, badge.center().y() - 9 + 1.5, 15, 15);
        p.setPen(QPen(white(0.25), 3));
        p.drawEllipse(ring);
        arc(p, ring, std::max(std::min(owner_.value_, 1.0), 0.001),
            goal ? Theme::green() : QColor(Qt::white), 3);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(badge.left() + 10 + 18 + 6, badge.top(), textW + 2, bh),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
        // The inner border.
        const double bwid = goal ? 4 : 1;
        p.setPen(QPen(goal ? Theme::green() : white(0.12), bwid));
        p.setBrush(Qt::NoBrush);
        const QRectF edge = QRectF(rect()).adjusted(bwid / 2, bwid / 2, -bwid / 2, -bwid / 2);
        p.drawRoundedRect(edge, 22 - bwid / 2, 22 - bwid / 2);
    }

private:
    FramingPreview& owner_;
};

FramingPreview::FramingPreview(LiveFeed& feed, double value, double goal, bool side,
                               QWidget* parent)
    : QWidget(parent), value_(value), goal_(goal), side_(side), since_(clock().now()) {
    camera_ = new CameraPreview(feed.capture(), this);
    overlay_ = new Overlay(*this);
    // The dashes march at most twenty times a second, and stand still once at the goal.
    dash_ = new FrameTicker(overlay_, 20, !atGoal());
    setFixedSize(300, 226);
}

void FramingPreview::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    dash_->setRunning(!atGoal());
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
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// ---- RecognitionRing ----

QColor RecognitionRing::color(double value) {
    return value >= 0.8 ? Theme::green() : Theme::blue();
}

void RecognitionRing::paint(QPainter& p, const QRectF& rect, double value, bool dark) {
    const double size = std::min(rect.width(), rect.height());
    const double lw = size * 0.075;
    const QRectF r(rect.center().x() - size / 2 + lw / 2, rect.center().y() - size / 2 + lw / 2,
                   size - lw, size - lw);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(dark ? QColor(Qt::white) : QColor(Qt::black), 0.12), lw));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    arc(p, r, std::max(std::min(value, 1.0), 0.001), color(value), lw);
    p.setFont(Theme::rounded(size * 0.26));
    p.setPen(dark ? QColor(Qt::white) : colorHex(0x333D4B));
    p.drawText(rect, Qt::AlignCenter, percentText(value));
    p.restore();
}

// ---- RecognitionGauge ----

RecognitionGauge::RecognitionGauge(double value, QString hint, QWidget* parent)
    : QWidget(parent), value_(value), hint_(std::move(hint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecognitionGauge::set(double value, const QString& hint) {
    if (value == value_ && hint == hint_) return;
    value_ = value;
    hint_ = hint;
    update();
}

void RecognitionGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = Theme::system(12.5, QFont::DemiBold);
    const QRectF textBox(24, 0, width() - 48, 1000);
    const double textH = QFontMetricsF(font)
                             .boundingRect(textBox, Qt::TextWordWrap | Qt::AlignHCenter, hint_)
                             .height();
    const double total = 92 + 12 + textH;
    const double top = (height() - total) / 2;
    RecognitionRing::paint(p, QRectF(width() / 2.0 - 46, top, 92, 92), value_, false);
    p.setFont(font);
    p.setPen(colorHex(0x6B7684));
    p.drawText(QRectF(24, top + 92 + 12, width() - 48, textH + 2),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, hint_);
}

}  // namespace sv::coach
