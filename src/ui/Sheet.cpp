#include "ui/Sheet.h"

#include "ui/Ink.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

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
    v->addWidget(view);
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
