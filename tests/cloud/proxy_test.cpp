// The study room through a forward proxy the environment names (https_proxy), as Qt takes it:
// the real client tunnels to the stand-in with CONNECT over TLS, and what the proxy does (it
// refuses the tunnel, asks for a login, cuts it, is not there) is said in the room's problem
// line, never taken for the service's word: the account and the members stay, and the room is
// whole again once the proxy lets it through. And a connection a NAT forgot while it was idle
// is not used again.
#include "cloud/Social.h"
#include "cloud_fixture.h"
#include "support/SaidWarnings.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>

using namespace sv;
using namespace sv::cloud;

namespace {

// Qt's client, made anew on demand: new connections, each through the proxy's CONNECT again
// (a tunnel already open is used again, whatever the proxy would now say).
class FreshHttp : public platform::HttpClient {
public:
    void send(const platform::HttpRequest& r, const QObject* c,
              std::function<void(const platform::HttpReply&)> done) override {
        real->send(r, c, std::move(done));
    }
    void renew() { real = std::make_unique<platform::QtHttpClient>(); }

private:
    std::unique_ptr<platform::QtHttpClient> real = std::make_unique<platform::QtHttpClient>();
};

class Proxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates = new test::TestCertificates;
        if (!certificates->made) return;
        certificates->trust();
        cloud = new test::FakeCloud({"--tls", certificates->cert, certificates->key});
        proxy = new test::Between(cloud->port);
    }
    void SetUp() override {
        if (!certificates->made || !cloud->port || !proxy->port)
            GTEST_SKIP() << "no openssl or python3 for the stand-ins";
        cloud->reset();
        proxy->set({{"connect", "ok"}, {"fault", QJsonValue::Null}});
        proxy->seen();
        qputenv("https_proxy", proxy->address().toUtf8());
        platform::forgetRoutes();
        // The services by a name only the proxy reaches (it tunnels every CONNECT to the
        // stand-in), as a corporate network's are.
        CloudConfig c = cloud->config();
        c.tokenService = c.documentService = QStringLiteral("https://cloud.test");
        CloudConfig::install(c);
    }
    void TearDown() override {
        qunsetenv("https_proxy");
        platform::forgetRoutes();
        CloudConfig::install(std::nullopt);
        // The service's time these reads learnt belongs to them alone.
        social::noteOwnWrite(std::nullopt);
    }
    // Signs "me" in, with a group of three whose members are listed.
    void seed() {
        secrets.items["cloudUser"] = CloudUser{"me", "나", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud->account("me").toUtf8();
        QJsonArray ids;
        for (const char* uid : {"me", "u1", "u2"}) ids.append(QJsonObject{{"stringValue", uid}});
        cloud->put("groups/g", {{"name", QJsonObject{{"stringValue", "방"}}},
                                {"members", QJsonObject{{"arrayValue",
                                                         QJsonObject{{"values", ids}}}}}});
        for (const char* uid : {"me", "u1", "u2"})
            cloud->put(QStringLiteral("groups/g/members/") + uid,
                       {{"name", QJsonObject{{"stringValue", uid}}}});
    }
    // Reads the room once; the members shown.
    std::set<QString> read(Social& room) {
        bool done = false;
        room.refresh([&] { done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        std::set<QString> shown;
        if (room.members().count("g"))
            for (const Member& m : room.members().at("g")) shown.insert(m.id);
        return shown;
    }
    // Waits until Qt has said which way it takes to the services.
    static void learnt() {
        platform::learnRoute(QStringLiteral("https://cloud.test"));
        EXPECT_TRUE(test::waitUntil([] { return platform::routeKnown("https://cloud.test"); }));
    }

    static inline test::TestCertificates* certificates = nullptr;
    static inline test::FakeCloud* cloud = nullptr;
    static inline test::Between* proxy = nullptr;
    test::MemorySecrets secrets;
    FreshHttp http;
};

const std::set<QString> kMembers{"me", "u1", "u2"};

}  // namespace

TEST_F(Proxy, TheRoomIsReadThroughTheProxyTheEnvironmentNames) {
    seed();
    test::SaidWarnings said;
    learnt();
    const auto route = platform::knownRoute("https://cloud.test/v1/token");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->port, proxy->port);
    EXPECT_EQ(said.count("network: https://cloud.test:443 is reached through the HTTP proxy "
                         "127.0.0.1:" +
                         std::to_string(proxy->port)),
              1);
    CloudAuth auth(secrets, http);
    Social room(auth, http);
    room.screenAway = [] { return false; };
    EXPECT_EQ(read(room), kMembers);
    EXPECT_FALSE(room.problem());
    EXPECT_TRUE(proxy->seen().contains("CONNECT cloud.test:443 HTTP/1.1"));
}

TEST_F(Proxy, WhatTheProxyDoesIsSaidAndEndsNothing) {
    seed();
    learnt();
    CloudAuth auth(secrets, http);
    Social room(auth, http);
    room.screenAway = [] { return false; };
    ASSERT_EQ(read(room), kMembers);
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* problem;
    } cases[] = {
        {"the proxy refuses the tunnel", [&] { proxy->set({{"connect", "refuse"}}); },
         "서버와 연결하지 못했어요 (프록시 오류)"},
        {"the proxy asks for a login", [&] { proxy->set({{"connect", "login"}}); },
         "프록시 로그인이 필요해요 (오류 407)"},
        {"the proxy cuts the tunnel", [&] { proxy->set({{"connect", "cut"}}); },
         "서버와 연결하지 못했어요 (프록시 오류)"},
        {"the proxy is not there",
         [&] {
             qputenv("https_proxy", "http://127.0.0.1:1");
             platform::forgetRoutes();
             learnt();
         },
         "서버와 연결하지 못했어요 (프록시 오류)"},
        // The network needs a proxy and none is named: the name is not found, or nothing
        // answers; the room can only say the network failed.
        {"no proxy named where one is needed",
         [&] {
             qunsetenv("https_proxy");
             platform::forgetRoutes();
             learnt();
         },
         "서버와 연결하지 못했어요 (네트워크 오류)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        http.renew();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(read(room), kMembers) << "the members stay";
            ASSERT_TRUE(room.problem());
            EXPECT_EQ(*room.problem(), QString::fromUtf8(c.problem));
            EXPECT_TRUE(auth.signedIn());
        }
        qputenv("https_proxy", proxy->address().toUtf8());
        platform::forgetRoutes();
        learnt();
        proxy->set({{"connect", "ok"}});
        http.renew();
        EXPECT_EQ(read(room), kMembers);
        EXPECT_FALSE(room.problem()) << "whole again once the proxy lets it through";
        EXPECT_TRUE(auth.signedIn());
    }
}

// A NAT forgets a connection idle for a while and says nothing: a request sent on it goes
// nowhere and waits out its silence. A connection idle longer than the request allows is not
// used again, so the request goes out on a new one and is answered.
TEST(IdleConnections, AConnectionANatForgotIsNotUsedAgain) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    test::Between nat(cloud.port, {"--nat", "1"});
    ASSERT_TRUE(nat.port);
    for (const double reuseIdle : {0.0, 1.0}) {
        SCOPED_TRACE(reuseIdle);
        platform::QtHttpClient http;
        auto get = [&] {
            platform::HttpRequest r;
            r.url = QStringLiteral("http://127.0.0.1:%1/_control/log").arg(nat.port);
            r.timeout = 4;
            r.reuseIdle = reuseIdle;
            std::optional<platform::HttpReply> reply;
            http.send(r, nullptr, [&](const platform::HttpReply& a) { reply = a; });
            EXPECT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
            return reply.value_or(platform::HttpReply{});
        };
        ASSERT_TRUE(get().completed);
        test::spinFor(2500);  // idle past what the NAT keeps
        const platform::HttpReply second = get();
        if (reuseIdle > 0) {
            EXPECT_TRUE(second.completed) << "a new connection";
        } else {
            // Qt's own two minutes: the forgotten connection, silent until the time-out.
            EXPECT_FALSE(second.completed);
            EXPECT_TRUE(second.timedOut);
        }
    }
}
