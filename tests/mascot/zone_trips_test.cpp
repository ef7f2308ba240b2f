// A trip across time zones with a year of history: runs of the program in Seoul, UTC, Los
// Angeles and Kiritimati in turn on one settings file. A day is the calendar day the user was on
// where the record was made: today's sitting and focus in any zone are what that date holds,
// every minute counted on one day, none on two.
#include "focus/FocusCenter.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <map>
#include <memory>

namespace sv::test {
namespace {

using namespace Qt::StringLiterals;

constexpr double kDay = 86400;

double at(QDate d, QTime t, const QTimeZone& z) {
    return double(QDateTime(d, t, z).toSecsSinceEpoch());
}

// A year of days an older version kept in Seoul (no zone stored): two hours of sitting and
// 25 minutes of focus each, at 17:00 there, which is the same date in all four zones.
std::map<QDate, double> writeYear(Defaults& d, QDate last) {
    const QTimeZone seoul("Asia/Seoul");
    std::map<QDate, double> minutes;
    QJsonArray days, focus;
    for (int i = 0; i < 100; ++i) {
        const QDate date = last.addDays(-i);
        const double midnight = at(date, QTime(0, 0), seoul), from = at(date, QTime(17, 0), seoul);
        days.append(QJsonObject{{"day", toReferenceDate(midnight)},
                                {"spans", QJsonArray{QJsonObject{
                                              {"start", toReferenceDate(from)},
                                              {"end", toReferenceDate(from + 7200)}}}},
                                {"eyeBreaks", 0},
                                {"breathes", 0},
                                {"stands", 0}});
        focus::FocusRecord r;
        r.start = from + 1800;
        r.end = r.start + 1500;
        r.focused = 1500;
        r.preset = u"공부"_s;
        QJsonObject o = *r.toJson();
        o.remove(u"zone"_s);
        focus.append(o);
        minutes[date] = 120;
    }
    const auto data = [](const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); };
    d.set(u"workDays"_s, data(days));
    d.set(u"focusRecords"_s, data(focus));
    return minutes;
}

TEST(ZoneTrips, TodayInAnyZoneIsTheDateTheRecordsWereMadeOn) {
    // 15:30 UTC: already tomorrow in Seoul (00:30) and Kiritimati (05:30), today in UTC and in
    // Los Angeles (07:30).
    const double t0 = at(QDate(2026, 12, 17), QTime(15, 30), QTimeZone::utc());
    VirtualTime time(t0);
    TempStore store;
    std::map<QDate, double> seated = writeYear(store.defaults(), QDate(2026, 12, 17));
    std::map<QDate, double> focused;
    for (const auto& [date, m] : seated) focused[date] = 25;

    const char* zones[] = {"Asia/Seoul", "UTC", "America/Los_Angeles", "Pacific/Kiritimati",
                           "Asia/Seoul"};
    constexpr double kRun = 20 * 60;
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        const QTimeZone zone(name);
        ASSERT_TRUE(zone.isValid());
        time.clock.setZone(zone);
        store.reopen();
        WorkLife work(store.defaults());
        focus::FocusCenter focus(store.defaults());
        // Twenty minutes at the desk, all of it focus.
        const QDate today = QDateTime::fromSecsSinceEpoch(qint64(time.clock.now()), zone).date();
        for (double t = 0; t <= kRun; t += 10) {
            if (t > 0) time.advance(10);
            work.observed(true);
            if (int(t) % 30 == 0) work.refresh();
            focus.tick(MateState::focus, true);
        }
        focus.stop();
        seated[today] += kRun / 60;
        focused[today] += kRun / 60;
        // The report's today figures: what the date holds, within the run's own ticks.
        const double sat = work.today().seated(), inFocus = focus.todayMinutes();
        std::printf("[zones] %-20s %s  앉은 시간 %6.1f (one zone: %6.1f)  집중 %6.1f (one zone: %6.1f)\n",
                    name, qPrintable(today.toString(Qt::ISODate)), sat, seated[today], inFocus,
                    focused[today]);
        EXPECT_NEAR(sat, seated[today], 1.0);
        EXPECT_NEAR(inFocus, focused[today], 1.0);
        // No date doubled, none hidden: every day of the list is a date of its own holding
        // what was sat on it, and the month's dates are all there.
        std::map<QDate, int> dates;
        for (const WorkDay& d : work.days()) {
            ++dates[d.date()];
            EXPECT_NEAR(d.seated(), seated[d.date()], 1.0) << qPrintable(d.date().toString(Qt::ISODate));
        }
        for (const auto& [date, n] : dates) EXPECT_EQ(n, 1) << qPrintable(date.toString(Qt::ISODate));
        for (const auto& [date, m] : seated)
            if (date > today.addDays(-25)) EXPECT_TRUE(dates.count(date)) << qPrintable(date.toString(Qt::ISODate));
        time.advance(3 * 3600);  // the flight
    }
}

// A day's key reads as the date it was made on: stored with its zone exactly; stored without
// one (an older version's), the reader's date where that is its midnight, else the date at the
// offset nearest the reader's.
TEST(ZoneTrips, ADayKeyReadsAsTheDateItWasMadeOn) {
    VirtualTime time(at(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc()));
    const QDate date(2026, 12, 18);
    const struct {
        const char* made;
        const char* reader;
        bool stored;
    } cases[] = {
        {"Asia/Seoul", "America/Los_Angeles", false},  {"Asia/Seoul", "UTC", false},
        {"Asia/Seoul", "Pacific/Kiritimati", false},   {"America/Los_Angeles", "Asia/Seoul", false},
        {"Pacific/Kiritimati", "Pacific/Honolulu", true}, {"Pacific/Honolulu", "Pacific/Kiritimati", true},
        {"Pacific/Kiritimati", "Pacific/Kiritimati", false}, {"Pacific/Honolulu", "UTC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.made) + " read in " + c.reader);
        WorkDay d;
        d.day = at(date, QTime(0, 0), QTimeZone(c.made));
        if (c.stored) d.zone = QTimeZone(c.made).offsetFromUtc(QDateTime::fromSecsSinceEpoch(qint64(d.day)));
        time.clock.setZone(QTimeZone(c.reader));
        const auto read = WorkDay::fromJson(*d.toJson());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->date(), date);
    }
}

}  // namespace
}  // namespace sv::test
