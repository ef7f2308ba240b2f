// A room of three friends in Seoul, London and Los Angeles whose clocks are a few minutes off,
// through the local stand-in service: every reader shows every friend alike (its state, its
// own day's figures, its place in the rankings), and a friend whose day has passed shows none.
#include "cloud/Social.h"
#include "cloud/cloud_fixture.h"
#include "rooms/Texts.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QTimeZone>
#include <iostream>

using namespace sv;
using namespace sv::cloud;

namespace {

struct Friend {
    Friend(test::FakeCloud& cloud, platform::HttpClient& http, const char* id, const char* nick,
           const char* zoneName, double clockAhead, MyStatus s)
        : uid(QString::fromLatin1(id)), name(QString::fromUtf8(nick)), zone(zoneName),
          ahead(clockAhead), status(s) {
        secrets.items["cloudUser"] = CloudUser{uid, name, "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud.account(uid).toUtf8();
        auth = std::make_unique<CloudAuth>(secrets, http);
        social = std::make_unique<Social>(*auth, http);
        social->screenAway = [] { return false; };
    }
    QString uid, name;
    QTimeZone zone;
    double ahead;
    MyStatus status;
    test::MemorySecrets secrets;
    std::unique_ptr<CloudAuth> auth;
    std::unique_ptr<Social> social;
};

MyStatus status(qint64 focus, double good, qint64 week) {
    MyStatus s;
    s.state = MateState::focus;
    s.focus = focus;
    s.good = good;
    s.weekFocus = week;
    return s;
}

// What one reader shows of one friend.
struct Shown {
    QString state, today;
    int todayRank = 0, weekRank = 0;
    bool operator==(const Shown&) const = default;
};

}  // namespace

TEST(RoomClocks, EveryReaderShowsEachFriendAlikeAndItsOwnDay) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    cloud.reset();
    test::TempStore settings;
    // Thursday 2026-03-05 03:00 UTC: noon in Seoul, 3 am in London, Wednesday 19:00 in LA.
    const double t0 = QDateTime(QDate(2026, 3, 5), QTime(3, 0), QTimeZone::utc()).toSecsSinceEpoch();
    test::VirtualTime time(t0);
    cloud.clockAt(t0);
    platform::QtHttpClient http;
    // Seoul 2 minutes ahead, London 7 behind (past the 6 minutes a state holds), LA 10 ahead.
    Friend seoul(cloud, http, "seoul", "서울", "Asia/Seoul", 120, status(45, 0.8, 120));
    Friend london(cloud, http, "london", "런던", "Europe/London", -420, status(5, 0.5, 40));
    Friend la(cloud, http, "la", "엘에이", "America/Los_Angeles", 600, status(30, 0.9, 200));
    std::vector<Friend*> all{&seoul, &london, &la};

    // Runs `fn` on a friend's machine: its clock and its zone.
    auto as = [&](Friend& f, const std::function<void()>& fn) {
        time.clock.step(f.ahead);
        time.clock.setZone(f.zone);
        fn();
        time.clock.step(-f.ahead);
    };
    auto refresh = [&](Friend& f) {
        bool done = false;
        f.social->refresh([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    };
    auto publish = [&](Friend& f) {
        as(f, [&] {
            refresh(f);
            f.social->republish();
            f.social->publish(f.status, true);
            ASSERT_TRUE(test::waitUntil([&] { return f.social->sentState().has_value(); }));
        });
    };

    std::optional<StudyGroup> group;
    as(seoul, [&] {
        seoul.social->create(QStringLiteral("세 도시"), nullptr,
                             [&](Outcome<StudyGroup> o) { group = o.value; });
        ASSERT_TRUE(test::waitUntil([&] { return group.has_value(); }));
    });
    for (Friend* f : {&london, &la})
        as(*f, [&] {
            bool joined = false;
            f->social->join(group->code, nullptr, [&](Outcome<StudyGroup> o) {
                EXPECT_TRUE(o.succeeded());
                joined = true;
            });
            ASSERT_TRUE(test::waitUntil([&] { return joined; }));
        });

    // What each reader shows of everyone, by uid.
    auto read = [&](Friend& reader) {
        std::map<QString, Shown> out;
        as(reader, [&] {
            refresh(reader);
            const std::vector<Member> members = reader.social->members().at(group->id);
            const auto today = rooms::ranking(members, false, true);
            const auto week = rooms::ranking(members, true, true);
            for (const Member& m : members) {
                Shown s{rooms::seatCapsule(m, false), rooms::todayLine(m.todayFocus(), m.todayGood())};
                for (size_t i = 0; i < today.size(); ++i)
                    if (today[i].member.id == m.id) s.todayRank = int(i) + 1;
                for (size_t i = 0; i < week.size(); ++i)
                    if (week[i].member.id == m.id) s.weekRank = int(i) + 1;
                out[m.id] = s;
            }
        });
        return out;
    };
    auto report = [&](const char* when, const std::map<QString, std::map<QString, Shown>>& seen) {
        std::cout << when << "\n";
        for (const auto& [reader, row] : seen)
            for (const auto& [uid, s] : row)
                std::cout << "  " << qPrintable(reader) << " sees " << qPrintable(uid) << ": "
                          << qPrintable(s.state) << " | " << qPrintable(s.today.trimmed())
                          << " | today #" << s.todayRank << " | week #" << s.weekRank << "\n";
    };

    for (Friend* f : all) publish(*f);
    time.advance(60);
    std::map<QString, std::map<QString, Shown>> seen;
    for (Friend* f : all) seen[f->uid] = read(*f);
    report("A minute after all three wrote:", seen);
    for (Friend* f : all) {
        SCOPED_TRACE(qPrintable(f->uid));
        const Shown& s = seen[f->uid][la.uid];
        EXPECT_EQ(seen[f->uid].size(), 3u);
        for (Friend* other : all) EXPECT_EQ(seen[f->uid][other->uid], seen[seoul.uid][other->uid]);
        // LA is on Wednesday, the readers in Seoul and London on Thursday: its own day.
        EXPECT_EQ(s.state, "집중하는 중");
        EXPECT_EQ(s.today, "오늘 집중 30분 · 바른 자세 90%");
        EXPECT_EQ(seen[f->uid][london.uid].state, "집중하는 중");
        EXPECT_EQ(seen[f->uid][seoul.uid].todayRank, 1);
        EXPECT_EQ(s.todayRank, 2);
        EXPECT_EQ(seen[f->uid][london.uid].todayRank, 3);
        EXPECT_EQ(s.weekRank, 1);
    }

    // Five hours on: LA has gone quiet and its Wednesday has ended (its clock's midnight);
    // Seoul and London write on.
    time.advance(5 * 3600 + 600);
    cloud.clockAt(t0 + 60 + 5 * 3600 + 600);
    for (Friend* f : {&seoul, &london}) publish(*f);
    seen.clear();
    for (Friend* f : all) seen[f->uid] = read(*f);
    report("Five hours on, LA quiet past its midnight:", seen);
    for (Friend* f : all) {
        SCOPED_TRACE(qPrintable(f->uid));
        for (Friend* other : all) EXPECT_EQ(seen[f->uid][other->uid], seen[seoul.uid][other->uid]);
        const Shown& s = seen[f->uid][la.uid];
        EXPECT_EQ(s.state, "꺼져 있어요");
        EXPECT_EQ(s.today, " ");
        EXPECT_EQ(s.todayRank, 3) << "0분, last";
        EXPECT_EQ(s.weekRank, 1) << "its week goes on to Saturday";
        EXPECT_EQ(seen[f->uid][london.uid].today, "오늘 집중 5분 · 바른 자세 50%");
    }
    social::noteOwnWrite(std::nullopt);
    CloudConfig::install(std::nullopt);
}
