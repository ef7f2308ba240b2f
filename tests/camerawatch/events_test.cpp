// The event record, its line of text and the stored list.
#include "watch_rig.h"

#include "system/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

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
    struct Case {
        K kind;
        std::optional<double> end;
        std::optional<bool> allowed;
        qint64 count;
        std::optional<QString> note;
        const char* text;
    };
    const double t = 1.8e9;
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
    for (int i = 0; i < 401; ++i)
        records.append({false, 1.8e9 + i, QString::number(i), "", "/usr/bin/a", 1, std::nullopt,
                        false, std::nullopt});
    w.merge(records);
    EXPECT_EQ(w.events().size(), 400u);
    EXPECT_EQ(w.events().back().time, 1.8e9 + 1);  // the oldest went

    const QJsonArray stored = QJsonDocument::fromJson(*Store::watchEvents()).array();
    ASSERT_EQ(stored.size(), 400);
    const QJsonObject first = stored[0].toObject();
    EXPECT_EQ(first.keys(), (QStringList{"app", "count", "id", "kind", "path", "time"}));
    EXPECT_DOUBLE_EQ(first["time"].toDouble(), 1.8e9 + 400 - 978307200.0);
    EXPECT_EQ(first["kind"].toString(), "request");
}

TEST_F(WatchTest, AnEventThatCannotBeWrittenCostsNoOther) {
    WatchEvent bad = event(WatchEvent::Kind::cameraOn, 1.8e9);
    bad.end = std::nan("");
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
    drop();
    CameraWatch& again = make(false);
    ASSERT_EQ(again.events().size(), 1u);
    EXPECT_EQ(again.events()[0].summary(), u"카메라 켜짐 · 끝난 시각 모름"_s);
    EXPECT_FALSE(again.liveEventID());
}

TEST_F(WatchTest, ABadStoredElementKeepsTheGoodOnesAndTheData) {
    const QByteArray data =
        R"([{"id":"a","kind":"request","time":800000000,"app":"A","path":"","count":1},)"
        R"({"id":"b","kind":"recording","time":800000001,"app":"B","path":"","count":1},)"
        R"({"id":"c","kind":"check","time":"x","app":"C","path":"","count":1},)"
        R"({"id":"d","kind":"cameraOn","time":800000002,"end":800000003,"app":"D","path":"","count":2,"suspicious":"n"},)"
        R"(7])";
    Store::setWatchEvents(data);
    CameraWatch& w = make(false);
    ASSERT_EQ(w.events().size(), 2u);
    EXPECT_EQ(w.events()[0].id, "a");
    EXPECT_EQ(w.events()[1].count, 2);
    w.clear();
    EXPECT_EQ(store.defaults().typedData("watchEvents.unreadable"), data);
    EXPECT_EQ(*Store::watchEvents(), "[]");

    // Data that is no list at all starts empty, and is kept too.
    Store::setWatchEvents(QByteArray("{oops"));
    drop();
    EXPECT_TRUE(make(false).events().empty());
}

TEST_F(WatchTest, TheNewestSeenKeysAreKept) {
    QStringList old;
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
