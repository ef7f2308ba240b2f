#include "ui/Sheet.h"

#include "ui/Ink.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace sv::sheet {

namespace {

// Follows the sheet's window: raised, the window would cover its sheet where no window
// manager keeps dialogs above their window; hidden or closed, it takes its sheet along. The
// part the sheet was opened over goes the same way: its page left (by a shortcut, the sidebar,
// the tray, an alert), hidden or deleted, the sheet goes with it rather than standing over
// another page with nothing behind it to answer it.
class Follower : public QObject {
public:
    Follower(QDialog* dialog, QWidget* window, QWidget* over)
        : QObject(dialog), dialog_(dialog), window_(window) {
        window->installEventFilter(this);
        if (over && over != window) {
            over->installEventFilter(this);
            // Deleted without being hidden first (a part never shown, a page dropped at once).
            connect(over, &QObject::destroyed, this, [this] { drop(); });
        }
    }

    // Closes the sheet without telling the caller, which is going.
    void drop() {
        if (!dialog_) return;
        if (gone_) disconnect(gone_);
        if (dialog_->isVisible()) dialog_->reject();
        dialog_->deleteLater();
    }
    QMetaObject::Connection gone_;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!dialog_) return false;
        if (watched != window_) {
            // The part it stands over was hidden by the program (a minimised window hides
            // spontaneously and keeps its sheet).
            if (event->type() == QEvent::Hide && !event->spontaneous() && dialog_->isVisible())
                dialog_->reject();
            return false;
        }
        // Raised or activated (a click on it), the window hands the keyboard to its sheet, so
        // Escape and Return still reach the sheet that blocks it.
        if ((event->type() == QEvent::ZOrderChange || event->type() == QEvent::WindowActivate) &&
            dialog_->isVisible()) {
            // After whatever raised the window has also activated it.
            QMetaObject::invokeMethod(
                dialog_,
                [d = dialog_] {
                    if (!d || !d->isVisible()) return;
                    d->raise();
                    d->activateWindow();
                },
                Qt::QueuedConnection);
        }
        // Closed or hidden by the app (a minimised window hides spontaneously and keeps it).
        if (event->type() == QEvent::Hide && !event->spontaneous() && dialog_->isVisible())
            dialog_->reject();
        return false;
    }

private:
    QPointer<QDialog> dialog_;
    QWidget* window_;
};

// The view's own height at its width.
int heightOf(QWidget* view, int width) {
    return view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
}

// The scroller a sheet's view lies in: as large as the view asks (Qt's own caps a scroller's
// size at a few hundred pixels), refitting its sheet whenever the view's layout changes.
class Scroller : public QScrollArea {
public:
    Scroller(QWidget* view, QDialog* dialog) : QScrollArea(dialog), view_(view), dialog_(dialog) {
        setFrameShape(QFrame::NoFrame);
        // No stop of its own on the way round the sheet: Tab goes from the last control to the
        // first (the view's controls scroll themselves into view as they take the keyboard).
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setStyleSheet(QStringLiteral(
            "QScrollArea { background: transparent; }"
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px; }"
            "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px 4px; }"
            "QScrollBar::handle { background: rgba(255,255,255,70); border-radius: 3px; }"
            "QScrollBar::handle:hover { background: rgba(255,255,255,110); }"
            "QScrollBar::handle:vertical { min-height: 30px; }"
            "QScrollBar::handle:horizontal { min-width: 30px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
        viewport()->setAutoFillBackground(false);
        // A view that wraps its text is as tall as its width asks: Qt would hold it to its
        // layout's minimum, which counts a wrapping label at its narrowest (more lines than it
        // takes), and scroll a sheet that has room for all of it.
        if (view->hasHeightForWidth()) {
            QSizePolicy policy = view->sizePolicy();
            policy.setVerticalPolicy(QSizePolicy::Ignored);
            view->setSizePolicy(policy);
        }
        setWidget(view);
        view->setAutoFillBackground(false);  // setWidget turns it on; the dialog fills itself
        view->installEventFilter(this);
    }
    // The view's width, within its bounds.
    int viewWidth() const {
        return std::clamp(view_->sizeHint().width(), view_->minimumWidth(), view_->maximumWidth());
    }
    // The sheet's size in `room`: the view's, a scroll bar's width wider where it does not fit
    // the room's height, and no larger than the room.
    QSize sizeIn(QSize room) const {
        const int width = viewWidth();
        const int height = std::max(heightOf(view_, width), view_->minimumHeight());
        const int bar = height > room.height() ? verticalScrollBar()->sizeHint().width() : 0;
        return QSize(width + bar, height).boundedTo(room);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The view's content changed (a step of the watch setup, rows added): after the
        // layout has settled, the sheet follows it.
        // A sheet that shrinks keeps its foot where it stood, so its buttons stay under the
        // pointer that pressed them (a row deleted): the top comes down instead.
        if (watched == view_ && event->type() == QEvent::LayoutRequest && dialog_)
            QMetaObject::invokeMethod(
                dialog_,
                [d = dialog_] {
                    if (!d) return;
                    const QRect before = d->frameGeometry();
                    const bool shown = d->isVisible();
                    ui::refit(d);
                    if (!d || !shown) return;
                    const QRect after = d->frameGeometry();
                    if (after.height() < before.height() && after.top() == before.top())
                        d->move(d->pos() + QPoint(0, before.bottom() - after.bottom()));
                },
                Qt::QueuedConnection);
        return QScrollArea::eventFilter(watched, event);
    }

private:
    QWidget* view_;
    QPointer<QDialog> dialog_;
};

}  // namespace

KeyboardHold::KeyboardHold(QWidget* overlay, std::function<bool()> holding,
                           std::function<void()> escape)
    : QObject(overlay), overlay_(overlay), holding_(std::move(holding)), escape_(std::move(escape)) {
    qApp->installEventFilter(this);
}

std::vector<QWidget*> KeyboardHold::stops() const {
    std::vector<QWidget*> out;
    if (!overlay_) return out;
    QWidget* w = overlay_->nextInFocusChain();
    for (; w && w != overlay_; w = w->nextInFocusChain())
        if (overlay_->isAncestorOf(w) && w->isVisibleTo(overlay_) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            !w->testAttribute(Qt::WA_TransparentForMouseEvents))
            out.push_back(w);
    return out;
}

bool KeyboardHold::holds() const {
    return overlay_ && overlay_->isVisible() && (!holding_ || holding_());
}

void KeyboardHold::enter() {
    if (!holds()) return;
    QWidget* now = QApplication::focusWidget();
    if (now && (now == overlay_ || overlay_->isAncestorOf(now))) return;
    if (now && now->window() == overlay_->window()) before_ = now;
    const auto all = stops();
    if (!all.empty())
        all.front()->setFocus(Qt::OtherFocusReason);
    else
        overlay_->setFocus(Qt::OtherFocusReason);  // nothing to stop at: the keyboard waits here
}

void KeyboardHold::leave() {
    QWidget* now = QApplication::focusWidget();
    const bool inside = overlay_ && now && (now == overlay_ || overlay_->isAncestorOf(now));
    if (before_ && (inside || !now) && before_->isVisible() && before_->isEnabled())
        before_->setFocus(Qt::OtherFocusReason);
    before_ = nullptr;
}

void KeyboardHold::step(QWidget* from, bool back) {
    const auto all = stops();
    if (all.empty()) return;
    const auto at = std::find(all.begin(), all.end(), from);
    size_t next = back ? all.size() - 1 : 0;
    if (at != all.end()) {
        const size_t i = size_t(at - all.begin());
        next = back ? (i + all.size() - 1) % all.size() : (i + 1) % all.size();
    }
    all[next]->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

bool KeyboardHold::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::FocusIn && type != QEvent::ShortcutOverride)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !overlay_ || target->window() != overlay_->window() || !holds()) return false;
    const bool inside = target == overlay_ || overlay_->isAncestorOf(target);
    if (type == QEvent::FocusIn) {
        // The keyboard handed on behind the overlay (a control of it gone) comes back in.
        if (!inside)
            QMetaObject::invokeMethod(
                this, [this] { enter(); }, Qt::QueuedConnection);
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Escape is the overlay's before any shortcut of the window.
        if (key->key() == Qt::Key_Escape) key->accept();
        return false;
    }
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        if (escape_) escape_();
        return true;
    }
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        step(target, key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    if (!inside) {
        // A key meant for a control behind the dim goes nowhere; the keyboard moves in.
        enter();
        return true;
    }
    return false;
}

QDialog* open(QWidget* over,
              const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make,
              std::function<void()> gone) {
    QWidget* window = over ? over->window() : nullptr;
    auto* dialog = new QDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog itself fills with the window's colour, so its first frame is the sheet's
    // even where a view leaves a part to its parent.
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, Ink::background());
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> guard(dialog);
    QWidget* view = make(
        [guard] {
            if (guard) guard->accept();
        },
        dialog);
    if (!view) {
        delete dialog;
        return nullptr;
    }
    // The sheet fits the screen: a view taller than the room the screen gives scrolls, its
    // buttons with it.
    // The control the view gave the keyboard (its first field) keeps it in the scroller,
    // which would otherwise take it away as it takes the view in.
    QPointer<QWidget> first = dialog->focusWidget();
    auto* scroller = new Scroller(view, dialog);
    v->addWidget(scroller);
    if (first && view->isAncestorOf(first)) first->setFocus(Qt::OtherFocusReason);
    ui::keepOnScreen(dialog, [scroller](QSize room) { return scroller->sizeIn(room); });
    ui::refit(dialog);  // sized before it is placed over its window
    // Placed by the program, not left to the window manager, which may put a sheet as tall as
    // the screen in its corner: centred over its window with its frame, inside the screen.
    if (window) ui::centreOver(dialog, window);
    // The window manager names the sheet's window by the sheet's own heading; without one
    // it would show the program's name.
    // Qt would take "[*]" in a heading (a group's name) for its modified marker; doubled, it
    // shows as written.
    const auto title = [dialog](const QString& heading) {
        dialog->setWindowTitle(QString(heading).replace(QLatin1String("[*]"), QLatin1String("[*][*]")));
    };
    title(view->windowTitle());
    QObject::connect(view, &QWidget::windowTitleChanged, dialog, title);
    Follower* follower = window ? new Follower(dialog, window, over) : nullptr;
    // Every way a shown sheet goes ends in finished (its window closing rejects it above); a
    // dialog deleted with its window is not a dismissal and tells nobody.
    if (gone && over) {
        const auto link = QObject::connect(dialog, &QDialog::finished, over, std::move(gone));
        if (follower) follower->gone_ = link;
    }
    dialog->open();
    return dialog;
}

}  // namespace sv::sheet
