#include "ui/FrameTicker.h"

#include <QEvent>
#include <QWidget>
#include <cmath>

namespace sv {

FrameTicker::FrameTicker(QWidget* view, double fps, bool running)
    : QObject(view), view_(view), fps_(fps), running_(running) {
    view_->installEventFilter(this);
    start();
}

void FrameTicker::setArea(std::function<QRect()> area) { area_ = std::move(area); }

void FrameTicker::setRunning(bool on) {
    if (on == running_) return;
    running_ = on;
    start();
}

void FrameTicker::setFps(double fps) {
    if (fps == fps_) return;
    fps_ = fps;
    start();
}

void FrameTicker::start() {
    timer_.cancel();
    waiting_ = false;
    parked_ = false;
    if (!running_ || !(fps_ > 0) || !std::isfinite(fps_) || !view_->isVisible()) return;
    if (view_->window()->isMinimized()) return;
    timer_ = scheduler().every(1.0 / fps_, this, [this] { tick(); });
}

void FrameTicker::tick() {
    if (waiting_) {
        // The last repaint never came: nobody sees the drawing. Wait for its next paint.
        timer_.cancel();
        parked_ = true;
        return;
    }
    const QRect area = area_ ? area_() & view_->rect() : view_->rect();
    if (area.isEmpty()) return;
    waiting_ = true;
    view_->update(area);
}

bool FrameTicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
            case QEvent::Paint:
                waiting_ = false;
                if (parked_) start();
                break;
            case QEvent::Show:
                if (!timer_.isActive()) start();
                break;
            case QEvent::Hide:
                timer_.cancel();
                waiting_ = false;
                parked_ = false;
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sv
