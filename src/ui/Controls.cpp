/*
 * Hand-painted buttons, rings, tags, surfaces and symbols, plus small helpers that build, swap and
 * empty layouts and make labels. Setters store a new look and ask for a repaint, and paintEvent()
 * reads the fields afresh. Press and on/off changes run through motion values whose frames request
 * repaints, so what is painted can trail the logical state. Rounded buttons test presses against
 * their shape instead of their rectangle. The label helpers at the end keep outside text apart
 * from the program's own words, so that its writing direction and its shortening do not affect
 * what surrounds it.
 */
#include "ui/Controls.h"

#include "ui/FocusRing.h"
#include "ui/Ink.h"

#include <QBoxLayout>
#include <QLabel>

#include "ui/Icons.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTextBoundaryFinder>
#include <cmath>

namespace sv {

// ---- PillButton ----

namespace {
constexpr Anim kPress = Anim::spring(0.16, 0.7);
}  // namespace

PillButton::PillButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)), font_(Theme::system(16, QFont::DemiBold)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::lround(style_.height)));
    ui::setFocusShape(this, ui::kCapsule);
    press_.onFrame([this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] { press_.to(1, kPress); });
    connect(this, &QAbstractButton::released, this, [this] { press_.to(0, kPress); });
}

void PillButton::setStyle(const Style& s) {
    style_ = s;
    setFixedHeight(int(std::lround(s.height)));
    update();
}

void PillButton::setLabelFont(const QFont& f) {
    font_ = f;
    update();
}

void PillButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

// The icon allowance uses the full line height, while painting uses the smaller ascent, so the
// hint leans toward too much room. The 40 is split evenly on both sides by the centred label.
QSize PillButton::sizeHint() const {
    const QFontMetrics fm(font_);
    const int icon = symbol_.isEmpty() ? 0 : fm.height() + 6;
    return {fm.horizontalAdvance(text()) + icon + 40, int(std::lround(style_.height))};
}

// Leaves the corners outside the round ends unclickable. On a 100 by 40 button the point (2, 2) is
// about 25.5 from the end's centre at (20, 20), beyond the radius of 20, so it misses.
bool PillButton::hitButton(const QPoint& pos) const {
    QPainterPath path;
    const QRectF r = rect();
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path.contains(pos);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    paintLabel(p, r);
    if (style_.outline.alpha() == 0) return;
    // paintLabel() leaves the painter scaled and faded. Both are reset so the outline stays at
    // full size and does not take on the label's opacity.
    p.resetTransform();
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.setPen(QPen(style_.outline, 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel inward puts the one-pixel line on whole pixels and keeps it inside the widget.
    const QRectF inside = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inside, inside.height() / 2, inside.height() / 2);
}

void PillButton::paintLabel(QPainter& p, const QRectF& r) {
    const double s = currentScale();
    // Moving the centre to the origin, scaling, and moving back makes the pill shrink or grow
    // around its middle instead of its top left corner.
    p.translate(r.center());
    p.scale(s, s);
    p.translate(-r.center());
    p.setOpacity(currentOpacity() * (isEnabled() ? 1.0 : 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(style_.tint);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(style_.foreground);
    p.setFont(font_);
    if (symbol_.isEmpty()) {
        p.drawText(r, Qt::AlignCenter, text());
        return;
    }
    // Symbol and text centred together as one label.
    const QFontMetricsF fm(font_);
    const double side = std::round(fm.ascent());
    const double tw = fm.horizontalAdvance(text());
    // On a button 200 wide, a symbol of 15, the gap of 6 and text of 79 make 100, so the symbol
    // starts at 50 and the text at 71.
    const double x = r.center().x() - (side + 6 + tw) / 2;
    const QPixmap pm = ui::icon(symbol_, style_.foreground, int(side), devicePixelRatioF());
    p.drawPixmap(QRectF(x, r.center().y() - side / 2, side, side), pm, pm.rect());
    p.drawText(QRectF(x + side + 6, r.top(), tw + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

// ---- Capsule ----

namespace {
// pointSizeF() is negative for a font whose size was set in pixels, hence the fallback.
double fontSize(const QFont& f) { return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize(); }
// The leading symbol: a little taller than the text's size, with a gap before the text.
double symbolSide(const QFont& f) { return fontSize(f) + 1; }
constexpr double kSymbolGap = 5;
}  // namespace

Capsule::Capsule(const QString& text, QString symbol, Look lk, QWidget* parent)
    : QAbstractButton(parent), look(std::move(lk)), symbol_(std::move(symbol)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    if (look.fitted) setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui::setFocusShape(this, ui::kCapsule);
    level_.onFrame([this] { update(); });
}

// on_ changes at once while level_ travels toward it. Repeating the current state returns early
// and so does not restart the motion.
void Capsule::setOn(bool on, Anim anim) {
    if (on == on_) return;
    on_ = on;
    level_.to(on ? 1 : 0, anim);
}

QSize Capsule::sizeHint() const {
    const QFontMetricsF fm(look.font);
    // With padding 12, text 50 wide and a font size of 13, the width is 24 + 50 + 14 + 5 = 93 with
    // a symbol and 74 without.
    double w = 2 * look.padding + fm.horizontalAdvance(text());
    if (!symbol_.isEmpty()) w += symbolSide(look.font) + kSymbolGap;
    // A fixed width replaces the measured one entirely, padding included.
    if (look.width) w = *look.width;
    return {int(std::ceil(w)), int(look.height)};
}

// An invalid size tells layouts there is no minimum, so a capsule that is not fitted may be
// squeezed below its text.
QSize Capsule::minimumSizeHint() const { return look.fitted ? sizeHint() : QSize(); }

bool Capsule::hitButton(const QPoint& pos) const {
    QPainterPath capsule;
    const QRectF r(rect());
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return capsule.contains(pos);
}

void Capsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QFontMetricsF fm(look.font);
    const double icon = symbolSide(look.font);
    const double content =
        fm.horizontalAdvance(text()) + (symbol_.isEmpty() ? 0 : icon + kSymbolGap);
    // The off look, and the on look over it as far as it has come.
    auto draw = [&](const QColor& fill, const QColor& fg, double opacity) {
        if (opacity <= 0) return;
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        double x = r.center().x() - content / 2;
        if (!symbol_.isEmpty()) {
            p.drawPixmap(QPointF(x, r.center().y() - icon / 2),
                         ui::icon(symbol_, fg, int(std::lround(icon)), devicePixelRatioF()));
            x += icon + kSymbolGap;
        }
        p.setPen(fg);
        p.setFont(look.font);
        p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    };
    // A springy animation can pass its target, and an opacity outside 0 to 1 has no meaning.
    const double on = std::clamp(level_.value(), 0.0, 1.0);
    // The off look stays at full opacity until the on look covers it. Fading both against each
    // other would let the background through: at the halfway point two opaque fills at 0.5 cover
    // just 75 percent.
    draw(look.fill, look.foreground, on < 1 ? 1 : 0);
    draw(look.onFill, look.onForeground, on);
}

// ---- CircleIconButton ----

CircleIconButton::CircleIconButton(QString symbol, std::function<void()> action, double size,
                                   QColor tint, QColor fill, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      size_(size),
      tint_(std::move(tint)),
      fill_(std::move(fill)) {
    setFixedSize(int(std::lround(size)), int(std::lround(size)));
    setCursor(Qt::PointingHandCursor);
    ui::setFocusShape(this, ui::kCapsule);
    // Calling an empty std::function throws, so without an action nothing is connected.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize CircleIconButton::sizeHint() const {
    return {int(std::lround(size_)), int(std::lround(size_))};
}

bool CircleIconButton::hitButton(const QPoint& pos) const {
    const QPointF c = QRectF(rect()).center();
    // The half pixel measures from the middle of the pressed pixel. For size 30 the centre is at
    // 15, so pixel (0, 15) lies about 14.5 away and hits, while the corner pixel lies about 20.5
    // away and misses.
    const double dx = pos.x() + 0.5 - c.x(), dy = pos.y() + 0.5 - c.y();
    return std::hypot(dx, dy) <= size_ / 2;
}

void CircleIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(QRectF(0, 0, size_, size_));
    const double s = symbolSize();
    const QPixmap pm = ui::icon(symbol_, tint_, int(std::lround(s)), devicePixelRatioF());
    p.drawPixmap(QPointF((size_ - s) / 2, (size_ - s) / 2), pm);
}

// ---- RingView ----

RingView::RingView(double progress, double lineWidth, std::vector<QColor> colors, QColor track,
                   QWidget* parent)
    : QWidget(parent),
      progress_(progress),
      lineWidth_(lineWidth),
      colors_(std::move(colors)),
      track_(std::move(track)) {
    // Guarantees the ring a colour of its own; paintRing() called directly with an empty list
    // falls back to white instead.
    if (colors_.empty()) colors_ = {Theme::coral()};
    setAttribute(Qt::WA_TranslucentBackground);
}

void RingView::setProgress(double p) {
    progress_ = p;
    update();
}

// Keeps the fraction within 0.001 to 1, so 1.7 gives a full ring and -1 gives 0.001. NaN and both
// infinities count as 0 and also end at 0.001. The small floor leaves a dot from the round caps
// even at no progress.
double RingView::arcFraction(double progress) {
    if (!std::isfinite(progress)) progress = 0;
    return std::max(std::min(progress, 1.0), 0.001);
}

void RingView::paintRing(QPainter& p, const QRectF& rect, double progress, double lineWidth,
                         const std::vector<QColor>& colors, const QColor& track) {
    // The ring takes the largest centred square, inset by half the line so the stroke stays within
    // it. In a rectangle of 100 by 60 with a line of 10, the path is 50 across from x 25, and the
    // stroke spans 20 to 80.
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2 + lineWidth / 2,
                   rect.center().y() - side / 2 + lineWidth / 2, side - lineWidth,
                   side - lineWidth);
    // Painters come from callers too, so pen, brush and hints are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    QPen trackPen(track, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trackPen.setMiterLimit(10);
    p.setPen(trackPen);
    p.drawEllipse(r);

    // The gradient runs clockwise from 12 o'clock; Qt's conical gradient runs counter-clockwise
    // from 3 o'clock, so the stops are laid out mirrored from 90°.
    std::vector<QColor> cs = colors.empty() ? std::vector<QColor>{Qt::white} : colors;
    // Repeating the first colour closes the circle without a hard seam at 12 o'clock. It also
    // means at least two entries, so the division below cannot be by zero.
    cs.push_back(cs.front());
    QConicalGradient g(r.center(), 90);
    for (size_t i = 0; i < cs.size(); ++i) {
        // Two colours A and B become A, B, A at 0, 0.5 and 1, which are mirrored to stops at 1,
        // 0.5 and 0.
        const double pos = double(i) / double(cs.size() - 1);
        g.setColorAt(1.0 - pos, cs[i]);
    }
    QPen arcPen(QBrush(g), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arcPen.setMiterLimit(10);
    p.setPen(arcPen);
    // Half progress sweeps 0.5 * 360 * 16 = 2880 units and ends at 6 o'clock.
    const double frac = arcFraction(progress);
    // Qt angles are counter-clockwise in 1/16 degree: start at 90°, sweep negative.
    p.drawArc(r, 90 * 16, -int(std::lround(frac * 360 * 16)));
    p.restore();
}

void RingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRing(p, rect(), progress_, lineWidth_, colors_, track_);
}

// ---- Tag ----

Tag::Tag(QString text, QColor tint, QWidget* parent)
    : Tag(std::move(text), Theme::system(11, QFont::DemiBold), tint, withAlpha(tint, 0.14), 8, 3,
          parent) {}

Tag::Tag(QString text, QFont font, QColor color, QColor fill, double padX, double padY,
         QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      font_(std::move(font)),
      color_(std::move(color)),
      fill_(std::move(fill)),
      padX_(padX),
      padY_(padY) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounded up so the text is not cut: text 40.3 wide with 8 on each side needs 56.3 and gets 57.
QSize Tag::sizeHint() const {
    const QFontMetricsF fm(font_);
    return QSize(int(std::ceil(fm.horizontalAdvance(text_) + 2 * padX_)),
                 int(std::ceil(fm.height() + 2 * padY_)));
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(color_);
    p.setFont(font_);
    p.drawText(r, Qt::AlignCenter, text_);
}

Stepper::Stepper(QWidget* parent) : QSpinBox(parent) {
    ui::setFocusShape(this, 8);
    // The arrows are blanked and the buttons left transparent because paintEvent() draws chevrons
    // over them; the buttons still take presses over their 22 pixel width.
    setStyleSheet(QStringLiteral(
        "QSpinBox { border: none; border-radius: 8px; padding: 4px 8px; min-height: 26px;"
        " background: rgba(255,255,255,18); color: white; }"
        "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 22px;"
        " border: none; background: transparent; }"
        "QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 8px; }"
        "QSpinBox::down-button { subcontrol-position: bottom right;"
        " border-bottom-right-radius: 8px; }"
        "QSpinBox::up-button:hover, QSpinBox::down-button:hover {"
        " background: rgba(255,255,255,20); }"
        "QSpinBox::up-arrow, QSpinBox::down-arrow { image: none; width: 0; height: 0; }"));
}

void Stepper::paintEvent(QPaintEvent* event) {
    // The base class paints the field and the buttons' hover fill first, since painting it later
    // would cover the chevrons.
    QSpinBox::paintEvent(event);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const bool up : {true, false}) {
        const QRectF r = style()->subControlRect(
            QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, this);
        if (r.isEmpty()) continue;
        // A chevron is dimmed when its direction has no step left, so at the maximum the upper one
        // fades while the lower one stays bright.
        const bool steps = isEnabled() && (up ? value() < maximum() : value() > minimum());
        QPen pen(withAlpha(Qt::white, steps ? 0.8 : 0.28), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // A chevron in each half, a little toward the middle so the two read as one pair.
        const QPointF c = r.center() + QPointF(0, up ? 2 : -2);
        // Because y grows downward, the up case with h = -2 puts the ends at +1 and the tip at -1,
        // which points it upward.
        const double w = 3.5, h = up ? -2 : 2;
        QPainterPath chevron;
        chevron.moveTo(c + QPointF(-w, -h / 2));
        chevron.lineTo(c + QPointF(0, h / 2));
        chevron.lineTo(c + QPointF(w, -h / 2));
        p.drawPath(chevron);
    }
}

PillButton* pillButton(const QString& label, QColor tint, double width, double height,
                       QWidget* parent, QColor foreground) {
    PillButtonStyle style;
    style.tint = tint;
    style.height = height;
    style.foreground = foreground;
    auto* b = new PillButton(label, style, parent);
    // A width of zero or less leaves the button's expanding size policy in charge.
    if (width > 0) b->setFixedWidth(int(width));
    b->setFixedHeight(int(height));
    return b;
}

// ---- Surface ----

Surface::Surface(QBrush fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

// The end point is given in units of the surface, not pixels, because paintEvent() stretches the
// brush over the rectangle. (0, 1) runs from top to bottom and (1, 1) from corner to corner. A
// single colour is placed at 0.
QBrush Surface::gradient(const std::vector<QColor>& stops, QPointF to) {
    QLinearGradient g(QPointF(0, 0), to);
    for (size_t i = 0; i < stops.size(); ++i)
        g.setColorAt(stops.size() > 1 ? double(i) / double(stops.size() - 1) : 0, stops[i]);
    return QBrush(g);
}

void Surface::setFill(QBrush fill) {
    fill_ = std::move(fill);
    update();
}

void Surface::setBorder(const QColor& c) {
    border_ = c;
    update();
}

void Surface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A bordered surface keeps its line inside the widget, on whole pixels.
    const bool border = border_.alpha() > 0;
    const QRectF r = border ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    QBrush b = fill_;
    // Scales the unit square up to the rectangle and then shifts it to its corner, so one gradient
    // fits any size. The copy is transformed and fill_ stays in units, otherwise the scale would
    // pile up with each repaint. Solid brushes have no gradient and pass through unchanged.
    if (b.gradient())
        b.setTransform(QTransform::fromTranslate(r.left(), r.top()).scale(r.width(), r.height()));
    p.setPen(border ? QPen(border_, 1) : QPen(Qt::NoPen));
    p.setBrush(b);
    p.drawRoundedRect(r, radius_, radius_);
}

CardSurface::CardSurface(double radius, QWidget* parent) : Surface(Ink::card(), radius, parent) {}

// ---- SymbolView ----

SymbolView::SymbolView(QString symbol, QColor color, double size, double box, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(std::move(color)), size_(size) {
    setFixedSize(int(std::ceil(box)), int(std::ceil(box)));
    // Presses pass through to the parent, so a symbol placed on a clickable widget does not block
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SymbolView::SymbolView(QString symbol, QColor color, double size, QColor disc, double box,
                       QWidget* parent)
    : SymbolView(std::move(symbol), std::move(color), size, box, parent) {
    disc_ = std::move(disc);
}

void SymbolView::setDisc(const QColor& disc) {
    disc_ = disc;
    update();
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (disc_.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(disc_);
        p.drawEllipse(QRectF(rect()));
    }
    // An empty symbol still leaves the disc painted above.
    if (symbol_.isEmpty()) return;
    const double s = size_;
    const QRectF r(QPointF(width() / 2.0 - s / 2, height() / 2.0 - s / 2), QSizeF(s, s));
    // The empty source rectangle stands for the whole pixmap, whose pixel size may differ from the
    // target on scaled displays.
    p.drawPixmap(r, ui::icon(symbol_, color_, int(s), devicePixelRatioF()), QRectF());
}

namespace {

// Makes a widget with a box layout that has no margins and hands the layout back through `layout`,
// which must not be null. The widget owns the layout.
template <typename Box>
QWidget* boxed(QWidget* parent, int spacing, Box** layout) {
    auto* w = new QWidget(parent);
    auto* box = new Box(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    *layout = box;
    return w;
}

}  // namespace

QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout) {
    return boxed(parent, spacing, layout);
}

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout) {
    return boxed(parent, spacing, layout);
}

QVBoxLayout* vbox(QWidget* on, int spacing, int margin) {
    auto* v = new QVBoxLayout(on);
    v->setSpacing(spacing);
    v->setContentsMargins(margin, margin, margin, margin);
    return v;
}

QWidget* evenRow(const std::vector<QWidget*>& children, int spacing, QWidget* parent) {
    QHBoxLayout* h = nullptr;
    QWidget* w = row(parent, spacing, &h);
    for (QWidget* c : children) {
        // A null child becomes an empty stretch of the same weight, so {a, null, b} still gives a
        // and b a third each and leaves the middle free.
        if (c)
            h->addWidget(c, 1);
        else
            h->addStretch(1);
    }
    return w;
}

// Swaps the page's body in place and updates the caller's pointer to the new one. The page must
// already have a layout. On the first call, with no body yet, the new one is appended at the end.
void replaceBody(QWidget* page, QWidget*& body, QWidget* next) {
    if (body) {
        // The layout hands back the item that held the old body; it is ours to delete.
        delete page->layout()->replaceWidget(body, next);
        // The old body remains a child of the page until the event loop deletes it, so it is
        // hidden now to keep it from showing along with the new one.
        body->hide();
        body->deleteLater();
    } else {
        page->layout()->addWidget(next);
    }
    body = next;
}

// Takes items from the front until none are left. Widgets are hidden at once and deleted later,
// and a nested layout is emptied before its item is deleted, because afterwards its widgets could
// no longer be reached through it.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

void setLabelColor(QLabel* l, const QColor& color) {
    QPalette pal = l->palette();
    // Setting a role without naming a group covers the disabled state too, so such a label keeps
    // this colour when disabled.
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    l->setPalette(pal);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   bool wrap) {
    auto* l = new QLabel(parent);
    // Without this QLabel guesses the format and would render text that looks like markup instead
    // of showing it as written.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    setLabelColor(l, color);
    l->setWordWrap(wrap);
    // Makes the hinted height a lower limit, so a layout does not squeeze the wrapped lines.
    if (wrap) l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   Qt::Alignment align, bool wrap) {
    QLabel* l = plainLabel(text, font, color, parent, wrap);
    l->setAlignment(align);
    return l;
}

// Wraps the text in Unicode's first strong isolate and its closing mark. A right-to-left name
// followed by a number, for example, then keeps its own direction without reordering the number
// after it.
QString isolated(const QString& outside) {
    return QChar(0x2068) + outside + QChar(0x2069);
}

// Stops a line break from falling inside text that fits on one line, by putting a word joiner
// between its characters. Text wider than `width` is returned unchanged, as it has to break
// somewhere. "a-b" gains two joiners, so the result is longer than the input and suits display
// rather than comparison.
QString keptWhole(const QString& outside, const QFont& font, int width) {
    if (QFontMetricsF(font).horizontalAdvance(outside) > width) return outside;
    QString joined;
    // Walking by grapheme keeps combining marks and joined emoji in one piece; the finder returns
    // -1 past the end, which ends the loop.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, outside);
    for (qsizetype at = 0, next = finder.toNextBoundary(); next > 0;
         at = next, next = finder.toNextBoundary()) {
        if (at > 0) joined += QChar(0x2060);
        joined += outside.mid(at, next - at);
    }
    return joined;
}

namespace {

// A one-line label that shortens its middle part and leaves the texts before and after it whole.
// Painting works from the three stored parts, so calling setText() later would not change what is
// drawn.
class OutsideLabel : public QLabel {
public:
    static constexpr int kShortest = 3;

    OutsideLabel(QString before, QString outside, QString after, QWidget* parent)
        : QLabel(parent),
          before_(std::move(before)),
          outside_(std::move(outside)),
          after_(std::move(after)) {
        setTextFormat(Qt::PlainText);
        // The base label holds the full, unshortened text, which text() therefore returns even
        // while an ellipsis is painted.
        setText(before_ + outside_ + after_);
    }

    // Room for the own parts and the outside text's first few characters (all of a short one).
    QSize minimumSizeHint() const override {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, outside_);
        qsizetype cut = 0;
        for (int i = 0; i < kShortest; ++i) {
            const qsizetype next = finder.toNextBoundary();
            // Text shorter than the limit ends the search early: "Al" is kept whole without an
            // ellipsis, while "Marianne" is measured as "Mar" plus the ellipsis.
            if (next < 0) break;
            cut = next;
        }
        const QString kept = outside_.left(cut) + (cut < outside_.size() ? QString(QChar(0x2026))
                                                                         : QString());
        const QFontMetricsF fm(font());
        const QMargins m = contentsMargins();
        const double width = fm.horizontalAdvance(before_ + isolated(kept) + after_);
        return {int(std::ceil(width)) + m.left() + m.right() + 2 * margin(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
        const QRectF r = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
        const QFontMetricsF fm(font());
        // Own parts are served first: with 200 available and 60 taken by them, the outside text
        // gets 140. The result can be negative in a narrow label, hence the floor of zero below.
        const double room = r.width() - fm.horizontalAdvance(before_ + after_);
        // Shortening comes before isolating, since cutting the isolated text could remove its
        // closing mark and let its direction spill into what follows.
        const QString shown = fm.elidedText(outside_, Qt::ElideRight, std::max(0.0, room));
        // Turns leading and trailing alignment into actual left and right, so the label mirrors in
        // a right-to-left layout.
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        p.drawText(r, int(align | Qt::TextSingleLine), before_ + isolated(shown) + after_);
    }

private:
    QString before_, outside_, after_;
};

}  // namespace

QLabel* outsideLabel(const QString& outside, const QFont& font, const QColor& color,
                     QWidget* parent, const QString& before, const QString& after) {
    auto* l = new OutsideLabel(before, outside, after, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    l->setPalette(pal);
    return l;
}

}  // namespace sv
