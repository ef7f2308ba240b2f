// A year of daily use through starts and thinnings: every figure the pages read from the
// history stays what it was over the 30 kept days, for files of live and interval use, with
// every kind of record, and one the previous version wrote.
#include "camerawatch/WatchEvent.h"
#include "consult/HabitStats.h"
#include "consult/Habits.h"
#include "focus/FocusCenter.h"
#include "home/Report.h"
#include "mascot/Pomiro.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "support/YearOfUse.h"
#include "system/RecordArray.h"
#include "system/StoredJson.h"
#include "worklife/Insights.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QJsonArray>

namespace sv {
namespace {

// Readable failures for lists of texts.
std::string joined(const QStringList& l) { return l.join('\n').toStdString(); }

// The history as stored in the file, read element by element as the version that wrote it
// did (one check per element), oldest first.
std::vector<PostureEntry> storedChecks(const Defaults& d) {
    std::vector<PostureEntry> out;
    for (const QJsonValue& v : json::read(*d.typedData("postureLog")).doc.array())
        if (auto e = PostureEntry::fromJson(v)) out.push_back(*e);
    std::stable_sort(out.begin(), out.end(),
                     [](const PostureEntry& a, const PostureEntry& b) { return a.t < b.t; });
    return out;
}

// Every figure the home, report, mascot, health-coach and history pages read from the
// checks, at the clock's now, over the 30 kept days.
QStringList figures(const std::vector<PostureEntry>& all,
                    const std::vector<StretchEntry>& stretches, const std::vector<WorkDay>& days) {
    QStringList out;
    const double now = clock().now();
    std::vector<PostureEntry> kept;
    for (const PostureEntry& e : all)
        if (!(e.t < now - PostureLog::kKeepSeconds)) kept.push_back(e);
    const std::span<const PostureEntry> entries(kept);
    home::Cal cal;
    cal.now = now;
    cal.zone = clock().timeZone();
    const auto stat = [](const std::vector<home::Stat>& s) {
        QStringList l;
        for (const auto& x : s) l << x.label + '=' + x.value;
        return l.join(',');
    };
    const auto workOn = [&](double day) -> std::optional<WorkDay> {
        for (const WorkDay& w : days)
            if (cal.sameDay(w.day, day)) return w;
        return std::nullopt;
    };
    for (int back = 29; back >= 0; --back) {
        const double day = cal.addDays(now, -back);
        // The day's figures from its own checks (each reads that day alone).
        std::vector<PostureEntry> ofDay;
        for (const PostureEntry& e : entries)
            if (cal.sameDay(e.t, day)) ofDay.push_back(e);
        const PostureLog::Day d = home::dayOf(entries, cal, day);
        QString line =
            QString("day %1: %2/%3/%4 ").arg(back).arg(d.checks).arg(d.good).arg(d.alerts);
        for (const auto& h : home::hourly(ofDay, cal, day)) {
            line += QString(" %1:%2/%3").arg(h.hour).arg(h.good).arg(h.bad);
            if (h.good + h.bad > 0)
                for (const QString& tip : home::hourTip(ofDay, cal, day, h)) line += '|' + tip;
        }
        for (const auto& c : home::daySummary(ofDay, cal, day, workOn(day)))
            line += ' ' + c.label + '=' + c.value;
        int stretchCount = 0;
        for (const StretchEntry& s : stretches) stretchCount += cal.sameDay(s.t, day);
        line += " points=" + QString::number(Pomiro::points(ofDay, stretchCount, workOn(day), 0));
        out << line;
    }
    const home::Tiles t = home::tiles(entries, stretches, cal);
    out << "tiles " + t.rate + t.checks + t.alerts + t.average + t.stretches;
    for (const auto& r : home::issueRows(entries, now))
        out << QString("issue row %1 %2").arg(rawValue(r.kind)).arg(r.count);
    for (const auto& r : home::issueDetail(entries, cal)) out << "issue detail " + r.counts;
    const home::AlertsDetail alerts = home::alertsDetail(entries, cal);
    out << alerts.todayTitle;
    for (const auto& r : alerts.rows) out << r.time + ' ' + r.forward;
    const home::PostureDetail posture = home::postureDetail(entries, cal);
    out << stat(posture.stats);
    for (const auto& m : posture.metrics) out << m.title + ' ' + m.value;
    home::FocusFacts focus;
    focus.minutes = [](double) { return 0.0; };
    out << stat(home::todaySummary(entries, cal, focus, 0).tiles);
    out << stat(home::weekSummary(entries, cal, focus, {}, std::nullopt).tiles);
    Insights::Input in;
    in.now = now;
    in.zone = cal.zone;
    in.days = days;
    in.entries = entries;
    in.stretches = stretches;
    for (const auto& l : Insights::lines(in)) out << "insight " + l.text;
    for (const char* id : {"tilt", "forward", "slouch", "nod", "shoulder", "lean", "close"}) {
        const HabitStats s = HabitStats::make(id, kept);
        QString line = QString("habit ") + id;
        for (const auto& d : s.daily) line += ' ' + QString::number(d.value.value_or(-1), 'g', 12);
        line += QString(" week %1 before %2 peak %3")
                    .arg(s.thisWeek.value_or(-1), 0, 'g', 12)
                    .arg(s.lastWeek.value_or(-1), 0, 'g', 12)
                    .arg(s.peakHour.value_or(-1));
        out << line;
    }
    const HabitReport report = HabitReport::make(kept);
    out << "habits " + QString::number(report.samples);
    for (const Habit& h : report.habits) out << h.id + QString::number(int(h.level));
    return out;
}

class YearTest : public ::testing::Test {
protected:
    test::VirtualTime time{1.78e9};
    test::TempStore store;
};

TEST_F(YearTest, StartsAndThinningsLeaveEveryFigureAsItWas) {
    struct Case {
        const char* name;
        bool live, previous;
        double hours;
    } cases[] = {
        {"live, 18 h a day", true, false, 18},
        {"interval, 18 h a day", false, false, 18},
        {"written by the previous version", true, true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempStore store;
        time.clock.set(1.78e9);
        test::YearOfUse y;
        y.now = clock().now();
        y.live = c.live;
        y.hours = c.hours;
        y.previous = c.previous;
        test::writeYearOfUse(store.defaults(), y);
        std::vector<PostureEntry> raw = storedChecks(store.defaults());
        WorkLife work(store.defaults());
        const std::vector<WorkDay> days = work.days();
        ASSERT_EQ(days.size(), 31u);
        const QStringList before = figures(raw, {}, days);

        // A start: loaded, thinned and written back; the stretches kept as they were.
        PostureLog log(store.defaults());
        EXPECT_EQ(log.entries().size(), raw.size()) << "every check is kept";
        const std::vector<StretchEntry> stretches = log.stretches();
        EXPECT_EQ(joined(figures(log.entries(), {}, days)), joined(before));
        EXPECT_EQ(joined(figures(log.entries(), stretches, days)),
                  joined(figures(raw, stretches, days)));
        // The month fits its bound whole: nothing was dropped for bytes.
        EXPECT_LE(store.defaults().typedData("postureLog")->size(), records::kPostureLogBytes);

        // A second start reads it back as it was.
        store.reopen();
        PostureLog again(store.defaults());
        EXPECT_EQ(joined(figures(again.entries(), stretches, days)),
                  joined(figures(raw, stretches, days)));

        // A day and a half later a check comes: a day of checks crosses the week's line and
        // is thinned, the oldest go by age; every figure is still that of the whole history.
        time.clock.set(1.78e9 + 1.5 * 86400);
        again.record(PostureEntry::Kind::good, {}, std::nullopt);
        raw.push_back(again.entries().back());
        EXPECT_EQ(joined(figures(again.entries(), stretches, days)),
                  joined(figures(raw, stretches, days)));
        store.reopen();
        EXPECT_EQ(joined(figures(PostureLog(store.defaults()).entries(), stretches, days)),
                  joined(figures(raw, stretches, days)));
    }
}

TEST_F(YearTest, AlertsPastTheWeekKeepTheirKinds) {
    // An alert a few days past the week line, among plain checks before and after it: the
    // whole stretch is thinned at once, and nothing of it loses its kinds.
    PostureLog log(store.defaults());
    const double start = clock().now();
    for (int i = 0; i < 30; ++i) {
        time.clock.set(start + i * 60.0);
        if (i % 10 == 5)
            log.record(PostureEntry::Kind::alert, {IssueKind::forwardHead, IssueKind::slouch},
                       std::nullopt);
        else
            log.record(PostureEntry::Kind::good, {}, std::nullopt);
    }
    time.clock.set(start + 10 * 86400.0);
    log.record(PostureEntry::Kind::good, {}, std::nullopt);
    store.reopen();
    PostureLog again(store.defaults());
    ASSERT_EQ(again.entries().size(), 31u);
    int alerts = 0;
    for (const PostureEntry& e : again.entries()) {
        if (e.k != PostureEntry::Kind::alert) continue;
        ++alerts;
        EXPECT_EQ(e.i, (std::vector<IssueKind>{IssueKind::forwardHead, IssueKind::slouch}));
    }
    EXPECT_EQ(alerts, 3);
    EXPECT_EQ(again.issueCounts(30).size(), 2u);
}

// Appends an element to the record list stored under key.
void append(Defaults& d, const QString& key, const QJsonObject& record) {
    QJsonArray list = QJsonDocument::fromJson(d.typedData(key).value_or("[]")).array();
    list.append(record);
    d.set(key, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Records dated ahead stay, shown as nothing until their day, camera events too; those dated
// before 2001 are set aside.
TEST_F(YearTest, RecordsDatedAheadOrBefore2001AreNeverToday) {
    const double now = clock().now();
    for (const double bad : {4102444800.0 /* 2100-01-01 */, 86400.0 /* 1970-01-02 */}) {
        SCOPED_TRACE(bad);
        test::TempStore s;
        Defaults& d = s.defaults();
        test::YearOfUse y;
        y.now = now;
        y.hours = 2;
        test::writeYearOfUse(d, y);
        // One record of each list as a machine with a wrong clock writes it, after the others.
        const double ref = toReferenceDate(bad);
        append(d, "postureLog", QJsonObject{{"t", ref}, {"k", 1}, {"i", QJsonArray{"slouch"}}});
        append(d, "stretchLog",
               QJsonObject{{"t", ref}, {"ids", QJsonArray{"neckTilt"}}, {"seconds", 60}});
        append(d, "workDays",
               QJsonObject{{"day", ref},
                           {"spans", QJsonArray{QJsonObject{{"start", ref}, {"end", ref + 60}}}},
                           {"eyeBreaks", 0},
                           {"breathes", 0},
                           {"stands", 0}});
        append(d, "focusRecords",
               QJsonObject{{"id", test::year::uuid(9999)},
                           {"start", ref},
                           {"end", ref + 600},
                           {"focused", 600},
                           {"preset", "x"},
                           {"mode", 0},
                           {"habits", QJsonObject()}});
        QVariantMap ledger = d.object("pomiroDays").toMap();
        ledger.insert(QDateTime::fromSecsSinceEpoch(qint64(bad), clock().timeZone())
                          .date()
                          .toString("yyyy-MM-dd"),
                      40);
        d.set("pomiroDays", ledger);
        append(d, "watchEvents",
               QJsonObject{{"id", "late"},
                           {"kind", "check"},
                           {"time", ref},
                           {"app", "A"},
                           {"path", "/a"},
                           {"count", 1}});

        PostureLog log(d);
        WorkLife work(d);
        focus::FocusCenter focus(d);
        Pomiro friendly(d, log, work, focus);
        const WatchEvents::Read events = WatchEvents::decode(*d.typedData("watchEvents"), now);

        const bool ahead = bad > now;
        const auto within = [now](double t) { return t >= 978307200.0 && t <= now + 86400; };
        const auto held = [&](double t) { return within(t) || (ahead && t == bad); };
        size_t kept = 0;
        const auto check = [&](double t) {
            EXPECT_TRUE(held(t)) << t;
            kept += t == bad;
        };
        for (const PostureEntry& e : log.entries()) check(e.t);
        for (const StretchEntry& e : log.stretches()) check(e.t);
        for (const WorkDay& w : work.days()) check(w.day);
        for (const auto& r : focus.records()) check(r.start);
        for (const WatchEvent& e : events.events) ASSERT_TRUE(held(e.time));
        EXPECT_EQ(events.setAside, !ahead);
        EXPECT_EQ(std::count_if(events.events.begin(), events.events.end(),
                                [bad](const WatchEvent& e) { return e.time == bad; }),
                  ahead ? 1 : 0);
        // Dated ahead: kept in their lists. Before 2001: kept as unreadable records are, and
        // said once: the lists are written without them.
        EXPECT_EQ(kept, ahead ? 4u : 0u);
        for (const char* key : {"postureLog", "stretchLog", "workDays", "focusRecords"}) {
            SCOPED_TRACE(key);
            const auto aside = d.typedData(QString(key) + ".unreadable");
            ASSERT_EQ(aside.has_value(), !ahead);
            if (aside) EXPECT_EQ(QJsonDocument::fromJson(*aside).array().size(), 1);
        }
        EXPECT_EQ(d.contains("pomiroDays.unreadable"), !ahead);
        // The alert dated ahead counts for none of the spans up to now.
        int slouches = 0;
        for (const PostureEntry& e : log.entries())
            if (e.k == PostureEntry::Kind::alert && e.t > now - 400 * 86400.0 && e.t <= now)
                slouches += int(std::count(e.i.begin(), e.i.end(), IssueKind::slouch));
        int counted = 0;
        for (const auto& [kind, n] : log.issueCounts(400))
            if (kind == IssueKind::slouch) counted = n;
        EXPECT_EQ(counted, slouches);
        // Today is today, and the mascot has known the user for the year of its ledger.
        EXPECT_EQ(work.today().day, clock().startOfDay(now));
        EXPECT_EQ(work.today(), work.days()[work.days().size() - (ahead ? 2 : 1)]);
        EXPECT_EQ(friendly.days(), 365);
        EXPECT_EQ(log.day(now).checks,
                  home::dayOf(log.entries(), home::Cal::current(), now).checks);
    }
}

TEST_F(YearTest, AClockBehindItsRecordsLosesNoneAndTodayStaysToday) {
    // Most days dated ahead of the clock: the clock is behind (set back, or not set yet), not
    // the records. They stay, and today is found by its date all the same.
    const double now = clock().now(), today = clock().startOfDay(now);
    QJsonArray days;
    for (const double day : {today, today + 40 * 86400.0, today + 41 * 86400.0})
        days.append(*WorkDay{day, {{day + 3600, day + 7200}}, 1, 0, 0}.toJson());
    store.defaults().set("workDays", QJsonDocument(days).toJson(QJsonDocument::Compact));
    WorkLife work(store.defaults());
    ASSERT_EQ(work.days().size(), 3u);
    EXPECT_EQ(work.today().eyeBreaks, 1);
    work.rested(RestKind::eyes);
    ASSERT_EQ(work.days().size(), 3u);
    EXPECT_EQ(work.days()[0].eyeBreaks, 2);
    EXPECT_EQ(work.today().eyeBreaks, 2);
    EXPECT_FALSE(store.defaults().contains("workDays.unreadable"));
}

}  // namespace
}  // namespace sv
