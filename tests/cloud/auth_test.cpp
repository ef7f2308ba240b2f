// The account object: browser sign-in through the loopback server, sign-out, rename, and
// access tokens traded at the stand-in token service.
#include "cloud/CloudAuth.h"
#include "cloud/Firestore.h"
#include "cloud_fixture.h"
#include "support/ManualTime.h"

#include <gtest/gtest.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <atomic>

using namespace sv;
using namespace sv::cloud;
using Phase = CloudAuth::Phase;
using Provider = CloudAuth::Provider;

namespace {

// Sends the browser's form POST to "/done" on a connected socket and gives the reply, read
// until the server closes; `meanwhile` runs while waiting (to answer held requests).
QByteArray postDone(QTcpSocket& s, const QByteArray& body,
                    const std::function<void()>& meanwhile = {}) {
    s.write("POST /done HTTP/1.1\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    test::waitUntil([&] {
        if (meanwhile) meanwhile();
        reply += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    });
    return reply + s.readAll();
}

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        test::FakeCloud::shared().install();
        auth = std::make_unique<CloudAuth>(secrets, http);
        auth->openBrowser = [this](const QUrl& url, std::function<void(bool)> done) {
            opened.push_back(url);
            done(true);
        };
        auth->onSignedIn = [this] { ++signedInCalls; };
        auth->onSignedOut = [this] { ++signedOutCalls; };
    }
    void TearDown() override { CloudConfig::install(std::nullopt); }
    // The decision on fields, when it came at once.
    std::optional<bool> decide(const platform::Fields& f) {
        auto out = std::make_shared<std::optional<bool>>();
        auth->received(f, [out](bool ok) { *out = ok; });
        return *out;
    }
    // Answers the last held request as the token service does for an account `uid`.
    void tokenServiceSays(const QString& uid, const QString& refresh) {
        ASSERT_FALSE(http.pending.empty());
        http.answer(http.pending.size() - 1, 200,
                    QJsonDocument(QJsonObject{{"id_token", "a-" + uid},
                                              {"user_id", uid},
                                              {"refresh_token", refresh}})
                        .toJson());
    }
    // Starts a sign-in and follows the address the browser was given: the state.
    QString start(Provider p) {
        const size_t before = opened.size();
        auth->signIn(p);
        EXPECT_TRUE(test::waitUntil([&] { return opened.size() > before; }));
        login = test::followStart(opened.back());
        return QUrlQuery(login).queryItemValue("state");
    }
    test::VirtualTime time;
    test::MemorySecrets secrets;
    test::ScriptedHttp http;
    std::unique_ptr<CloudAuth> auth;
    std::vector<QUrl> opened;
    QUrl login;  // where the last address opened led
    int signedInCalls = 0, signedOutCalls = 0;
};

}  // namespace

// The browser's command line, which other users can read, carries no secret: the browser is
// given a one-time start address on the loopback server, and that sends it on once to the
// hosted page with the port and the state.
TEST_F(SignIn, OpensTheHostedPageWithPortAndState) {
    const QString state = start(Provider::apple);
    const QUrl given = opened.back();
    EXPECT_EQ(given.scheme(), "http");
    EXPECT_EQ(given.host(), "127.0.0.1");
    EXPECT_EQ(given.port(), *auth->port());
    EXPECT_FALSE(given.hasQuery());
    EXPECT_FALSE(given.toString().contains(state));
    EXPECT_TRUE(QRegularExpression("^/start/[0-9a-f]{32}$").match(given.path()).hasMatch());
    const QByteArray again = test::rawGet(given);
    EXPECT_TRUE(again.startsWith("HTTP/1.1 404 ")) << again.left(40).toStdString();
    EXPECT_FALSE(again.contains("Location"));
    EXPECT_FALSE(again.contains(state.toLatin1()));
    const QUrl url = login;
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), test::FakeCloud::shared().base() + "/login.html");
    const QUrlQuery q(url);
    EXPECT_EQ(q.queryItems().at(0).first, "provider");
    EXPECT_EQ(q.queryItemValue("provider"), "apple");
    EXPECT_EQ(q.queryItemValue("port").toInt(), *auth->port());
    EXPECT_EQ(state.size(), 32);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(state).hasMatch());
    EXPECT_EQ(auth->phase(), Phase::waiting(Provider::apple));
}

TEST_F(SignIn, SecondSignInReplacesTheFirstAndItsTimeOut) {
    start(Provider::google);
    const quint16 firstPort = *auth->port();
    time.advance(10);
    start(Provider::apple);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, firstPort);
    EXPECT_FALSE(s.waitForConnected(500));
    time.advance(290);  // the first sign-in's time-out passes
    EXPECT_EQ(auth->phase(), Phase::waiting(Provider::apple));
    time.advance(10);
    EXPECT_EQ(auth->phase(), Phase::idle());
    EXPECT_FALSE(auth->port());
}

TEST_F(SignIn, CallbackRules) {
    struct Case {
        platform::Fields fields;  // "STATE" is replaced by the pending state
        bool answer;
        Phase phase;
    } cases[] = {
        {{{"state", "STATE"}, {"error", "cancelled"}}, false, Phase::failed("로그인을 취소했어요")},
        {{{"state", "STATE"}, {"error", "disabled"}},
         false,
         Phase::failed("아직 이 로그인이 열리지 않았어요")},
        {{{"state", "STATE"}, {"error", ""}}, false, Phase::failed("로그인하지 못했어요")},
        {{{"state", "STATE"}, {"token", ""}, {"uid", "u"}},
         false,
         Phase::failed("로그인하지 못했어요")},
        {{{"state", "STATE"}, {"token", "t"}}, false, Phase::failed("로그인하지 못했어요")},
        {{{"state", "other"}, {"token", "t"}, {"uid", "u"}},
         false,
         Phase::waiting(Provider::google)},
        {{{"token", "t"}, {"uid", "u"}}, false, Phase::waiting(Provider::google)},
    };
    for (Case& c : cases) {
        const QString state = start(Provider::google);
        if (c.fields.value("state") == "STATE") c.fields["state"] = state;
        EXPECT_EQ(decide(c.fields), c.answer);
        EXPECT_EQ(auth->phase(), c.phase) << c.phase.message.toStdString();
        EXPECT_FALSE(auth->signedIn());
        // Once failed, the same callback again finds nothing pending.
        if (c.phase.kind == Phase::Kind::failed) {
            EXPECT_EQ(decide(c.fields), false);
            EXPECT_EQ(auth->phase(), c.phase);
        }
        auth->cancel();
        EXPECT_EQ(auth->phase(), Phase::idle());
    }
    EXPECT_TRUE(secrets.items.empty());
}

TEST_F(SignIn, SuccessStoresTheAccount) {
    struct Case {
        platform::Fields extra;
        CloudUser user;
    } cases[] = {
        {{{"uid", ""}}, {"", "친구", "google", std::nullopt}},
        {{{"uid", "u1"}, {"name", "abcdefghijklmnopqrst"}, {"email", ""}},
         {"u1", "abcdefghijkl", "google", QString()}},
        {{{"uid", "u2"}, {"name", "가나다라마바사아자차카타"}, {"email", "a@b"}},
         {"u2", "가나다라마바사아자차카타", "google", QString("a@b")}},
    };
    for (const Case& c : cases) {
        platform::Fields f = c.extra;
        f["state"] = start(Provider::google);
        f["token"] = "refresh-1";
        auto answer = std::make_shared<std::optional<bool>>();
        auth->received(f, [answer](bool ok) { *answer = ok; });
        EXPECT_FALSE(*answer);  // not before the token service has named the token's owner
        EXPECT_EQ(auth->phase(), Phase::waiting(Provider::google));
        tokenServiceSays(f["uid"], "refresh-1");
        EXPECT_EQ(*answer, true);
        EXPECT_EQ(auth->user(), c.user);
        EXPECT_EQ(auth->phase(), Phase::idle());
        EXPECT_EQ(secrets.items.at("cloudRefresh"), "refresh-1");
        EXPECT_EQ(CloudUser::fromJson(secrets.items.at("cloudUser")), c.user);
    }
    EXPECT_EQ(signedInCalls, 3);
    // The stored account comes back at the next launch.
    CloudAuth again(secrets, http);
    EXPECT_EQ(again.user(), cases[2].user);
    auth->rename("");
    EXPECT_EQ(auth->user()->name, "");
    auth->signOut();
    EXPECT_FALSE(auth->signedIn());
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_EQ(signedOutCalls, 1);
    auth->rename("x");
    EXPECT_FALSE(auth->user());
}

TEST_F(SignIn, LaunchNeedsBothItems) {
    secrets.items["cloudUser"] = CloudUser{"u", "n", "google", std::nullopt}.json();
    EXPECT_FALSE(CloudAuth(secrets, http).signedIn());
    secrets.items["cloudRefresh"] = "r";
    EXPECT_TRUE(CloudAuth(secrets, http).signedIn());
    secrets.items["cloudUser"] = "{broken";
    EXPECT_FALSE(CloudAuth(secrets, http).signedIn());
}

TEST_F(SignIn, ThroughTheBrowserReturn) {
    const QString state = start(Provider::google);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, *auth->port());
    ASSERT_TRUE(s.waitForConnected(2000));
    const QByteArray body =
        "state=" + state.toLatin1() + "&token=r%2B1&uid=u9&name=%EB%AF%BC+%EC%A7%80";
    const QByteArray reply = postDone(s, body, [&] {
        if (http.pending.size() == 1) {
            EXPECT_TRUE(http.pending[0].request.body.endsWith("refresh_token=r%2B1"));
            tokenServiceSays("u9", "r+1");
        }
    });
    EXPECT_TRUE(reply.endsWith(platform::LoopbackServer::successPage()));
    ASSERT_TRUE(auth->signedIn());
    EXPECT_EQ(auth->user()->name, "민 지");
    EXPECT_EQ(secrets.items.at("cloudRefresh"), "r+1");
}

TEST_F(SignIn, WithoutDeploymentConfigurationSignInFails) {
    CloudConfig::install(std::nullopt);
    // Point the settings folder somewhere without a cloud.json.
    QTemporaryDir empty;
    qputenv("SORVELIMAK_CONFIG_DIR", empty.path().toUtf8());
    auth->signIn(Provider::google);
    EXPECT_TRUE(test::waitUntil([&] { return auth->phase().kind == Phase::Kind::failed; }));
    EXPECT_EQ(auth->phase(), Phase::failed("로그인 창구를 열지 못했어요"));
    EXPECT_TRUE(opened.empty());
    qunsetenv("SORVELIMAK_CONFIG_DIR");
}

// Another program that learns the state (from the browser, say) answers first, or answers
// with someone else's uid: only an answer whose token the token service says
// belongs to that uid signs in, and only one answer is taken per sign-in.
TEST(SignInAnswers, AreCheckedAtTheTokenServiceAndTakenOnce) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    cloud.reset();
    test::VirtualTime time;
    test::MemorySecrets secrets;
    test::RecordingHttp http;
    const QString mine = cloud.account("me"), theirs = cloud.account("them");
    // Already signed in as someone: a refused answer leaves that account alone.
    secrets.items["cloudUser"] = CloudUser{"old", "옛", "google", std::nullopt}.json();
    secrets.items["cloudRefresh"] = "old-token";
    const auto before = secrets.items;
    CloudAuth auth(secrets, http);
    std::vector<QUrl> opened;
    auth.openBrowser = [&](const QUrl& url, std::function<void(bool)> done) {
        opened.push_back(url);
        done(true);
    };
    const QByteArray failure = platform::LoopbackServer::reply(platform::LoopbackServer::failurePage());
    const QByteArray success = platform::LoopbackServer::reply(platform::LoopbackServer::successPage());

    struct Case {
        QString token, uid;
        const char* message;  // of the failed sign-in
    } refused[] = {
        {theirs, "me", "로그인하지 못했어요"},       // their token, my uid
        {mine, "them", "로그인하지 못했어요"},       // my token, their uid
        {"r-unknown", "me", "로그인하지 못했어요"},  // a token the service refuses
        {mine, "", "로그인하지 못했어요"},
    };
    for (const Case& c : refused) {
        opened.clear();
        auth.signIn(Provider::google);
        ASSERT_TRUE(test::waitUntil([&] { return !opened.empty() && auth.port().has_value(); }));
        const QString state = QUrlQuery(test::followStart(opened.back())).queryItemValue("state");
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, *auth.port());
        ASSERT_TRUE(s.waitForConnected(5000));
        const QByteArray body = "state=" + state.toLatin1() + "&token=" +
                                QUrl::toPercentEncoding(c.token) +
                                "&uid=" + QUrl::toPercentEncoding(c.uid) + "&name=x";
        EXPECT_EQ(postDone(s, body), failure) << c.token.toStdString() << c.uid.toStdString();
        EXPECT_EQ(auth.phase(), Phase::failed(QString::fromUtf8(c.message)));
        EXPECT_EQ(auth.user()->uid, "old");
        EXPECT_EQ(secrets.items, before);
    }

    // The genuine answer signs in; a second one with the same state, on a connection opened
    // before, is refused, and nobody can connect any more.
    opened.clear();
    auth.signIn(Provider::apple);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty() && auth.port().has_value(); }));
    const quint16 port = *auth.port();
    const QString state = QUrlQuery(test::followStart(opened.back())).queryItemValue("state");
    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(first.waitForConnected(5000));
    ASSERT_TRUE(second.waitForConnected(5000));
    const QByteArray prefix = "state=" + state.toLatin1() + "&token=";
    EXPECT_EQ(postDone(first, prefix + mine.toLatin1() + "&uid=me&email=a%40b"), success);
    EXPECT_NE(postDone(second, prefix + theirs.toLatin1() + "&uid=them"), success);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000));
    ASSERT_TRUE(auth.signedIn());
    EXPECT_EQ(*auth.user(), (CloudUser{"me", "친구", "apple", QString("a@b")}));
    EXPECT_EQ(secrets.items.at("cloudRefresh"), mine.toUtf8());
    EXPECT_EQ(CloudUser::fromJson(secrets.items.at("cloudUser"))->uid, "me");
    // The check's access token is the first one handed out.
    const int requests = int(http.sent.size());
    std::optional<Outcome<QString>> token;
    auth.token([&](Outcome<QString> o) { token = o; });
    ASSERT_TRUE(token && token->succeeded());
    EXPECT_EQ(int(http.sent.size()), requests);
    CloudConfig::install(std::nullopt);
}

// The whole road as a browser takes it: the address it is given, the redirect to the hosted
// page, that page's form sent back to the loopback server, the token checked at the token
// service, the success page.
TEST(SignInAnswers, ThroughTheHostedPageEndToEnd) {
    test::FakeCloud& cloud = test::FakeCloud::shared();
    cloud.install();
    cloud.reset();
    test::VirtualTime time;
    test::MemorySecrets secrets;
    test::RecordingHttp http;
    CloudAuth auth(secrets, http);
    QUrl given;
    auth.openBrowser = [&](const QUrl& url, std::function<void(bool)> done) {
        given = url;
        done(true);
    };
    auth.signIn(Provider::google);
    ASSERT_TRUE(test::waitUntil([&] { return !given.isEmpty(); }));

    // The browser follows redirects, as browsers do.
    QNetworkAccessManager browser;
    auto load = [&](QNetworkReply* reply) {
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
        reply->deleteLater();
        return std::make_pair(reply->url(), reply->readAll());
    };
    const auto [page, form] = load(browser.get(QNetworkRequest(given)));
    EXPECT_EQ(page.path(), "/login.html");
    EXPECT_EQ(QUrlQuery(page).queryItemValue("provider"), "google");
    // The page's first form, as the browser sends it.
    const qsizetype end = form.indexOf("</form>");
    ASSERT_GT(end, 0);
    const QRegularExpression action(R"re(action="([^"]+)")re");
    const QUrl done(action.match(QString::fromUtf8(form)).captured(1));
    EXPECT_EQ(done.toString(), QStringLiteral("http://127.0.0.1:%1/done").arg(*auth.port()));
    QUrlQuery fields;
    const QRegularExpression input(R"re(<input (?:type=hidden )?name=(\w+) value="([^"]*)")re");
    for (auto it = input.globalMatch(QString::fromUtf8(form.left(end))); it.hasNext();) {
        const auto m = it.next();
        fields.addQueryItem(m.captured(1), m.captured(2));
    }
    EXPECT_EQ(fields.queryItemValue("state").size(), 32);
    QNetworkRequest post(done);
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    const auto [back, answer] =
        load(browser.post(post, fields.toString(QUrl::FullyEncoded).toUtf8()));
    EXPECT_EQ(answer, platform::LoopbackServer::successPage());
    ASSERT_TRUE(auth.signedIn());
    EXPECT_EQ(auth.user()->uid, fields.queryItemValue("uid"));
    EXPECT_TRUE(auth.user()->name.startsWith("친구"));
    EXPECT_EQ(secrets.items.at("cloudRefresh"), fields.queryItemValue("token").toUtf8());
    CloudConfig::install(std::nullopt);
}

namespace {

// Tokens against the stand-in token service.
class Tokens : public ::testing::Test {
protected:
    void SetUp() override {
        cloud.install();
        cloud.reset();
        secrets.items["cloudUser"] = CloudUser{"u1", "n", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud.account("u1").toUtf8();
        auth = std::make_unique<CloudAuth>(secrets, http);
    }
    void TearDown() override { CloudConfig::install(std::nullopt); }
    Outcome<QString> token() {
        std::optional<Outcome<QString>> out;
        auth->token([&](Outcome<QString> o) { out = o; });
        EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
        return out.value_or(Outcome<QString>::fail(CloudError::bad()));
    }
    test::FakeCloud& cloud = test::FakeCloud::shared();
    test::VirtualTime time;
    test::MemorySecrets secrets;
    test::RecordingHttp http;
    std::unique_ptr<CloudAuth> auth;
};

}  // namespace

TEST_F(Tokens, ReuseMarginAndRequestForm) {
    const auto first = token();
    ASSERT_TRUE(first.succeeded());
    ASSERT_EQ(http.sent.size(), 1u);
    const platform::HttpRequest& r = http.sent[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.timeout, 60);
    EXPECT_TRUE(r.url.endsWith("/v1/token?key=localStandInKey0123456789abcdefghijklmno"));
    EXPECT_TRUE(r.body.startsWith("grant_type=refresh_token&refresh_token=r%2D"));
    time.clock.set(time.clock.now() + 3299);  // 301 s left
    EXPECT_EQ(*token().value, *first.value);
    EXPECT_EQ(http.sent.size(), 1u);
    time.clock.set(time.clock.now() + 1);  // 300 s left
    EXPECT_TRUE(token().succeeded());
    EXPECT_EQ(http.sent.size(), 2u);
}

TEST_F(Tokens, ExpiresInForms) {
    struct Case {
        QJsonValue expires;
        double lifetime;
    } cases[] = {{"1800", 1800},  {1800, 3600},  {"", 3600},    {"1800 ", 3600},
                 {" 1800", 3600}, {"inf", 3600}, {"nan", 3600}, {QJsonValue::Null, 3600}};
    for (const Case& c : cases) {
        cloud.set({{"expires_in", c.expires}});
        auth = std::make_unique<CloudAuth>(secrets, http);
        http.sent.clear();
        ASSERT_TRUE(token().succeeded());
        const double t0 = time.clock.now();
        time.clock.set(t0 + c.lifetime - 301);
        token();
        EXPECT_EQ(http.sent.size(), 1u) << c.expires.toVariant().toString().toStdString();
        time.clock.set(t0 + c.lifetime - 300);
        token();
        EXPECT_EQ(http.sent.size(), 2u) << c.expires.toVariant().toString().toStdString();
        time.clock.set(t0 + 100000);
    }
}

TEST_F(Tokens, RotatedTokenReachesTheKeychain) {
    const QByteArray before = secrets.items.at("cloudRefresh");
    token();
    EXPECT_EQ(secrets.writes, 0);  // the same token came back: nothing written
    cloud.set({{"rotate", true}});
    time.clock.set(time.clock.now() + 4000);
    ASSERT_TRUE(token().succeeded());
    EXPECT_NE(secrets.items.at("cloudRefresh"), before);
    EXPECT_EQ(secrets.writes, 1);
    // The rotated token is the one sent next.
    const QByteArray rotated = secrets.items.at("cloudRefresh");
    time.clock.set(time.clock.now() + 4000);
    ASSERT_TRUE(token().succeeded());
    EXPECT_TRUE(http.sent.back().body.endsWith(
        QUrl::toPercentEncoding(QString::fromUtf8(rotated), {}, "-._~")));
}

// Only the token service's own refusal (its JSON error naming the refresh token or the user)
// ends the account, and only once it says it again a minute later; anything else on the way (a
// gateway's page, another shape, an error of another kind) keeps it, and the next call asks
// again.
TEST_F(Tokens, RefusedAnswers) {
    const char* kGatewayPage =
        "<html><head><title>400 Bad Request</title></head><body><center><h1>400 Bad "
        "Request</h1></center><hr><center>nginx</center></body></html>";
    struct Case {
        int status;
        const char* body;
        bool refusal;  // the service's own: lapses once confirmed
        const char* text;
    } cases[] = {
        {401, "", false, "서버와 연결하지 못했어요"},
        {400, "INVALID_REFRESH_TOKEN", false, "서버와 연결하지 못했어요"},
        {400, kGatewayPage, false, "서버와 연결하지 못했어요"},
        {401, "<!DOCTYPE html><title>Sign in to the network</title>", false,
         "서버와 연결하지 못했어요"},
        {403, "<html><body>Forbidden</body></html>", false, "권한이 없어요"},
        {502, "<html><body>502 Bad Gateway</body></html>", false, "서버와 연결하지 못했어요"},
        {400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})",
         false, "서버와 연결하지 못했어요"},
        {400, R"({"error":"invalid_grant"})", false, "서버와 연결하지 못했어요"},
        {400, R"({"message":"INVALID_REFRESH_TOKEN"})", false, "서버와 연결하지 못했어요"},
        {403, R"({"error":{"code":403,"message":"TOKEN_EXPIRED"}})", false, "권한이 없어요"},
        {500, "", false, "서버와 연결하지 못했어요"},
        {200, "not json", false, "서버와 연결하지 못했어요"},
        {200, "{\"access\":1}", false, "서버와 연결하지 못했어요"},
        {400,
         R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN","status":"INVALID_ARGUMENT"}})",
         true, "서버와 연결하지 못했어요"},
        {400, R"({"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})",
         true, "서버와 연결하지 못했어요"},
        {400, R"({"error":{"code":400,"message":"USER_DISABLED"}})", true,
         "서버와 연결하지 못했어요"},
        {400, R"({"error":{"code":400,"message":"USER_NOT_FOUND : no such user"}})", true,
         "서버와 연결하지 못했어요"},
        {401, R"({"error":{"code":401,"message":"INVALID_REFRESH_TOKEN"}})", true,
         "서버와 연결하지 못했어요"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SetUp();
        http.sent.clear();
        if (c.status == 200)
            cloud.set({{"token_body", c.body}});
        else
            cloud.set({{"token_status", c.status}, {"token_body", c.body}});
        const auto out = token();
        ASSERT_FALSE(out.succeeded());
        ASSERT_TRUE(out.failure->cloud());
        EXPECT_EQ(out.failure->cloud()->status, c.status);
        EXPECT_EQ(out.failure->cloud()->body, c.body);
        EXPECT_EQ(out.failure->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(CloudAuth::refusesToken(c.status, c.body), c.refusal);
        // One answer ends nothing.
        EXPECT_TRUE(auth->signedIn()) << c.status;
        EXPECT_EQ(secrets.items.count("cloudRefresh"), 1u);
        // Within the minute: a refusal is heard again without a request; anything else is
        // asked again.
        time.advance(CloudAuth::kRefusalConfirm - 1);
        EXPECT_FALSE(token().succeeded());
        EXPECT_EQ(http.sent.size(), c.refusal ? 1u : 2u);
        EXPECT_TRUE(auth->signedIn());
        // Said again a minute after the first: the service's refusal is believed.
        time.advance(1);
        EXPECT_FALSE(token().succeeded());
        EXPECT_EQ(auth->signedIn(), !c.refusal);
        EXPECT_EQ(auth->lapsed(), c.refusal);
        EXPECT_EQ(secrets.items.count("cloudRefresh"), c.refusal ? 0u : 1u);
        EXPECT_EQ(secrets.items.count("cloudUser"), 1u);
        // And once the way is clear, whatever was on it is gone.
        cloud.reset();
        if (!c.refusal) {
            secrets.items["cloudRefresh"] = cloud.account("u1").toUtf8();
            auth = std::make_unique<CloudAuth>(secrets, http);
            EXPECT_TRUE(token().succeeded());
        }
    }
}

// A refusal the service takes back (it was briefly out of step) leaves the account as it was:
// the next trade, a minute on, is taken, and a later refusal starts its own minute.
TEST_F(Tokens, ARefusalTakenBackEndsNothing) {
    const QByteArray refusal =
        R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN","status":"INVALID_ARGUMENT"}})";
    cloud.set({{"token_status", 400}, {"token_body", QString::fromUtf8(refusal)}});
    EXPECT_FALSE(token().succeeded());
    cloud.set({{"token_status", QJsonValue::Null}, {"token_body", QJsonValue::Null}});
    time.advance(CloudAuth::kRefusalConfirm);
    EXPECT_TRUE(token().succeeded());
    EXPECT_TRUE(auth->signedIn());
    time.sleep(7200);
    cloud.set({{"token_status", 400}, {"token_body", QString::fromUtf8(refusal)}});
    EXPECT_FALSE(token().succeeded());
    EXPECT_TRUE(auth->signedIn()) << "a new refusal is confirmed on its own";
    time.advance(CloudAuth::kRefusalConfirm);
    EXPECT_FALSE(token().succeeded());
    EXPECT_TRUE(auth->lapsed());
}

TEST_F(Tokens, ASuspendUsesTheTokenUp) {
    const auto first = token();
    ASSERT_TRUE(first.succeeded());
    time.advance(600);  // ten minutes awake
    time.sleep(7200);   // a two-hour suspend
    const auto after = token();
    ASSERT_TRUE(after.succeeded());
    EXPECT_NE(*after.value, *first.value);
    EXPECT_EQ(http.sent.size(), 2u);
}

namespace {

// The document service's calls against the stand-in.
class Documents : public Tokens {
protected:
    Outcome<std::optional<Doc>> get(const QString& path) {
        std::optional<Outcome<std::optional<Doc>>> out;
        Firestore store(*auth, http);
        store.get(path, nullptr, [&](Outcome<std::optional<Doc>> o) { out = o; });
        EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
        return out.value_or(Outcome<std::optional<Doc>>::fail(CloudError::bad()));
    }
    // What reached the stand-in since the last look: "token", or a document call's token.
    std::vector<QString> seen() {
        std::vector<QString> out;
        for (const QJsonValue& v : cloud.log()) {
            const QJsonObject o = v.toObject();
            if (o.value("path").toString() == "/v1/token")
                out.push_back("token");
            else
                out.push_back(o.value("auth").toString().mid(7));
        }
        cloud.call("POST", "/_control/set", R"({"log": []})");
        return out;
    }
};

}  // namespace

TEST_F(Documents, ATokenTheServiceDroppedIsRenewedOnce) {
    cloud.put("rooms/r1", QJsonObject{{"name", QJsonObject{{"stringValue", "a"}}}});
    ASSERT_TRUE(get("rooms/r1").succeeded());
    const std::vector<QString> first = seen();
    ASSERT_EQ(first.size(), 2u);
    const QString old = first[1];

    // The stand-in forgets every access token, as after an expiry the app did not see.
    cloud.call("POST", "/_control/forget");
    const auto out = get("rooms/r1");
    ASSERT_TRUE(out.succeeded());
    ASSERT_TRUE(out.value->has_value());
    EXPECT_EQ((*out.value)->fields.value("name").toString(), "a");
    const std::vector<QString> again = seen();
    ASSERT_EQ(again.size(), 3u);  // refused, renewed, sent again
    EXPECT_EQ(again[0], old);
    EXPECT_EQ(again[1], "token");
    EXPECT_NE(again[2], old);
    EXPECT_TRUE(auth->signedIn());

    // The next call uses the new token straight away.
    ASSERT_TRUE(get("rooms/r1").succeeded());
    EXPECT_EQ(seen(), std::vector<QString>{again[2]});
}

TEST_F(Documents, ARefusedRenewalSignsOutOnceConfirmed) {
    ASSERT_TRUE(get("rooms/none").succeeded());
    seen();
    cloud.call("POST", "/_control/forget");
    // A gateway's page in place of the token service's answer ends nothing.
    cloud.set({{"token_status", 400}, {"token_body", "<html><body>Bad Request</body></html>"}});
    auto out = get("rooms/none");
    ASSERT_FALSE(out.succeeded());
    EXPECT_EQ(out.failure->cloud()->status, 400);
    EXPECT_TRUE(auth->signedIn());
    EXPECT_EQ(seen().size(), 2u);  // the refused call and the failed renewal
    // The service's own refusal, said again a minute later, does.
    cloud.set({{"token_status", 400},
               {"token_body", R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"}});
    out = get("rooms/none");
    EXPECT_TRUE(auth->signedIn());
    EXPECT_EQ(seen(), std::vector<QString>{"token"});
    time.advance(CloudAuth::kRefusalConfirm);
    out = get("rooms/none");
    ASSERT_FALSE(out.succeeded());
    EXPECT_EQ(out.failure->cloud()->status, 400);
    EXPECT_FALSE(auth->signedIn());
    EXPECT_EQ(secrets.items.count("cloudRefresh"), 0u);
    EXPECT_EQ(seen(), std::vector<QString>{"token"});
}

namespace {

// An account kept from an earlier run, talking to scripted answers.
class StoredAccount : public ::testing::Test {
protected:
    StoredAccount() {
        test::FakeCloud::shared().install();
        secrets.items["cloudUser"] = CloudUser{"u1", "n", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = "r1";
    }
    ~StoredAccount() override { CloudConfig::install(std::nullopt); }
    test::VirtualTime time;
    test::MemorySecrets secrets;
    test::ScriptedHttp http;
};
class DocumentTokens : public StoredAccount {};
class TokenRaces : public StoredAccount {};

}  // namespace

TEST_F(DocumentTokens, ATokenRefusedAfterItsRenewalIsNotRenewedAgain) {
    CloudAuth auth(secrets, http);
    Firestore store(auth, http);
    std::optional<Outcome<std::optional<Doc>>> out;
    store.get("rooms/r1", nullptr, [&](Outcome<std::optional<Doc>> o) { out = o; });
    http.answer(0, 200, R"({"id_token":"a1"})");
    const QByteArray refused =
        R"({"error":{"code":401,"message":"Missing or invalid authentication.","status":"UNAUTHENTICATED"}})";
    http.answer(1, 401, refused);
    ASSERT_EQ(http.pending.size(), 3u);
    EXPECT_TRUE(http.pending[2].request.url.contains("/v1/token"));
    http.answer(2, 200, R"({"id_token":"a2"})");
    ASSERT_EQ(http.pending.size(), 4u);
    EXPECT_TRUE(http.pending[3].request.headers.contains(
        qMakePair(QByteArray("Authorization"), QByteArray("Bearer a2"))));
    http.answer(3, 401, refused);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->succeeded());
    EXPECT_EQ(out->failure->cloud()->status, 401);
    EXPECT_EQ(http.pending.size(), 4u);
    EXPECT_TRUE(auth.signedIn());
}

TEST_F(TokenRaces, LateAnswersNeverUndoASignOut) {
    CloudAuth auth(secrets, http);
    int outcomes = 0;
    std::vector<QString> tokens;
    // Two callers at once share one trade of r1, which rotates to r2: a second trade of r1
    // would be refused (r1 is no longer valid) and sign out the account that now holds r2.
    auth.token([&](Outcome<QString> o) {
        ++outcomes;
        tokens.push_back(o.value.value_or("none"));
    });
    auth.token([&](Outcome<QString> o) {
        ++outcomes;
        tokens.push_back(o.value.value_or("none"));
    });
    ASSERT_EQ(http.pending.size(), 1u);
    http.answer(0, 200, R"({"id_token":"a","refresh_token":"r2"})");
    EXPECT_EQ(tokens, (std::vector<QString>{"a", "a"}));
    EXPECT_TRUE(auth.signedIn());
    EXPECT_EQ(secrets.items.at("cloudRefresh"), "r2");

    // A refresh that returns after the sign-out brings nothing back.
    time.clock.set(time.clock.now() + 5000);
    std::optional<Outcome<QString>> late;
    auth.token([&](Outcome<QString> o) { late = o; });
    auth.signOut();
    http.answer(1, 200, R"({"id_token":"b","refresh_token":"r3"})");
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->succeeded());
    EXPECT_EQ(secrets.items.count("cloudRefresh"), 0u);
    std::optional<Outcome<QString>> after;
    auth.token([&](Outcome<QString> o) { after = o; });
    EXPECT_EQ(after->failure->cloud()->kind, CloudError::Case::signedOut);
    EXPECT_EQ(outcomes, 2);
}

// A trade under way when the user signs out and in again as someone else answers its own
// callers, never the new account's.
TEST_F(TokenRaces, ATradeOfTheLastAccountServesNoCallerOfTheNext) {
    CloudAuth auth(secrets, http);
    std::optional<Outcome<QString>> before, after;
    auth.token([&](Outcome<QString> o) { before = o; });
    ASSERT_EQ(http.pending.size(), 1u);
    auth.signOut();
    secrets.items["cloudUser"] = CloudUser{"u2", "m", "apple", std::nullopt}.json();
    secrets.items["cloudRefresh"] = "s1";
    CloudAuth next(secrets, http);
    next.token([&](Outcome<QString> o) { after = o; });
    ASSERT_EQ(http.pending.size(), 2u);  // its own trade, with its own token
    EXPECT_TRUE(http.pending[1].request.body.endsWith("refresh_token=s1"));
    http.answer(0, 200, R"({"id_token":"a1"})");
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->succeeded());
    EXPECT_FALSE(after);
    http.answer(1, 200, R"({"id_token":"b1"})");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value.value_or(""), "b1");
}

namespace {

// A document call's outcome, waited for.
struct Called {
    std::optional<Outcome<std::optional<Doc>>> out;
    bool done() const { return out.has_value(); }
};

}  // namespace

// Calls that find the access token used up at once (as after a wake) share one trade; so do
// calls that the document service refuses together. A service that rotates refresh tokens and
// revokes the one traded refuses every trade but the first: with one trade, nobody is signed
// out.
TEST_F(Documents, CallsAtOnceShareOneTrade) {
    cloud.set({{"rotate", true}, {"revoke", true}});
    cloud.put("rooms/r1", QJsonObject{{"name", QJsonObject{{"stringValue", "a"}}}});
    Firestore store(*auth, http);
    const auto together = [&] {
        std::vector<Called> calls(4);
        for (Called& c : calls)
            store.get("rooms/r1", nullptr, [&c](Outcome<std::optional<Doc>> o) { c.out = o; });
        EXPECT_TRUE(test::waitUntil([&] {
            return std::all_of(calls.begin(), calls.end(),
                               [](const Called& c) { return c.done(); });
        }));
        for (const Called& c : calls) EXPECT_TRUE(c.out && c.out->succeeded());
        size_t trades = 0;
        for (const QString& s : seen()) trades += s == "token";
        return trades;
    };
    EXPECT_EQ(together(), 1u);  // no access token yet
    time.sleep(7200);           // a night's suspend uses it up
    EXPECT_EQ(together(), 1u);
    cloud.call("POST", "/_control/forget");  // the service dropped it
    EXPECT_EQ(together(), 1u);
    EXPECT_TRUE(auth->signedIn());
    EXPECT_FALSE(auth->lapsed());
}

// The token service refuses the sign-in (a refresh token revoked, or expired while the machine
// slept): every caller waiting hears the refusal of the one trade, the user is signed out and
// told once, and the account's record stays for the way back, which keeps the name the user
// gave it.
TEST_F(Documents, ARefusedSignInLapsesAndSaysSo) {
    int said = 0, signedOut = 0;
    auth->onLapsed = [&] { ++said; };
    auth->onSignedOut = [&] { ++signedOut; };
    auth->rename("별명");
    Firestore store(*auth, http);
    ASSERT_TRUE(get("rooms/none").succeeded());
    seen();
    time.sleep(7200);
    cloud.set({{"token_status", 400},
               {"token_body", R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"}});
    std::vector<Called> calls(3);
    for (Called& c : calls)
        store.get("rooms/none", nullptr, [&c](Outcome<std::optional<Doc>> o) { c.out = o; });
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const Called& c) { return c.done(); });
    }));
    for (const Called& c : calls) {
        ASSERT_FALSE(c.out->succeeded());
        EXPECT_EQ(c.out->failure->cloud()->status, 400);
    }
    EXPECT_EQ(seen(), std::vector<QString>{"token"});
    // Said once: the service may be out of step for a moment.
    EXPECT_TRUE(auth->signedIn());
    EXPECT_EQ(said, 0);
    time.advance(CloudAuth::kRefusalConfirm);
    calls.assign(3, Called{});
    for (Called& c : calls)
        store.get("rooms/none", nullptr, [&c](Outcome<std::optional<Doc>> o) { c.out = o; });
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(calls.begin(), calls.end(), [](const Called& c) { return c.done(); });
    }));
    EXPECT_EQ(seen(), std::vector<QString>{"token"});
    EXPECT_FALSE(auth->signedIn());
    EXPECT_TRUE(auth->lapsed());
    EXPECT_EQ(said, 1);
    EXPECT_EQ(signedOut, 1);
    EXPECT_EQ(secrets.items.count("cloudRefresh"), 0u);
    ASSERT_EQ(secrets.items.count("cloudUser"), 1u);
    // Still lapsed at the next start; nothing is sent for it.
    CloudAuth again(secrets, http);
    EXPECT_FALSE(again.signedIn());
    EXPECT_TRUE(again.lapsed());
    std::optional<Outcome<QString>> none;
    again.token([&](Outcome<QString> o) { none = o; });
    EXPECT_EQ(none->failure->cloud()->kind, CloudError::Case::signedOut);
    EXPECT_TRUE(seen().empty());
    // Another refusal changes nothing more: signed out already.
    store.get("rooms/none", nullptr, [](Outcome<std::optional<Doc>>) {});
    test::spinFor(50);
    EXPECT_EQ(said, 1);
}

TEST_F(SignIn, BackAfterALapseWithTheNameTheUserGave) {
    secrets.items["cloudUser"] = CloudUser{"u1", "별명", "google", std::nullopt}.json();
    for (const QString uid : {"u1", "u2"}) {
        SCOPED_TRACE(uid.toStdString());
        auth = std::make_unique<CloudAuth>(secrets, http);
        auth->openBrowser = [this](const QUrl& url, std::function<void(bool)> done) {
            opened.push_back(url);
            done(true);
        };
        EXPECT_TRUE(auth->lapsed());
        EXPECT_FALSE(auth->signedIn());
        std::vector<bool> lapsedAtEachChange;
        QObject::connect(auth.get(), &CloudAuth::changed,
                         [&] { lapsedAtEachChange.push_back(auth->lapsed()); });
        platform::Fields f{{"state", start(Provider::google)},
                           {"token", "r"},
                           {"uid", uid},
                           {"name", "구글 이름"}};
        auth->received(f, [](bool) {});
        tokenServiceSays(uid, "r");
        ASSERT_TRUE(auth->signedIn());
        EXPECT_FALSE(auth->lapsed());
        EXPECT_EQ(lapsedAtEachChange.back(), false);
        // The same account keeps its name; another takes the one it comes with.
        EXPECT_EQ(auth->user()->name, uid == "u1" ? "별명" : "구글 이름");
        EXPECT_EQ(CloudUser::fromJson(secrets.items.at("cloudUser"))->name, auth->user()->name);
        secrets.items.erase("cloudRefresh");
        secrets.items["cloudUser"] = CloudUser{"u1", "별명", "google", std::nullopt}.json();
    }
    // A sign-out the user asks for leaves nothing to say.
    auth = std::make_unique<CloudAuth>(secrets, http);
    ASSERT_TRUE(auth->lapsed());
    int changes = 0;
    QObject::connect(auth.get(), &CloudAuth::changed, [&] { ++changes; });
    auth->signOut();
    EXPECT_FALSE(auth->lapsed());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(secrets.items.empty());
}

TEST_F(SignIn, EachChangeSaysHowItMovesOnScreen) {
    std::vector<Anim> seen;
    QObject::connect(auth.get(), &CloudAuth::changed, [&] { seen.push_back(auth->motion()); });
    const Anim phase = Anim::spring(0.21, 1.0), account = Anim::spring(0.25, 1.0);

    start(Provider::google);
    auth->cancel();
    EXPECT_EQ(seen, (std::vector<Anim>{phase, phase}));  // waiting, then idle

    seen.clear();
    platform::Fields f{{"state", start(Provider::google)}, {"error", "cancelled"}};
    EXPECT_EQ(decide(f), false);
    EXPECT_EQ(seen, (std::vector<Anim>{phase, phase}));  // waiting, then the failure

    seen.clear();
    f = {{"state", start(Provider::apple)}, {"token", "r"}, {"uid", "u1"}};
    auth->received(f, [](bool) {});
    tokenServiceSays("u1", "r");
    ASSERT_TRUE(auth->signedIn());
    EXPECT_EQ(seen, (std::vector<Anim>{phase, account}));  // waiting, then the account

    seen.clear();
    auth->rename("새 이름");  // the name is set at once
    auth->signOut();
    EXPECT_EQ(seen, (std::vector<Anim>{Anim::none(), phase}));
}

namespace {

// A keychain whose reads wait on another process: each read waits until the test lets it
// answer or the reading is stopped.
class WaitingSecrets : public test::MemorySecrets {
public:
    bool mayWait() const override { return true; }
    platform::BackgroundRead backgroundRead() override {
        return [this](const QString& account, const platform::ReadStop& stop) {
            ++asked;
            while (!answer.load() && !stop.stopped()) QThread::msleep(5);
            if (stop.stopped()) stopped = true;
            return stop.stopped() ? std::nullopt : read(account);
        };
    }
    std::atomic<bool> answer{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> asked{0};
};

}  // namespace

TEST(KeychainAtStart, ReadOffTheMainThreadSignedOutUntilItAnswers) {
    // The answer comes within the wait, after a sign-out meanwhile, or never.
    enum class Then { answers, signedOutMeanwhile, silent };
    for (const Then then : {Then::answers, Then::signedOutMeanwhile, Then::silent}) {
        test::VirtualTime time;
        WaitingSecrets secrets;
        secrets.items["cloudUser"] = CloudUser{"u", "민지", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = "r";
        test::ScriptedHttp http;
        CloudAuth auth(secrets, http);
        int signedIn = 0, changes = 0;
        auth.onSignedIn = [&] { ++signedIn; };
        QObject::connect(&auth, &CloudAuth::changed, [&] { ++changes; });
        // The constructor did not wait: signed out, and the pages say why.
        EXPECT_FALSE(auth.signedIn());
        EXPECT_EQ(auth.stored(), CloudAuth::Stored::reading);
        EXPECT_EQ(auth.storedNote(), QStringLiteral("키체인에서 로그인 정보를 확인하고 있어요"));
        ASSERT_TRUE(test::waitUntil([&] { return secrets.asked.load() > 0; }));
        if (then == Then::silent) {
            time.advance(CloudAuth::kKeychainWait);
            EXPECT_EQ(auth.stored(), CloudAuth::Stored::silent);
            EXPECT_EQ(auth.storedNote(),
                      QStringLiteral("키체인이 응답하지 않아 로그아웃된 상태로 시작했어요"));
            // The service's call under way is ended.
            EXPECT_TRUE(test::waitUntil([&] { return secrets.stopped.load(); }));
            EXPECT_FALSE(auth.signedIn());
            EXPECT_EQ(changes, 1);
            continue;
        }
        time.advance(CloudAuth::kKeychainWait / 2);
        if (then == Then::signedOutMeanwhile) auth.signOut();
        secrets.answer = true;
        ASSERT_TRUE(test::waitUntil([&] { return auth.stored() == CloudAuth::Stored::read; }));
        EXPECT_TRUE(auth.storedNote().isEmpty());
        EXPECT_EQ(auth.signedIn(), then == Then::answers);
        EXPECT_EQ(signedIn, then == Then::answers ? 1 : 0);
        // The wait's end changes nothing after the answer.
        const int before = changes;
        time.advance(CloudAuth::kKeychainWait);
        EXPECT_EQ(changes, before);
    }
}

TEST(KeychainAtStart, AnAccountObjectGoneBeforeTheAnswerIsNotReached) {
    WaitingSecrets secrets;
    test::ScriptedHttp http;
    {
        CloudAuth auth(secrets, http);
        ASSERT_TRUE(test::waitUntil([&] { return secrets.asked.load() > 0; }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return secrets.stopped.load(); }));
    QCoreApplication::processEvents();
}
