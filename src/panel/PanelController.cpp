#include "panel/PanelController.h"

#include "panel/PanelView.h"
#include "platform/overlay/FrameExtents.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "ui/Ink.h"
#include "ui/Popups.h"
#include "ui/ScreenFit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace sv {

namespace {

class PanelWindow : public QWidget {
public:
    explicit PanelWindow(PanelController& c) : controller_(c) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        controller_.saveFrame();
        controller_.windowWillClose();
        e->accept();  // hidden, not destroyed: it reopens as it was
    }

private:
    PanelController& controller_;
};

}  // namespace

PanelController::PanelController(PanelModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    // The tray app lives on with the window closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    auto* w = new PanelWindow(*this);
    w->setWindowTitle(QString::fromUtf8("솔벨리막"));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Ink::background());
    pal.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    ui::darkPopups(*w);
    w->setMinimumSize(kMinWidth, kMinHeight);
    w->resize(kWidth, kHeight);
    // The design's sizes assume a screen that holds them: on a smaller one (a 768-pixel
    // laptop) the window, a stored frame too, is kept inside the screen with its title bar.
    ui::keepOnScreen(w);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new PanelView(model_, w);
    layout->addWidget(view_);
    window_ = w;

    if (const auto frame = Store::defaults().typedData(keys::panelFrame))
        restored_ = w->restoreGeometry(*frame);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { saveFrame(); });
}

PanelController::~PanelController() { delete window_; }

void PanelController::saveFrame() {
    if (window_->isVisible() || restored_)
        Store::defaults().set(keys::panelFrame, window_->saveGeometry());
}

void PanelController::present(std::optional<panel::Page> page) {
    if (page) model_.setPage(*page);
    if (!window_->isVisible() && !restored_) {
        // No stored frame: centre the window on the screen.
        ui::centreOnScreen(window_);
        restored_ = true;
    }
    // Minimised (the window manager's button, Ctrl+M), it comes back as it stood, maximised
    // still if it was: the window manager keeps a minimised window unmapped, and neither a raise
    // nor an activation maps it. One hidden since shows as it did before it was minimised.
    if (const Qt::WindowStates state = window_->windowState(); state & Qt::WindowMinimized) {
        if (!window_->isVisible() || !platform::unminimise(window_->windowHandle()))
            window_->setWindowState(state & ~Qt::WindowMinimized);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    model_.setVisible(true);
    if (onShown) onShown(true);
}

void PanelController::minimise() {
    // Asked of the window manager: Qt's own way takes a maximised window out of its maximised
    // state and back on the way, and it comes back with its contents at the smaller size.
    if (!platform::minimise(window_->windowHandle())) window_->showMinimized();
}

void PanelController::startRoutine() {
    present(panel::Page::stretch);
    if (model_.routine) model_.start(model_.routine);
}

void PanelController::windowWillClose() {
    model_.follow(false);
    model_.stopSession();
    model_.setVisible(false);
    if (onShown) onShown(false);
}

}  // namespace sv
