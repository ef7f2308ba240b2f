// The mascot's points, ledger and levels.
#include "mascot_rig.h"
#include "system/Store.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using K = PostureEntry::Kind;

// Each pair expands to n entries that share one fixed time and carry no issues, so a score built
// from them can differ only by kind and count.
std::vector<PostureEntry> entries(std::initializer_list<std::pair<K, int>> kinds) {
    std::vector<PostureEntry> out;
    for (const auto& [k, n] : kinds)
        for (int i = 0; i < n; ++i) out.push_back(PostureEntry{1.0e9, k, {}, std::nullopt});
    return out;
}

WorkDay workDay(qint64 breathes, qint64 eyes) {
    WorkDay w;
    w.day = 1.0e9;
    w.breathes = breathes;
    w.eyeBreaks = eyes;
    return w;
}

// The score is a sum of separately capped parts: posture up to 20, corrections 2 each up to 20,
// stretches 5 each up to 15, breathing 3 each up to 9, focus and eye breaks together up to 6. The
// last case reaches all the caps at once: 20 + 20 + 15 + 9 + 6 = 70.
TEST(PomiroPoints, OneDayFromEachSource) {
    struct Case {
        const char* name;
        std::vector<PostureEntry> e;
        int stretches;
        std::optional<WorkDay> work;
        double focus;
        int expected;
    };
    // The posture part scales with both the good share and the number judged, which is full at
    // thirty. Five good give 20 * 5/30 = 3.33, so 3; one good in forty gives 20 * 1/40 = 0.5, so
    // 1. Twelve corrected count as good too: 20 * 12/30 = 8, plus 20 for the ten corrections that
    // pay.
    const std::vector<Case> cases{
        {"four judged earn nothing", entries({{K::good, 4}}), 0, {}, 0, 0},
        {"five good earn in proportion", entries({{K::good, 5}}), 0, {}, 0, 3},
        {"thirty good earn the full 20", entries({{K::good, 30}}), 0, {}, 0, 20},
        {"more than thirty stay at 20", entries({{K::good, 45}}), 0, {}, 0, 20},
        {"one good in forty rounds half up", entries({{K::good, 1}, {K::alert, 39}}), 0, {}, 0, 1},
        {"absent and away are not judged",
         entries({{K::good, 4}, {K::absent, 9}, {K::away, 9}}),
         0,
         {},
         0,
         0},
        {"corrected counts as judged and again",
         entries({{K::good, 4}, {K::corrected, 1}}),
         0,
         {},
         0,
         3 + 2},
        {"corrections stop at ten", entries({{K::corrected, 12}}), 0, {}, 0, 8 + 20},
        {"stretches stop at three", {}, 4, {}, 0, 15},
        {"breathing stops at three", {}, 0, workDay(5, 0), 0, 9},
        {"focus and eye breaks", {}, 0, workDay(0, 1), 80, 4},
        {"focus and eyes stop at six", {}, 0, workDay(0, 5), 200, 6},
        {"focus without a work day earns nothing", {}, 0, {}, 80, 0},
        {"every source at its top", entries({{K::good, 20}, {K::corrected, 10}}), 9, workDay(9, 9),
         999, 70},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pomiro::points(c.e, c.stretches, c.work, c.focus), c.expected) << c.name;
}

TEST_F(MascotRig, LevelsFollowTheTotal) {
    struct Case {
        int total, level;
        std::optional<int> next;
        double progress;
        QString title;
    };
    // Progress is measured inside the current level, not from zero: 1799 is 599 points into the
    // 600 between 1200 and 1800. The top level has no next threshold and stays at 1.0 however far
    // the total grows.
    const std::vector<Case> cases{
        {0, 1, 40, 0.0, u"처음 만난 사이"_s}, {39, 1, 40, 0.975, u"처음 만난 사이"_s},
        {40, 2, 120, 0.0, u"아는 사이"_s},    {1799, 7, 1800, 599.0 / 600, u"평생 친구"_s},
        {1800, 8, {}, 1.0, u"전설의 단짝"_s}, {5000, 8, {}, 1.0, u"전설의 단짝"_s},
    };
    for (const Case& c : cases) {
        // The whole total sits on one past day, and the rig has no records, so nothing else adds
        // to it. It must be stored before make(), which builds the Pomiro that reads it.
        store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, c.total}});
        const auto m = make();
        EXPECT_EQ(m->total(), c.total);
        EXPECT_EQ(m->level(), c.level) << c.total;
        EXPECT_EQ(m->next() ? std::optional<int>(m->next()->points) : std::nullopt, c.next)
            << c.total;
        EXPECT_DOUBLE_EQ(m->progress(), c.progress) << c.total;
        EXPECT_EQ(m->title(), c.title);
    }
}

TEST_F(MascotRig, FreshInstallWritesNothingAndMarksTheFirstLevelCelebrated) {
    const auto m = make();
    EXPECT_FALSE(store.defaults().contains(u"pomiroDays"_s));
    EXPECT_EQ(m->total(), 0);
    EXPECT_EQ(m->level(), 1);
    EXPECT_FALSE(m->firstDay());
    EXPECT_EQ(m->days(), 1);
    // Construction alone stores the celebrated level, while the seen level waits for markSeen();
    // until then the first level counts as news.
    EXPECT_EQ(Store::pomiroCelebrated(), 1);
    EXPECT_TRUE(m->hasNews());
    m->markSeen();
    EXPECT_FALSE(m->hasNews());
    EXPECT_EQ(Store::pomiroSeenLevel(), 1);
}

// A stored 0 is not the same as no stored value: it stays 0 even though 300 points already mean
// level 4.
TEST_F(MascotRig, AnExistingCelebratedLevelIsLeftAlone) {
    Store::setPomiroCelebrated(0);
    store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, 300}});
    const auto m = make();
    EXPECT_EQ(m->level(), 4);
    EXPECT_EQ(Store::pomiroCelebrated(), 0);
}

TEST_F(MascotRig, TheLedgerOnlyRisesAndOutlivesTheSources) {
    add(K::absent, 1);
    auto m = make();
    const QString today = u"2026-03-02"_s;
    // A day first seen with no points is banked as 0 and saved.
    EXPECT_EQ(store.defaults().object(u"pomiroDays"_s).toMap().value(today).toLongLong(), 0);
    add(K::good, 30);
    add(K::corrected, 1);  // 31 judged, none alerted: 20, plus 2
    m->refresh();
    EXPECT_EQ(m->today(), 22);
    EXPECT_EQ(m->total(), 22);
    // The sources lose the day (pruned): the banked points stay, also for a new process.
    store.defaults().remove(u"postureLog"_s);
    // A new log over the emptied store has no entries left to score, so the 22 below can only come
    // from the saved ledger.
    log = std::make_unique<PostureLog>(store.defaults());
    m = make();
    EXPECT_EQ(m->total(), 22);
    EXPECT_EQ(store.defaults().object(u"pomiroDays"_s).toMap().value(today).toLongLong(), 22);
}

TEST_F(MascotRig, DaysSplitAtLocalMidnight) {
    at(seoul(23, 59));
    // One judged check is under the minimum of five, so the posture part is 0 and only the
    // correction's 2 points count.
    add(K::corrected, 1);
    at(seoul(0, 1, 0, 1));
    add(K::corrected, 2);
    const auto m = make();
    EXPECT_EQ(m->banked().at(u"2026-03-02"_s), 2);
    EXPECT_EQ(m->banked().at(u"2026-03-03"_s), 4);
    EXPECT_EQ(m->today(), 4);
    EXPECT_EQ(m->days(), 2);
    EXPECT_EQ(m->firstDay(), QDate(2026, 3, 2));
    // The same moments in another zone fall on one day.
    time.clock.setZone(QTimeZone("Europe/Berlin"));
    // Berlin is eight hours behind Seoul in March, so the checks fall at 15:59 and 16:01 on March
    // 2. The three corrections now score 6 together, which is above the banked 2 and so raises
    // that day.
    m->refresh();
    EXPECT_EQ(m->banked().at(u"2026-03-02"_s), 6);
}

TEST_F(MascotRig, WorkDaysAndStretchesCountOnTheirDay) {
    work->rested(RestKind::breathe);
    work->rested(RestKind::eyes);
    log->recordStretch({u"neck"_s}, 60, std::nullopt);
    const auto m = make();
    // One breathing rest gives 3, one eye break 1 and one stretch 5.
    EXPECT_EQ(m->today(), 3 + 1 + 5);
    const Pomiro::Today t = m->todayStats();
    // This counts the rests themselves, one of each kind, whatever points they earn.
    EXPECT_EQ(t.rests, 3);
}

TEST_F(MascotRig, OldDaysStayInTheTotalForEver) {
    store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, 50}, {u"garbage"_s, 7}});
    add(K::corrected, 1);
    const auto m = make();
    // The entry with the unparsable key still adds its 7 points; the last 2 are today's
    // correction.
    EXPECT_EQ(m->total(), 50 + 7 + 2);
    EXPECT_EQ(m->firstDay(), QDate(2025, 1, 1));  // an unparsable key is skipped here only
}

TEST_F(MascotRig, ABadLedgerEntryKeepsTheOthersAndTheUnreadableData) {
    const QVariantMap stored{{u"2026-01-01"_s, 30.0},    // a whole double is an integer
                             {u"2026-01-02"_s, u"x"_s},  // skipped
                             {u"2026-01-03"_s, 2.5},     // skipped
                             {u"2026-01-04"_s, 5}};
    store.defaults().set(u"pomiroDays"_s, stored);
    auto m = make();
    // Only the two whole numbers are read: 30 + 5.
    EXPECT_EQ(m->total(), 35);
    EXPECT_FALSE(store.defaults().contains(u"pomiroDays.unreadable"_s));  // nothing written yet
    // The correction lifts today to 2, which makes the next refresh() write the ledger; the old
    // data has to be set aside before that write replaces it.
    add(K::corrected, 1);
    m->refresh();
    EXPECT_EQ(store.defaults().object(u"pomiroDays.unreadable"_s).toMap().value(u"2026-01-02"_s),
              u"x"_s);
    const QVariantMap now = store.defaults().object(u"pomiroDays"_s).toMap();
    EXPECT_EQ(now.value(u"2026-01-01"_s).toLongLong(), 30);
    EXPECT_EQ(now.value(u"2026-01-04"_s).toLongLong(), 5);
    EXPECT_EQ(now.value(u"2026-03-02"_s).toLongLong(), 2);
    // The three are the two readable old days and today; the skipped entries survive only in the
    // copy.
    EXPECT_EQ(now.size(), 3);
}

// Here the correction exists before make(), so construction itself banks the 2 points and replaces
// the string, with no refresh() needed.
TEST_F(MascotRig, ALedgerOfTheWrongTypeIsKeptBeforeItIsReplaced) {
    store.defaults().set(u"pomiroDays"_s, u"not a ledger"_s);
    add(K::corrected, 1);
    const auto m = make();
    EXPECT_EQ(m->total(), 2);
    EXPECT_EQ(store.defaults().object(u"pomiroDays.unreadable"_s).toString(), u"not a ledger"_s);
}

TEST_F(MascotRig, TodayCountsLookingAwayButNotAbsence) {
    at(seoul(8));
    add(K::good, 2);
    add(K::alert, 1);
    add(K::corrected, 1);
    add(K::away, 2);
    add(K::absent, 3);
    // The clock steps back a day, so these entries are recorded last but stamped earlier; today
    // must be picked by time, not by position in the log.
    at(seoul(8, 0, 0, -1));
    add(K::good, 5);  // yesterday
    at(seoul(9));
    const auto m = make();
    // The 6 is 2 good + 1 alert + 1 corrected + 2 away. Counting the absent checks would make it
    // 9, and yesterday's five would make it 11.
    EXPECT_EQ(m->todayStats(), (Pomiro::Today{6, 3, 1, 2, 0}));
}

}  // namespace
}  // namespace sv::test
