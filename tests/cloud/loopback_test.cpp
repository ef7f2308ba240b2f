// The loopback sign-in server over raw sockets: what it reads, what it asks its owner, and the
// exact bytes it answers.
#include "cloud_fixture.h"
#include "platform/loopback/LoopbackServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <QTcpSocket>

using namespace sv;
using platform::Fields;
using platform::LoopbackServer;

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
            test::waitUntil([] { return false; }, 30);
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
    EXPECT_EQ(LoopbackServer::successPage().size(), 422);
    EXPECT_EQ(LoopbackServer::failurePage().size(), 367);
    const QByteArray r = exchange({"GET /done?state=s&token=t&uid=u HTTP/1.1\r\nHost: x\r\n\r\n"});
    EXPECT_EQ(r, LoopbackServer::reply(LoopbackServer::successPage()));
    EXPECT_TRUE(
        r.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Content-Length: 422\r\nConnection: close\r\nCache-Control: no-store\r\n"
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

TEST_F(Loopback, StopClosesTheListener) {
    server->stop();
    server->stop();
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, *port);
    EXPECT_FALSE(s.waitForConnected(1000));
}
