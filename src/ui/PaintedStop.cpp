/*
 * Turns keyboard focus and key presses on a control its parent paints into callbacks. The parent
 * keeps the stop aligned through place; a key is tried as the action, then as an arrow, and
 * otherwise left to QWidget.
 */
#include "ui/PaintedStop.h"

#include "ui/FocusRing.h"

#include <QKeyEvent>

namespace sv::ui {

PaintedStop::PaintedStop(QWidget* painter, const QString& name, double radius,
                         std::function<void()> act)
    : QWidget(painter), act_(std::move(act)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(name);
    setObjectName(name);
    setFocusShape(this, radius);
    // Hidden explicitly, so showing the parent does not bring it up before place does.
    hide();
}

void PaintedStop::place(const QRectF& rect, bool on) {
    const bool show = on && !rect.isEmpty();
    // Rounds outward: a control from x 10.4 to 20.2 is covered from 10 to 21.
    if (show) setGeometry(rect.toAlignedRect());
    // A hidden stop is no Tab stop; the keyboard moves on by itself when its control goes.
    if (show != isVisible()) setVisible(show);
}

void PaintedStop::keyPressEvent(QKeyEvent* e) {
    // Keypad keys carry a modifier of their own; Ctrl, Alt or Meta rules the key out.
    const bool plain = !(e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
    // A held key acts once, while held arrows keep moving.
    if (plain && act_ && !e->isAutoRepeat() &&
        (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        act_();
        return;
    }
    if (plain && arrow_) {
        const int step = (e->modifiers() & Qt::ShiftModifier) ? 5 : 1;
        switch (e->key()) {
            case Qt::Key_Left:
                return arrow_(-step, 0);
            case Qt::Key_Right:
                return arrow_(step, 0);
            case Qt::Key_Up:
                return arrow_(0, -step);
            case Qt::Key_Down:
                return arrow_(0, step);
            default:
                break;
        }
    }
    QWidget::keyPressEvent(e);
}

void PaintedStop::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // Without a callback, focus changes go unreported.
    if (focus_) focus_(true);
}

void PaintedStop::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    if (focus_) focus_(false);
}

}  // namespace sv::ui
