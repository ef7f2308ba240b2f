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

JoinedRepaints::JoinedRepaints(QWidget* owner) : QObject(owner), owner_(owner) {
    owner_->installEventFilter(this);
    watchWindow();
}

void JoinedRepaints::watchWindow() {
    QWidget* w = owner_->window();
    if (w == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = w;
    // The owner is the window itself when it has no parent yet: its own events are watched.
    if (window_ && window_ != owner_) window_->installEventFilter(this);
}

void JoinedRepaints::setJoining(bool on) {
    if (on == joining_) return;
    joining_ = on;
    if (!on) flush();
}

void JoinedRepaints::update(QWidget* widget, const QRect& rect) {
    if (!widget) return;
    if (!joining_) {
        rect.isEmpty() ? widget->update() : widget->update(rect);
        return;
    }
    const auto part = rect.isEmpty() ? std::nullopt : std::optional<QRegion>(rect);
    for (auto& [w, r] : waiting_) {
        if (w == widget) {
            // Separate parts stay separate: their bounding box may hold much that never moved.
            r = r && part ? std::optional<QRegion>(*r | *part) : std::nullopt;
            return;
        }
    }
    waiting_.emplace_back(widget, part);
}

void JoinedRepaints::flush() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& [w, r] : waiting)
        if (w) r ? w->update(*r) : w->update();
}

bool JoinedRepaints::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && (event->type() == QEvent::ParentChange ||
                              event->type() == QEvent::Show))
        watchWindow();
    // Just before the window repaints, what waits joins in.
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !waiting_.empty())
        flush();
    return QObject::eventFilter(watched, event);
}

}  // namespace sv
