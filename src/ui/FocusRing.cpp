#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <cmath>

namespace sv::ui {

namespace {

constexpr const char* kShape = "sv.focusShape";
constexpr const char* kNone = "sv.noFocusRing";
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
                return keyboard_ ? show(w) : hide();
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
                // Back from another window or a menu: the ring comes back where it was.
                return w == target_ && wanted_ ? show(w) : hide();
            case Qt::MouseFocusReason:
                return hide();
            default:
                // The program moved the keyboard: ringed if a key led to it.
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

    // The ring goes into the nearest widget around the control with room for it, not past a
    // scroller's viewport or the window, above the control's siblings there.
    void place() {
        QWidget* w = target_;
        if (!w || !w->isVisible()) return hide();
        QWidget* host = w->isWindow() ? w : w->parentWidget();
        const QRectF around = QRectF(w->rect()).adjusted(-kReach, -kReach, kReach, kReach);
        while (!host->isWindow() && !isViewport(host) &&
               !QRectF(host->rect()).contains(around.translated(w->mapTo(host, QPointF())))) {
            host = host->parentWidget();
        }
        unwatch();
        for (QWidget* p = w; p && p != host; p = p->parentWidget()) chain_.push_back(p);
        chain_.push_back(host);
        if (!ring_ || ring_->parentWidget() != host) {
            delete ring_;
            ring_ = new RingView(host);
        }
        const QPointF at = w->mapTo(host, QPointF());
        const QRect box = around.translated(at).toAlignedRect() & host->rect();
        ring_->setGeometry(box);
        const QVariant shape = w->property(kShape);
        ring_->setShape(QRectF(at - QPointF(box.topLeft()), QSizeF(w->size())),
                        shape.isValid() ? shape.toDouble() : 6.0);
        ring_->raise();
        ring_->show();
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

QWidget* focusRingTarget() { return ringer() ? ringer()->target() : nullptr; }

QColor focusRingColor() { return withAlpha(Theme::blue(), 0.85); }

}  // namespace sv::ui
