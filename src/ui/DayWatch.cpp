/*
 * Compares a fresh mark of the clock with the stored one and, when they differ, keeps the new one
 * and runs the callback. The page's Show and Hide events start and stop the one-second timer
 * behind these looks.
 */
#include "ui/DayWatch.h"

#include <QEvent>
#include <QWidget>
#include <cmath>

namespace sv::ui {

DayMark DayMark::current() {
    const Clock& c = clock();
    DayMark m;
    // Wall 1000 at elapsed 40 gives 960, and 1010 at 50 still does; set an hour ahead, it gives
    // 4560.
    m.wall = c.now() - c.elapsed();
    m.date = c.dateTime().date();
    m.zone = c.timeZone().id();
    return m;
}

bool DayMark::movedFrom(const DayMark& before) const {
    // A wall clock that is no number marks no step: its date, also none, is what changes.
    const double step = wall - before.wall;
    return date != before.date || zone != before.zone ||
           (std::isfinite(step) && std::fabs(step) > kStepTolerance);
}

DayWatch* DayWatch::watch(QWidget* page, std::function<void()> moved) {
    return new DayWatch(page, std::move(moved));
}

DayWatch::DayWatch(QWidget* page, std::function<void()> moved)
    : QObject(page), moved_(std::move(moved)), mark_(DayMark::current()) {
    page->installEventFilter(this);
    // A page already on screen has had its Show event, so the timer starts here.
    if (page->isVisible()) timer_ = scheduler().every(1.0, this, [this] { look(); });
}

void DayWatch::look() {
    DayMark now = DayMark::current();
    if (!now.movedFrom(mark_)) return;
    // Stored before the callback runs, so a look made during it doesn't report the same move
    // twice.
    mark_ = std::move(now);
    if (moved_) moved_();
}

bool DayWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show) {
            look();
            if (!timer_.isActive()) timer_ = scheduler().every(1.0, this, [this] { look(); });
        } else if (event->type() == QEvent::Hide) {
            timer_.cancel();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sv::ui
