// A year of every record list (posture checks, stretches, work days, focus records, the
// mascot's ledger), then a clock wrong for a while in some shape, then right again: every record
// is still there and every prune is where a right clock would have left it.
#include "focus/FocusCenter.h"
#include "mascot/Pomiro.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

namespace sv::test {
namespace {

using namespace Qt::StringLiterals;
using Kind = PostureEntry::Kind;

constexpr double kDay = 86400;
const QTimeZone kSeoul("Asia/Seoul");
const QTimeZone kLosAngeles("America/Los_Angeles");

// 09:00 in Seoul on 2026-03-02: the real time the shapes start at.
double start() { return double(QDateTime(QDate(2026, 3, 2), QTime(9, 0), kSeoul).toSecsSinceEpoch()); }

// A year before start(), every day: six checks (one an alert, all with measurements), a
// stretch, a work day with one span and an eye break, a focus record and a ledger day.
void writeYear(Defaults& d) {
    QJsonArray checks, stretches, days, focus;
    QVariantMap ledger;
    Snapshot m;
    m.tilt = 1;
    m.close = 0.5f;
    for (int i = 365; i >= 1; --i) {
        const double day = clock().startOfDay(start() - i * kDay);
        for (int c = 0; c < 6; ++c) {
            PostureEntry e{day + 9 * 3600 + c * 1800, c == 3 ? Kind::alert : Kind::good, {}, m};
            if (c == 3) e.i = {IssueKind::forwardHead};
            checks.append(e.toJson());
        }
        stretches.append(StretchEntry{day + 15 * 3600, {u"neck"_s}, 60, 0.8}.toJson());
        WorkDay w;
        w.day = day;
        w.spans = {{day + 9 * 3600, day + 11 * 3600}};
        w.eyeBreaks = 1;
        days.append(*w.toJson());
        focus::FocusRecord f;
        f.start = day + 13 * 3600;
        f.end = f.start + 1500;
        f.focused = 1500;
        f.preset = u"공부"_s;
        focus.append(*f.toJson());
        ledger.insert(Pomiro::dayKey(day + 12 * 3600), 10);
    }
    const auto data = [](const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); };
    d.set(u"postureLog"_s, data(checks));
    d.set(u"stretchLog"_s, data(stretches));
    d.set(u"workDays"_s, data(days));
    d.set(u"focusRecords"_s, data(focus));
    d.set(u"pomiroDays"_s, ledger);
}

// A stretch of real time with the wall clock `offset` from it, begun by a new start of the
// program when `restart`, in a time zone.
struct Segment {
    double offset;
    double length;
    bool restart = false;
    QTimeZone zone = kSeoul;
};

// What the lists hold at the end.
struct Held {
    size_t checks = 0, measured = 0, stretches = 0, workDays = 0, focus = 0, ledger = 0;
    qint64 eyeBreaks = 0;
    size_t setAside = 0;  // lists with records kept aside as unreadable
    // Records and work days a clock behind wrote (a day it wrote into holds the year's too).
    size_t vouched = 0, vouchedDays = 0;
    // The dates of the year's records still held, each list's in order (those of its last
    // days left out: a clock behind dates what is done on them).
    std::vector<double> yearChecks, yearStretches, yearDays, yearFocus;
    std::map<QString, qint64> yearLedger;
};

class Life {
public:
    explicit Life(const std::vector<Segment>& shape) : time(start()) {
        writeYear(store.defaults());
        for (const Segment& s : shape) {
            // The wall clock moves by the offset's change alone.
            time.clock.step(s.offset - offset_);
            offset_ = s.offset;
            if (s.restart || !log) open(s.zone);
            // A round every six hours, and every 30 s in a segment of minutes.
            const double every = s.length < 3600 ? 30 : 6 * 3600;
            for (double t = 0; t < s.length; t += every) {
                time.advance(std::min(every, s.length - t));
                round();
            }
        }
        // Right again: a round, and another after the next start.
        time.clock.step(-offset_);
        round();
        right = held();
        open(time.clock.timeZone());
        round();
        after = held();
        // Ten days on, longer than any gap a shape leaves in real time (a week ahead leaves
        // its week's records 40 days on), then a start: the records after the gap span it.
        for (int i = 0; i < 20; ++i) {
            time.advance(12 * 3600);
            round();
        }
        open(time.clock.timeZone());
        round();
        settled = held();
    }

    Held right, after, settled;

private:
    Held held() {
        Held h;
        // The year's records; those a clock behind wrote (dated into the year, kept by the
        // moment the lists vouched for) are counted apart.
        const double year = start() - 5 * kDay;
        for (const PostureEntry& e : log->entries()) {
            ++h.checks;
            h.measured += e.m.has_value();
            h.vouched += e.vouched > 0;
            if (e.t < year && !e.vouched) h.yearChecks.push_back(e.t);
        }
        for (const StretchEntry& e : log->stretches()) {
            ++h.stretches;
            h.vouched += e.vouched > 0;
            if (e.t < year && !e.vouched) h.yearStretches.push_back(e.t);
        }
        for (const WorkDay& d : work->days()) {
            ++h.workDays;
            h.eyeBreaks += d.eyeBreaks;
            h.vouchedDays += d.vouched > 0;
            if (d.day < year && !d.vouched) h.yearDays.push_back(d.day);
        }
        for (const focus::FocusRecord& r : focus->records()) {
            ++h.focus;
            h.vouched += r.vouched > 0;
            if (r.start < year && !r.vouched) h.yearFocus.push_back(r.start);
        }
        h.ledger = mascot->banked().size();
        for (const char* key : {"postureLog", "stretchLog", "workDays", "focusRecords", "pomiroDays"})
            h.setAside += store.defaults().contains(QString::fromLatin1(key) + u".unreadable"_s);
        const QDate first = QDate(2026, 3, 2).addDays(-365), last = QDate(2026, 3, 2).addDays(-5);
        for (const auto& [key, points] : mascot->banked())
            if (const QDate d = QDate::fromString(key, u"yyyy-MM-dd"_s); d >= first && d < last)
                h.yearLedger[key] = points;
        return h;
    }

    void open(const QTimeZone& zone) {
        mascot.reset();
        focus.reset();
        work.reset();
        log.reset();
        // The store writes as the program's does, on a thread of its own that takes the
        // changes made while it writes in one write; a new start reads what the last one wrote.
        if (opened_) {
            store.defaults().finishWrites();
            store.reopen();
        }
        store.defaults().writeInBackground();
        opened_ = true;
        time.clock.setZone(zone);
        log = std::make_unique<PostureLog>(store.defaults());
        work = std::make_unique<WorkLife>(store.defaults());
        focus = std::make_unique<focus::FocusCenter>(store.defaults());
        mascot = std::make_unique<Pomiro>(store.defaults(), *log, *work, *focus);
    }
    // What a user does: three minutes of focus, a check, a stretch, an eye break; then the
    // mascot counts.
    void round() {
        for (int i = 0; i <= 18; ++i) {
            if (i > 0) time.advance(10);
            focus->tick(MateState::focus, true);
        }
        focus->stop();
        log->record(Kind::good, {}, std::nullopt);
        log->recordStretch({u"neck"_s}, 60, std::nullopt);
        work->rested(RestKind::eyes);
        mascot->refresh();
    }

    VirtualTime time;
    TempStore store;
    std::unique_ptr<PostureLog> log;
    std::unique_ptr<WorkLife> work;
    std::unique_ptr<focus::FocusCenter> focus;
    std::unique_ptr<Pomiro> mascot;
    double offset_ = 0;
    bool opened_ = false;
};

TEST(ClockShapes, AClockWrongForAWhileCostsNoRecordOnceItIsRight) {
    const struct {
        const char* name;
        std::vector<Segment> shape;
    } shapes[] = {
        {"3 days behind, then right",
         {{-3 * kDay, 2 * kDay, true}, {0, kDay}}},
        {"3 days behind from a start, right at the next",
         {{-3 * kDay, 2 * kDay, true}, {0, kDay, true}}},
        {"40 days ahead for two minutes of checks, then right",
         {{0, 3600}, {40 * kDay, 120}, {0, kDay}}},
        {"40 days ahead for a week from a start, right at the next",
         {{40 * kDay, 7 * kDay, true}, {0, kDay, true}}},
        {"40 days ahead across a start, right at the next",
         {{40 * kDay, 3 * kDay, true}, {40 * kDay, 4 * kDay, true}, {0, kDay, true}}},
        {"a day ahead, then right", {{kDay, kDay}, {0, kDay}}},
        {"40 days behind for a day, then right", {{-40 * kDay, kDay, true}, {0, kDay}}},
        {"jittering a day either way",
         {{kDay, 6 * 3600}, {-kDay, 6 * 3600}, {kDay, 6 * 3600}, {-kDay, 6 * 3600}, {0, kDay}}},
        // The last day banked in Seoul (just after its midnight) is Los Angeles' tomorrow.
        {"Seoul, then Los Angeles on the same file",
         {{0, 15.5 * 3600, true, kSeoul}, {0, kDay, true, kLosAngeles}}},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        std::vector<Segment> rightShape = s.shape;
        for (Segment& seg : rightShape) seg.offset = 0;
        const Life wrong(s.shape), right(rightShape);
        // Once the clock is right, and after the next start, nothing a right clock kept is
        // missing: the prunes have kept as much or more (a start counts from before a gap the
        // records after it do not span yet: time away, a clock set back, or one still ahead).
        const auto holds = [](const std::vector<double>& got, const std::vector<double>& want) {
            return std::includes(got.begin(), got.end(), want.begin(), want.end());
        };
        // The ledger holds every day a right clock banked, with as many points or more (a
        // clock behind banks what it saw into an earlier day).
        const auto banked = [](const std::map<QString, qint64>& got,
                               const std::map<QString, qint64>& want) {
            return std::all_of(want.begin(), want.end(), [&got](const auto& day) {
                const auto it = got.find(day.first);
                return it != got.end() && it->second >= day.second;
            });
        };
        for (const auto& [when, w, r] : {std::tuple{"right", &wrong.right, &right.right},
                                        std::tuple{"after a start", &wrong.after, &right.after}}) {
            SCOPED_TRACE(when);
            EXPECT_GE(w->checks, r->checks);
            EXPECT_GE(w->measured, r->measured);
            EXPECT_TRUE(holds(w->yearChecks, r->yearChecks));
            EXPECT_TRUE(holds(w->yearStretches, r->yearStretches));
            EXPECT_TRUE(holds(w->yearDays, r->yearDays));
            EXPECT_TRUE(holds(w->yearFocus, r->yearFocus));
            EXPECT_TRUE(banked(w->yearLedger, r->yearLedger));
        }
        // Once the records after any gap span it, every list is where a right clock would
        // have left it.
        const Held& got = wrong.settled;
        const Held& want = right.settled;
        // Kept at each stage, this shape's against a right clock's.
        for (const auto& [when, w, r] : {std::tuple{"right", &wrong.right, &right.right},
                                        std::tuple{"after a start", &wrong.after, &right.after},
                                        std::tuple{"settled", &got, &want}})
            std::printf(
                "[shape] %-52s %-13s checks %zu/%zu (measured %zu/%zu) stretches %zu/%zu "
                "work days %zu/%zu focus %zu/%zu; written behind %zu; lists set aside %zu\n",
                s.name, when, w->checks, r->checks, w->measured, r->measured, w->stretches,
                r->stretches, w->workDays, r->workDays, w->focus, r->focus, w->vouched,
                w->setAside);
        // Every record made is held, those of the year as a right clock would have kept them.
        EXPECT_EQ(got.checks, want.checks);
        EXPECT_EQ(got.measured, want.measured);
        EXPECT_EQ(got.stretches, want.stretches);
        // A day a clock behind wrote into keeps the year's breaks of that day with it.
        if (got.vouchedDays == 0) {
            EXPECT_EQ(got.eyeBreaks, want.eyeBreaks);
        }
        EXPECT_GE(got.eyeBreaks, want.eyeBreaks);
        EXPECT_EQ(got.focus, want.focus);
        EXPECT_EQ(got.yearChecks, want.yearChecks);
        EXPECT_EQ(got.yearStretches, want.yearStretches);
        EXPECT_EQ(got.yearDays, want.yearDays);
        EXPECT_EQ(got.yearFocus, want.yearFocus);
        // The ledger keeps every day it banked, the year's with their points.
        EXPECT_TRUE(banked(got.yearLedger, want.yearLedger));
        EXPECT_EQ(got.yearLedger.size(), 360u);
        // Nothing of the user's was set aside for its date.
        EXPECT_EQ(wrong.right.setAside + wrong.after.setAside + got.setAside, 0u);
    }
}

// What a record written by a clock behind keeps (the moment its list vouched for) is stored
// with it and read back; a list without it, or with one that is no date, reads as before.
TEST(ClockShapes, TheMomentARecordAgesFromIsStoredWithIt) {
    const double t = start(), vouched = start() + 40 * kDay;
    PostureEntry check{t, Kind::good, {}, std::nullopt, vouched};
    StretchEntry stretch{t, {u"neck"_s}, 60, std::nullopt, vouched};
    WorkDay day;
    day.day = clock().startOfDay(t);
    day.vouched = vouched;
    focus::FocusRecord record;
    record.start = t;
    record.end = t + 600;
    record.focused = 600;
    record.vouched = vouched;
    const QJsonObject objects[] = {check.toJson(), stretch.toJson(), *day.toJson(),
                                   *record.toJson()};
    const auto vouchedOf = [](const auto& e) -> std::optional<double> {
        if (!e) return std::nullopt;
        return e->vouched;
    };
    const auto read = [&](const QJsonObject& o) {
        if (o.contains(u"k"_s)) return vouchedOf(PostureEntry::fromObject(o));
        if (o.contains(u"ids"_s)) return vouchedOf(StretchEntry::fromJson(o));
        if (o.contains(u"day"_s)) return vouchedOf(WorkDay::fromJson(o));
        return vouchedOf(focus::FocusRecord::fromJson(o));
    };
    for (const QJsonObject& o : objects) {
        EXPECT_EQ(read(o), vouched) << QJsonDocument(o).toJson().constData();
        for (const QJsonValue& bad : {QJsonValue(u"soon"_s), QJsonValue(1e20), QJsonValue(-5e9)}) {
            QJsonObject other = o;
            other[u"vouched"_s] = bad;
            EXPECT_EQ(read(other), 0.0) << QJsonDocument(other).toJson().constData();
        }
        QJsonObject plain = o;
        plain.remove(u"vouched"_s);
        EXPECT_EQ(read(plain), 0.0);
    }
    // Records aging from their dates are stored as before.
    check.vouched = 0;
    EXPECT_FALSE(check.toJson().contains(u"vouched"_s));
}

}  // namespace
}  // namespace sv::test
