#pragma once
// What a page shows as "today" follows the clock, which no model announces: midnight, a step
// of the wall clock (the user or the network setting it, days at a time) and a change of the
// system's time zone. A watch looks at them every second while its page is shown, and once as
// it is shown again, and says when any of them moved.
#include "system/Clock.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <functional>

class QWidget;

namespace sv::ui {

// What "today" depends on, read from the injected clock.
struct DayMark {
    QDate date;          // the clock's date in its zone
    QByteArray zone;     // the zone's id
    double wall = 0;     // now() − elapsed(): moves only when the wall clock is stepped
    static DayMark current();
    // The date or the zone differ, or the wall clock was stepped by more than its readings
    // ever drift between two looks (a suspend moves both clocks alike).
    bool movedFrom(const DayMark& before) const;
    static constexpr double kStepTolerance = 1.0;
};

class DayWatch : public QObject {
public:
    // Calls `moved` (within a second) whenever the day's mark moves while `page` is shown, and
    // as `page` is shown when it moved meanwhile. Owned by `page`.
    static DayWatch* watch(QWidget* page, std::function<void()> moved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DayWatch(QWidget* page, std::function<void()> moved);
    void look();
    std::function<void()> moved_;
    DayMark mark_;
    Timer timer_;
};

}  // namespace sv::ui
