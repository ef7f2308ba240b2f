/*
 * Paints the consult card and its round icon, and supplies the button, text block, figure picture
 * and symbol row that go on such a card. The painting functions take a painter and a rectangle and
 * save and restore the painter's state, so they can be called in the middle of other drawing.
 * LiftButton turns press and hover changes into spring targets, and each animation frame asks for
 * a repaint that reads the current values. Para uses one line-breaking pass for both measuring and
 * drawing, so the height it reports to a layout matches what it paints.
 */
#include "consult/Decor.h"

#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Icons.h"
#include "ui/Paint.h"
#include "ui/Theme.h"
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/FigureView.h"

#include <QHoverEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace sv::consult {

void paintConsultIcon(QPainter& p, const QPointF& topLeft) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(topLeft, QSizeF(kIconSize, kIconSize));
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.2));
    p.drawEllipse(r);
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int s = 26;  // the 22-point bold symbol's box
    p.drawPixmap(QRectF(r.center() - QPointF(s / 2.0, s / 2.0), QSizeF(s, s)),
                 ui::icon("stethoscope", Qt::white, s, dpr), QRectF());
    p.restore();
}

ConsultIcon::ConsultIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(int(kIconSize), int(kIconSize));
}

void ConsultIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintConsultIcon(p, QPointF(0, 0));
}

// Runs from 26 at 0 to 30 at 1.
double consultRadius(double expanded) { return 26 + 4 * expanded; }

// At expanded 1 the widest ring reaches 15 past each side and the shadow sits 14 lower, so it
// shows 29 below the card but only 1 above. The caller must leave that much space or the shadow is
// cut off.
void paintConsultBackground(QPainter& p, const QRectF& rect, double expanded) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = consultRadius(expanded);
    const double blur = 10 + 20 * expanded;
    const double alpha = 0.15 + 0.30 * expanded;
    const double dy = 4 + 10 * expanded;
    // The shadow: rings of falling opacity around the card, moved down.
    p.setPen(Qt::NoPen);
    const int rings = 8;
    for (int i = rings; i >= 1; --i) {
        const double grow = blur * i / rings;
        // The rings overlap, so their opacities build up towards the card: at expanded 1 each is
        // about 0.05, and all eight together give about 0.34.
        p.setBrush(withAlpha(Qt::black, alpha / rings * 0.9));
        p.drawRoundedRect(rect.translated(0, dy).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                          radius + grow / 2, radius + grow / 2);
    }
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, colorHex(0xF0643F));
    g.setColorAt(1, colorHex(kAccent));
    p.setBrush(g);
    p.drawRoundedRect(rect, radius, radius);
    p.restore();
}

// ---- LiftButton ----

LiftButton::LiftButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    scale_.onFrame([this] { update(); });
    bright_.onFrame([this] { update(); });
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // isDown() already holds the new state when pressed and released are emitted, so retarget()
    // picks the right scale.
    connect(this, &QAbstractButton::pressed, this, [this] {
        retarget(kind_ == Kind::lift ? 0.13 : 0.16, kind_ == Kind::lift ? 0.7 : 0.75);
    });
    connect(this, &QAbstractButton::released, this, [this] {
        retarget(kind_ == Kind::lift ? 0.13 : 0.16, kind_ == Kind::lift ? 0.7 : 0.75);
    });
}

// A press wins over hovering, so a lifted button still shrinks when pushed.
double LiftButton::targetScale() const {
    if (isDown()) return 0.97;
    return kind_ == Kind::lift && hover_ ? 1.02 : 1.0;
}

void LiftButton::retarget(double response, double damping) {
    scale_.to(targetScale(), Anim::spring(response, damping));
    // A brightness spring already heading for the right value is left to run, so a hover change
    // does not restart it.
    if (bright_.target() != targetBrightness())
        bright_.to(targetBrightness(), Anim::spring(response, damping));
    update();
}

void LiftButton::setHovering(bool hover) {
    // Hover moves arrive for every pointer step; without this check each one would retarget the
    // spring.
    if (hover_ == hover) return;
    hover_ = hover;
    if (kind_ == Kind::lift) retarget(0.19, 0.75);
}

bool LiftButton::event(QEvent* e) {
    // The room around the label is not the button: the pointer lifts it once over its shape.
    switch (e->type()) {
        case QEvent::HoverEnter:
        // Entering the widget may only touch the room around the label, so moves are tested as
        // well.
        case QEvent::HoverMove:
            setHovering(hitButton(static_cast<QHoverEvent*>(e)->position().toPoint()));
            break;
        case QEvent::HoverLeave:
            setHovering(false);
            break;
        default:
            break;
    }
    return QAbstractButton::event(e);
}

QRectF LiftButton::labelRect() const {
    const double r = room();
    return QRectF(rect()).adjusted(r, r, -r, -r);
}

QPainterPath LiftButton::shape(const QRectF& rect) const {
    QPainterPath path;
    path.addRect(rect);
    return path;
}

// QAbstractButton asks this before accepting a press, so clicks in the surrounding room do
// nothing. It tests the label at its unscaled size, which keeps the target still while the label
// grows or shrinks.
bool LiftButton::hitButton(const QPoint& pos) const { return shape(labelRect()).contains(pos); }

void LiftButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = labelRect();
    double s = currentScale();
    // A label wider than the room allows grows only as far as the button's edges.
    if (s > 1 && r.width() > 0 && r.height() > 0)
        s = std::min({s, width() / r.width(), height() / r.height()});
    // Scales about the label's centre. The white overlay below is drawn under the same transform,
    // so it stays on the label.
    p.translate(r.center());
    p.scale(s, s);
    p.translate(-r.center());
    paintLabel(p, r);
    if (brightness() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, brightness()));
        p.drawPath(shape(r));
    }
}

// ---- building blocks ----

Para::Para(QString text, QFont font, QColor color, double leading, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      font_(std::move(font)),
      color_(std::move(color)),
      leading_(leading) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth() and wrapped lines could be cut
    // off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(QStringLiteral("para"));
}

double Para::layout(double width, const std::function<void(int, int, double)>& line) const {
    const QFontMetricsF fm(font_);
    double top = 0;
    int lines = 0;
    // Hard breaks first, then wrapping inside each paragraph.
    int offset = 0;
    for (const QString& part : text_.split('\n')) {
        for (const auto& [start, length] : paint::lineBreaks(part, font_, width)) {
            if (lines++ > 0) top += leading_;
            if (line) line(offset + start, length, top);
            top += fm.height();
        }
        // The extra 1 steps over the newline that split() removed, keeping starts valid in text_:
        // in "ab\ncd" the second part begins at 3.
        offset += part.size() + 1;
    }
    return top;
}

int Para::heightForWidth(int width) const { return int(std::ceil(layout(width, nullptr))); }

QSize Para::sizeHint() const {
    // Measures the text as a single line, capped at 480; the extra 1 keeps rounding from wrapping
    // a short text. Longer text gets the height it needs when wrapped at 480.
    const double w = std::min(QFontMetricsF(font_).horizontalAdvance(text_) + 1, 480.0);
    return QSize(int(std::ceil(w)), heightForWidth(int(std::ceil(w))));
}

QSize Para::minimumSizeHint() const {
    return QSize(40, int(std::ceil(QFontMetricsF(font_).height())));
}

void Para::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The height depends on the width, so the parent layout has to ask again after a resize.
    updateGeometry();
}

void Para::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_);
    const QFontMetricsF fm(font_);
    layout(width(), [&](int start, int length, double top) {
        // drawText() takes the baseline, hence the ascent added to the line's top.
        p.drawText(QPointF(0, top + fm.ascent()), text_.mid(start, length));
    });
}

void arrive(QWidget* widget, double offset, double response, double damping) {
    fadeIn(widget, Anim::spring(response, damping), offset);
}

void paintFigureStage(QPainter& p, const QRectF& rect, double corner, Stage stage,
                      const Motion& motion, const std::vector<Focus>& focus, double inset,
                      double zoom, QPointF anchor) {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(rect, corner, corner);
    // Intersecting keeps any clip the caller has already set.
    p.setClipPath(clip, Qt::IntersectClip);
    // Painted before the zoom, so only the figure is magnified.
    StageBackground::paint(p, rect, corner);
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    // The anchor is a fraction of the inset rectangle and stays put under the zoom: with (0.5,
    // 0.2) in a 100 × 100 area, the point 50 across and 20 down does not move.
    const QPointF a(r.left() + anchor.x() * r.width(), r.top() + anchor.y() * r.height());
    p.translate(a);
    p.scale(zoom, zoom);
    p.translate(-a);
    // One fixed moment of the motion serves both the pose and the drawing, so the picture is a
    // still.
    const double t = FigureView::stillTime(motion);
    FigureRenderer(stage).draw(p, motion.pose(t).pose, focus, t, r);
    p.restore();
}

QWidget* tintedRow(const QString& symbol, const QString& text, const QFont& font,
                   const QColor& textColor, const QColor& tint, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* icon = new SymbolView(symbol, tint, 13, 16, row);
    // Lines up the symbol's middle with the first line of the text.
    const double line = QFontMetricsF(font).height();
    auto* holder = new QWidget(row);
    holder->setFixedWidth(16);
    auto* v = new QVBoxLayout(holder);
    // A 22-high line puts the 16-high symbol 3 down; lines shorter than the symbol get no offset.
    // The stretch below keeps it at the top when the text wraps.
    v->setContentsMargins(0, std::max(0.0, (line - 16) / 2), 0, 0);
    v->addWidget(icon);
    v->addStretch(1);
    h->addWidget(holder, 0, Qt::AlignTop);
    h->addWidget(new Para(text, font, textColor, 0, row), 1);
    return row;
}

}  // namespace sv::consult
