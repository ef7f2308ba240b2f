#include "focus/FocusCenter.h"
#include "system/RecordArray.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

namespace sv::focus {
namespace {

using test::TempStore;
using test::VirtualTime;

struct Rig {
    VirtualTime time{1.7e9};  // 2023-11-14, a Tuesday, 22:13:20 UTC
    TempStore store;
    std::unique_ptr<FocusCenter> center;
    std::vector<std::pair<FocusPreset, FocusPreset>> changes;
    std::vector<int> goals;

    FocusCenter& make() {
        center = std::make_unique<FocusCenter>(store.defaults());
        center->onChange = [this](const FocusPreset& a, const FocusPreset& b) {
            changes.emplace_back(a, b);
        };
        center->onGoal = [this](int g) { goals.push_back(g); };
        return *center;
    }
    void at(double t) { time.clock.set(t); }
    QJsonArray stored(const char* key) {
        return QJsonDocument::fromJson(*store.defaults().typedData(key)).array();
    }
};

TEST(FocusCenter, LoadNormalisesAndWritesBack) {
    Rig r;
    FocusCenter& c = r.make();
    ASSERT_EQ(c.presets().size(), 2u);
    EXPECT_EQ(c.activeID(), c.presets()[0].id);
    EXPECT_EQ(r.stored("focusPresets").size(), 2);
    EXPECT_EQ(*r.store.defaults().typedString("focusActive"), uuidText(c.presets()[0].id));

    // A remembered watch preset stays active across a restart; a non-id falls back to laptop.
    FocusPreset w = c.presets()[1];
    r.store.defaults().set("focusActive", uuidText(w.id).toLower());
    EXPECT_EQ(r.make().activeID(), w.id);
    r.store.defaults().set("focusActive", QStringLiteral("watch"));
    FocusCenter& again = r.make();
    EXPECT_EQ(again.activeID(), again.presets()[0].id);
}

TEST(FocusCenter, OneBadPresetOrRecordLosesNothingElse) {
    Rig r;
    FocusPreset w = FocusPreset::defaults()[1];
    w.goal = 37;
    QJsonObject bad = w.toJson();
    bad.insert("mode", 2);
    FocusRecord kept;
    kept.start = 1.7e9 - 3600;
    kept.end = 1.7e9 - 600;
    kept.focused = 1200;
    QJsonObject badRecord = *kept.toJson();
    badRecord.remove("habits");
    const QByteArray presets = QJsonDocument(QJsonArray{bad, w.toJson()}).toJson();
    const QByteArray records = QJsonDocument(QJsonArray{badRecord, *kept.toJson()}).toJson();
    r.store.defaults().set("focusPresets", presets);
    r.store.defaults().set("focusRecords", records);
    FocusCenter& c = r.make();
    EXPECT_EQ(c.presets()[1].id, w.id);
    EXPECT_EQ(c.presets()[1].goal, 37);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0].id, kept.id);
    // The write-back kept what it could not read, and only that.
    const auto compact = [](const QJsonArray& a) {
        return QJsonDocument(a).toJson(QJsonDocument::Compact);
    };
    EXPECT_EQ(*r.store.defaults().typedData("focusPresets.unreadable"), compact({bad}));
    // The damaged record is kept with the first write, whatever it writes, so that the next
    // start finds it kept and says nothing again.
    EXPECT_EQ(*r.store.defaults().typedData("focusRecords.unreadable"), compact({badRecord}));
    // The records are written only when one is added; the copy stays as it is.
    c.tick(MateState::focus, true);
    r.time.advance(130);
    c.tick(MateState::focus, true);
    c.stop();
    EXPECT_EQ(*r.store.defaults().typedData("focusRecords.unreadable"), compact({badRecord}));
    EXPECT_EQ(r.stored("focusRecords").size(), 2);
}

TEST(FocusCenter, UnreadableValuesAreKeptAndDefaultsUsed) {
    struct Case {
        const char* name;
        QVariant presets;
    };
    const std::vector<Case> cases = {
        {"not JSON", QByteArray("{oops")},
        {"an object, not an array", QJsonDocument(QJsonObject{{"id", "x"}}).toJson()},
        {"text instead of data", QStringLiteral("[]")},
    };
    for (const Case& c : cases) {
        Rig r;
        r.store.defaults().set("focusPresets", c.presets);
        r.store.defaults().set("focusActive", 42);
        FocusCenter& center = r.make();
        EXPECT_EQ(center.presets()[0].name, FocusPreset::defaults()[0].name) << c.name;
        EXPECT_EQ(center.activeID(), center.presets()[0].id) << c.name;
        EXPECT_EQ(r.store.defaults().object("focusPresets.unreadable"), c.presets) << c.name;
        EXPECT_EQ(r.stored("focusPresets").size(), 2) << c.name;
    }
}

TEST(FocusCenter, TicksCountFocusAtMostThirtySeconds) {
    struct Step {
        double at;
        MateState state;
        bool present;
        double focused;  // after the tick; -1: no session
        bool away;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const double t = 1.7e9;
    const std::vector<Case> cases = {
        {"10 s gives 10",
         {{t, MateState::focus, true, 0, false}, {t + 10, MateState::focus, true, 10, false}}},
        {"a 45 s gap gives 30",
         {{t, MateState::focus, true, 0, false}, {t + 45, MateState::desk, true, 30, false}}},
        {"phone and drowsy add nothing",
         {{t, MateState::focus, true, 0, false},
          {t + 10, MateState::phone, true, 0, false},
          {t + 20, MateState::drowsy, true, 0, false},
          {t + 30, MateState::turtle, true, 10, false},
          {t + 40, MateState::slouch, true, 20, false}}},
        {"absent without session", {{t, MateState::away, false, -1, false}}},
        {"back after 150 s gains one tick",
         {{t, MateState::focus, true, 0, false},
          {t + 10, MateState::away, false, 0, true},
          {t + 150, MateState::away, false, 0, true},
          {t + 160, MateState::focus, true, 10, false}}},
        {"closed after more than 180 s",
         {{t, MateState::focus, true, 0, false},
          {t + 10, MateState::away, false, 0, true},
          {t + 180, MateState::away, false, 0, true},
          {t + 190, MateState::away, false, -1, false}}},
    };
    for (const Case& c : cases) {
        Rig r;
        FocusCenter& center = r.make();
        for (const Step& s : c.steps) {
            r.at(s.at);
            center.tick(s.state, s.present);
            if (s.focused < 0) {
                EXPECT_FALSE(center.session()) << c.name << " at +" << s.at - t;
                continue;
            }
            ASSERT_TRUE(center.session()) << c.name << " at +" << s.at - t;
            EXPECT_DOUBLE_EQ(center.session()->focused, s.focused) << c.name << " at +" << s.at - t;
            EXPECT_EQ(center.session()->away, s.away) << c.name;
        }
    }
}

TEST(FocusCenter, AbsenceEndsTheRecordAtTheLastPresence) {
    Rig r;
    FocusCenter& c = r.make();
    const double t = 1.7e9;
    for (int i = 0; i <= 12; ++i) {
        r.at(t + 10 * i);
        c.tick(MateState::focus, true);
    }
    for (int i = 1; i <= 19; ++i) {
        r.at(t + 120 + 10 * i);
        c.tick(MateState::away, false);
    }
    EXPECT_FALSE(c.session());
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_DOUBLE_EQ(c.records()[0].start, t);
    EXPECT_DOUBLE_EQ(c.records()[0].end, t + 120);
    EXPECT_DOUBLE_EQ(c.records()[0].focused, 120);
}

TEST(FocusCenter, ASleepLongerThanABreakEndsTheSessionWhereItBegan) {
    const double t = 1.7e9;
    struct Case {
        const char* name;
        double sleep;
        bool awayBefore;     // the user had left before the machine slept
        bool presentAtWake;  // the first tick after the wake sees the user
    };
    const Case cases[] = {
        {"a night, back at the desk", 8 * 3600, false, true},
        {"a night, nobody there", 8 * 3600, false, false},
        {"a night after leaving", 8 * 3600, true, true},
        {"just over a break", 181, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        FocusCenter& c = r.make();
        for (int i = 0; i <= 60; ++i) {  // ten minutes of focus
            r.at(t + 10 * i);
            c.tick(MateState::focus, true);
        }
        if (k.awayBefore) {
            r.at(t + 610);
            c.tick(MateState::away, false);
        }
        r.time.sleep(k.sleep);
        const double woke = r.time.clock.now();
        c.tick(k.presentAtWake ? MateState::focus : MateState::away, k.presentAtWake);
        ASSERT_EQ(c.records().size(), 1u);
        EXPECT_DOUBLE_EQ(c.records()[0].start, t);
        EXPECT_DOUBLE_EQ(c.records()[0].end, t + 600);
        EXPECT_DOUBLE_EQ(c.records()[0].focused, 600);
        // The wake starts afresh, with nothing of the sleep in it.
        ASSERT_EQ(c.running(), k.presentAtWake);
        if (!k.presentAtWake) continue;
        EXPECT_DOUBLE_EQ(c.session()->start, woke);
        EXPECT_DOUBLE_EQ(c.session()->focused, 0);
    }

    // A sleep within a break: the session goes on, and the sleep adds no more than a tick's
    // worth.
    Rig r;
    FocusCenter& c = r.make();
    r.at(t);
    c.tick(MateState::focus, true);
    r.time.advance(10);
    c.tick(MateState::focus, true);
    r.time.sleep(170);
    c.tick(MateState::focus, true);
    ASSERT_TRUE(c.running());
    EXPECT_TRUE(c.records().empty());
    EXPECT_DOUBLE_EQ(c.session()->focused, 40);
}

TEST(FocusCenter, AWallClockStepNeitherEndsARecordBeforeItsStartNorHidesToday) {
    // From 1.7e9, 07:13 in Seoul.
    struct Case {
        const char* name;
        double step;  // the wall clock set by this after two minutes
        bool newDay;  // the step crosses a date
    } cases[] = {
        {"an hour back", -3600, false},
        {"a day ahead", 86400, true},
        {"to just before midnight and past it", 16 * 3600 + 46 * 60 - 120, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        FocusCenter& c = r.make();
        for (int i = 0; i <= 12; ++i) {
            r.time.advance(i ? 10 : 0);
            c.tick(MateState::focus, true);
        }
        r.time.clock.step(k.step);
        for (int i = 0; i < 18; ++i) {  // three more minutes
            r.time.advance(10);
            c.tick(MateState::focus, true);
        }
        c.stop();
        ASSERT_FALSE(c.records().empty());
        for (const FocusRecord& rec : c.records()) EXPECT_GE(rec.end, rec.start);
        // What ran counts for the days it ran on, and today shows what ran today.
        double total = 0;
        for (const FocusRecord& rec : c.records()) total += rec.focused;
        EXPECT_DOUBLE_EQ(total, 300);
        if (!k.newDay) {
            ASSERT_EQ(c.records().size(), 1u);
            EXPECT_DOUBLE_EQ(c.records()[0].end - c.records()[0].start, 300);
        } else {
            EXPECT_GT(c.todayMinutes(), 0);
            EXPECT_LT(c.todayMinutes(), 5);
        }
    }
}

TEST(FocusCenter, ASessionAcrossADateChangeShowsTodaysPart) {
    Rig r;
    FocusCenter& c = r.make();
    r.at(1.7e9);
    c.tick(MateState::focus, true);
    for (int i = 0; i < 12; ++i) {
        r.time.advance(10);
        c.tick(MateState::focus, true);
    }
    r.time.clock.step(86400);  // a day ahead, without a sleep
    for (int i = 0; i < 12; ++i) {
        r.time.advance(10);
        c.tick(MateState::focus, true);
    }
    // No "오늘 집중 0분" beside a session two minutes in: the running one counts for today.
    ASSERT_TRUE(c.running());
    EXPECT_GT(c.session()->focused, 60);
    EXPECT_DOUBLE_EQ(c.todayMinutes(), c.session()->focused / 60);
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_DOUBLE_EQ(c.minutes(1.7e9), c.records()[0].focused / 60);
}

TEST(FocusCenter, KeepRuleAndPruningOnAdd) {
    struct Case {
        double focused, span;
        bool kept;
    };
    for (const Case& k : std::vector<Case>{{50, 100, false}, {40, 130, true}, {60, 60, true}}) {
        Rig r;
        FocusCenter& c = r.make();
        const double t = 1.7e9;
        r.at(t);
        c.tick(MateState::phone, true);
        // Focus only at the end, up to the wanted seconds, in 10 s ticks.
        double f = 0, now = t;
        while (now < t + k.span) {
            now = std::min(now + 10, t + k.span);
            r.at(now);
            const bool count = f < k.focused && (t + k.span - now) < k.focused;
            c.tick(count ? MateState::focus : MateState::phone, true);
            f = c.session()->focused;
        }
        ASSERT_DOUBLE_EQ(c.session()->focused, k.focused) << k.focused << "/" << k.span;
        c.stop();
        EXPECT_EQ(c.records().size(), k.kept ? 1u : 0u) << k.focused << "/" << k.span;
    }

    Rig r;
    FocusRecord old;
    old.start = 1.7e9 - 200 * 86400.0;
    old.end = old.start + 3600;
    old.focused = 3000;
    r.store.defaults().set("focusRecords", QJsonDocument(QJsonArray{*old.toJson()}).toJson());
    FocusCenter& c = r.make();
    EXPECT_EQ(c.records().size(), 1u) << "not pruned at load";
    r.at(1.7e9);
    c.tick(MateState::focus, true);
    r.time.advance(120);
    c.tick(MateState::focus, true);
    c.stop();
    // This run counts its prune from the newest record it read (the clock alone may be ahead),
    // and so does the next: a start cannot tell 200 days away from a clock set ahead. The old
    // record goes once the records after the gap span the 120 days kept, as it is read, and the
    // list is written without it.
    ASSERT_EQ(c.records().size(), 2u);
    ASSERT_EQ(r.make().records().size(), 2u);
    for (const double day : {60.0, 121.0}) {
        FocusCenter& later = r.make();
        r.at(1.7e9 + day * 86400);
        later.tick(MateState::focus, true);
        r.time.advance(120);
        later.tick(MateState::focus, true);
        later.stop();
    }
    FocusCenter& next = r.make();
    ASSERT_EQ(next.records().size(), 3u);
    for (const FocusRecord& kept : next.records()) EXPECT_NE(kept.id, old.id);
    EXPECT_EQ(r.stored("focusRecords").size(), 3);
}

// A list past its bound (two years of records an older version kept) or its age is bounded as
// it is read and written back at once, not carried until the next session ends.
TEST(FocusCenter, AListPastItsBoundIsBoundedAsItIsRead) {
    const struct {
        const char* name;
        int days, perDay;
        size_t kept;  // 0: as many as the bytes allow
    } cases[] = {
        {"two years, past the bytes", 730, 30, 0},
        // The one ending exactly 120 days before the newest stays.
        {"two years within the bytes, past the age", 730, 1, 121},
        {"within both: left as stored", 100, 1, 100},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        QJsonArray list;
        for (int d = k.days - 1; d >= 0; --d)
            for (int i = 0; i < k.perDay; ++i) {
                FocusRecord f;
                f.start = 1.7e9 - d * 86400.0 - 2400 * (i + 1);
                f.end = f.start + 1500;
                f.focused = 1500;
                f.preset = QStringLiteral("x");
                list.append(*f.toJson());
            }
        const QByteArray data = QJsonDocument(list).toJson(QJsonDocument::Compact);
        r.store.defaults().set("focusRecords", data);
        FocusCenter& c = r.make();
        const QByteArray stored = *r.store.defaults().typedData("focusRecords");
        EXPECT_LE(stored.size(), records::kFocusRecordsBytes);
        // Memory and file hold the same records, the newest.
        EXPECT_EQ(r.stored("focusRecords").size(), qsizetype(c.records().size()));
        if (k.kept > 0) {
            EXPECT_EQ(c.records().size(), k.kept);
        } else {
            EXPECT_LT(c.records().size(), size_t(list.size()));
            EXPECT_GT(stored.size(), records::kFocusRecordsBytes * 9 / 10);
        }
        EXPECT_EQ(c.records().back().start, 1.7e9 - 2400);
        if (k.days == 100) EXPECT_EQ(stored, data);
    }
}

// A process that ends without stopping its session (killed, crashed) leaves the session's
// checkpoint; the next start keeps it as the record it would have become, once.
TEST(FocusCenter, ALeftCheckpointBecomesARecordOnce) {
    struct Case {
        const char* name;
        double present;  // seconds of focus ticks, every 10 s
        double away;     // then seconds of away ticks
        std::optional<QByteArray> stored;  // replaces the checkpoint before the restart
        bool stopFirst;  // the session was stopped, but its checkpoint stayed
        size_t records;
        double focusedAtLeast;
    };
    const std::vector<Case> cases = {
        {"killed after five minutes", 300, 0, {}, false, 1, 240},
        {"killed within the first minute", 50, 0, {}, false, 0, 0},
        {"killed while away", 200, 100, {}, false, 1, 150},
        {"damaged checkpoint", 300, 0, QByteArray("{oops"), false, 0, 0},
        {"stopped, its checkpoint left behind", 300, 0, {}, true, 1, 290},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        FocusCenter& first = r.make();
        const double start = r.time.clock.now();
        first.tick(MateState::focus, true);
        for (double t = 10; t <= c.present; t += 10) {
            r.time.advance(10);
            first.tick(MateState::focus, true);
        }
        const double lastPresent = r.time.clock.now();
        for (double t = 10; t <= c.away; t += 10) {
            r.time.advance(10);
            first.tick(MateState::away, false);
        }
        const auto left = r.store.defaults().object("focusSession");
        if (c.stopFirst) {
            first.stop();
            EXPECT_FALSE(r.store.defaults().contains("focusSession"));
            r.store.defaults().set("focusSession", left);
        }
        if (c.stored) r.store.defaults().set("focusSession", *c.stored);
        r.store.reopen();
        r.time.advance(7200);
        FocusCenter& next = r.make();
        EXPECT_FALSE(next.session());
        ASSERT_EQ(next.records().size(), c.records);
        EXPECT_FALSE(r.store.defaults().contains("focusSession"));
        if (c.stored) {
            EXPECT_EQ(r.store.defaults().object("focusSession.unreadable"), QVariant(*c.stored));
        }
        if (c.records == 0) continue;
        const FocusRecord& kept = next.records()[0];
        EXPECT_DOUBLE_EQ(kept.start, start);
        EXPECT_GE(kept.focused, c.focusedAtLeast);
        EXPECT_LE(kept.end, lastPresent);
        EXPECT_GE(kept.end, lastPresent - FocusCenter::checkpointSeconds);
        EXPECT_EQ(r.stored("focusRecords").size(), 1);
    }
}

// A session run under a clock set back (30 or 130 days, a month of records made by a right clock
// before) keeps the moment the records vouched for, whichever way it ends: the clock stepped
// right while it runs, a kill and the next start with the right clock, a quit while still
// behind. Its record then ages from that moment: it outlives the records made before it.
TEST(FocusCenter, ASessionUnderAClockSetBackKeepsItsMomentHoweverItEnds) {
    enum class End { step, kill, quit };
    for (const double behind : {30.0, 130.0})
        for (const End end : {End::step, End::kill, End::quit}) {
            SCOPED_TRACE(std::to_string(int(behind)) + " days behind, ending " +
                         std::to_string(int(end)));
            Rig r;
            const double right = r.time.clock.now();
            QJsonArray month;
            for (int i = 30; i >= 1; --i) {
                FocusRecord f;
                f.start = right - i * 86400.0;
                f.end = f.start + 1500;
                f.focused = 1500;
                month.append(*f.toJson());
            }
            r.store.defaults().set("focusRecords", QJsonDocument(month).toJson(QJsonDocument::Compact));
            r.time.clock.step(-behind * 86400);
            FocusCenter& c = r.make();
            for (double t = 0; t <= 130; t += 10) {
                if (t > 0) r.time.advance(10);
                c.tick(MateState::focus, true);
            }
            if (end == End::step) {
                r.time.clock.step(behind * 86400);
                r.time.advance(10);
                c.tick(MateState::focus, true);
                c.stop();
            } else if (end == End::kill) {
                r.store.reopen();
                r.time.clock.step(behind * 86400);
                r.time.advance(60);
            } else {
                c.stop();
                r.store.reopen();
                r.time.clock.step(behind * 86400);
            }
            FocusCenter& next = r.make();
            const auto made = std::find_if(next.records().begin(), next.records().end(),
                                           [](const FocusRecord& f) { return f.focused < 1000; });
            ASSERT_NE(made, next.records().end()) << "the session's record was pruned";
            EXPECT_GE(made->vouched, right - 86400);
            EXPECT_GE(made->focused, 60);
            std::printf("[focus] %3.0f days behind, ended by %-4s: %zu records, the session's "
                        "vouched %s\n",
                        behind, end == End::step ? "step" : end == End::kill ? "kill" : "quit",
                        next.records().size(), made->vouched > 0 ? "yes" : "no");
        }
}

// The model's keys holding values of a shape no reader knows: it starts as on a fresh store,
// and each value is kept as "<key>.unreadable" once the model writes the key, which later
// writes and restarts leave alone.
TEST(FocusCenter, StartsOverValuesOfAnUnknownShapeAndKeepsThem) {
    const struct {
        const char* key;
        const char* stored;
    } rows[] = {
        {"focusSession", R"({"a": 1, "b": 2})"},
        {"focusSession", "null"},
        {"focusPresets", R"({"a": 1})"},
        {"focusRecords", R"([{"$data": 5}])"},
        {"focusActive", R"({"$date": "soon"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored);
        Rig r;
        {
            QFile f(r.store.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("{\"") + row.key + "\": " + row.stored + "}");
        }
        r.store.reopen();
        const QJsonValue raw =
            QJsonDocument::fromJson(QByteArray("[") + row.stored + "]").array().at(0);
        auto file = [&r] {
            QFile f(r.store.path());
            return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                               : QJsonObject();
        };

        FocusCenter& c = r.make();
        EXPECT_EQ(c.presets().size(), 2u);
        EXPECT_EQ(c.activeID(), c.presets()[0].id);
        EXPECT_TRUE(c.records().empty());
        EXPECT_FALSE(c.session());
        // A session kept as a record writes the records too.
        c.tick(MateState::focus, true);
        r.time.advance(120);
        c.tick(MateState::focus, true);
        c.stop();
        ASSERT_EQ(c.records().size(), 1u);
        EXPECT_EQ(file().value(QString(row.key) + ".unreadable"), raw);

        r.store.reopen();
        FocusCenter& again = r.make();
        EXPECT_EQ(again.records().size(), 1u);
        again.activate(again.presets()[1]);
        EXPECT_EQ(file().value(QString(row.key) + ".unreadable"), raw);
        EXPECT_FALSE(file().contains(QString(row.key) + ".unreadable.1"));
    }
}

TEST(FocusCenter, GoalIsReportedOnce) {
    Rig r;
    FocusCenter& c = r.make();
    FocusPreset w = c.presets()[1];
    c.activate(w);
    ASSERT_EQ(c.active().goal, 50);
    for (int i = 0; i <= 310; ++i) {
        r.at(1.7e9 + 10 * i);
        c.tick(MateState::focus, true);
        if (i == 299) {
            EXPECT_TRUE(r.goals.empty());
        }
    }
    EXPECT_EQ(r.goals, std::vector<int>{50});
    w.goal = 0;
    c.save(w);
    EXPECT_EQ(r.goals.size(), 1u);
}

TEST(FocusCenter, ActivateAndSaveReportChanges) {
    Rig r;
    FocusCenter& c = r.make();
    const FocusPreset laptop = c.presets()[0], watch = c.presets()[1];
    r.at(1.7e9);
    c.tick(MateState::focus, true);
    c.activate(laptop);  // already active: the session goes on
    EXPECT_TRUE(c.session());
    EXPECT_TRUE(r.changes.empty());
    r.time.advance(130);
    c.tick(MateState::focus, true);
    c.activate(watch);
    EXPECT_FALSE(c.session());
    ASSERT_EQ(c.records().size(), 1u);
    EXPECT_EQ(c.records()[0].preset, laptop.name) << "closed under the old preset";
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].first.id, laptop.id);
    EXPECT_EQ(r.changes[0].second.id, watch.id);
    EXPECT_EQ(*r.store.defaults().typedString("focusActive"), uuidText(watch.id));

    FocusPreset edited = watch;
    edited.goal = 25;
    c.save(edited);
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[1].first.goal, 50);
    EXPECT_EQ(r.changes[1].second.goal, 25);
    FocusPreset other = laptop;
    other.share = false;
    c.save(other);
    EXPECT_EQ(r.changes.size(), 2u);
    EXPECT_FALSE(FocusCenter(r.store.defaults()).presets()[0].share) << "saved to the store";

    FocusPreset stranger = laptop;
    stranger.id = QUuid::createUuid();
    c.activate(stranger);
    EXPECT_EQ(c.activeID(), watch.id);
}

TEST(FocusCenter, DayAndWeekFiguresFollowTheLocalCalendar) {
    Rig r;
    r.time.clock.setZone(QTimeZone("Asia/Seoul"));
    FocusCenter& c = r.make();
    c.firstWeekday = Qt::Monday;
    // Sunday 2023-11-19 23:58 in Seoul.
    const double sunday =
        QDateTime(QDate(2023, 11, 19), QTime(23, 58), QTimeZone("Asia/Seoul")).toSecsSinceEpoch();
    r.at(sunday);
    c.tick(MateState::focus, true);
    for (int i = 1; i <= 42; ++i) {
        r.at(sunday + 10 * i);  // into Monday 00:05
        c.tick(MateState::focus, true);
    }
    // The session ended at midnight: Sunday keeps its two minutes, Monday runs on.
    EXPECT_DOUBLE_EQ(c.minutes(sunday), 2.0);
    EXPECT_DOUBLE_EQ(c.todayMinutes(), 5.0);
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 5.0) << "Sunday's record started last week";
    c.count(WatchHabit::phone);
    c.stop();
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 5.0);
    EXPECT_EQ(c.habitCount(WatchHabit::phone, sunday), 0);
    EXPECT_EQ(c.habitCount(WatchHabit::phone, sunday + 600), 1);
    c.firstWeekday = Qt::Sunday;
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 7.0);
    // Under UTC each record counts on the date it was made on in Seoul: Monday's began on
    // Sunday afternoon there, yet it is Monday's.
    r.time.clock.setZone(QTimeZone::utc());
    EXPECT_DOUBLE_EQ(c.minutes(sunday - 9 * 3600), 2.0);
    EXPECT_DOUBLE_EQ(c.minutes(sunday - 9 * 3600 + 86400), 5.0);

    // Listed by start, whatever the stored order.
    Rig s;
    std::vector<FocusRecord> list;
    for (int h : {9, 13, 10}) {
        FocusRecord x;
        x.start =
            QDateTime(QDate(2023, 11, 14), QTime(h, 0), QTimeZone("Asia/Seoul")).toSecsSinceEpoch();
        x.end = x.start + 600;
        x.focused = 600;
        list.push_back(x);
    }
    QJsonArray a;
    for (const auto& x : list) a.append(*x.toJson());
    s.store.defaults().set("focusRecords", QJsonDocument(a).toJson());
    const auto day = s.make().records(list[0].start);
    ASSERT_EQ(day.size(), 3u);
    EXPECT_EQ(day[0].id, list[0].id);
    EXPECT_EQ(day[1].id, list[2].id);
    EXPECT_EQ(day[2].id, list[1].id);
}


// A trip from Seoul to Los Angeles: the week holds every record made on its days where it was
// made, as today does, so it is never less than today and the figure friends see agrees.
TEST(FocusCenter, TheWeekCountsRecordsByTheDayTheyWereMadeOnAcrossATrip) {
    Rig r;
    r.time.clock.setZone(QTimeZone("Asia/Seoul"));
    FocusCenter& c = r.make();
    c.firstWeekday = Qt::Monday;
    auto sit = [&](const QDateTime& from, int minutes, bool stop = true) {
        const double start = from.toSecsSinceEpoch();
        r.at(start);
        c.tick(MateState::focus, true);
        for (int i = 1; i <= minutes * 6; ++i) {
            r.at(start + 10 * i);
            c.tick(MateState::focus, true);
        }
        if (stop) c.stop();
    };
    const QTimeZone seoul("Asia/Seoul"), la("America/Los_Angeles");
    sit(QDateTime(QDate(2026, 3, 8), QTime(20, 0), seoul), 10);  // Sunday in Seoul
    sit(QDateTime(QDate(2026, 3, 9), QTime(8, 0), seoul), 4);    // Monday in Seoul
    EXPECT_DOUBLE_EQ(c.todayMinutes(), 4.0);
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 4.0);
    // Landed: Monday 10:00 in Los Angeles, where Seoul's Monday morning was Sunday afternoon.
    r.time.clock.setZone(la);
    sit(QDateTime(QDate(2026, 3, 9), QTime(10, 0), la), 2, false);
    EXPECT_DOUBLE_EQ(c.todayMinutes(), 6.0);
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 6.0);
    c.stop();
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 6.0);
    c.firstWeekday = Qt::Sunday;
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 16.0);
    // Saturday in Los Angeles is still the week that held Sunday in Seoul.
    r.at(QDateTime(QDate(2026, 3, 14), QTime(23, 0), la).toSecsSinceEpoch());
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 16.0);
    EXPECT_DOUBLE_EQ(c.todayMinutes(), 0.0);
    // Home again on the next Sunday: a new week.
    r.time.clock.setZone(seoul);
    r.at(QDateTime(QDate(2026, 3, 15), QTime(18, 0), seoul).toSecsSinceEpoch());
    EXPECT_DOUBLE_EQ(c.weekMinutes(), 0.0);
}

}  // namespace
}  // namespace sv::focus
