// Numbers from a damaged settings file or another user's document, read through the real
// models: dates outside what a record may hold make the record unreadable (kept aside like
// any bad one), counts and points are whole and in range, ratios held to 0…1, sums saturate.
#include "camerawatch/WatchEvent.h"
#include "cloud/Records.h"
#include "desk/Places.h"
#include "focus/FocusCenter.h"
#include "mascot/Pomiro.h"
#include "posture/PostureLog.h"
#include "rooms/Texts.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <climits>
#include <functional>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

// 2026-03-02 09:00 in Seoul.
const double kNow = double(
    QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone("Asia/Seoul")).toSecsSinceEpoch());
// Record dates are held as seconds from the reference date, so valid times in the cases go through
// this; damaged ones such as 1e300 and 1e96 are passed raw.
double stored(double unix) { return toReferenceDate(unix); }

// One case's world: the clock stands at kNow, as no case advances it, so ages such as kNow - 60
// are exact, and the store belongs to that case alone.
struct Rig {
    VirtualTime time{kNow};
    TempStore store;
    Defaults& d() { return store.defaults(); }
    // Writes a record list as the file holds it, and reads the file back as at launch.
    void put(const char* key, const QJsonArray& a) {
        d().set(QString::fromLatin1(key), QJsonDocument(a).toJson(QJsonDocument::Compact));
        store.reopen();
    }
    // Only the presence of the copy under the key plus ".unreadable" is checked, not its contents.
    bool keptAside(const char* key) { return d().contains(QString::fromLatin1(key) + u".unreadable"_s); }
};

// Everything but the two times is valid, so a refusal can only come from a date.
QJsonObject watchEvent(const char* id, QJsonValue time, QJsonValue end) {
    return {{"id", id},  {"kind", "cameraOn"}, {"time", time}, {"end", end},
            {"app", "X"}, {"path", "/usr/bin/x"}, {"count", 1}};
}

// The default 1200 s focused is exactly the span from start to end (1800 - 600), so an unaltered
// record is consistent and counts as 20 minutes.
QJsonObject focusRecord(qint64 phone, QJsonValue focused = 1200) {
    return {{"id", focus::uuidText(QUuid::createUuid())},
            {"start", stored(kNow - 1800)},
            {"end", stored(kNow - 600)},
            {"focused", focused},
            {"preset", "노트북"},
            {"mode", 0},
            {"habits", QJsonObject{{"phone", phone}}}};
}

QJsonObject postureEntry(double t) { return {{"t", t}, {"k", 0}, {"i", QJsonArray()}}; }

// Dated five minutes before kNow, so only the seconds or the accuracy can decide what happens to
// the entry.
QJsonObject stretchEntry(QJsonValue seconds, QJsonValue accuracy) {
    return {{"t", stored(kNow - 300)}, {"ids", QJsonArray{"neck"}}, {"seconds", seconds},
            {"accuracy", accuracy}};
}

QJsonObject place(const char* name, QJsonValue kind) {
    return {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"name", name},
            {"kind", kind},
            {"radius", 100}};
}

// Pomiro is built from references to the other three, so they must stay declared before it:
// members are constructed in this order and destroyed in reverse. Build it after the store is
// reopened, so that the models start from the damaged values.
struct Mascot {
    PostureLog log;
    WorkLife work;
    focus::FocusCenter focus;
    Pomiro pomiro;
    explicit Mascot(Defaults& d) : log(d), work(d), focus(d), pomiro(d, log, work, focus) {}
};

TEST(DamagedNumbers, AreRefusedOrHeldInRangeAsTheyAreRead) {
    const struct {
        const char* name;
        // Returns void because the ASSERT macros leave the function with a bare return.
        std::function<void(Rig&)> run;
    } cases[] = {
        {"a camera event ending in 1e300 s",
         [](Rig& r) {
             // The good event lasts 125 - 60 = 65 s, which its summary has to show as 1 minute 5
             // seconds.
             r.put(keys::watchEvents, {watchEvent("bad", 0, 1e300),
                                         watchEvent("good", stored(kNow - 125), stored(kNow - 60))});
             // Starts false so that load has to raise it; the next case starts it true so that
             // load has to clear it.
             bool damaged = false;
             const auto events = WatchEvents::load(&damaged);
             ASSERT_EQ(events.size(), 1u);
             EXPECT_TRUE(damaged);
             EXPECT_EQ(events[0].summary(), u"카메라 켜짐 · 1분 5초 동안"_s);
             // The copy is looked for after a save that is handed load's flag, since writing the
             // shortened list back is the moment the bad event would be lost.
             WatchEvents::save(events, damaged);
             EXPECT_TRUE(r.keptAside(keys::watchEvents));
         }},
        {"a camera event of the distant past stays readable",
         [](Rig& r) {
             // kDistantPast as the end means that the end is unknown. It lies far from any real
             // event, yet a range check on dates must let it through.
             r.put(keys::watchEvents,
                   {watchEvent("open", stored(kNow - 60), stored(Store::kDistantPast))});
             bool damaged = true;
             const auto events = WatchEvents::load(&damaged);
             ASSERT_EQ(events.size(), 1u);
             EXPECT_FALSE(damaged);
             EXPECT_EQ(events[0].summary(), u"카메라 켜짐 · 끝난 시각 모름"_s);
         }},
        {"a day of 2^63-1 points beside a day of 5",
         [](Rig& r) {
             // Days are a map and not a JSON list, so put() does not fit and the store is reopened
             // by hand. The total of 5 shows that the huge day is dropped: held to a maximum, it
             // would swamp the sum.
             r.d().set(QString::fromLatin1(keys::pomiroDays),
                       QVariantMap{{u"2026-03-01"_s, QVariant::fromValue<qint64>(LLONG_MAX)},
                                   {u"2026-03-02"_s, QVariant::fromValue<qint64>(5)}});
             r.store.reopen();
             Mascot m(r.d());
             EXPECT_EQ(m.pomiro.total(), 5);
             EXPECT_EQ(m.pomiro.today(), 5);
         }},
        {"a day of -3000000000 points",
         [](Rig& r) {
             // Cut to 32 bits, -3000000000 would turn into +1294967296 points. The total has to be
             // 0, which leaves the full 40 points to the first level.
             r.d().set(QString::fromLatin1(keys::pomiroDays),
                       QVariantMap{{u"2026-03-01"_s, QVariant::fromValue<qint64>(-3000000000)}});
             r.store.reopen();
             Mascot m(r.d());
             EXPECT_EQ(m.pomiro.total(), 0);
             bool toGo = false;
             for (const auto& line : m.pomiro.lines(Pomiro::Watch{}))
                 toGo |= line.text.contains(u"'아는 사이'까지 40점 남았어요"_s);
             EXPECT_TRUE(toGo);
         }},
        {"two focus records of 2^31-1 phone checks",
         [](Rig& r) {
             // INT_MAX itself is refused, so only the third record's 2 counts. Added up in 32
             // bits, the three would wrap round to 0 instead.
             r.put("focusRecords", {focusRecord(INT_MAX), focusRecord(INT_MAX), focusRecord(2)});
             focus::FocusCenter c(r.d());
             EXPECT_EQ(c.habitCount(focus::WatchHabit::phone, kNow), 2);
         }},
        {"three focus records of a billion phone checks",
         [](Rig& r) {
             // Each billion is in range by itself. Two make 2000000000, which still fits an int;
             // the third passes 2147483647, so the sum stops there.
             r.put("focusRecords", {focusRecord(1000000000), focusRecord(1000000000),
                                    focusRecord(1000000000)});
             focus::FocusCenter c(r.d());
             EXPECT_EQ(c.habitCount(focus::WatchHabit::phone, kNow), INT_MAX) << "saturated";
         }},
        {"focus records of 1e300 s and of -5 s focused",
         [](Rig& r) {
             // The first two records are dropped whole, leaving 1200 s, or 20 minutes.
             r.put("focusRecords", {focusRecord(0, 1e300), focusRecord(0, -5), focusRecord(0)});
             focus::FocusCenter c(r.d());
             EXPECT_EQ(c.records(kNow).size(), 1u);
             EXPECT_DOUBLE_EQ(c.todayMinutes(), 20);
         }},
        {"stretches of 9e15 s, of -1 s, and accuracies of 1e300 and -3",
         [](Rig& r) {
             // Bad seconds drop the entry, while a bad accuracy is only held to 0…1. The two left
             // are therefore the 40 s and 30 s entries, in that order.
             r.put("stretchLog", {stretchEntry(9e15, 0.5), stretchEntry(-1, 0.5),
                                  stretchEntry(40, 1e300), stretchEntry(30, -3)});
             PostureLog log(r.d());
             ASSERT_EQ(log.stretches().size(), 2u);
             EXPECT_EQ(log.stretches()[0].seconds, 40);
             EXPECT_EQ(log.stretches()[0].accuracy, 1.0);
             EXPECT_EQ(log.stretches()[1].accuracy, 0.0);
         }},
        {"a place of kind 1e300",
         [](Rig& r) {
             // Both a kind too large for an integer and a negative one cost the place its entry;
             // kind 0 is valid.
             r.put("places", {place("far", 1e300), place("minus", -1), place("home", 0)});
             Places places(nullptr);
             ASSERT_EQ(places.list().size(), 1u);
             EXPECT_EQ(places.list()[0].name, u"home"_s);
         }},
        {"a posture entry at 1e96 s",
         [](Rig& r) {
             r.put("postureLog", {postureEntry(1e96), postureEntry(stored(kNow - 60))});
             PostureLog log(r.d());
             ASSERT_EQ(log.entries().size(), 1u);
             // Recording an entry makes the log write its list, and only then is the unreadable
             // original looked for. The list then holds two: the readable entry and this new one.
             log.record(PostureEntry::Kind(0), {}, std::nullopt);
             EXPECT_TRUE(r.keptAside("postureLog"));
             // The list written back holds only what can be read (and so pruned).
             const auto back = QJsonDocument::fromJson(*r.d().typedData(u"postureLog"_s)).array();
             EXPECT_EQ(back.size(), 2);
             EXPECT_FALSE(clock().local(1e96).isValid());
         }},
        {"a room member's good posture of 1e300 today",
         [](Rig&) {
             // The rig is not used directly, but its clock still stands at kNow, the day these
             // figures claim to be for.
             const cloud::Fields f{{u"name"_s, u"친구"_s},
                                   {u"day"_s, cloud::social::dayKey(kNow)},
                                   {u"good"_s, 1e300},
                                   {u"focus"_s, QVariant::fromValue<qint64>(-5)},
                                   {u"phone"_s, 1e300},
                                   {u"weekGood"_s, -1.0},
                                   {u"at"_s, QDateTime(QDate(9999, 1, 1), QTime(0, 0), Qt::UTC)}};
             const cloud::Member m = cloud::Member::read(u"uid"_s, f);
             // Its date does not read: none of its figures is shown. Dated, the ratio reads
             // held to 100 %.
             EXPECT_EQ(rooms::todayLine(m.todayFocus(), m.todayGood()), u" "_s);
             // Only the date differs from f, so the figures that now appear were held back by the
             // date alone. The focus of -5 still adds nothing to the line.
             cloud::Fields dated = f;
             dated[u"at"_s] = cloud::dateValue(kNow);
             const cloud::Member n = cloud::Member::read(u"uid"_s, dated);
             EXPECT_EQ(rooms::todayLine(n.todayFocus(), n.todayGood()), u"바른 자세 100%"_s);
             EXPECT_EQ(m.phone, 0);
             EXPECT_FALSE(m.weekGood);
             EXPECT_EQ(m.at, Store::kDistantPast) << "a date no record holds reads as none";
         }},
    };
    // A failed ASSERT leaves only that case's function, so the remaining cases still run, each on
    // a new Rig with nothing carried over; the trace names the case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
    }
}

}  // namespace
}  // namespace sv::test
