#include "guide/GuideController.h"

#include "guide/GuideView.h"
#include "ui/CardWindow.h"

#include <QCoreApplication>
#include <QPointer>

namespace sv {

GuideController::GuideController(GuideModel::Step start, LiveFeed& feed, Monitor& monitor,
                                 std::function<void()> onClose, LoginItem login, QObject* parent)
    : GuideController(start, feed, GuidePosture::of(monitor), std::move(onClose), std::move(login),
                      parent) {}

GuideController::GuideController(GuideModel::Step start, LiveFeed& feed, GuidePosture posture,
                                 std::function<void()> onClose, LoginItem login, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<GuideModel>(start, feed, std::move(posture))),
      window_(std::make_unique<CardWindow>(QSize(GuideView::kWidth, GuideView::kHeight))) {
    view_ = new GuideView(*model_, feed, std::move(login));
    window_->setContent(view_);
    window_->setCorner(GuideView::kCorner);
    window_->setWindowTitle(QString::fromUtf8("솔벨리막"));
    QPointer<GuideController> self(this);
    model_->close = [self, onClose = std::move(onClose)] {
        if (self) self->window_->hide();
        // The handler drops this controller, and the button that led here is still on the
        // stack: run it once the click has unwound.
        if (onClose)
            QMetaObject::invokeMethod(QCoreApplication::instance(), onClose, Qt::QueuedConnection);
    };
}

GuideController::~GuideController() {
    // The view reads the model: it goes first.
    window_.reset();
}

void GuideController::present() { window_->bringToFront(); }

void GuideController::go(GuideModel::Step step) {
    model_->go(step);
    present();
}

}  // namespace sv
