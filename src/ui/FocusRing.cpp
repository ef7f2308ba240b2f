#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <cmath>
#include <optional>
#include <vector>

namespace sv::ui {

namespace {

constexpr const char* kShape = "sv.focusShape";
constexpr const char* kNone = "sv.noFocusRing";
constexpr const char* kFloats = "sv.floatsOver";
// What a control brought into view keeps between its ring and a viewport's or floating part's
// edge.
constexpr int kClearance = 8;
constexpr double kReach = kRingGap + kRingWidth;

// The ring itself: a child of a widget that holds the ringed control with room around it,
// above its siblings, never taking the pointer.
class RingView : public QWidget {
public:
    explicit RingView(QWidget* host) : QWidget(host) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("sv_focus_ring"));
    }
    // The control's rectangle in this view's coordinates and its corner radius.
    void setShape(const QRectF& control, double radius) {
        if (control == control_ && radius == radius_) return;
        control_ = control;
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double middle = kRingGap + kRingWidth / 2;
        const QRectF r = control_.adjusted(-middle, -middle, middle, middle);
        const double radius =
            radius_ < 0 ? r.height() / 2 : std::min(radius_ + middle, r.height() / 2);
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.strokePath(path, QPen(focusRingColor(), kRingWidth));
    }

private:
    QRectF control_;
    double radius_ = 0;
};

bool isViewport(const QWidget* w) {
    auto* area =
        w->parentWidget() ? qobject_cast<QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// Whether `w` is a control the ring is for: it takes the keyboard by Tab, it is no popup's,
// and it is no page's scroller (whose ring would frame the whole page).
bool ringable(const QWidget* w) {
    if (!w || !(w->focusPolicy() & Qt::TabFocus) || w->property(kNone).toBool()) return false;
    if (w->window()->windowType() == Qt::Popup) return false;
    if (qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QAbstractItemView*>(w) &&
        !qobject_cast<const QTextEdit*>(w) && !qobject_cast<const QPlainTextEdit*>(w))
        return false;
    return true;
}

// The floating parts, as marked.
std::vector<QPointer<QWidget>>& floating() {
    static std::vector<QPointer<QWidget>> parts;
    return parts;
}

// How far to scroll to bring [from, to] into [top, bottom] (its start first when it is longer).
int scrollFor(int from, int to, int top, int bottom) {
    if (to - from > bottom - top || from < top) return from - top;
    if (to > bottom) return to - bottom;
    return 0;
}

// Scrolls each scroller around `w`, innermost first, so that the control and its ring lie
// whole in its viewport and clear of the parts floating over it.
void bringIntoView(QWidget* w) {
    const int reach = int(std::ceil(kReach)) + kClearance;
    std::erase_if(floating(), [](const QPointer<QWidget>& p) { return !p; });
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(p);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(w)) continue;
        QWidget* port = area->viewport();
        int top = 0, bottom = port->height(), left = 0, right = port->width();
        for (const QPointer<QWidget>& part : floating()) {
            // Only what stands over this scroller: not inside it, not around the control.
            if (!part->isVisible() || part->window() != w->window() || part == w ||
                part->isAncestorOf(w) || area->isAncestorOf(part))
                continue;
            const QRect over =
                QRect(port->mapFromGlobal(part->mapToGlobal(QPoint())), part->size()) &
                port->rect();
            if (over.isEmpty()) continue;
            // A part along the lower half shortens the clear band from below, one along the
            // upper half from above.
            if (over.center().y() >= port->height() / 2)
                bottom = std::min(bottom, over.top());
            else
                top = std::max(top, over.bottom() + 1);
        }
        const QRect at(w->mapTo(port, QPoint()), w->size());
        const int margin = std::min(reach, std::max(0, (bottom - top - at.height()) / 2));
        const int hMargin = std::min(reach, std::max(0, (right - left - at.width()) / 2));
        if (const int dy = scrollFor(at.top() - margin, at.bottom() + 1 + margin, top, bottom))
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + dy);
        if (const int dx = scrollFor(at.left() - hMargin, at.right() + 1 + hMargin, left, right))
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + dx);
    }
}

class Ringer : public QObject {
public:
    using QObject::QObject;
    ~Ringer() override { delete ring_; }

    QWidget* target() const { return shown_ ? target_.data() : nullptr; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::KeyPress:
                keyboard_ = true;
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
                keyboard_ = false;
                if (shown_) hide();
                break;
            case QEvent::FocusIn:
                if (o->isWidgetType())
                    focusIn(static_cast<QWidget*>(o), *static_cast<QFocusEvent*>(e));
                break;
            case QEvent::FocusOut:
                if (o == target_) focusOut(*static_cast<QFocusEvent*>(e));
                break;
            // The control and what holds it up to the ring's host (this filter sees every
            // object's events).
            case QEvent::Move:
            case QEvent::Resize:
                if (shown_ && watched(o)) place();
                break;
            case QEvent::Hide:
                if (shown_ && watched(o)) hide();
                break;
            case QEvent::ParentChange:
                if (shown_ && watched(o)) show(target_);
                break;
            default:
                break;
        }
        return false;
    }

private:
    void focusIn(QWidget* w, const QFocusEvent& e) {
        switch (e.reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                // Qt also says Tab when it hands the keyboard on from a control that hid (a
                // clicked button whose page went): only a key makes it the keyboard's.
                return keyboard_ ? reach(w) : hide();
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                // Back from another window or a menu: the ring comes back where it was.
                return w == target_ && wanted_ ? show(w) : hide();
            case Qt::MouseFocusReason:
                return hide();
            default:
                // The program moved the keyboard: ringed if a key led to it, where it stands (a
                // rebuilt part's counterpart: the page stays where the user scrolled it).
                return keyboard_ ? show(w) : hide();
        }
    }
    void focusOut(const QFocusEvent& e) {
        const bool away =
            e.reason() == Qt::ActiveWindowFocusReason || e.reason() == Qt::PopupFocusReason;
        const bool keep = away && shown_;
        hide();
        wanted_ = keep;
    }

    bool watched(QObject* o) const {
        for (const auto& w : chain_)
            if (w == o) return true;
        return false;
    }

    void unwatch() { chain_.clear(); }

    // The keyboard brought `w` here: it is brought into view, ringed.
    void reach(QWidget* w) {
        if (!ringable(w)) return hide();
        bringIntoView(w);
        show(w);
    }

    void show(QWidget* w) {
        if (!ringable(w)) return hide();
        if (w != target_) {
            unwatch();
            target_ = w;
        }
        wanted_ = true;
        shown_ = true;
        place();
    }

    void hide(bool keepWanted = false) {
        shown_ = false;
        if (!keepWanted) wanted_ = false;
        unwatch();
        if (ring_) ring_->hide();
    }

    // The ring goes into the nearest widget around the control with room for it, above the
    // control's siblings there. It reaches past a scroller's viewport only on a side where
    // nothing is scrolled out of view (a strip that scrolls sideways holds its controls' rings
    // above and below it), and never past the window.
    void place() {
        QWidget* w = target_;
        if (!w || !w->isVisible()) return hide();
        QWidget* host = w->isWindow() ? w : w->parentWidget();
        const QRectF around = QRectF(w->rect()).adjusted(-kReach, -kReach, kReach, kReach);
        std::optional<QRectF> clip;  // in host's coordinates
        for (;;) {
            const QRectF ring = around.translated(w->mapTo(host, QPointF()));
            const QRectF room = clip ? *clip & QRectF(host->rect()) : QRectF(host->rect());
            if (host->isWindow() || room.contains(ring)) break;
            QWidget* up = host->parentWidget();
            if (isViewport(host)) {
                const QRectF open = openSides(static_cast<QAbstractScrollArea*>(up), host);
                const QRectF allowed = clip ? *clip & open : open;
                if (up->isWindow() || !allowed.contains(ring)) break;
                clip = allowed.translated(host->mapTo(up->parentWidget(), QPointF()));
                host = up->parentWidget();
                continue;
            }
            if (clip) clip = clip->translated(host->pos());
            host = up;
        }
        unwatch();
        for (QWidget* p = w; p && p != host; p = p->parentWidget()) chain_.push_back(p);
        chain_.push_back(host);
        if (!ring_ || ring_->parentWidget() != host) {
            delete ring_;
            ring_ = new RingView(host);
        }
        const QPointF at = w->mapTo(host, QPointF());
        QRect box = around.translated(at).toAlignedRect() & host->rect();
        if (clip) box &= clip->toAlignedRect();
        ring_->setGeometry(box);
        const QVariant shape = w->property(kShape);
        ring_->setShape(QRectF(at - QPointF(box.topLeft()), QSizeF(w->size())),
                        shape.isValid() ? shape.toDouble() : 6.0);
        ring_->raise();
        ring_->show();
    }

    // A viewport's rectangle, grown by the ring's reach on each side where its scroller has
    // nothing scrolled out of view.
    static QRectF openSides(QAbstractScrollArea* area, QWidget* port) {
        QRectF r(port->rect());
        const QScrollBar* h = area->horizontalScrollBar();
        const QScrollBar* v = area->verticalScrollBar();
        if (h->value() <= h->minimum()) r.setLeft(r.left() - kReach);
        if (h->value() >= h->maximum()) r.setRight(r.right() + kReach);
        if (v->value() <= v->minimum()) r.setTop(r.top() - kReach);
        if (v->value() >= v->maximum()) r.setBottom(r.bottom() + kReach);
        return r;
    }

    QPointer<QWidget> target_;
    QPointer<RingView> ring_;
    std::vector<QPointer<QWidget>> chain_;
    bool keyboard_ = false;
    bool shown_ = false;
    bool wanted_ = false;
};

QPointer<Ringer>& ringer() {
    static QPointer<Ringer> r;
    return r;
}

}  // namespace

void keyboardFocusRings(bool on) {
    if (!on) {
        delete ringer();
        return;
    }
    if (ringer() || !qApp) return;
    ringer() = new Ringer(qApp);
    qApp->installEventFilter(ringer());
}

void setFocusShape(QWidget* control, double radius) {
    if (control) control->setProperty(kShape, radius);
}

void noFocusRing(QWidget* w) {
    if (w) w->setProperty(kNone, true);
}

void floatsOver(QWidget* part) {
    if (!part || part->property(kFloats).toBool()) return;
    part->setProperty(kFloats, true);
    floating().push_back(part);
}

QWidget* focusRingTarget() { return ringer() ? ringer()->target() : nullptr; }

QColor focusRingColor() { return withAlpha(Theme::blue(), 0.85); }

double firstViewBottom(const QWidget* w) {
    QScrollArea* area = nullptr;
    for (QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget())
        if (auto* a = qobject_cast<QScrollArea*>(p); a && a->widget() && a->widget()->isAncestorOf(w))
            area = a;
    const QWidget* port = area ? area->viewport() : w->window();
    const double top = area ? w->mapTo(area->widget(), QPoint()).y() : w->mapTo(port, QPoint()).y();
    double bottom = port->height();
    std::erase_if(floating(), [](const QPointer<QWidget>& p) { return !p; });
    for (const QPointer<QWidget>& part : floating()) {
        if (!part->isVisible() || part->window() != w->window() || part->isAncestorOf(w) ||
            (area && area->isAncestorOf(part)))
            continue;
        const QRect over =
            QRect(port->mapFromGlobal(part->mapToGlobal(QPoint())), part->size()) & port->rect();
        if (!over.isEmpty() && over.center().y() >= port->height() / 2)
            bottom = std::min(bottom, double(over.top()));
    }
    return bottom - top;
}

void keepTabPlace(QWidget* holder, QWidget* part) {
    if (!holder || !part || !holder->isAncestorOf(part)) return;
    // The part's widgets in the order they were made (Qt keeps them together at the chain's
    // end, or wherever an earlier call put them).
    std::vector<QWidget*> stops;
    QWidget* w = part;
    do {
        if ((w == part || part->isAncestorOf(w)) && w->focusPolicy() != Qt::NoFocus)
            stops.push_back(w);
        w = w->nextInFocusChain();
    } while (w && w != part);
    if (stops.empty()) return;
    // Qt orders only widgets that take the keyboard: the holder takes it for the moment.
    const Qt::FocusPolicy was = holder->focusPolicy();
    if (was == Qt::NoFocus) holder->setFocusPolicy(Qt::TabFocus);
    QWidget* before = holder;
    for (QWidget* stop : stops) {
        QWidget::setTabOrder(before, stop);
        before = stop;
    }
    if (was == Qt::NoFocus) holder->setFocusPolicy(Qt::NoFocus);
}

}  // namespace sv::ui
