// The loopback sign-in server over raw sockets: what it reads, what it asks its owner, and the
// exact bytes it answers.
#include "cloud_fixture.h"
#include "platform/loopback/LoopbackServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <set>

using namespace sv;
using platform::Fields;
using platform::LoopbackServer;
using platform::TcpEnds;

namespace {

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<LoopbackServer>([this](const Fields& f) {
            asked.push_back(f);
            return decision;
        });
        server->start([this](std::optional<quint16> p) { port = p; });
        ASSERT_TRUE(test::waitUntil([&] { return port.has_value(); }));
        ASSERT_TRUE(*port > 0);
    }
    // Sends the chunks (each after the previous arrived), optionally closes the write side,
    // and gives what came back before the server closed.
    QByteArray exchange(const QList<QByteArray>& chunks, bool halfClose = false) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, *port);
        EXPECT_TRUE(s.waitForConnected(3000));
        for (const QByteArray& c : chunks) {
            s.write(c);
            s.flush();
            test::waitUntil([&] { return s.bytesToWrite() == 0; }, 2000);
            test::spinFor(30);
        }
        if (halfClose) ::shutdown(int(s.socketDescriptor()), SHUT_WR);
        QByteArray out;
        test::waitUntil(
            [&] {
                out += s.readAll();
                return s.state() == QAbstractSocket::UnconnectedState;
            },
            3000);
        out += s.readAll();
        return out;
    }
    std::unique_ptr<LoopbackServer> server;
    std::optional<quint16> port;
    std::vector<Fields> asked;
    bool decision = true;
};

}  // namespace

TEST_F(Loopback, ReplyBytesAreExact) {
    EXPECT_EQ(LoopbackServer::successPage().size(), 425);
    EXPECT_TRUE(LoopbackServer::successPage().contains("이 탭을 닫고 솔벨리막으로 돌아가세요"));
    EXPECT_EQ(LoopbackServer::failurePage().size(), 367);
    const QByteArray r = exchange({"GET /done?state=s&token=t&uid=u HTTP/1.1\r\nHost: x\r\n\r\n"});
    EXPECT_EQ(r, LoopbackServer::reply(LoopbackServer::successPage()));
    EXPECT_TRUE(
        r.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Content-Length: 425\r\nConnection: close\r\nCache-Control: no-store\r\n"
                     "Referrer-Policy: no-referrer\r\n\r\n<!doctype html>"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (Fields{{"state", "s"}, {"token", "t"}, {"uid", "u"}}));
}

TEST_F(Loopback, FieldsOfRequests) {
    struct Case {
        const char* head;
        const char* body;
        Fields fields;
    } cases[] = {
        {"GET /done?name=a+b&x=%2B HTTP/1.1", "", {{"name", "a+b"}, {"x", "+"}}},
        {"POST /done HTTP/1.1\r\nContent-Length: 13",
         "name=a+b&x=%2B",
         {{"name", "a b"}, {"x", "+"}}},
        {"POST /done?ignored=1 HTTP/1.1", "a=1", {{"a", "1"}}},
        {"GET /done?a=1&a=2&flag HTTP/1.1", "", {{"a", "2"}, {"flag", ""}}},
        {"GET /done HTTP/1.1", "", {}},
        {"GET /favicon.ico?a=1 HTTP/1.1", "", {}},
        {"get /done?a=1 HTTP/1.1", "", {}},
        {"PUT /done?a=1 HTTP/1.1", "", {}},
        {"GET", "", {}},
        {"GET /done?name=%ED%95%9C HTTP/1.1", "", {{"name", "한"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopbackServer::fieldsOf(c.head, c.body), c.fields) << c.head;
    for (const char* h : {"POST / HTTP/1.1\r\nContent-Length: abc",
                          "POST / HTTP/1.1\r\nContent-Length:", "POST / HTTP/1.1"})
        EXPECT_EQ(LoopbackServer::contentLength(h), 0) << h;
    EXPECT_EQ(LoopbackServer::contentLength("POST / HTTP/1.1\r\ncontent-LENGTH: \t40 "), 40);
}

TEST_F(Loopback, OtherRequestsGetTheFailurePageWithoutAsking) {
    const QByteArray failure = LoopbackServer::reply(LoopbackServer::failurePage());
    EXPECT_EQ(exchange({"GET /favicon.ico HTTP/1.1\r\n\r\n"}), failure);
    EXPECT_EQ(exchange({"get /done?state=s HTTP/1.1\r\n\r\n"}), failure);
    EXPECT_EQ(exchange({"GET /done HTTP/1.1\r\n\r\n"}), failure);
    EXPECT_TRUE(asked.empty());
    decision = false;
    EXPECT_EQ(exchange({"GET /done?state=s HTTP/1.1\r\n\r\n"}), failure);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Loopback, SplitBodiesAndShortBodies) {
    // The body comes in two pieces: the server waits for the rest.
    exchange({"POST /done HTTP/1.1\r\nContent-Length: 15\r\n\r\nstate=s&", "token=t"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (Fields{{"state", "s"}, {"token", "t"}}));
    // The peer stops sending before the announced 40 bytes: what came is used.
    exchange({"POST /done HTTP/1.1\r\nContent-Length: 40\r\n\r\nstate=s&token=abcdefg"}, true);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].value("token"), "abcdefg");
}

TEST_F(Loopback, OversizedHeadIsDroppedWithoutReply) {
    const QByteArray head = "GET /done?state=" + QByteArray(20000, 'a');
    EXPECT_EQ(exchange({head}), QByteArray());
    EXPECT_TRUE(asked.empty());
    // A client that closes before its head ends gets nothing either.
    EXPECT_EQ(exchange({"GET /done?state=s HTTP/1.1\r\n"}, true), QByteArray());
    EXPECT_TRUE(asked.empty());
}

// The address the browser is given carries nothing of where it leads, and leads there once.
TEST_F(Loopback, StartAddressSendsTheBrowserOnOnce) {
    const QUrl target("https://sign.example/login.html?provider=google&port=1&state=s3cr3t");
    const QUrl earlier = server->handOff(target);
    const QUrl start = server->handOff(target);
    EXPECT_NE(start.path(), earlier.path());  // random each time
    EXPECT_EQ(start.toString(QUrl::RemovePath), QStringLiteral("http://127.0.0.1:%1").arg(*port));
    EXPECT_TRUE(QRegularExpression("^/start/[0-9a-f]{32}$").match(start.path()).hasMatch());
    EXPECT_FALSE(start.toString().contains("s3cr3t"));
    const QByteArray get = "GET " + start.path().toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray notFound =
        LoopbackServer::reply(LoopbackServer::failurePage(), "404 Not Found");
    // Another method does not use it up; the first GET is sent on, and nothing after it.
    EXPECT_EQ(exchange({"POST " + start.path().toLatin1() + " HTTP/1.1\r\n\r\n"}), notFound);
    EXPECT_EQ(exchange({get}),
              "HTTP/1.1 302 Found\r\nLocation: "
              "https://sign.example/login.html?provider=google&port=1&state=s3cr3t\r\n"
              "Content-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n"
              "Referrer-Policy: no-referrer\r\n\r\n");
    EXPECT_EQ(exchange({get}), notFound);
    EXPECT_EQ(exchange({"GET " + start.path().toLatin1() + "?again HTTP/1.1\r\n\r\n"}), notFound);
    // The replaced address is any other path.
    EXPECT_EQ(exchange({"GET " + earlier.path().toLatin1() + " HTTP/1.1\r\n\r\n"}),
              LoopbackServer::reply(LoopbackServer::failurePage()));
    EXPECT_TRUE(asked.empty());
    // A stopped server hands nothing on.
    server->stop();
    EXPECT_TRUE(server->handOff(target).isEmpty());
}

TEST_F(Loopback, StopClosesTheListener) {
    server->stop();
    server->stop();
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, *port);
    EXPECT_FALSE(s.waitForConnected(1000));
}

TEST_F(Loopback, IdleConnectionsAreCappedAndClosed) {
    // Connections that never finish a request: half a head, or nothing at all.
    auto open = [&](int n, bool waitHeld) {
        std::vector<std::unique_ptr<QTcpSocket>> out;
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, *port);
            EXPECT_TRUE(s->waitForConnected(5000)) << i;
            if (i % 2) s->write("GET /done?state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            out.push_back(std::move(s));
            // One at a time, so the ones held are the first ones.
            if (waitHeld && i < LoopbackServer::kMaxConnections) {
                EXPECT_TRUE(test::waitUntil([&] { return server->connections() == i + 1; })) << i;
            }
        }
        return out;
    };
    auto closed = [](const std::vector<std::unique_ptr<QTcpSocket>>& list, size_t from) {
        for (size_t i = from; i < list.size(); ++i)
            if (list[i]->state() != QAbstractSocket::UnconnectedState) return false;
        return true;
    };

    // Forty at once: sixteen are held, the rest are closed as they come.
    server->setIdleTimeout(std::chrono::hours(1));
    auto many = open(40, true);
    EXPECT_TRUE(test::waitUntil([&] { return closed(many, 16); }));
    EXPECT_EQ(server->connections(), 16);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(many[i]->state(), QAbstractSocket::ConnectedState) << i;
    many.clear();
    ASSERT_TRUE(test::waitUntil([&] { return server->connections() == 0; }));

    // Idle ones are closed at the idle time-out, without a reply and without asking.
    server->setIdleTimeout(std::chrono::milliseconds(300));
    auto slow = open(16, false);
    EXPECT_TRUE(test::waitUntil([&] { return closed(slow, 0); }));
    EXPECT_TRUE(test::waitUntil([&] { return server->connections() == 0; }));
    for (auto& s : slow) EXPECT_EQ(s->readAll(), QByteArray());
    EXPECT_TRUE(asked.empty());

    // The server still answers the browser.
    EXPECT_EQ(exchange({"GET /done?state=s&token=t HTTP/1.1\r\n\r\n"}),
              LoopbackServer::reply(LoopbackServer::successPage()));
}

TEST_F(Loopback, LateAnswersStillReachTheBrowser) {
    // The owner answers later (after a check elsewhere), and the server may be gone by then.
    LoopbackServer::Answer held;
    server = std::make_unique<LoopbackServer>(
        [&](const Fields&, LoopbackServer::Answer answer) { held = std::move(answer); });
    port.reset();
    server->start([this](std::optional<quint16> p) { port = p; });
    ASSERT_TRUE(test::waitUntil([&] { return port.has_value(); }));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, *port);
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write("GET /done?state=s HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return bool(held); }));
    server.reset();
    held(true);
    held(false);  // only the first answer counts
    QByteArray reply;
    EXPECT_TRUE(test::waitUntil([&] {
        reply += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_EQ(reply + s.readAll(), LoopbackServer::reply(LoopbackServer::successPage()));

    // An answer dropped without a word gives the failure page.
    server = std::make_unique<LoopbackServer>([](const Fields&, LoopbackServer::Answer) {});
    port.reset();
    server->start([this](std::optional<quint16> p) { port = p; });
    ASSERT_TRUE(test::waitUntil([&] { return port.has_value(); }));
    EXPECT_EQ(exchange({"GET /done?state=s HTTP/1.1\r\n\r\n"}),
              LoopbackServer::reply(LoopbackServer::failurePage()));
}

// Another local user can read the start address off the browser's command line and ask for it
// before the browser does, or post their own account's answer: their programs are refused and
// use up nothing.
TEST_F(Loopback, OtherUsersProgramsAreRefusedAndUseUpNothing) {
    std::optional<uid_t> owner;  // what the look-up says of the next connections
    std::vector<TcpEnds> looked;
    server->setOwnerOf([&](const TcpEnds& ends) {
        looked.push_back(ends);
        return owner;
    });
    const QUrl start = server->handOff(QUrl("https://sign.example/login.html?state=s3cr3t"));
    const QByteArray get = "GET " + start.path().toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray forbidden =
        LoopbackServer::reply(LoopbackServer::failurePage(), "403 Forbidden");

    // The look-up is asked about the far end as that end sees it: its port, then the server's.
    owner = ::getuid() + 1;
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, *port);
        ASSERT_TRUE(s.waitForConnected(3000));
        const quint16 far = s.localPort();  // before the server closes it
        ASSERT_TRUE(test::waitUntil([&] { return looked.size() == 1; }));
        EXPECT_EQ(looked[0].local, QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(looked[0].localPort, far);
        EXPECT_EQ(looked[0].remote, QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(looked[0].remotePort, *port);
    }
    for (const std::optional<uid_t> stranger : {std::optional<uid_t>(::getuid() + 1),
                                                std::optional<uid_t>()}) {
        owner = stranger;
        EXPECT_EQ(exchange({get}), forbidden);
        EXPECT_EQ(exchange({"GET /done?state=s3cr3t&token=t&uid=u HTTP/1.1\r\n\r\n"}), forbidden);
        EXPECT_EQ(exchange({"POST /done HTTP/1.1\r\nContent-Length: 17\r\n\r\nstate=s&token=t&u"}),
                  forbidden);
    }
    EXPECT_TRUE(asked.empty());

    // The browser, this user's, is still sent on, and its answer is heard.
    owner = ::getuid();
    EXPECT_TRUE(exchange({get}).startsWith(
        "HTTP/1.1 302 Found\r\nLocation: https://sign.example/login.html?state=s3cr3t\r\n"));
    EXPECT_EQ(exchange({"GET /done?state=s HTTP/1.1\r\n\r\n"}),
              LoopbackServer::reply(LoopbackServer::successPage()));
    EXPECT_EQ(asked.size(), 1u);
}

// Another local user who keeps connections open (reopening them as they are closed) takes no
// slot from the user: theirs are closed as soon as they are accepted, and the browser's
// requests go through while they hold on.
TEST_F(Loopback, OtherUsersIdleConnectionsTakeNoSlot) {
    std::set<quint16> strangers;  // far ends' ports of the other user's connections
    std::optional<uid_t> strangerOwner;
    server->setOwnerOf([&](const TcpEnds& ends) -> std::optional<uid_t> {
        if (strangers.count(ends.localPort)) return strangerOwner;
        return ::getuid();
    });
    server->setIdleTimeout(std::chrono::hours(1));
    const QByteArray forbidden =
        LoopbackServer::reply(LoopbackServer::failurePage(), "403 Forbidden");
    struct Case {
        const char* what;
        std::optional<uid_t> owner;
        QByteArray sends;  // before the server accepts
    } cases[] = {
        {"another user, silent", ::getuid() + 1, {}},
        {"another user, half a head", ::getuid() + 1, "GET /done?state=s HTTP/1.1\r\nHost: x\r\n"},
        {"no owner found, silent", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strangerOwner = c.owner;
        ASSERT_TRUE(test::waitUntil([&] { return server->connections() == 0; }));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < LoopbackServer::kMaxConnections + 4; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, *port);
            ASSERT_TRUE(s->waitForConnected(5000)) << i;
            strangers.insert(s->localPort());
            if (!c.sends.isEmpty()) {
                s->write(c.sends);
                s->flush();
            }
            held.push_back(std::move(s));
        }
        // The server closes them all at once and keeps none of them.
        EXPECT_TRUE(test::waitUntil([&] {
            return std::all_of(held.begin(), held.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::UnconnectedState;
            });
        }));
        EXPECT_EQ(server->connections(), 0);
        for (auto& s : held) {
            const QByteArray got = s->readAll();
            EXPECT_TRUE(got.isEmpty() || got == forbidden) << got.toStdString();
        }
        // The user's own request, while the other user still holds theirs open.
        EXPECT_EQ(exchange({"GET /done?state=s&token=t HTTP/1.1\r\n\r\n"}),
                  LoopbackServer::reply(LoopbackServer::successPage()));
    }
    EXPECT_EQ(asked.size(), std::size(cases));
}

// Lines as a little-endian kernel writes them; the far end looked for is 127.0.0.1:40000
// (9C40) connected to the server at 127.0.0.1:35000 (88B8).
TEST(SocketOwner, ReadsTheOwnerFromTheKernelsSocketLines) {
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) GTEST_SKIP() << "little-endian lines";
    const TcpEnds peer{QHostAddress(QHostAddress::LocalHost), 40000,
                       QHostAddress(QHostAddress::LocalHost), 35000};
    const char* header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const char* tail = " 1 0000000000000000 20 4 30 10 -1";
    const auto line = [&](const char* local, const char* remote, const char* st, const char* uid,
                          const char* inode) {
        return QByteArray("   7: ") + local + " " + remote + " " + st +
               " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode + tail;
    };
    const char* v4Peer = "0100007F:9C40";
    const char* v4Server = "0100007F:88B8";
    const char* v6Peer = "0000000000000000FFFF00000100007F:9C40";
    const char* v6Server = "0000000000000000FFFF00000100007F:88B8";
    struct Case {
        QByteArray table;
        std::optional<uid_t> owner;
    } cases[] = {
        {line(v4Peer, v4Server, "01", "1000", "4711"), 1000},
        {header + line(v4Peer, v4Server, "01", "1000", "4711") + "\n", 1000},
        {line(v6Peer, v6Server, "01", "1002", "4712"), 1002},  // tcp6, an IPv4-mapped socket
        {line("0100007f:9c40", "0100007f:88b8", "01", "1003", "4713"), 1003},
        // The server's own socket, the listener, other ports and addresses, IPv6 loopback.
        {line(v4Server, v4Peer, "01", "1000", "4714"), {}},
        {line(v4Server, "00000000:0000", "0A", "1000", "4715"), {}},
        {line("0100007F:9C41", v4Server, "01", "1000", "4716"), {}},
        {line(v4Peer, "0100007F:88B9", "01", "1000", "4717"), {}},
        {line("0200007F:9C40", v4Server, "01", "1000", "4718"), {}},
        {line("00000000000000000000000001000000:9C40", "00000000000000000000000001000000:88B8",
              "01", "1000", "4719"),
         {}},
        // Waiting out its time, no process holds it: the owner shown is 0.
        {line(v4Peer, v4Server, "06", "0", "0"), {}},
        // Malformed.
        {header, {}},
        {"", {}},
        {line(v4Peer, v4Server, "01", "1000", "4711").left(60), {}},
        {line("0100007G:9C40", v4Server, "01", "1000", "4711"), {}},
        {line("0x00007F:9C40", v4Server, "01", "1000", "4711"), {}},
        {line("100007F:9C40", v4Server, "01", "1000", "4711"), {}},
        {line("0100007F:9C4", v4Server, "01", "1000", "4711"), {}},
        {line("0100007F9C40", v4Server, "01", "1000", "4711"), {}},
        {line("0100007F:+C40", v4Server, "01", "1000", "4711"), {}},
        {line(v4Peer, v4Server, "01", "-1", "4711"), {}},
        {line(v4Peer, v4Server, "01", "+1000", "4711"), {}},
        {line(v4Peer, v4Server, "01", "99999999999", "4711"), {}},
        {line(v4Peer, v4Server, "01", "1000", "x"), {}},
        {QByteArray(line(v4Peer, v4Server, "01", "1000", "4711")).replace("7:", "7"), {}},
        // Many lines: the one with the ends counts, whichever line it is.
        {header + line(v4Server, "00000000:0000", "0A", "1001", "1") + "\n" +
             line(v4Server, v4Peer, "01", "1001", "2") + "\n" + "garbage\n" +
             line(v4Peer, v4Server, "06", "0", "0") + "\n" +
             line(v4Peer, v4Server, "01", "1000", "3") + "\n",
         1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::tcpOwner(peer, c.table), c.owner) << c.table.toStdString();

    // What one line holds.
    const auto e = platform::tcpEntry(line(v6Peer, "00000000000000000000000001000000:1F90", "01",
                                           "4294967294", "18446744073709551615"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ends.local, QHostAddress("::ffff:127.0.0.1"));
    EXPECT_EQ(e->ends.localPort, 40000);
    EXPECT_EQ(e->ends.remote, QHostAddress("::1"));
    EXPECT_EQ(e->ends.remotePort, 8080);
    EXPECT_EQ(e->uid, 4294967294u);
    EXPECT_EQ(e->inode, 18446744073709551615ull);
}

// Through the kernel's own tables: both ends of a loopback connection this process made are
// this user's, and ends nobody has are nobody's. (Every other server test goes through them too:
// a look-up that missed would have the server refuse them all.)
TEST(SocketOwner, FindsConnectionsOfThisProcess) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    ASSERT_TRUE(listener.waitForNewConnection(3000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    ASSERT_TRUE(accepted);
    const TcpEnds far{client.localAddress(), client.localPort(), client.peerAddress(),
                      client.peerPort()};
    const TcpEnds near{accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                       accepted->peerPort()};
    EXPECT_EQ(platform::tcpOwner(far), ::getuid());
    EXPECT_EQ(platform::tcpOwner(near), ::getuid());
    EXPECT_EQ(platform::tcpOwner(TcpEnds{far.local, far.localPort, far.remote, 0}), std::nullopt);
}
