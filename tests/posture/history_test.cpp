/*
 * Exercises PostureLog against a manual clock and a temporary defaults store, checking the lists
 * in memory and the JSON saved under postureLog and stretchLog. A record takes its time from the
 * clock, so tests move the clock first, then record, then query. Recording changes the list in
 * memory, tells observers, then saves, and also prunes old entries from both lists. Times are Unix
 * seconds in memory and seconds since 2001 in the store, 978307200 less. A second log built on the
 * same store plays the next start of the program.
 */
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Clock.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace sv {
namespace {

using Kind = PostureEntry::Kind;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Local time in the manual clock's zone (Asia/Seoul).
double at(int day, int hour, int minute = 0, int second = 0) {
    // Days fall in March 2026 and the result is Unix seconds. Naming the zone keeps it the same on
    // a machine set to another one, and dividing by 1000.0 keeps the quotient a double.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), QTimeZone("Asia/Seoul"))
               .toMSecsSinceEpoch() /
           1000.0;
}

// GoogleTest builds a new fixture for each test, and members are built in the order declared, so
// the clock already stands at noon on the 10th when the store is set up.
class HistoryTest : public ::testing::Test {
protected:
    test::VirtualTime time{at(10, 12)};
    test::TempStore store;

    // Records `kind` at the given moment, then returns to `back`.
    void recordAt(PostureLog& log, double t, Kind kind, std::vector<IssueKind> issues = {}) {
        // The clock is left at t, so a test that then asks about today or the last hour has to set
        // it again.
        time.clock.set(t);
        log.record(kind, issues, std::nullopt);
    }
    // A key that was never written gives empty bytes, which parse to a null document and so to an
    // empty array. A size of 0 therefore covers both nothing stored and a stored empty list.
    QJsonArray stored(const char* key) {
        return QJsonDocument::fromJson(store.defaults().typedData(key).value_or(QByteArray()))
            .array();
    }
};

TEST_F(HistoryTest, StoredKeysAndSinglePrecisionSnapshot) {
    PostureLog log(store.defaults());
    Metrics m;
    m.headForward = 1.1;
    m.neckDrop = kNaN;  // not finite: left out
    m.headTilt = -2.5;
    m.closer = 3;
    m.viewDistance = 61.7;
    log.record(Kind::alert, {IssueKind::forwardHead, IssueKind::tooClose}, m);
    log.record(Kind::absent, {}, std::nullopt);

    const QJsonArray a = stored("postureLog");
    ASSERT_EQ(a.size(), 2);
    const QJsonObject first = a[0].toObject();
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical whatever order
    // the log writes them in.
    EXPECT_EQ(first.keys(), (QStringList{"i", "k", "m", "t"}));
    EXPECT_DOUBLE_EQ(first["t"].toDouble(), at(10, 12) - 978307200.0);
    // Kinds are saved as integers, here 1 for alert and 3 for absent. Renumbering the enum would
    // change the meaning of histories already saved.
    EXPECT_EQ(first["k"].toInt(), 1);
    EXPECT_EQ(first["i"].toArray(), (QJsonArray{"forwardHead", "tooClose"}));
    const QJsonObject snap = first["m"].toObject();
    EXPECT_EQ(snap.keys(), (QStringList{"close", "dist", "forward", "tilt"}));
    // The comparison is exact. The snapshot holds floats, and 1.1f widened to a double is about
    // 1.10000002, so this passes because the saved number is the shortest decimal that still reads
    // back as the same float.
    EXPECT_EQ(snap["forward"].toDouble(), 1.1);  // the float's shortest decimal
    EXPECT_EQ(snap["dist"].toDouble(), 61.7);
    EXPECT_FALSE(a[1].toObject().contains("m"));
    EXPECT_EQ(a[1].toObject()["k"].toInt(), 3);

    store.reopen();
    PostureLog again(store.defaults());
    ASSERT_EQ(again.entries().size(), 2u);
    // Equality of whole entries covers the time too, so taking the 2001 offset off on save and
    // adding it on load has to give back the same double.
    EXPECT_EQ(again.entries()[0], log.entries()[0]);
    EXPECT_EQ(again.entries()[0].m->forward, 1.1f);
}

// A snapshot needs tilt and closeness, and both must fit a float. 1e300 is finite as a double but
// far above the float maximum of about 3.4e38, so it fails like NaN, while the same value in the
// optional lean loses that field alone.
TEST_F(HistoryTest, SnapshotWithoutFiniteTiltOrCloseIsLeftOut) {
    struct Case {
        double tilt, closer;
        bool kept;
    } cases[] = {{0, 0, true}, {kNaN, 0, false}, {0, INFINITY, false}, {0, 1e300, false}};
    for (const Case& c : cases) {
        Metrics m;
        m.headTilt = c.tilt;
        m.closer = c.closer;
        m.lean = 1e300;  // beyond single precision: left out
        const auto s = Snapshot::of(m);
        EXPECT_EQ(s.has_value(), c.kept) << c.tilt << " " << c.closer;
        if (s) {
            EXPECT_FALSE(s->lean);
        }
    }
    PostureLog log(store.defaults());
    Metrics broken;
    broken.headTilt = kNaN;
    // A snapshot that can't be made costs the entry its m key, not the entry itself.
    log.record(Kind::good, {}, broken);
    EXPECT_FALSE(log.entries().back().m);
    EXPECT_FALSE(stored("postureLog")[0].toObject().contains("m"));
}

TEST_F(HistoryTest, NoRecordWithoutAValidTime) {
    PostureLog log(store.defaults());
    log.record(Kind::good, {}, std::nullopt);
    const auto before = store.defaults().typedData("postureLog");
    // NaN compares false with every number, so an entry with this time could not be sorted into a
    // day or found too old. Both calls below leave the lists as they were.
    time.clock.set(kNaN);
    log.record(Kind::alert, {IssueKind::slouch}, std::nullopt);
    log.recordStretch({"a"}, 1, std::nullopt);
    EXPECT_EQ(store.defaults().typedData("postureLog"), before);
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.stretches().empty());
    // Later records are stored as usual.
    time.clock.set(at(10, 13));
    log.record(Kind::good, {}, std::nullopt);
    EXPECT_EQ(stored("postureLog").size(), 2);
}

// An entry exactly kKeepSeconds old stays and one a second older goes. The last record drops the
// first good entry, keeps the slouch alert on the boundary and adds itself, which leaves 2.
TEST_F(HistoryTest, PruneBoundary) {
    PostureLog log(store.defaults());
    const double now = at(20, 9);
    recordAt(log, now - PostureLog::kKeepSeconds - 1, Kind::good);
    recordAt(log, now - PostureLog::kKeepSeconds, Kind::alert, {IssueKind::slouch});
    time.clock.set(now - 10);
    log.recordStretch({"neck"}, 60, std::nullopt);
    // Setting the clock back puts the old stretch behind the newer neck one in the list. Pruning
    // can't stop at the first element young enough to keep, or the old one would stay.
    time.clock.set(now - PostureLog::kKeepSeconds - 5);
    log.recordStretch({"old"}, 30, 0.5);
    recordAt(log, now, Kind::good);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].k, Kind::alert);
    ASSERT_EQ(log.stretches().size(), 1u);  // both lists pruned
    EXPECT_EQ(log.stretches()[0].ids, QStringList{"neck"});
    // Only the list recorded to is saved.
    EXPECT_EQ(stored("stretchLog").size(), 2);
    EXPECT_EQ(stored("postureLog").size(), 2);
}

TEST_F(HistoryTest, DaysAroundMidnight) {
    PostureLog log(store.defaults());
    // One second separates this entry from the next, yet this one belongs to the 9th and the next
    // opens the 10th.
    recordAt(log, at(9, 23, 59, 59), Kind::alert, {IssueKind::lean});
    recordAt(log, at(10, 0, 0, 0), Kind::good);
    recordAt(log, at(10, 8), Kind::alert, {IssueKind::slouch});
    recordAt(log, at(10, 9), Kind::corrected);
    recordAt(log, at(10, 10), Kind::absent);
    recordAt(log, at(10, 11), Kind::away);
    recordAt(log, at(11, 1), Kind::absent);
    time.clock.set(at(11, 12));

    const auto today = log.day(at(10, 13));
    // Of the five entries on the 10th, good, alert and corrected make the 3 checks; absent and
    // away are left out. Good and corrected together give the 2, so the ratio is 2/3.
    EXPECT_EQ(today, (PostureLog::Day{at(10, 0), 3, 2, 1}));
    EXPECT_DOUBLE_EQ(*today.ratio(), 2.0 / 3);
    const auto absentOnly = log.day(at(11, 23, 59, 59));
    EXPECT_EQ(absentOnly.checks, 0);
    // With no checks the ratio is empty instead of a division by zero, so a caller must test it
    // before use.
    EXPECT_FALSE(absentOnly.ratio());
    EXPECT_EQ(log.day(at(9, 0)).alerts, 1);

    // The days run from oldest to newest and end with today, here the 5th to the 11th, so index 5
    // is the 10th and index 4 the 9th.
    const auto week = log.lastDays(7);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.back().date, at(11, 0));
    EXPECT_EQ(week.front().date, at(5, 0));
    EXPECT_EQ(week[5].checks, 3);
    EXPECT_EQ(week[4].checks, 1);
    EXPECT_TRUE(log.lastDays(0).empty());

    // The argument picks the day, not the hour, and the result is indexed by hour. After the hour
    // number come the good checks, corrected ones among them, then the alerts.
    const auto hours = log.hourly(at(10, 5));
    EXPECT_EQ(hours[0], (PostureLog::Hour{0, 1, 0}));
    EXPECT_EQ(hours[8], (PostureLog::Hour{8, 0, 1}));
    EXPECT_EQ(hours[9], (PostureLog::Hour{9, 1, 0}));
    EXPECT_EQ(hours[10], (PostureLog::Hour{10, 0, 0}));  // absent counts nowhere
    EXPECT_EQ(hours[23], (PostureLog::Hour{23, 0, 0}));
    EXPECT_EQ(log.hourly(at(9, 5))[23], (PostureLog::Hour{23, 0, 1}));
}

// Hours are half open: 14:59:59 counts in hour 14 and 15:00:00 in hour 15.
TEST_F(HistoryTest, HourlyAtTheHourEdge) {
    PostureLog log(store.defaults());
    recordAt(log, at(10, 14, 59, 59), Kind::alert, {IssueKind::slouch});
    recordAt(log, at(10, 15), Kind::corrected);
    const auto hours = log.hourly(at(10, 0));
    EXPECT_EQ(hours[14], (PostureLog::Hour{14, 0, 1}));
    EXPECT_EQ(hours[15], (PostureLog::Hour{15, 1, 0}));
}

TEST_F(HistoryTest, IssueCountsWeightsAndRecentAlerts) {
    PostureLog log(store.defaults());
    const double now = at(10, 0, 30);  // 00:30, just after midnight
    // Eight days back is the 2nd. The 7-day count starts on the 4th and leaves it out, while the
    // 10-day count starts on the 1st and finds it as the fourth kind.
    recordAt(log, now - 8 * 86400, Kind::alert, {IssueKind::headTilt});
    recordAt(log, at(9, 23), Kind::alert, {IssueKind::slouch, IssueKind::lean});
    recordAt(log, at(9, 23, 30), Kind::alert, {IssueKind::forwardHead});
    recordAt(log, at(10, 0, 10), Kind::alert, {IssueKind::slouch, IssueKind::forwardHead});
    recordAt(log, at(10, 0, 20), Kind::corrected, {IssueKind::lean});
    // Dated ahead (a clock that was ahead): counted from its day on, not before.
    recordAt(log, now + 3 * 86400, Kind::alert, {IssueKind::tooClose});
    time.clock.set(now);

    const auto counts = log.issueCounts(7);
    ASSERT_EQ(counts.size(), 3u);
    // Slouch and forwardHead tie at 2, so these checks take the counts alone and don't fix which
    // of the two comes first.
    EXPECT_EQ(counts[0].second, 2);
    EXPECT_EQ(counts[1].second, 2);
    EXPECT_EQ(counts[2], std::make_pair(IssueKind::lean, 1));  // the corrected lean does not count
    EXPECT_EQ(log.issueCounts(10).size(), 4u);

    // Weights differ from counts: corrected entries add to them, and an issue from today weighs 2
    // against 1 for yesterday's.
    const auto w = log.issueWeights();
    EXPECT_EQ(w.at(IssueKind::slouch), 3.0);        // today 2 + yesterday 1
    EXPECT_EQ(w.at(IssueKind::forwardHead), 3.0);   // yesterday 23:30 counts 1
    EXPECT_EQ(w.at(IssueKind::lean), 3.0);          // yesterday's alert 1 + today's correction 2
    EXPECT_FALSE(w.contains(IssueKind::headTilt));  // eight days old

    // Strictly within the last hour: at 00:30 the 23:30 alert sits on the edge.
    EXPECT_EQ(log.alertsLastHour(), 1);
    // A millisecond earlier the 23:30 alert is 3599.999 seconds old and counts along with the one
    // from 00:10.
    time.clock.set(now - 0.001);
    EXPECT_EQ(log.alertsLastHour(), 2);
    // The 00:10 alert is now exactly an hour old. The entry from 00:20 is within the hour but is a
    // correction, so it does not count.
    time.clock.set(at(10, 1, 10));
    EXPECT_EQ(log.alertsLastHour(), 0);
}

TEST_F(HistoryTest, SinceHoldsEveryEntryFromThatTimeOn) {
    // Stored times (seconds since 2001) in the order they were written; the window starts at
    // 795000200. A list written out of time order is read back in it.
    struct Case {
        const char* name;
        std::vector<int> times;
        size_t from;  // index of the first entry the window holds
    };
    const Case cases[] = {
        {"in order", {795000000, 795000100, 795000200, 795000200, 795000300}, 2},
        {"all older", {795000000, 795000100}, 2},
        {"all newer", {795000200, 795000300}, 0},
        {"clock set back once", {795000000, 795000300, 795000100, 795000400}, 2},
        {"empty", {}, 0},
    };
    const double since = 795000200 + 978307200.0;
    for (const Case& c : cases) {
        QJsonArray list;
        for (int t : c.times)
            list.append(QJsonObject{{"t", t}, {"k", 0}, {"i", QJsonArray()}});
        // Written straight to the store, past the log, so that loading decides the order. With the
        // clock set back once, the times ending in 000, 300, 100, 400 load as 000, 100, 300, 400,
        // and the window starts at index 2.
        store.defaults().set("postureLog", QJsonDocument(list).toJson(QJsonDocument::Compact));
        PostureLog log(store.defaults());
        const auto tail = log.since(since);
        EXPECT_EQ(tail.size(), log.entries().size() - c.from) << c.name;
        // Comparing addresses shows that the tail is a view into the log's own entries, not a
        // copy, so a tail taken before a record call must not be used after it.
        EXPECT_EQ(tail.data(), log.entries().data() + c.from) << c.name;
        for (const PostureEntry& e : log.entries())
            if (e.t >= since) {
                EXPECT_TRUE(&e >= tail.data() && &e < tail.data() + tail.size()) << c.name;
            }
    }

    // Recorded with the clock set back, the list is out of order from then on.
    store.defaults().remove("postureLog");
    PostureLog log(store.defaults());
    recordAt(log, at(10, 9), Kind::good);
    recordAt(log, at(10, 11), Kind::good);
    EXPECT_EQ(log.since(at(10, 10)).size(), 1u);
    // In memory the list stays in the order recorded: 9, 11, then 8 o'clock. The answer widens to
    // all 3 entries though just the 11:00 one is late enough, so a caller still has to check the
    // times.
    recordAt(log, at(10, 8), Kind::alert);
    EXPECT_EQ(log.since(at(10, 10)).size(), 3u);
}

TEST_F(HistoryTest, FirstCorrectionIsKeptAsEntriesComeAndGo) {
    // Asked after every step, so each answer is the one kept from the step before: it must
    // stay what a search of the list finds, through appends, prunes of older entries (the
    // correction moving down, or going), a stretch's prune and the clock set back.
    const double keep = PostureLog::kKeepSeconds;
    const double t0 = at(1, 9);
    struct Step {
        const char* name;
        double t;
        std::optional<Kind> kind;  // none: a stretch is recorded
    };
    // The record at keep + 70 drops the entries at 0 and 60, which moves the correction from index
    // 2 to 0. The stretch at keep + 90 drops that correction, and the one from 200 is found at
    // index 1. At keep + 250 it goes too, and the answer becomes the size of the list, 2.
    const Step steps[] = {
        {"good only", t0, Kind::good},
        {"an alert", t0 + 60, Kind::alert},
        {"the first correction", t0 + 80, Kind::corrected},
        {"after it", t0 + 100, Kind::good},
        {"a second correction", t0 + 200, Kind::corrected},
        {"the oldest pruned", t0 + keep + 70, Kind::good},
        {"a stretch prunes the first correction", t0 + keep + 90, std::nullopt},
        {"the second correction pruned", t0 + keep + 250, Kind::alert},
        {"none left, a good one", t0 + keep + 260, Kind::good},
        {"a new correction", t0 + keep + 270, Kind::corrected},
        {"the clock set back", t0 + keep + 265, Kind::good},
        {"a prune of a list out of order", t0 + 2 * keep + 266, Kind::good},
        {"a correction at the end", t0 + 2 * keep + 300, Kind::corrected},
    };
    PostureLog log(store.defaults());
    // No correction is reported as the number of entries, so the result is a valid index only
    // while it is below the size.
    EXPECT_EQ(log.firstCorrection(), 0u);
    // After the clock is set back, the correction at keep + 270 stands before a good entry at keep
    // + 265. The prune at 2 * keep + 266 keeps the correction and removes the entry behind it,
    // along with the three ahead, so the index goes from 3 to 0.
    for (const Step& s : steps) {
        time.clock.set(s.t);
        if (s.kind)
            log.record(*s.kind, {}, std::nullopt);
        else
            log.recordStretch({"neck"}, 60, std::nullopt);
        const auto& all = log.entries();
        const size_t found = size_t(
            std::find_if(all.begin(), all.end(),
                         [](const PostureEntry& e) { return e.k == Kind::corrected; }) -
            all.begin());
        EXPECT_EQ(log.firstCorrection(), found) << s.name;
    }

    // A loaded history is searched once.
    PostureLog loaded(store.defaults());
    // Both give index 1: the last prune left one good entry with the new correction after it.
    EXPECT_EQ(loaded.firstCorrection(), log.firstCorrection());
}

TEST_F(HistoryTest, StretchesToday) {
    PostureLog log(store.defaults());
    time.clock.set(at(9, 23, 59));
    // An accuracy that is not finite is left out, yet the stretch itself is recorded. It belongs
    // to the 9th, so two minutes later it is not one of today's.
    log.recordStretch({"a"}, 60, kNaN);
    time.clock.set(at(10, 0, 1));
    log.recordStretch({"b", "c"}, 90, 0.75);
    EXPECT_EQ(log.stretchesToday(), 1);
    const QJsonArray a = stored("stretchLog");
    EXPECT_FALSE(a[0].toObject().contains("accuracy"));
    EXPECT_EQ(a[1].toObject().keys(), (QStringList{"accuracy", "ids", "seconds", "t"}));
    EXPECT_EQ(a[1].toObject()["seconds"].toInt(), 90);
}

TEST_F(HistoryTest, BadElementsAreSkippedAndKeptAside) {
    // Elements 0, 6 and 7 read. The others fail on an unknown issue name, a kind of 7, a missing
    // kind, a snapshot without close, a lean that is text, and an element that is no object. One
    // bad part rejects the whole record.
    const QByteArray posture = R"([
        {"t": 795000000, "k": 0, "i": []},
        {"t": 795000100, "k": 1, "i": ["forwardHead", "craneNeck"]},
        {"t": 795000200, "k": 7, "i": []},
        {"t": 795000300, "i": []},
        {"t": 795000400, "k": 1, "i": ["slouch"], "m": {"tilt": 1}},
        {"t": 795000450, "k": 1, "i": ["slouch"], "m": {"tilt": 1, "close": 2, "lean": "far"}},
        {"t": 795000500, "k": 1, "i": ["slouch"], "m": {"tilt": 1, "close": 2, "lean": null}},
        {"t": 795000600, "k": 2, "i": [], "m": null, "extra": true},
        "garbage"
    ])";
    // Just the first element reads. Among the others, 60.5 is not a whole number of seconds and
    // the id 1 is not text.
    const QByteArray stretch = R"([
        {"t": 795000000, "ids": ["neck"], "seconds": 60},
        {"t": 795000100, "ids": ["neck"], "seconds": 60.5},
        {"t": 795000200, "ids": [1], "seconds": 60},
        {"t": 795000300, "ids": [], "seconds": 30, "accuracy": "high"}
    ])";
    store.defaults().set("postureLog", posture);
    store.defaults().set("stretchLog", stretch);
    PostureLog log(store.defaults());
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].k, Kind::good);
    EXPECT_EQ(log.entries()[1].i, std::vector<IssueKind>{IssueKind::slouch});
    // This entry is element 6 of the source. Its null lean counts as absent, while the text in
    // element 5 rejects that record.
    EXPECT_FALSE(log.entries()[1].m->lean);
    EXPECT_EQ(log.entries()[1].m->close, 2.0f);
    EXPECT_EQ(log.entries()[2].k, Kind::corrected);
    EXPECT_DOUBLE_EQ(log.entries()[0].t, 795000000 + 978307200.0);
    ASSERT_EQ(log.stretches().size(), 1u);

    // Nothing is written on load; the first write keeps the records that did not read aside,
    // and only those.
    const auto unread = [](const QByteArray& list, std::initializer_list<int> bad) {
        const QJsonArray all = QJsonDocument::fromJson(list).array();
        QJsonArray out;
        for (int i : bad) out.append(all[i]);
        return out;
    };
    const auto kept = [this](const char* key) {
        return QJsonDocument::fromJson(store.defaults().typedData(key).value_or(QByteArray()))
            .array();
    };
    EXPECT_FALSE(store.defaults().contains("postureLog.unreadable"));
    // This is 100 seconds after the last stored time; the fixture's noon on the 10th lies before
    // all of them.
    time.clock.set(795000700 + 978307200.0);
    log.record(Kind::good, {}, std::nullopt);
    EXPECT_EQ(kept("postureLog.unreadable"), unread(posture, {1, 2, 3, 4, 5, 8}));
    EXPECT_EQ(stored("postureLog").size(), 4);
    // Any write keeps them, so that the next start finds them kept and says nothing again.
    EXPECT_EQ(kept("stretchLog.unreadable"), unread(stretch, {1, 2, 3}));
    log.recordStretch({"x"}, 10, std::nullopt);
    EXPECT_EQ(kept("stretchLog.unreadable"), unread(stretch, {1, 2, 3}));
    EXPECT_EQ(stored("stretchLog").size(), 2);

    // A later write over clean data keeps the copy as it was.
    log.record(Kind::good, {}, std::nullopt);
    EXPECT_EQ(kept("postureLog.unreadable"), unread(posture, {1, 2, 3, 4, 5, 8}));

    // Damaged again (a newer version wrote meanwhile), the new unreadable records join those
    // kept: the list was written without the earlier ones, so the copy is all that holds them.
    const QByteArray newer =
        R"([{"t": 795000800, "k": 0, "i": []}, {"t": 795000900, "k": 9, "i": []}])";
    store.defaults().set("postureLog", newer);
    // The new log loads the replaced list and finds element 1, with kind 9, unreadable. It goes
    // after the six already kept, giving seven under the same key.
    PostureLog again(store.defaults());
    again.record(Kind::good, {}, std::nullopt);
    QJsonArray both = unread(posture, {1, 2, 3, 4, 5, 8});
    both.append(unread(newer, {1}).at(0));
    EXPECT_EQ(kept("postureLog.unreadable"), both);
    EXPECT_FALSE(store.defaults().contains("postureLog.unreadable.1"));
}

// A value that is no JSON array can't be split into good and bad records, so it is set aside
// unchanged and the log starts empty. NaN is not legal JSON and fails the parse as a whole, not
// just its own element.
TEST_F(HistoryTest, UnreadableWholeValues) {
    struct Case {
        const char* name;
        QVariant value;
    } cases[] = {
        {"not JSON", QByteArray("[{")},
        {"an object", QByteArray(R"({"t": 1})")},
        {"NaN in the data", QByteArray(R"([{"t": NaN, "k": 0, "i": []}])")},
        {"text instead of data", QString("[]")},
    };
    for (const Case& c : cases) {
        store.defaults().remove("postureLog.unreadable");
        store.defaults().set("postureLog", c.value);
        PostureLog log(store.defaults());
        EXPECT_TRUE(log.entries().empty()) << c.name;
        log.record(Kind::good, {}, std::nullopt);
        EXPECT_EQ(store.defaults().object("postureLog.unreadable"), c.value) << c.name;
        EXPECT_EQ(stored("postureLog").size(), 1) << c.name;
    }
    // A missing key is simply empty and keeps nothing aside.
    store.defaults().remove("postureLog");
    store.defaults().remove("postureLog.unreadable");
    PostureLog fresh(store.defaults());
    fresh.record(Kind::good, {}, std::nullopt);
    EXPECT_FALSE(store.defaults().contains("postureLog.unreadable"));
}

// Works without the fixture because the lifetimes of the stores matter here: the first one goes at
// the end of its block, and the shared log must then show the second store's history, not the
// entry just recorded.
TEST(SharedHistoryTest, FollowsTheInstalledStore) {
    test::VirtualTime time;
    {
        test::TempStore first;
        PostureLog::shared().record(Kind::good, {}, std::nullopt);
        EXPECT_EQ(PostureLog::shared().entries().size(), 1u);
    }
    test::TempStore second;
    EXPECT_TRUE(PostureLog::shared().entries().empty());
    EXPECT_EQ(&PostureLog::shared(), &PostureLog::shared());
}

TEST_F(HistoryTest, ChangesArePublished) {
    PostureLog log(store.defaults());
    int changes = 0;
    // Connected without a receiver, the lambda runs inside the emitting call and sees the middle
    // of record: the entry is in the list while the store is still empty. A stretch signals too,
    // so these checks are limited to the first change.
    QObject::connect(&log, &PostureLog::changed, [&] {
        // Observers see the new entry before it is saved.
        if (++changes == 1) {
            EXPECT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(stored("postureLog").size(), 0);
        }
    });
    log.record(Kind::good, {}, std::nullopt);
    log.recordStretch({"a"}, 1, std::nullopt);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace sv
