// The language-model client's own HTTP/1.1 exchange: how an answer is read from the bytes of its
// connection, what request goes out, HTTPS with the certificate checked, and a silent transfer.
// (answers_test runs the chat's answers through it end to end.)
#include "platform/http/BoundedHttp.h"
#include "platform/http/Http.h"
#include "support/Paths.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

namespace sv {
namespace {

using platform::AnswerReader;
using platform::HttpReply;
using State = AnswerReader::State;

// Ends with the head's blank line, so a case appends chunk data straight to it. Its status is read
// before the chunks are, which is why broken chunks still expect 200.
const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(AnswerReader, ReadsEachFramingWholeOrAByteAtATime) {
    // The filler alone is kMaxHead bytes, so this line is past the bound wherever a case puts it,
    // in a head or in trailers.
    const QByteArray longLine = "X-Padding: " + QByteArray(AnswerReader::kMaxHead, 'x') + "\r\n";
    // A head of exactly the bound, its blank line included.
    const QByteArray fullHead = [] {
        // These three pieces come to 17 + 19 + 11 = 47 bytes.
        QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Padding: ";
        // The filler is sized from the 47 bytes already there and the 4 still to come: 47 +
        // (kMaxHead - 51) + 4 = kMaxHead. The "past the bound" case below puts one more 'x' into
        // this head.
        h += QByteArray(AnswerReader::kMaxHead - h.size() - 4, 'x') + "\r\n\r\n";
        return h;
    }();
    // State, status and body are what must stand after closed(). Chunk sizes are hexadecimal: "5"
    // and "A" take 5 and 10 bytes, which gives the 15 of "hello, world!!!".
    struct Case {
        const char* what;
        QByteArray wire;  // everything the server sent before closing
        State state;
        // 0 where no status line was accepted; a code once read stays, even if the head or body
        // then fails.
        int status;
        // Bytes delivered before a failure stay in the body: a chunk of size 2 holding "hello"
        // gives "he", then fails because "l" stands where the line end belongs.
        QByteArray body;
        // The reader can't tell this from the bytes: the answer to a HEAD request may give a
        // length of 5 with no body behind it, which would otherwise count as cut short.
        bool head = false;  // the answer to a HEAD request
    } cases[] = {
        {"its length given, more after it",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello, more", State::done, 200, "hello"},
        {"its length given twice alike", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello",
         State::done, 200, "hello"},
        {"ended by closing, lines ended by LF alone", "HTTP/1.0 404 Not Found\nX-A: 1\n\nhello",
         State::done, 404, "hello"},
        {"in chunks, with extensions and trailers",
         kChunkedHead + "5;name=value\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
         State::done, 200, "hello, world!!!"},
        {"chunks deciding over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         State::done, 200, "hello"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         State::done, 201, "ok"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", State::done, 204, ""},
        {"no body for a HEAD request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", State::done,
         200, "", true},
        {"a head of exactly the bound", fullHead + "ok", State::done, 200, "ok"},
        {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Len", State::cutShort, 200, ""},
        {"closed short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello",
         State::cutShort, 200, "hello"},
        {"closed before the last chunk", kChunkedHead + "5\r\nhello\r\n", State::cutShort, 200,
         "hello"},
        {"closed before anything", "", State::cutShort, 0, ""},
        {"no HTTP/1 status line", "HTTP/2 200\r\n\r\n", State::malformed, 0, ""},
        {"a status that is no number", "HTTP/1.1 2x0 OK\r\n\r\n", State::malformed, 0, ""},
        {"no status line at all", "SSH-2.0-OpenSSH_9.2\r\n", State::malformed, 0, ""},
        {"lengths that disagree",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", State::malformed,
         200, ""},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
         State::malformed, 200, ""},
        {"a chunk size that is no number", kChunkedHead + "0x5\r\nhello\r\n0\r\n\r\n",
         State::malformed, 200, ""},
        {"a chunk longer than its size", kChunkedHead + "2\r\nhello\r\n0\r\n\r\n", State::malformed,
         200, "he"},
        {"a chunk size line past its bound",
         kChunkedHead + "5;" + QByteArray(AnswerReader::kMaxChunkLine, 'x') + "\r\nhello\r\n",
         State::malformed, 200, ""},
        {"a head a byte past the bound", fullHead.left(100) + 'x' + fullHead.mid(100) + "ok",
         State::malformed, 200, ""},
        {"a header line past the bound", "HTTP/1.1 200 OK\r\n" + longLine + "\r\n",
         State::malformed, 200, ""},
        {"trailers past the bound", kChunkedHead + "0\r\n" + longLine + "\r\n", State::malformed,
         200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fed a byte at a time, each line end, chunk size and header is split across calls, so the
        // reader must keep its place between them and reach the same result as with the whole
        // wire.
        for (const qsizetype piece : {c.wire.size(), qsizetype(1)}) {
            SCOPED_TRACE(piece);
            AnswerReader reader(c.head);
            QByteArray body;
            // For the empty wire the first piece is 0, but the loop then has no round, so a step
            // of 0 cannot hang it.
            for (qsizetype at = 0; at < c.wire.size(); at += piece) {
                const qsizetype before = body.size();
                reader.feed(c.wire.mid(at, piece), body);
                // One call may not add more to the body than it was fed. With single bytes this
                // shows a reader that holds body bytes back and hands them out later.
                EXPECT_LE(body.size() - before, piece);
            }
            // Closing completes a body that has no stated length and turns an unfinished answer
            // into cutShort. States already reached, done or malformed, must survive it.
            reader.closed();
            EXPECT_EQ(reader.state(), c.state);
            EXPECT_EQ(reader.status(), c.status);
            EXPECT_EQ(body, c.body);
        }
    }
}

// A server on this thread: answers each connection with `answer` once its request has come
// (never, when the answer is empty), and keeps the last request as it came.
class Server {
public:
    // Takes any QTcpServer, so a QSslServer can be handed in and the same serving code answers
    // over HTTPS.
    explicit Server(QByteArray answer, std::unique_ptr<QTcpServer> server = nullptr)
        : answer_(std::move(answer)),
          server_(server ? std::move(server) : std::make_unique<QTcpServer>()) {
        // Emitted once a connection is in the queue, for a QSslServer after its handshake. The
        // handler holds `this`, so a Server must stay where it was built.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(),
                         [this] {
                             while (QTcpSocket* s = server_->nextPendingConnection()) serve(s);
                         });
        // No port is named, so the system picks a free one; url() and port() ask the server for
        // it.
        EXPECT_TRUE(server_->listen(QHostAddress::LocalHost));
    }
    QUrl url(const QString& scheme, const QString& pathAndQuery) const {
        // The path goes in last because it may hold "%20", which a later arg() would take for a
        // place marker.
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(scheme)
                        .arg(server_->serverPort())
                        .arg(pathAndQuery));
    }
    quint16 port() const { return server_->serverPort(); }
    QByteArray request;

private:
    // The bytes may come in several reads, so each read looks at the whole request gathered so
    // far. The socket is the handler's context, which ends the handler with it.
    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            request += socket->readAll();
            const qsizetype end = request.indexOf("\r\n\r\n");
            // With an empty answer the connection stays open and silent.
            if (end < 0 || answer_.isEmpty()) return;
            qint64 length = 0;
            // The prefix is 15 characters long; trimming drops the space and the '\r' left by
            // splitting at '\n'. Without such a line the length stays 0 and the head alone is a
            // full request.
            for (const QByteArray& line : request.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // `end` is where the blank line's 4 bytes start, so a body of 16 is complete at end +
            // 20.
            if (request.size() < end + 4 + length) return;
            socket->write(answer_);
            // Closes only after the written answer has gone out.
            socket->disconnectFromHost();
        });
    }

    QByteArray answer_;
    std::unique_ptr<QTcpServer> server_;
};

// The answer to `request` (with `body`, a POST) as the language-model client takes it.
HttpReply exchange(QNetworkRequest request, std::optional<QByteArray> body = std::nullopt) {
    // Must live until the answer is in, so the wait below happens inside this function.
    platform::BoundedHttp http;
    platform::askForEncodings(request);
    // Empty until the callback has run, which tells "no answer yet" from an answer that failed.
    std::optional<HttpReply> out;
    platform::takeAnswer(body ? http.post(request, *body) : http.get(request),
                         [&](const HttpReply& reply) { out = reply; });
    // Server runs on this same thread, so the wait has to keep events going for both ends of the
    // connection.
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
    // If the wait gave up, callers get a default reply and fail in their own checks instead of
    // reading an empty optional.
    return out.value_or(HttpReply{});
}

const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(BoundedHttp, SendsTheRequestAsHttp11OverItsOwnConnection) {
    Server server(kOk);
    // The escaped space must reach the request line unchanged.
    QNetworkRequest request(server.url("http", "/v1/chat/completions?a=b%20c"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const HttpReply reply = exchange(request, QByteArray(R"({"model":"tiny"})"));
    EXPECT_TRUE(reply.completed) << reply.failure.toStdString();
    EXPECT_EQ(reply.body, "ok");
    const QList<QByteArray> lines = server.request.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "POST /v1/chat/completions?a=b%20c HTTP/1.1\r");
    // Whole lines are compared, in whatever order they come, each with the '\r' left by the split.
    // The JSON body is 16 bytes long, hence the Content-Length.
    for (const QByteArray& line :
         {QByteArray("Host: 127.0.0.1:") + QByteArray::number(server.port()) + '\r',
          QByteArray("Connection: close\r"), QByteArray("Content-Length: 16\r"),
          QByteArray("Content-Type: application/json\r"),
          QByteArray("Accept-Encoding: gzip, deflate\r")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    EXPECT_TRUE(server.request.endsWith("\r\n\r\n{\"model\":\"tiny\"}"));
}

TEST(BoundedHttp, HttpsChecksTheServersCertificate) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    QFile certFile(test::testSource("data/tls/loopback.crt"));
    QFile keyFile(test::testSource("data/tls/loopback.key"));
    // Both files are read by the constructors below, so neither may fail to open.
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(&certFile);
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration own = QSslConfiguration::defaultConfiguration();
    own.setLocalCertificate(cert);
    own.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    tls->setSslConfiguration(own);
    Server server(kOk, std::move(tls));
    const QUrl url = server.url("https", "/v1/models");
    // The system's certificates do not vouch for it.
    const HttpReply refused = exchange(QNetworkRequest(url));
    EXPECT_FALSE(refused.completed);
    // The number is Qt's error code, so this pins the failure to the handshake and not to, say, a
    // refused connection.
    EXPECT_EQ(refused.failure,
              QStringLiteral("network error %1").arg(int(QNetworkReply::SslHandshakeFailedError)));
    // Vouched for by a certificate the request trusts, it answers.
    QNetworkRequest trusting(url);
    // A copy is changed and set back on this one request; setCaCertificates replaces the list, so
    // this certificate is the only one it trusts.
    QSslConfiguration config = trusting.sslConfiguration();
    config.setCaCertificates({cert});
    trusting.setSslConfiguration(config);
    const HttpReply reply = exchange(trusting);
    EXPECT_TRUE(reply.completed) << reply.failure.toStdString();
    EXPECT_EQ(reply.body, "ok");
}

// A transfer that stays silent ends at its transfer timeout, as Qt ends it.
TEST(BoundedHttp, ASilentTransferEndsAtItsTimeout) {
    // An empty answer: the request is read, nothing is written and the connection stays open, so
    // only the timeout can end the transfer.
    Server server({});
    QNetworkRequest request(server.url("http", "/v1/models"));
    // In milliseconds.
    request.setTransferTimeout(50);
    const HttpReply reply = exchange(request);
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure,
              QStringLiteral("network error %1").arg(int(QNetworkReply::OperationCanceledError)));
    // Qt reports an aborted transfer with the same error code, so the timeout needs its own flag.
    EXPECT_TRUE(reply.timedOut);
}

}  // namespace
}  // namespace sv
