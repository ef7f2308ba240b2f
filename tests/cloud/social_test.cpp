// The document client and the study-room service against the local stand-in: paging, queries,
// commits, groups made, joined and left, saving sessions, and status publishing.
#include "cloud/Social.h"
#include "cloud_fixture.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QUrlQuery>
#include <algorithm>
#include <set>

using namespace sv;
using namespace sv::cloud;

namespace {

struct User {
    User(test::FakeCloud& cloud, const QString& uid, platform::HttpClient& http) {
        secrets.items["cloudUser"] = CloudUser{uid, "이름" + uid, "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud.account(uid).toUtf8();
        auth = std::make_unique<CloudAuth>(secrets, http);
        social = std::make_unique<Social>(*auth, http);
        social->screenAway = [this] { return locked; };
    }
    test::MemorySecrets secrets;
    std::unique_ptr<CloudAuth> auth;
    std::unique_ptr<Social> social;
    bool locked = false;
};

// The stand-in's answers due next, one: [[status, body]] (a list written as QJsonArray{x} of
// one list x would be x itself, copied, with some compilers).
QJsonArray due(const QJsonArray& answer) {
    QJsonArray answers;
    answers.append(answer);
    return answers;
}

// A stored document's field as the service keeps it ({"stringValue": …}).
QJsonValue field(const QJsonObject& docs, const QString& path, const QString& name) {
    return docs.value(path).toObject().value("fields").toObject().value(name);
}

template <class T>
Outcome<T> wait(std::function<void(Done<T>)> start) {
    std::optional<Outcome<T>> out;
    start([&](Outcome<T> o) { out = std::move(o); });
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
    return out.value_or(Outcome<T>::fail(CloudError::bad()));
}

class Rooms : public ::testing::Test {
protected:
    void SetUp() override {
        cloud.install();
        cloud.reset();
        // The service's time is the virtual one (readers learn it from every answer).
        cloud.clockAt(time.clock.now());
        a = std::make_unique<User>(cloud, "ua", http);
        b = std::make_unique<User>(cloud, "ub", http);
    }
    void TearDown() override { CloudConfig::install(std::nullopt); }
    Firestore store() { return Firestore(*a->auth, http); }
    StudyGroup create(User& u, const QString& name) {
        auto o = wait<StudyGroup>([&](Done<StudyGroup> d) { u.social->create(name, nullptr, d); });
        EXPECT_TRUE(o.succeeded()) << (o.failure ? o.failure->text().toStdString() : "");
        return o.value.value_or(StudyGroup{});
    }
    Outcome<StudyGroup> join(User& u, const QString& code) {
        return wait<StudyGroup>([&](Done<StudyGroup> d) { u.social->join(code, nullptr, d); });
    }
    // Puts members into the group's own list, as joining does.
    void enlist(const StudyGroup& g, const QStringList& uids) {
        Firestore fs = store();
        QVariantList ids;
        for (const QString& uid : uids) ids << uid;
        const auto listed = wait<Nothing>([&](auto d) {
            fs.commit({Write::arrayUnion("groups/" + g.id, "members", ids)}, nullptr, d);
        });
        ASSERT_TRUE(listed.succeeded());
    }
    void refresh(User& u) {
        bool done = false;
        u.social->refresh([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }
    int requests(const QString& path, const QString& bodyPart = QString()) {
        int n = 0;
        for (const QJsonValue& v : cloud.log())
            if (v["path"].toString().endsWith(path) && v["body"].toString().contains(bodyPart)) ++n;
        return n;
    }
    test::FakeCloud& cloud = test::FakeCloud::shared();
    test::TempStore settings;
    test::VirtualTime time{1772699400};
    test::RecordingHttp http;
    std::unique_ptr<User> a, b;
};

}  // namespace

TEST_F(Rooms, ListingFollowsPagesAndQueriesSkipEmptyElements) {
    QJsonArray docs;
    for (int i = 0; i < 250; ++i)
        docs.append(QJsonObject{
            {"path", QStringLiteral("groups/g/members/m%1").arg(i, 3, 10, QLatin1Char('0'))},
            {"fields", QJsonObject{{"n", QJsonObject{{"integerValue", QString::number(i)}}}}}});
    cloud.putMany(docs);
    Firestore fs = store();
    http.sent.clear();
    const auto listed = wait<Listing>([&](auto d) { fs.list("groups/g/members", nullptr, d); });
    ASSERT_TRUE(listed.succeeded());
    EXPECT_EQ(listed.value->docs.size(), 250u);
    EXPECT_EQ(listed.value->docs.back().id(), "m249");
    std::vector<QString> urls;
    for (const auto& r : http.sent)
        if (r.url.contains("/documents/")) urls.push_back(r.url);
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_TRUE(urls[0].endsWith("groups/g/members?pageSize=100"));
    EXPECT_TRUE(urls[1].endsWith("&pageToken=100"));
    EXPECT_TRUE(urls[2].endsWith("&pageToken=200"));
    for (const auto& r : http.sent)
        if (r.url.contains("/documents")) {
            EXPECT_EQ(r.timeout, 15);
            EXPECT_FALSE(r.url.contains("key="));
        }

    const auto none =
        wait<Listing>([&](auto d) { fs.whereContains("groups", "members", "nobody", nullptr, d); });
    ASSERT_TRUE(none.succeeded());
    EXPECT_TRUE(none.value->docs.empty());  // the answer's one element has no document
    const auto missing =
        wait<std::optional<Doc>>([&](auto d) { fs.get("codes/00000000", nullptr, d); });
    ASSERT_TRUE(missing.succeeded());
    EXPECT_FALSE(*missing.value);
    const auto empty = wait<Nothing>([&](auto d) { fs.commit({}, nullptr, d); });
    EXPECT_TRUE(empty.succeeded());
    EXPECT_EQ(cloud.log().last()["body"].toString(), R"({"writes":[]})");
    const auto update = wait<Nothing>([&](auto d) {
        fs.commit({Write::update("groups/none", {{"a", true}}, {"a"})}, nullptr, d);
    });
    ASSERT_FALSE(update.succeeded());
    EXPECT_EQ(update.failure->cloud()->status, 404);
    cloud.set({{"commit_status", QJsonArray{403}}});
    const auto refused = wait<Nothing>([&](auto d) { fs.commit({}, nullptr, d); });
    EXPECT_EQ(refused.failure->text(), "권한이 없어요");
}

// A 200 whose body does not read as what was asked (a gateway's error passed on, fields of
// other kinds, a page naming no next page by name) is a failure: never "no such document", "no
// members" or a write taken.
TEST_F(Rooms, AnAnswerThatDoesNotReadIsAFailureNeverNothing) {
    cloud.put(
        "groups/g",
        {{"members",
          QJsonObject{{"arrayValue",
                       QJsonObject{{"values", QJsonArray{QJsonObject{{"stringValue", "ua"}}}}}}}}});
    cloud.put("groups/g/members/ua", {{"n", QJsonObject{{"integerValue", "1"}}}});
    Firestore fs = store();
    const char* gateway = R"({"error": {"code": 502, "message": "bad gateway"}})";
    const char* otherShape = "서버 답을 읽지 못했어요 (형식이 다른 답)";
    const struct {
        const char* what;
        const char* setting;
        const char* body;
        const char* said;
    } spoilt[] = {
        {"a gateway's error", "get_answer", gateway, otherShape},
        {"documents not a list", "get_answer", R"({"documents": "x"})", otherShape},
        {"documents a map", "get_answer", R"({"documents": {"a": 1}})", otherShape},
        {"a next page not named by text", "get_answer", R"({"documents": [], "nextPageToken": 7})",
         otherShape},
        {"not JSON", "get_answer", "ok", otherShape},
        // A web page where the service's JSON belongs: a network's login page on the way.
        {"a web page", "get_answer", " <html>Log in to the Wi-Fi</html>",
         "네트워크 로그인이 필요할 수 있어요 (웹 페이지 답)"},
        {"a query's error among its results", "query_answer", R"([{"error": {"code": 500}}])",
         otherShape},
        {"a query answered by an object", "query_answer", gateway, otherShape},
        // Another address's answer: a listing, a document or a query's results of another place.
        {"another collection's listing", "get_answer",
         R"({"documents": [{"name": "projects/sorvelimak/databases/(default)/documents/groups/h/members/ua"}]})",
         otherShape},
        {"another group's document", "get_answer",
         R"({"name": "projects/sorvelimak/databases/(default)/documents/groups/h/members/ua"})",
         otherShape},
        {"a query's results of another collection", "query_answer",
         R"([{"document": {"name": "projects/sorvelimak/databases/(default)/documents/codes/12345678"}}])",
         otherShape},
    };
    for (const auto& c : spoilt) {
        SCOPED_TRACE(c.what);
        const bool query = QByteArray(c.setting) == "query_answer";
        // Each way of reading meets the answer once.
        const int reads = query ? 1 : 2;
        QJsonArray due;
        for (int i = 0; i < reads; ++i) due.append(QJsonArray{200, c.body});
        cloud.set({{c.setting, due}});
        std::vector<std::optional<Failure>> failures;
        if (query) {
            failures.push_back(wait<Listing>([&](auto d) {
                                   fs.whereContains("groups", "members", "ua", nullptr, d);
                               }).failure);
        } else {
            failures.push_back(
                wait<Listing>([&](auto d) { fs.list("groups/g/members", nullptr, d); }).failure);
            failures.push_back(wait<std::optional<Doc>>([&](auto d) {
                                   fs.get("groups/g/members/ua", nullptr, d);
                               }).failure);
        }
        for (const auto& f : failures) {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->withReason(), QString::fromUtf8(c.said));
        }
        cloud.set({{c.setting, QJsonArray{}}});
    }
    // A commit answered 200 with an error did not write.
    cloud.set({{"commit_status", QJsonArray{200}}});
    const auto committed = wait<Nothing>([&](auto d) { fs.commit({}, nullptr, d); });
    ASSERT_FALSE(committed.succeeded());
    EXPECT_EQ(committed.failure->withReason(), "서버 답을 읽지 못했어요 (형식이 다른 답)");
}

TEST_F(Rooms, OversizedAnswersAreRefusedAsNetworkFailures) {
    cloud.put("groups/g/members/m", {{"n", QJsonObject{{"integerValue", "1"}}}});
    Firestore fs = store();
    // A document a little under the cap still reads; one past it fails like a lost network,
    // and a listing passes it by, leaving it out alone.
    struct Case {
        int pad;
        bool reads;
    } cases[] = {{1 << 20, true}, {5 << 20, false}};
    for (const Case& c : cases) {
        cloud.set({{"pad", c.pad}});
        const auto got =
            wait<std::optional<Doc>>([&](auto d) { fs.get("groups/g/members/m", nullptr, d); });
        const auto listed = wait<Listing>([&](auto d) { fs.list("groups/g/members", nullptr, d); });
        EXPECT_EQ(got.succeeded(), c.reads) << c.pad;
        ASSERT_TRUE(listed.succeeded()) << c.pad;
        EXPECT_EQ(listed.value->docs.size(), c.reads ? 1u : 0u);
        EXPECT_EQ(listed.value->leftOut,
                  c.reads ? QStringList() : QStringList{"groups/g/members/m"});
        if (c.reads) {
            EXPECT_EQ((*got.value)->fields.value("pad").toString().size(), c.pad);
        } else {
            EXPECT_TRUE(got.failure->tooLarge());
            EXPECT_EQ(got.failure->text(), "서버와 연결하지 못했어요");
            EXPECT_EQ(got.failure->withReason(), "서버와 연결하지 못했어요 (응답이 4MB를 넘어요)");
        }
    }
    cloud.set({{"pad", 0}});
}

TEST_F(Rooms, IdsFromDocumentsGoIntoPathsOnlyWhenSound) {
    for (const char* id : {"", ".", "..", "a/b", "../../codes/x", "__x__"})
        EXPECT_FALSE(Firestore::isDocumentId(QString::fromUtf8(id))) << id;
    EXPECT_FALSE(Firestore::isDocumentId(QString(1501, 'a')));
    for (const char* id : {"abcXYZ0123456789abcd", "_x_", "__", "a.b", "모임"})
        EXPECT_TRUE(Firestore::isDocumentId(QString::fromUtf8(id))) << id;

    // A code document pointing elsewhere: the join ends before any path is built from it.
    const char* bad[] = {"../../codes/x", "g/members/ub", "..", "__g__", ""};
    for (size_t i = 0; i < std::size(bad); ++i) {
        const QString code = QStringLiteral("1111111%1").arg(i);
        cloud.put("codes/" + code, {{"gid", QJsonObject{{"stringValue", bad[i]}}}});
        const int before = requests(":commit");
        EXPECT_EQ(join(*b, code).failure->join(), JoinError::notFound) << bad[i];
        EXPECT_EQ(requests(":commit"), before);
    }

    // Groups listing the user under ids no path may hold are left out of the rooms.
    const QJsonObject members{
        {"members", QJsonObject{{"arrayValue",
                                 QJsonObject{{"values", QJsonArray{QJsonObject{
                                                            {"stringValue", "ub"}}}}}}}}};
    for (const char* path : {"groups/..", "groups/__g__", "groups/ok"})
        cloud.put(path, members);
    refresh(*b);
    ASSERT_EQ(b->social->groups().size(), 1u);
    EXPECT_EQ(b->social->groups()[0].id, "ok");
    for (const QJsonValue& v : cloud.log()) {
        const QString path = v["path"].toString();
        if (path.endsWith("/members")) {
            EXPECT_TRUE(path.endsWith("/groups/ok/members")) << path.toStdString();
        }
    }
}

// A group another member wrote: a code that is not one of ours, an owner and names no one
// signs in with, a list of 20,000 member ids and more member documents than a room seats.
// The refresh reads it bounded and asks for one page of members.
TEST_F(Rooms, AHostileGroupIsReadBounded) {
    auto text = [](const QString& s) { return QJsonObject{{"stringValue", s}}; };
    QJsonArray ids{text("ub")};
    for (int i = 0; i < 20000; ++i)
        ids.append(text(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'))));
    QJsonArray docs{QJsonObject{
        {"path", "groups/g"},
        {"fields", QJsonObject{{"name", text("모임\n" + QString(QChar(0x202E)) + "뒤집기")},
                               {"owner", text(QString(5000, 'u'))},
                               {"code", text("1234&evil=1#x")},
                               {"members", QJsonObject{{"arrayValue",
                                                        QJsonObject{{"values", ids}}}}}}}}};
    for (int i = 0; i < 250; ++i)
        docs.append(QJsonObject{
            {"path", QStringLiteral("groups/g/members/m%1").arg(i, 3, 10, QLatin1Char('0'))},
            {"fields", QJsonObject{{"name", text(QStringLiteral("이름\t%1\x1b").arg(i))},
                                   {"day", text(QString(5000, '2'))}}}});
    cloud.putMany(docs);
    refresh(*b);
    ASSERT_EQ(b->social->groups().size(), 1u);
    const StudyGroup& g = b->social->groups()[0];
    EXPECT_EQ(g.name, "모임뒤집기");
    EXPECT_EQ(g.owner, "");
    EXPECT_EQ(g.code, "");
    EXPECT_EQ(g.members.size(), StudyGroup::kMaxMembers);
    const std::vector<Member>& seated = b->social->members().at("g");
    ASSERT_EQ(seated.size(), size_t(StudyGroup::kMaxMembers) - 1);  // "ub" wrote none
    EXPECT_EQ(seated[7].name, "이름7");
    EXPECT_EQ(seated[7].day, "");
    EXPECT_EQ(requests("/groups/g/members"), 1);
}

TEST_F(Rooms, SignedOutOperationsSendNothing) {
    a->auth->signOut();
    const int before = cloud.log().size();
    EXPECT_EQ(wait<StudyGroup>([&](auto d) { a->social->create("x", nullptr, d); }).failure->text(),
              "로그인이 필요해요");
    EXPECT_EQ(join(*a, "12345678").failure->text(), "로그인이 필요해요");
    EXPECT_EQ(
        wait<Nothing>([&](auto d) { a->social->leave(StudyGroup{}, nullptr, d); }).failure->text(),
        "로그인이 필요해요");
    EXPECT_EQ(cloud.log().size(), before);
}

TEST_F(Rooms, CreateJoinAndSeeEachOther) {
    const StudyGroup g = create(*a, "   ");
    EXPECT_EQ(g.name, "우리 모임");
    EXPECT_EQ(g.code.size(), 8);
    EXPECT_EQ(g.owner, "ua");
    EXPECT_EQ(a->social->groups().size(), 1u);
    const QJsonObject docs = cloud.docs();
    EXPECT_TRUE(docs.contains("codes/" + g.code));
    EXPECT_EQ(field(docs, "groups/" + g.id + "/members/ua", "code")["stringValue"].toString(),
              g.code);
    // The code is claimed only if no other group holds it.
    const QJsonArray log = cloud.log();
    for (const QJsonValue& v : log)
        if (v["path"].toString().endsWith(":commit")) {
            const QJsonArray w =
                QJsonDocument::fromJson(v["body"].toString().toUtf8())["writes"].toArray();
            EXPECT_EQ(w.size(), 3);
            EXPECT_EQ(w[1]["currentDocument"]["exists"].toBool(true), false);
        }

    EXPECT_EQ(join(*b, g.code.left(7)).failure->join(), JoinError::notFound);
    EXPECT_EQ(join(*b, "99999999").failure->join(), JoinError::notFound);
    // Full-width digits as a Korean input method types them, with a dash.
    QString wide;
    for (QChar c : g.code) wide += QChar(0xFF10 + c.digitValue());
    const auto joined = join(*b, wide.left(4) + "-" + wide.mid(4));
    ASSERT_TRUE(joined.succeeded());
    EXPECT_EQ(joined.value->id, g.id);
    EXPECT_EQ(joined.value->members, (QStringList{"ua", "ub"}));
    const int commits = requests(":commit");
    EXPECT_TRUE(join(*b, g.code).succeeded());  // already a member: nothing written
    EXPECT_EQ(requests(":commit"), commits);

    refresh(*a);
    ASSERT_EQ(a->social->members().at(g.id).size(), 2u);
    EXPECT_EQ(a->social->friends().size(), 2u);
    EXPECT_TRUE(a->social->loaded());
    EXPECT_FALSE(a->social->problem());
}

TEST_F(Rooms, FullGroupsRefuseAndLeavingCleansUp) {
    const StudyGroup g = create(*a, "수학");
    cloud.set({{"max_members", 1}});
    EXPECT_EQ(join(*b, g.code).failure->join(), JoinError::full);
    cloud.set({{"max_members", 50}});
    ASSERT_TRUE(join(*b, g.code).succeeded());
    User c(cloud, "uc", http);
    ASSERT_TRUE(join(c, g.code).succeeded());

    // A member leaves: only their uid and their document go.
    ASSERT_TRUE(wait<Nothing>([&](auto d) { c.social->leave(g, nullptr, d); }).succeeded());
    EXPECT_TRUE(c.social->groups().empty());
    QJsonObject docs = cloud.docs();
    EXPECT_FALSE(docs.contains("groups/" + g.id + "/members/uc"));
    EXPECT_EQ(field(docs, "groups/" + g.id, "members")["arrayValue"]["values"].toArray().size(), 2);

    // The owner's leave fails without deleting anything when the members cannot be listed.
    refresh(*a);
    cloud.set({{"get_status", QJsonArray{500}}});
    EXPECT_FALSE(wait<Nothing>([&](auto d) { a->social->leave(g, nullptr, d); }).succeeded());
    EXPECT_EQ(cloud.docs().size(), docs.size());
    EXPECT_EQ(a->social->groups().size(), 1u);

    ASSERT_TRUE(wait<Nothing>([&](auto d) { a->social->leave(g, nullptr, d); }).succeeded());
    EXPECT_TRUE(cloud.docs().isEmpty());
    EXPECT_TRUE(a->social->groups().empty());
    EXPECT_FALSE(a->social->members().count(g.id));
}

TEST_F(Rooms, SavingMergesWithOthersAndCapsSessions) {
    const StudyGroup g = create(*a, "영어");
    ASSERT_TRUE(join(*b, g.code).succeeded());
    std::vector<GroupSession> many;
    for (int i = 0; i < 45; ++i)
        many.push_back(GroupSession::make(QString::number(i), time.clock.now() + i * 3600, 50,
                                          GroupSession::Repeat::none));
    ASSERT_TRUE(wait<Nothing>([&](auto d) {
                    a->social->save(g, std::nullopt, many, nullptr, d);
                }).succeeded());
    refresh(*a);
    refresh(*b);
    EXPECT_EQ(a->social->groups()[0].sessions.size(), 40u);

    // Both edit the same starting list: a deletes the first session, b renames the group and
    // adds one. Neither edit is lost.
    const StudyGroup seenByA = a->social->groups()[0];
    const StudyGroup seenByB = b->social->groups()[0];
    std::vector<GroupSession> mine(seenByA.sessions.begin() + 1, seenByA.sessions.end());
    ASSERT_TRUE(wait<Nothing>([&](auto d) {
                    a->social->save(seenByA, std::nullopt, mine, nullptr, d);
                }).succeeded());
    std::vector<GroupSession> theirs = seenByB.sessions;
    theirs.resize(39);
    theirs.push_back(GroupSession::make("new", time.clock.now(), 30, GroupSession::Repeat::daily));
    ASSERT_TRUE(wait<Nothing>([&](auto d) {
                    b->social->save(seenByB, QString("가나다라마바사아자차카타파하가나다라마바사"),
                                    theirs, nullptr, d);
                }).succeeded());
    refresh(*a);
    const StudyGroup now = a->social->groups()[0];
    EXPECT_EQ(now.name, "가나다라마바사아자차카타파하가나다라마바");
    EXPECT_EQ(now.sessions.front().title, "1");
    EXPECT_EQ(now.sessions.back().title, "new");
    EXPECT_EQ(now.sessions.size(), 39u);  // 0 deleted, 39 dropped by b's trim is b's own deletion
}

TEST_F(Rooms, PublishingThrottleAndOffline) {
    const StudyGroup g = create(*a, "g");
    MyStatus s;
    s.state = MateState::focus;
    auto commits = [&] { return requests(":commit"); };
    // Waits for the commits that should have been sent, then a moment for any that should not.
    auto settle = [&](int expected) {
        test::waitUntil([&] { return commits() >= expected; });
        test::spinFor(150);
    };
    int base = commits();
    a->social->publish(s, true);
    a->social->publish(s, true);  // in flight: nothing more
    settle(base + 1);
    EXPECT_EQ(commits(), base + 1);
    EXPECT_EQ(a->social->sentState(), MateState::focus);
    s.focus = 99;  // numbers alone wait for the interval
    time.clock.set(time.clock.now() + 170);
    a->social->publish(s, true);
    settle(base + 1);
    EXPECT_EQ(commits(), base + 1);
    time.clock.set(time.clock.now() + 10);
    a->social->publish(s, true);
    settle(base + 2);
    EXPECT_EQ(commits(), base + 2);
    EXPECT_EQ(
        field(cloud.docs(), "groups/" + g.id + "/members/ua", "focus")["integerValue"].toString(),
        "99");

    a->social->publish(s, false);
    settle(base + 3);
    a->social->publish(s, false);  // already offline: nothing more
    settle(base + 3);
    EXPECT_EQ(commits(), base + 3);
    EXPECT_EQ(a->social->sentState(), MateState::offline);
    const QJsonObject docs = cloud.docs();
    EXPECT_EQ(field(docs, "groups/" + g.id + "/members/ua", "state")["stringValue"].toString(),
              "offline");
    EXPECT_EQ(field(docs, "groups/" + g.id + "/members/ua", "focus")["integerValue"].toString(),
              "99");  // the rest kept
    a->social->publish(s, true);
    settle(base + 4);
    EXPECT_EQ(commits(), base + 4);
    a->social->republish();
    a->social->publish(s, true);
    settle(base + 5);
    EXPECT_EQ(commits(), base + 5);
    // The interval counts a suspend: the unchanged status goes out again at the wake.
    time.advance(20);
    a->social->publish(s, true);
    settle(base + 5);
    EXPECT_EQ(commits(), base + 5);
    time.sleep(7200);
    a->social->publish(s, true);
    settle(base + 6);
    EXPECT_EQ(commits(), base + 6);
}

TEST_F(Rooms, AFailedBatchFallsBackToOneWritePerGroup) {
    const StudyGroup g1 = create(*a, "a");
    const StudyGroup g2 = create(*a, "b");
    // The user's member document vanished from one group: the batch fails as a whole.
    cloud.call("POST", "/_control/set", "{}");
    Firestore fs = store();
    ASSERT_TRUE(wait<Nothing>([&](auto d) {
                    fs.commit({Write::remove("groups/" + g1.id + "/members/ua")}, nullptr, d);
                }).succeeded());
    MyStatus s;
    s.state = MateState::phone;
    a->social->publish(s, true);
    test::waitUntil([&] { return a->social->sentState().has_value(); });
    EXPECT_EQ(a->social->sentState(), MateState::phone);
    EXPECT_EQ(
        field(cloud.docs(), "groups/" + g2.id + "/members/ua", "state")["stringValue"].toString(),
        "phone");
}

TEST_F(Rooms, RefreshTimerAndLockedScreen) {
    EXPECT_EQ(a->social->timerInterval(), 0);
    a->social->signedIn();
    EXPECT_EQ(a->social->timerInterval(), 60);
    a->social->watch(true);
    a->social->watch(true);
    a->social->watch(false);
    EXPECT_EQ(a->social->timerInterval(), 15);
    a->social->watch(false);
    a->social->watch(false);
    EXPECT_EQ(a->social->watchers(), 0);
    EXPECT_EQ(a->social->timerInterval(), 60);

    b->locked = true;
    b->social->signedIn();
    const int before = requests(":runQuery", "\"ub\"");
    time.advance(60);
    test::spinFor(100);
    EXPECT_EQ(requests(":runQuery", "\"ub\""), before);
    EXPECT_FALSE(b->social->loaded());
    b->locked = false;
    time.advance(60);
    EXPECT_TRUE(test::waitUntil([&] { return b->social->loaded(); }));
    b->social->reset();
    EXPECT_EQ(b->social->timerInterval(), 0);
    EXPECT_FALSE(b->social->loaded());

    // A refresh that ends after a reset leaves the emptied state alone.
    create(*a, "late");
    a->social->refresh();
    a->auth->signOut();
    a->social->reset();
    test::spinFor(200);
    EXPECT_TRUE(a->social->groups().empty());
    EXPECT_FALSE(a->social->loaded());
}

// Callers waiting for a read that is to run again (their write may have come after the read in
// flight began) hear its end however it ends: also when the account signed out (a lapsed
// sign-in) or the screen locked meanwhile, so the next read never runs.
TEST_F(Rooms, WaitersHearTheEndOfAReadThatDoesNotRunAgain) {
    for (const bool lapse : {true, false}) {
        SCOPED_TRACE(lapse ? "signed out meanwhile" : "screen locked meanwhile");
        SetUp();
        a->social->refresh();  // in flight
        int heard = 0;
        a->social->refresh([&] { ++heard; });
        a->social->refresh([&] { ++heard; });
        if (lapse)
            a->auth->signOut();
        else
            a->locked = true;
        EXPECT_TRUE(test::waitUntil([&] { return heard == 2; }));
    }
}

TEST_F(Rooms, UpcomingAcrossMidnight) {
    // 00:10 in Seoul.
    time.clock.set(
        QDateTime(QDate(2026, 3, 6), QTime(0, 10), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0);
    const double yesterday2345 =
        QDateTime(QDate(2026, 3, 5), QTime(23, 45), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0;
    const StudyGroup g = create(*a, "밤");
    std::vector<GroupSession> list{
        GroupSession::make("late", yesterday2345 - 86400, 60, GroupSession::Repeat::daily),
        GroupSession::make("eleven", yesterday2345 - 86400 - 45 * 60, 60,
                           GroupSession::Repeat::daily)};
    ASSERT_TRUE(wait<Nothing>([&](auto d) {
                    a->social->save(g, std::nullopt, list, nullptr, d);
                }).succeeded());
    const auto up = a->social->upcoming(1);
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].session.title, "late");
    EXPECT_EQ(up[0].at, yesterday2345);
    EXPECT_EQ(up[1].session.title, "eleven");
    EXPECT_EQ(up[2].at, yesterday2345 + 86400);
}

TEST_F(Rooms, ChangesOfGroupsAndMembersSpringAndTheRestComeAtOnce) {
    std::vector<Anim> seen;
    QObject::connect(a->social.get(), &Social::changed,
                     [&] { seen.push_back(a->social->motion()); });
    const Anim spring = Anim::spring(0.25, 1.0);

    const StudyGroup g = create(*a, "수학");
    refresh(*a);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), spring);  // the first listing, and loaded
    seen.clear();
    refresh(*a);
    EXPECT_TRUE(seen.empty());  // nothing new: nothing announced

    ASSERT_TRUE(join(*b, g.code).succeeded());
    refresh(*a);
    EXPECT_EQ(seen, std::vector<Anim>{spring});  // a new member
    seen.clear();

    // A problem comes and goes at once; being loaded springs, and so do the groups read for
    // the first time (the page's waiting gives way to them).
    User c(cloud, "uc", http);
    std::vector<Anim> hers;
    QObject::connect(c.social.get(), &Social::changed, [&] { hers.push_back(c.social->motion()); });
    cloud.set({{"token_status", 500}});
    refresh(c);
    ASSERT_TRUE(c.social->problem());
    EXPECT_FALSE(c.social->groupsKnown());
    cloud.set({{"token_status", QJsonValue::Null}});
    refresh(c);
    EXPECT_FALSE(c.social->problem());
    EXPECT_TRUE(c.social->groupsKnown());
    EXPECT_EQ(hers, (std::vector<Anim>{Anim::none(), spring, spring}));
    hers.clear();
    cloud.set({{"query_status", QJsonArray{500}}});
    refresh(c);
    ASSERT_TRUE(c.social->problem());
    refresh(c);
    EXPECT_FALSE(c.social->problem());
    EXPECT_EQ(hers, (std::vector<Anim>{Anim::none(), Anim::none()}));

    ASSERT_TRUE(wait<Nothing>([&](auto d) { a->social->leave(g, nullptr, d); }).succeeded());
    EXPECT_EQ(seen, std::vector<Anim>{spring});
    seen.clear();
    a->social->reset();
    EXPECT_EQ(seen, std::vector<Anim>{Anim::none()});
}

// A refresh that cannot read the room says so and shows what it knew: a listing answered 503,
// one that times out and a group query that fails never stand for "no members". What it knew
// still ages (a friend long unheard goes off), and the next whole answer clears the problem.
TEST_F(Rooms, AFailedReadKeepsTheRoomAndSaysWhy) {
    const StudyGroup g = create(*a, "수학");
    ASSERT_TRUE(join(*b, g.code).succeeded());
    MyStatus focused;
    focused.state = MateState::focus;
    b->social->publish(focused, true);
    ASSERT_TRUE(test::waitUntil([&] { return b->social->sentState().has_value(); }));
    refresh(*a);
    const auto known = a->social->members();
    ASSERT_EQ(known.at(g.id).size(), 2u);
    ASSERT_FALSE(a->social->problem());
    auto friendState = [&] {
        for (const Member& m : a->social->members().at(g.id))
            if (m.id == "ub") return m.live();
        return MateState::desk;
    };
    ASSERT_EQ(friendState(), MateState::focus);

    const struct {
        const char* what;
        std::function<void()> fail;
        const char* problem;
    } failures[] = {
        {"listing answered 503",
         [&] {
             cloud.set({{"get_status", QJsonArray{503}}});
         },
         "서버와 연결하지 못했어요 (서버 오류 503)"},
        {"listing timed out",
         [&] {
             http.silent = [](const platform::HttpRequest& r) {
                 return r.url.contains("/members?pageSize=");
             };
         },
         "서버와 연결하지 못했어요 (응답 시간 초과)"},
        {"group query answered 500",
         [&] {
             cloud.set({{"query_status", QJsonArray{500}}});
         },
         "서버와 연결하지 못했어요 (서버 오류 500)"},
        // Answers the server gave that do not read as what was asked, and answers without end.
        {"listing answered 200 of another shape",
         [&] {
             cloud.set({{"get_answer", due(QJsonArray{200, R"({"documents": "x"})"})}});
         },
         "서버 답을 읽지 못했어요 (형식이 다른 답)"},
        {"listing answered a gateway's error with 200",
         [&] {
             cloud.set(
                 {{"get_answer", due(QJsonArray{200, R"({"error": {"code": 502}})"})}});
         },
         "서버 답을 읽지 못했어요 (형식이 다른 답)"},
        {"group query answered an error among its results",
         [&] {
             cloud.set(
                 {{"query_answer", due(QJsonArray{200, R"([{"error": {"code": 500}}])"})}});
         },
         "서버 답을 읽지 못했어요 (형식이 다른 답)"},
        // What stands between the program and the service answers in its place.
        {"listing sent to a network's login page",
         [&] {
             cloud.set({{"get_answer", due(QJsonArray{302, ""})}});
         },
         "네트워크 로그인이 필요할 수 있어요 (다른 주소로 보낸 답 302)"},
        {"group query answered by a captive portal's page",
         [&] {
             cloud.set({{"query_answer",
                         due(QJsonArray{
                             200, "<!DOCTYPE html><html><body>Welcome! Accept the terms to "
                                  "use the Wi-Fi</body></html>"})}});
         },
         "네트워크 로그인이 필요할 수 있어요 (웹 페이지 답)"},
        {"listing asking for the network's login",
         [&] {
             cloud.set({{"get_answer", due(QJsonArray{511, "<html>Log in</html>"})}});
         },
         "네트워크 로그인이 필요할 수 있어요 (오류 511)"},
        {"listing answered by an authenticating gateway",
         [&] {
             cloud.set({{"get_answer",
                         due(QJsonArray{401, "<html><body>Authorization Required</body>"
                                                    "</html>"})}});
         },
         "네트워크 로그인이 필요할 수 있어요 (오류 401)"},
        {"listing of another group (a cache handing back another address's answer)",
         [&] {
             const QJsonObject other{
                 {"name", "projects/sorvelimak/databases/(default)/documents/groups/zz/members/ua"},
                 {"fields", QJsonObject{{"name", QJsonObject{{"stringValue", "남"}}}}},
                 {"updateTime", "2026-03-05T08:30:00.000000Z"}};
             cloud.set({{"get_answer",
                         due(QJsonArray{
                             200, QString::fromUtf8(QJsonDocument(QJsonObject{
                                                        {"documents", QJsonArray{other}}})
                                                        .toJson(QJsonDocument::Compact))})}});
         },
         "서버 답을 읽지 못했어요 (형식이 다른 답)"},
        {"group query of another collection",
         [&] {
             cloud.set({{"query_answer",
                         due(QJsonArray{
                             200, R"([{"document":{"name":"projects/sorvelimak/databases/)"
                                  R"((default)/documents/codes/12345678","fields":{}}}])"})}});
         },
         "서버 답을 읽지 못했어요 (형식이 다른 답)"},
        {"listing's token renewal answered by a gateway's page",
         [&] {
             cloud.call("POST", "/_control/forget");
             cloud.set({{"token_status", 400},
                        {"token_body", "<html><body><h1>400 Bad Request</h1></body></html>"}});
         },
         "서버가 요청을 받지 않았어요 (오류 400)"},
        {"listing refused for too many requests",
         [&] {
             cloud.set({{"get_status", QJsonArray{429}}});
         },
         "요청이 많아 서버가 잠시 받지 않아요 (오류 429)"},
        {"listing refused the account, renewed or not",
         [&] {
             cloud.set({{"get_status", QJsonArray{401, 401}}});
         },
         "로그인이 필요해요 (오류 401)"},
        {"answers that come a byte at a time",
         [&] {
             cloud.set({{"trickle", 0.05}});
             http.within = 1;
         },
         "서버와 연결하지 못했어요 (응답 시간 초과)"},
        {"empty pages each naming a new next one",
         [&] {
             cloud.set({{"endless", true}});
         },
         "서버 답을 읽지 못했어요 (끝나지 않는 목록)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        f.fail();
        std::vector<Anim> said;
        auto heard = QObject::connect(a->social.get(), &Social::changed,
                                      [&] { said.push_back(a->social->motion()); });
        const size_t before = http.sent.size();
        refresh(*a);
        http.silent = nullptr;
        http.within.reset();
        cloud.set({{"trickle", 0},
                   {"endless", false},
                   {"token_status", QJsonValue::Null},
                   {"token_body", QJsonValue::Null}});
        // Asked no more than a few times, whatever the answer.
        const auto listings = std::count_if(
            http.sent.begin() + std::ptrdiff_t(before), http.sent.end(),
            [](const platform::HttpRequest& r) { return r.url.contains("/members"); });
        EXPECT_LE(listings, Firestore::kIdlePages + 2);
        EXPECT_TRUE(a->auth->signedIn()) << "nothing on the way ends the account";
        EXPECT_EQ(a->social->groups().size(), 1u);
        EXPECT_EQ(a->social->members(), known);
        ASSERT_TRUE(a->social->problem());
        EXPECT_EQ(*a->social->problem(), QString::fromUtf8(f.problem));
        EXPECT_EQ(said, std::vector<Anim>{Anim::none()});
        refresh(*a);
        EXPECT_FALSE(a->social->problem());
        EXPECT_EQ(a->social->members(), known);
        QObject::disconnect(heard);
    }

    // Unheard for longer than a state holds while the service does not answer: the friend goes
    // off all the same, and the page hears of it.
    cloud.set({{"get_status", QJsonArray{503}}});
    time.advance(Member::kLiveFor + 30);
    cloud.clockAt(time.clock.now());
    bool told = false;
    auto heard = QObject::connect(a->social.get(), &Social::changed, [&] { told = true; });
    refresh(*a);
    QObject::disconnect(heard);
    EXPECT_TRUE(told);
    EXPECT_TRUE(a->social->problem());
    EXPECT_EQ(a->social->members().at(g.id).size(), 2u);
    EXPECT_EQ(friendState(), MateState::offline);
}

// A member listing refused for its size at every page size, its names too, as an answer that
// never changes: the sizes are tried once, and the next refreshes ask once at the size found,
// as after any failure, until the service answers again.
TEST_F(Rooms, AListingRefusedWholeIsNotAskedAgainAtEverySize) {
    const StudyGroup g = create(*a, "수학");
    ASSERT_TRUE(join(*b, g.code).succeeded());
    http.refused = [](const platform::HttpRequest& r) { return r.url.contains("/members?"); };
    auto listings = [&] {
        const size_t before = http.sent.size();
        refresh(*a);
        return std::count_if(
            http.sent.begin() + std::ptrdiff_t(before), http.sent.end(),
            [](const platform::HttpRequest& r) { return r.url.contains("/members?"); });
    };
    EXPECT_EQ(listings(), 14) << "100 … 1 documents, then names 100 … 1";
    ASSERT_TRUE(a->social->problem());
    EXPECT_EQ(*a->social->problem(), "서버와 연결하지 못했어요 (응답이 4MB를 넘어요)");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listings(), 2) << "a page of one, and its names";
    http.refused = nullptr;
    listings();
    EXPECT_FALSE(a->social->problem());
    EXPECT_EQ(a->social->members().at(g.id).size(), 2u);
}

// A room whose member documents together pass the answer limit is read in pages the limit
// allows; a member whose document costs more than a member's may (a place of a million
// characters, which the service allows) is left out alone, the others seated. The next read
// begins with the page size found, and closing the group deletes every document all the same.
TEST_F(Rooms, ARoomPastTheAnswerLimitIsReadInPagesAndACostlyMemberLeftOutAlone) {
    const StudyGroup g = create(*a, "큰 방");
    auto text = [](const QString& s) { return QJsonObject{{"stringValue", s}}; };
    auto member = [&](const QString& uid, int placeLength) {
        return QJsonObject{{"path", "groups/" + g.id + "/members/" + uid},
                           {"fields", QJsonObject{{"name", text(uid)},
                                                  {"state", text("focus")},
                                                  {"place", text(QString(placeLength, 'p'))}}}};
    };
    QJsonArray docs;
    QStringList ids{"huge"};
    for (int i = 0; i < 70; ++i) {
        ids << QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        docs.append(member(ids.last(), 60000));
        if (i == 30) docs.append(member("huge", 1000000));
    }
    cloud.putMany(docs);
    cloud.set({{"max_members", 100}});
    enlist(g, ids);
    const QString listing = "/groups/" + g.id + "/members";
    // The page sizes the listings asked for since the last look.
    qsizetype seen = 0;
    auto pages = [&] {
        QStringList sizes;
        const QJsonArray log = cloud.log();
        for (qsizetype i = seen; i < log.size(); ++i)
            if (log[i]["path"].toString().endsWith(listing))
                sizes << QUrlQuery(log[i]["query"].toString()).queryItemValue("pageSize");
        seen = log.size();
        return sizes.join(' ').toStdString();
    };
    pages();

    refresh(*a);
    EXPECT_FALSE(a->social->problem());
    const auto& seated = a->social->members().at(g.id);
    EXPECT_EQ(seated.size(), 71u);  // the user and seventy friends
    EXPECT_TRUE(
        std::none_of(seated.begin(), seated.end(), [](const Member& m) { return m.id == "huge"; }));
    EXPECT_EQ(a->social->leftOut(g.id), 1);
    EXPECT_EQ(pages(), "100 50 50");

    refresh(*a);
    EXPECT_EQ(pages(), "50 50");
    EXPECT_EQ(a->social->members().at(g.id).size(), 71u);

    ASSERT_TRUE(wait<Nothing>([&](auto d) { a->social->leave(g, nullptr, d); }).succeeded());
    EXPECT_TRUE(cloud.docs().isEmpty());
}

// After a restart nothing of the last run's clock is trusted: with the machine's clock moved
// three hours either way between runs, the reader knows no service time until the service
// answers, and from its first answer (no write of its own needed) shows a friend silent for
// two hours as off and one who just wrote as focusing, as it did before.
TEST_F(Rooms, ARestartWithTheClockMovedTrustsNothingOfTheLastRun) {
    const double t0 = time.clock.now();
    const StudyGroup g = create(*a, "세 시간");
    ASSERT_TRUE(join(*b, g.code).succeeded());
    // A friend who last wrote two hours ago, by its clock and the service's.
    cloud.clockAt(t0 - 7200);
    MyStatus s;
    s.state = MateState::focus;
    s.focus = s.weekFocus = 50;
    const Fields quiet = social::statusFields(s, "조용", MateLook(), t0 - 7200);
    cloud.put("groups/" + g.id + "/members/uq",
              Firestore::encode(quiet)["mapValue"].toObject()["fields"].toObject());
    enlist(g, {"uq"});
    cloud.clockAt(t0);
    b->social->publish(s, true);
    ASSERT_TRUE(test::waitUntil([&] { return b->social->sentState().has_value(); }));
    a->social->publish(s, true);  // the reader's own write, read back in this run only
    ASSERT_TRUE(test::waitUntil([&] { return a->social->sentState().has_value(); }));
    auto shown = [&](User& u) {
        std::map<QString, std::pair<MateState, std::optional<qint64>>> out;
        for (const Member& m : u.social->members().at(g.id)) out[m.id] = {m.live(), m.todayFocus()};
        return out;
    };
    refresh(*a);
    const auto before = shown(*a);
    EXPECT_EQ(before.at("ub").first, MateState::focus);
    EXPECT_EQ(before.at("uq").first, MateState::offline);

    for (const double moved : {3 * 3600.0, -3 * 3600.0}) {
        SCOPED_TRACE(moved > 0 ? "three hours ahead" : "three hours behind");
        a.reset();  // the program ends
        time.advance(60);
        cloud.clockAt(time.clock.now());
        time.clock.step(moved);
        a = std::make_unique<User>(cloud, "ua", http);
        EXPECT_FALSE(social::serverNow()) << "nothing known before the service answers";
        cloud.set({{"commit_status", QJsonArray{500, 500, 500}}});  // its own writes fail
        refresh(*a);
        ASSERT_TRUE(social::serverNow());
        EXPECT_NEAR(*social::serverNow(), time.clock.now() - moved, 2.5);
        EXPECT_EQ(shown(*a), before);
        time.clock.step(-moved);
        cloud.set({{"commit_status", QJsonArray{}}});
    }
}

// A study room seats only the members its group lists: ten thousand documents others wrote
// under it, listed after the members' or before them, take no seat and hide none, and the
// members a listing cut at its bound did not reach are read by their names.
TEST_F(Rooms, OnlyTheGroupsMembersTakeSeats) {
    const StudyGroup g = create(*a, "자리");
    User c(cloud, "uc", http), d(cloud, "ud", http);
    for (User* u : {b.get(), &c, &d}) ASSERT_TRUE(join(*u, g.code).succeeded());
    const QJsonObject fields{
        {"state", QJsonObject{{"stringValue", "focus"}}},
        {"at", QJsonObject{{"timestampValue", QDateTime::fromSecsSinceEpoch(
                                                  qint64(time.clock.now()), QTimeZone::utc())
                                                  .toString(Qt::ISODate)}}}};
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "listed before the members" : "listed after them");
        QJsonArray docs;
        for (int i = 0; i < 10000; ++i) {
            QJsonObject doc{{"path", QStringLiteral("groups/%1/members/s%2-%3")
                                         .arg(g.id)
                                         .arg(int(before))
                                         .arg(i)},
                            {"fields", fields}};
            if (before) doc["createTime"] = "2000-01-01T00:00:00.000000000Z";
            docs.append(doc);
        }
        cloud.putMany(docs);
        auto reads = [&] {
            int n = 0;
            for (const QJsonValue& v : cloud.log())
                n += v["path"].toString().contains(g.id + "/members");
            return n;
        };
        const int readsBefore = reads();
        refresh(*a);
        std::set<QString> seated;
        for (const Member& m : a->social->members().at(g.id)) {
            seated.insert(m.id);
            EXPECT_NE(m.live(), MateState::offline) << qPrintable(m.id);
        }
        EXPECT_EQ(seated, (std::set<QString>{"ua", "ub", "uc", "ud"}));
        EXPECT_FALSE(a->social->problem());
        EXPECT_EQ(a->social->leftOut(g.id), 0);
        EXPECT_LE(reads() - readsBefore, before ? 5 : 1) << "a page, and the members by name";
    }
}

// A Date hours off decides nothing that can be checked against it. Three hours ahead: once the
// program's own write came back (its date as the document holds it, to the second) every member
// shows as the service's stamps say, and stays so while the Date is then missing or garbage.
// Three hours behind: the service's own stamps tell the Dates wrong from the first read, and a
// friend unheard for seven minutes is off.
TEST_F(Rooms, ADateHoursOffDecidesNothingThatCanBeChecked) {
    const double t0 = time.clock.now();
    const StudyGroup g = create(*a, "시계");
    ASSERT_TRUE(join(*b, g.code).succeeded());
    MyStatus s;
    s.state = MateState::focus;
    cloud.clockAt(t0 - 420);
    cloud.put("groups/" + g.id + "/members/uq",
              Firestore::encode(social::statusFields(s, "조용", MateLook(), t0 - 420))["mapValue"]
                  .toObject()["fields"]
                  .toObject());
    enlist(g, {"uq"});
    cloud.clockAt(t0);
    b->social->publish(s, true);
    ASSERT_TRUE(test::waitUntil([&] { return b->social->sentState().has_value(); }));
    auto shown = [&] {
        std::map<QString, MateState> out;
        for (const Member& m : a->social->members().at(g.id)) out[m.id] = m.live();
        return out;
    };
    const std::map<QString, MateState> right{
        {"ua", MateState::focus}, {"ub", MateState::focus}, {"uq", MateState::offline}};
    for (const double off : {3 * 3600.0, -3 * 3600.0}) {
        SCOPED_TRACE(off > 0 ? "three hours ahead" : "three hours behind");
        a.reset();  // a new run knows nothing of the service's time
        a = std::make_unique<User>(cloud, "ua", http);
        cloud.set({{"date_off", off}});
        refresh(*a);
        if (off < 0) {
            EXPECT_EQ(shown(), right) << "the stamps tell the Dates wrong";
        }
        a->social->publish(s, true);
        ASSERT_TRUE(test::waitUntil([&] { return a->social->sentState().has_value(); }));
        refresh(*a);
        EXPECT_EQ(shown(), right);
        for (const char* form : {"missing", "garbage"}) {
            cloud.set({{"date_form", form}});
            refresh(*a);
            EXPECT_EQ(shown(), right) << form;
        }
        cloud.set({{"date_off", 0}, {"date_form", QJsonValue()}});
    }
}

// The user's groups whose documents together pass the answer limit (a member of each may fill
// its group with a name or sessions of a megabyte) are read one by one; a group whose document
// alone passes it stays as last read, and the others still come.
TEST_F(Rooms, GroupsPastTheAnswerLimitAreReadOneByOne) {
    std::vector<StudyGroup> made;
    for (const char* name : {"가", "나", "다", "라", "마"}) made.push_back(create(*a, name));
    refresh(*a);
    ASSERT_EQ(a->social->groups().size(), 5u);
    const QJsonObject stored = cloud.docs();  // before they grow past what one answer carries
    auto fill = [&](const StudyGroup& g, int bytes) {
        QJsonObject fields = stored.value("groups/" + g.id).toObject()["fields"].toObject();
        fields["note"] = QJsonObject{{"stringValue", QString(bytes, 'x')}};
        fields["name"] = QJsonObject{{"stringValue", g.name + "!"}};
        cloud.put("groups/" + g.id, fields);
    };
    for (size_t i = 0; i < 4; ++i) fill(made[i], 1 << 20);
    fill(made[4], 5 << 20);
    refresh(*a);
    EXPECT_FALSE(a->social->problem());
    QStringList names;
    for (const StudyGroup& g : a->social->groups()) names << g.name;
    EXPECT_EQ(names, (QStringList{"가!", "나!", "다!", "라!", "마"}));
    EXPECT_EQ(a->social->members().size(), 5u);
}
