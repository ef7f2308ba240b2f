// A page's watch of the clock's day: it speaks when the day can have moved (midnight, a step of
// the wall clock either way, a new zone) and stays quiet through time passing and a sleep.
#include "support/ManualTime.h"
#include "ui/DayWatch.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>
#include <functional>

using namespace sv;

namespace {

TEST(DayWatch, SpeaksOnTheTickAfterTheDayCanHaveMoved) {
    // 22:00 in Seoul.
    const double start = double(QDateTime(QDate(2026, 3, 5), QTime(22, 0), QTimeZone("Asia/Seoul"))
                                    .toSecsSinceEpoch());
    struct Case {
        const char* what;
        std::function<void(test::VirtualTime&)> change;
        int heard;  // calls on the next tick
    };
    const Case cases[] = {
        {"time passing", [](test::VirtualTime&) {}, 0},
        {"a sleep of an hour", [](test::VirtualTime& t) { t.sleep(3600); }, 0},
        {"a sleep past midnight", [](test::VirtualTime& t) { t.sleep(3 * 3600); }, 1},
        {"half a second's correction", [](test::VirtualTime& t) { t.clock.step(-0.5); }, 0},
        {"a step back of an hour", [](test::VirtualTime& t) { t.clock.step(-3600); }, 1},
        {"a step back of 30 days", [](test::VirtualTime& t) { t.clock.step(-30 * 86400.0); }, 1},
        {"a step ahead of 30 days", [](test::VirtualTime& t) { t.clock.step(30 * 86400.0); }, 1},
        {"a new zone", [](test::VirtualTime& t) { t.clock.setZone(QTimeZone("UTC")); }, 1},
    };
    for (const Case& c : cases) {
        test::VirtualTime time(start);
        QWidget page;
        int heard = 0;
        ui::DayWatch::watch(&page, [&] { ++heard; });
        page.show();
        time.advance(5);
        ASSERT_EQ(heard, 0) << c.what;
        c.change(time);
        time.advance(1);
        EXPECT_EQ(heard, c.heard) << c.what;
        time.advance(10);
        EXPECT_EQ(heard, c.heard) << c.what << ": once";
    }

    // Midnight passing while shown; a hidden page looks at nothing, and looks once as it is
    // shown again.
    test::VirtualTime time(start);
    QWidget page;
    int heard = 0;
    ui::DayWatch::watch(&page, [&] { ++heard; });
    page.show();
    time.advance(2 * 3600 + 1);
    EXPECT_EQ(heard, 1);
    page.hide();
    EXPECT_EQ(time.scheduler.pending(), 0u);
    time.clock.step(-86400);
    time.advance(5);
    EXPECT_EQ(heard, 1);
    page.show();
    EXPECT_EQ(heard, 2);
}

}  // namespace
