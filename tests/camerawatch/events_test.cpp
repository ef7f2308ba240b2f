// The event record, its line of text and the stored list.
#include "watch_rig.h"

#include "system/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

// The id comes from QString::number, which keeps six significant digits by default, so times close
// together share one: 1.8e9 and 1.8e9 + 1 both give "1.8e+09". Tests that need distinct ids must
// space their times by more than 10000 seconds at this size.
WatchEvent event(WatchEvent::Kind kind, double time) {
    WatchEvent e;
    e.id = QString::number(time);
    e.kind = kind;
    e.time = time;
    e.app = "App";
    return e;
}

TEST(WatchEventText, Summaries) {
    using K = WatchEvent::Kind;
    // The end has three readings for a cameraOn event: absent means still in use, kDistantPast
    // means over at an unknown time, and anything else gives a duration counted from the event's
    // time.
    struct Case {
        K kind;
        std::optional<double> end;
        std::optional<bool> allowed;
        qint64 count;
        std::optional<QString> note;
        const char* text;
    };
    const double t = 1.8e9;
    // Seconds are rounded before they are split into minutes: 59.6 becomes 60 and reads as 1
    // minute 0 seconds, never as 60 seconds, while 59.4 stays 59. A count shows from 2 on. An
    // absent end adds nothing to a request, though it marks a cameraOn event as in use.
    const Case cases[] = {
        {K::cameraOn, std::nullopt, {}, 1, {}, "카메라 켜짐 · 지금 사용 중"},
        {K::cameraOn, Store::kDistantPast, {}, 1, {}, "카메라 켜짐 · 끝난 시각 모름"},
        {K::cameraOn, t + 59.6, {}, 1, {}, "카메라 켜짐 · 1분 0초 동안"},
        {K::cameraOn, t + 59.4, {}, 1, {}, "카메라 켜짐 · 59초 동안"},
        {K::cameraOn, t + 75, {}, 1, {}, "카메라 켜짐 · 1분 15초 동안"},
        {K::cameraOn, t, {}, 1, {}, "카메라 켜짐 · 0초 동안"},
        {K::request, {}, {}, 1, {}, "카메라 사용 요청"},
        {K::request, {}, {}, 2, {}, "카메라 사용 요청 · 2회"},
        {K::request, {}, true, 1, {}, "카메라 사용 요청 · 허용됨"},
        {K::request, {}, false, 1, {}, "카메라 사용 요청 · 거부됨"},
        {K::check,
         {},
         {},
         3,
         u"설치 폴더 밖 프로그램"_s,
         "카메라 권한 확인 · 3회 · 주의: 설치 폴더 밖 프로그램"},
    };
    for (const Case& c : cases) {
        WatchEvent e = event(c.kind, t);
        e.end = c.end;
        e.allowed = c.allowed;
        e.count = c.count;
        e.suspicious = c.note;
        EXPECT_EQ(e.summary(), QString::fromUtf8(c.text));
    }
}

TEST_F(WatchTest, TheStoredListIsCappedAndLeavesOutAbsentFields) {
    CameraWatch& w = make(false);
    QList<CameraRecord> records;
    // One record more than the 400 the list holds, each with its own key and a later time than the
    // one before, so exactly the first, at 1.8e9, has to go.
    for (int i = 0; i < 401; ++i)
        records.append({false, 1.8e9 + i, QString::number(i), "", "/usr/bin/a", 1, std::nullopt,
                        false, std::nullopt});
    w.merge(records);
    EXPECT_EQ(w.events().size(), 400u);
    EXPECT_EQ(w.events().back().time, 1.8e9 + 1);  // the oldest went

    const QJsonArray stored = QJsonDocument::fromJson(*Store::watchEvents()).array();
    ASSERT_EQ(stored.size(), 400);
    const QJsonObject first = stored[0].toObject();
    // QJsonObject gives its keys sorted, so this is the whole set of fields. End, allowed and
    // suspicious have no value here and are left out, not written as null.
    EXPECT_EQ(first.keys(), (QStringList{"app", "count", "id", "kind", "path", "time"}));
    // The stored time is the in-memory time less a fixed 978307200, so the newest event, at
    // 1800000400, is written as 821693200. Reading has to add the same number back.
    EXPECT_DOUBLE_EQ(first["time"].toDouble(), 1.8e9 + 400 - 978307200.0);
    EXPECT_EQ(first["kind"].toString(), "request");
}

TEST_F(WatchTest, AnEventThatCannotBeWrittenCostsNoOther) {
    WatchEvent bad = event(WatchEvent::Kind::cameraOn, 1.8e9);
    bad.end = std::nan("");
    // The event with the NaN end stands between two good ones, so the test shows that both the one
    // before it and the one after it survive. JSON has no way to write NaN.
    WatchEvents::save(
        {event(WatchEvent::Kind::request, 1.8e9), bad, event(WatchEvent::Kind::check, 1.7e9)});
    const auto back = WatchEvents::load();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].kind, WatchEvent::Kind::check);
}

TEST_F(WatchTest, AnOpenUseReadsAsEndUnknownAfterARestart) {
    CameraWatch& w = make(false);
    w.start();
    devices.set(true);
    ASSERT_TRUE(w.liveEventID());
    // The watch goes away while the use is still open, so no end was ever seen for its event.
    drop();
    CameraWatch& again = make(false);
    ASSERT_EQ(again.events().size(), 1u);
    // This text comes from loading alone, as the test does not start the second watch. An event
    // loaded without an end must not read as in use, since nothing could close it any more.
    EXPECT_EQ(again.events()[0].summary(), u"카메라 켜짐 · 끝난 시각 모름"_s);
    EXPECT_FALSE(again.liveEventID());
}

TEST_F(WatchTest, ABadStoredElementKeepsTheGoodOnesAndTheData) {
    // Elements a and d are good. The others fail in different ways: b has a kind that is not
    // known, c has text for its time, and the last is a number instead of an object.
    const QByteArray data =
        R"([{"id":"a","kind":"request","time":800000000,"app":"A","path":"","count":1},)"
        R"({"id":"b","kind":"recording","time":800000001,"app":"B","path":"","count":1},)"
        R"({"id":"c","kind":"check","time":"x","app":"C","path":"","count":1},)"
        R"({"id":"d","kind":"cameraOn","time":800000002,"end":800000003,"app":"D","path":"","count":2,"suspicious":"n"},)"
        R"(7])";
    Store::setWatchEvents(data);
    CameraWatch& w = make(false);
    ASSERT_EQ(w.events().size(), 2u);
    // Newest first, whatever the stored order.
    EXPECT_EQ(w.events()[0].count, 2);
    EXPECT_EQ(w.events()[1].id, "a");
    // Clearing empties the list of events but must leave the copy of the unread elements alone, so
    // both are checked after it.
    w.clear();
    // The elements that did not read are kept themselves, as they were stored.
    const QJsonArray all = QJsonDocument::fromJson(data).array();
    // Both sides are compact JSON with sorted keys, so the comparison is of each element's content
    // and order, not of the spacing or key order in the data above.
    EXPECT_EQ(store.defaults().typedData("watchEvents.unreadable"),
              QJsonDocument(QJsonArray{all[1], all[2], all[4]}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(*Store::watchEvents(), "[]");

    // Data that is no list at all starts empty, and is kept too.
    Store::setWatchEvents(QByteArray("{oops"));
    drop();
    EXPECT_TRUE(make(false).events().empty());
}

// A year of events (the list's 400, a day and a bit apart, the newest just now) read under a
// clock set back, then right: every event stays in its list, those dated ahead shown from their
// day on; nothing is set aside.
TEST_F(WatchTest, EventsDatedAheadOfAClockSetBackStayInTheList) {
    const double right = time.clock.now();
    QJsonArray stored;
    // The last of the 400 lies 399 * 79000 = 31521000 seconds back, some 365 days. The 10 seconds
    // keep even the newest in the past under the right clock.
    for (int i = 0; i < int(WatchEvents::kCap); ++i)
        stored.append(*event(WatchEvent::Kind::request, right - 10 - i * 79000.0).toJson());
    Store::setWatchEvents(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    // The step is relative, so each pass must step forward by the same amount before the next one
    // starts.
    for (const double behind : {30.0, 130.0}) {
        SCOPED_TRACE(behind);
        time.clock.step(-behind * 86400);
        // Shown up to the end of the day the clock reads.
        const double until = double(clock().local(time.clock.now()).date().addDays(1)
                                        .startOfDay(clock().timeZone()).toSecsSinceEpoch());
        // The expected number is worked out from the stored data, as it depends on the time of
        // day. At 30 days behind, the newest 32 or 33 events are dated ahead, which leaves 367 or
        // 368 to show.
        const size_t dated = size_t(std::count_if(stored.begin(), stored.end(), [until](const QJsonValue& v) {
            return WatchEvent::fromJson(v)->time < until;
        }));
        CameraWatch& w = make(false);
        EXPECT_EQ(w.events().size(), WatchEvents::kCap);
        EXPECT_EQ(w.shown(WatchEvents::kCap).size(), dated);
        // The size is copied now because w no longer exists when the line is printed.
        const size_t listed = w.events().size();
        // Saving under the wrong clock is the risky step: had the list dropped the events dated
        // ahead, they would be missing from the store once the clock is right.
        w.persist();
        drop();  // w is gone from here on
        time.clock.step(behind * 86400);
        CameraWatch& again = make(false);
        EXPECT_EQ(again.events().size(), WatchEvents::kCap);
        EXPECT_EQ(again.shown(WatchEvents::kCap).size(), WatchEvents::kCap);
        std::printf("[camera] %3.0f days behind: %zu of %zu events in the list, %zu shown under it, "
                    "%zu once right\n",
                    behind, listed, size_t(stored.size()), dated,
                    again.shown(WatchEvents::kCap).size());
        drop();
        EXPECT_FALSE(store.defaults().contains("watchEvents.unreadable"));
    }
}

// Records that did not read are kept as they were, added to what earlier starts kept and never
// written over, and past one copy's bound they go on in the next one: none is cut.
TEST_F(WatchTest, RecordsThatDidNotReadAreAllKeptAcrossStarts) {
    // The unknown kind is what makes these unreadable. Ids and times repeat between batches, so
    // the pad lengths must differ within a case, or equal records would merge in the sets below.
    const auto bad = [](int n, int bytes) {
        QJsonArray out;
        for (int i = 0; i < n; ++i)
            out.append(QJsonObject{{"id", QString::number(i)}, {"kind", "recording"},
                                   {"time", 800000000 + i}, {"pad", QString(bytes, 'p')}});
        return out;
    };
    const struct {
        const char* name;
        QJsonArray first, second;
    } cases[] = {
        {"two starts each with its own", bad(3, 10), bad(5, 11)},
        {"more than one copy holds", bad(40, 3000), bad(1, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, so that copies kept by one case are not counted in the
        // next.
        TempStore own;
        QSet<QByteArray> want;
        for (const QJsonArray& damage : {c.first, c.second}) {
            QJsonArray list = damage;
            // A readable event goes in with the damaged ones, and it must not turn up among the
            // records set aside.
            list.append(*event(WatchEvent::Kind::request, time.clock.now() - 5).toJson());
            for (const QJsonValue& v : damage)
                want.insert(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
            Store::setWatchEvents(QJsonDocument(list).toJson(QJsonDocument::Compact));
            own.reopen();
            make(false).persist();
            drop();
        }
        QSet<QByteArray> kept;
        qsizetype copies = 0;
        // The first copy has the plain name and later ones add a number from 1 up to kKeptCopies -
        // 1. A name with no data is passed over, not taken as the end.
        for (int n = 0; n < Defaults::kKeptCopies; ++n) {
            const QString name = n == 0 ? u"watchEvents.unreadable"_s
                                        : u"watchEvents.unreadable."_s + QString::number(n);
            const auto copy = own.defaults().typedData(name);
            if (!copy) continue;
            ++copies;
            EXPECT_LE(copy->size(), Defaults::kUnreadableBytes);
            for (const QJsonValue& v : QJsonDocument::fromJson(*copy).array())
                kept.insert(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
        }
        // Equal sets show both that no record was lost and that nothing else was put in, whichever
        // copy each record went to.
        EXPECT_EQ(kept, want);
        EXPECT_GE(copies, 1);
    }
}

TEST_F(WatchTest, TheNewestSeenKeysAreKept) {
    QStringList old;
    // 1999 old keys and two new ones make 2001, one past the 2000 kept, so only old0 drops out.
    // Keys run from oldest to newest, and old5 is known already, so it neither counts again nor
    // moves to the end.
    for (int i = 0; i < 1999; ++i) old << "old" + QString::number(i);
    Store::setSeenKeys(old);
    CameraWatch& w = make(false);
    w.merge({{false, 1.8e9, "new1", "", "/usr/bin/a", 1, std::nullopt, false, std::nullopt},
             {false, 1.8e9, "new2", "", "/usr/bin/a", 1, std::nullopt, false, std::nullopt},
             {false, 1.8e9, "old5", "", "/usr/bin/a", 1, std::nullopt, false, std::nullopt}});
    const QStringList kept = Store::seenKeys();
    ASSERT_EQ(kept.size(), 2000);
    EXPECT_EQ(kept.first(), "old1");
    EXPECT_EQ(kept.last(), "new2");
    EXPECT_EQ(w.events().size(), 2u);  // old5 was merged before
}

}  // namespace
}  // namespace sv::test
