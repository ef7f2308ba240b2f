#include "ui/Sheet.h"

#include "ui/Ink.h"
#include "ui/ScreenFit.h"

#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace sv::sheet {

namespace {

// Follows the sheet's window: raised, the window would cover its sheet where no window
// manager keeps dialogs above their window; hidden or closed, it takes its sheet along.
class Follower : public QObject {
public:
    Follower(QDialog* dialog, QWidget* window) : QObject(dialog), dialog_(dialog) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!dialog_) return false;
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
    auto* scroller = new Scroller(view, dialog);
    v->addWidget(scroller);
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
    if (window) new Follower(dialog, window);
    // Every way a shown sheet goes ends in finished (its window closing rejects it above); a
    // dialog deleted with its window is not a dismissal and tells nobody.
    if (gone && over) QObject::connect(dialog, &QDialog::finished, over, std::move(gone));
    dialog->open();
    return dialog;
}

}  // namespace sv::sheet
