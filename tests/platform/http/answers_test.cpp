// How both clients here take an answer (the cloud's over Qt's HTTP, the language model's over
// an exchange of its own): the one cap, on what the answer inflates to, whatever way it ends,
// and what a transfer that failed or an error status hands on; and the chat's bound on the
// answer's head. Against a server on a thread of its own, which writes as fast as the client
// lets it.
#include "platform/http/BoundedHttp.h"
#include "platform/http/Http.h"
#include "platform/llm/ChatClient.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <QByteArray>
#include <QNetworkRequest>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace sv {
namespace {

using platform::ChatClient;
using platform::HttpReply;
using platform::kMaxAnswer;

// Answers each request by its path with a head, a body and, for a flood, the same piece again
// and again up to a total; then closes. Counts what it sent of the last flood and whether the
// client closed before it was all sent. Other answers leave those counts alone: the client may
// ask for the model list again when a connection closes under it.
class RawServer {
public:
    struct Answer {
        Answer(QByteArray h = {}, QByteArray b = {}, QByteArray r = {}, qint64 t = 0,
               bool c = false)
            : head(std::move(h)), body(std::move(b)), repeat(std::move(r)), total(t), chunked(c) {}
        // Status line and header lines; the blank line is added. Empty: the body holds the
        // answer from its first byte.
        QByteArray head;
        QByteArray body;
        QByteArray repeat;  // sent after the body until the body part reaches `total`
        qint64 total;
        bool chunked;  // each piece sent as a chunk, and the last chunk after them
        int drip = 0;  // milliseconds between the body's bytes, sent one at a time (0: at once)
    };

    explicit RawServer(std::map<QByteArray, Answer> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(a.sin_port);
        if (!answers_.count("/v1/models"))
            answers_["/v1/models"] = {"HTTP/1.1 200 OK\r\nConnection: close",
                                      R"({"data":[{"id":"tiny"}]})"};
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    QString url(const char* path = "/") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
    }

    std::atomic<qint64> sent{0};   // of the last flood's body
    std::atomic<bool> cut{false};  // the client closed before the last flood was all sent
    std::atomic<int> floods{0};    // floods ended, sent whole or cut

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval wait{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            answer(fd, path(fd));
            ::close(fd);
        }
    }
    // Reads one request and gives its path.
    static QByteArray path(int fd) {
        QByteArray in;
        char buf[4096];
        qsizetype end = -1;
        while ((end = in.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return {};
            in.append(buf, n);
        }
        qint64 length = 0;
        for (const QByteArray& line : in.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        while (in.size() < end + 4 + length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, n);
        }
        return in.left(in.indexOf("\r\n")).split(' ').value(1);
    }
    void answer(int fd, const QByteArray& path) {
        const auto it = answers_.find(path);
        const Answer a = it != answers_.end()
                             ? it->second
                             : Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", {}};
        const bool flood = !a.repeat.isEmpty();
        qint64 body = 0;
        auto send = [&](const QByteArray& bytes, bool counted) {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n =
                    ::send(fd, bytes.constData() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return false;
                at += n;
                if (counted) body += n;
            }
            return true;
        };
        auto write = [&](const QByteArray& bytes) {
            if (a.drip > 0) {
                for (qsizetype i = 0; i < bytes.size() && !stop_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(a.drip));
                    if (!send(bytes.mid(i, 1), true)) return false;
                }
                return !stop_;
            }
            if (!a.chunked || bytes.isEmpty()) return send(bytes, true);
            return send(QByteArray::number(bytes.size(), 16) + "\r\n", false) &&
                   send(bytes, true) && send("\r\n", false);
        };
        bool whole =
            send(a.head.isEmpty() ? QByteArray() : a.head + "\r\n\r\n", false) && write(a.body);
        while (whole && flood && body < a.total && !stop_) whole = write(a.repeat);
        if (whole && a.chunked) send("0\r\n\r\n", false);
        ::shutdown(fd, SHUT_WR);
        if (!flood) return;
        sent = body;
        cut = !whole;
        ++floods;
    }

    std::map<QByteArray, Answer> answers_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const QByteArray kCloseDelimited =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close";
const QByteArray kChunked =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked";

QByteArray withLength(const char* status, qint64 length, const QByteArray& more = {}) {
    return "HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: application/json\r\n" + more +
           "Content-Length: " + QByteArray::number(length);
}

// A chat answer of exactly `size` bytes.
QByteArray chat(qint64 size) {
    const QByteArray open = R"({"choices":[{"message":{"content":")", close = R"("}}]})";
    return open + QByteArray(size - open.size() - close.size(), 'x') + close;
}

// `piece` repeated `times` times, gzip-encoded.
QByteArray gzip(const QByteArray& piece, int times) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    char buf[1 << 16];
    for (int i = 0; i < times; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        z.avail_in = uInt(piece.size());
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// `piece` deflated as blocks that stand alone (a full flush), so that they may follow a gzip
// header any number of times: an endless compressed answer without holding it.
QByteArray deflateBlocks(const QByteArray& piece) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(piece.size())) + 64), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
    z.avail_in = uInt(piece.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return out;
}

// A gzip answer ended by closing whose body inflates to `times` times `piece`.
RawServer::Answer gzipStream(const char* status, const QByteArray& piece, int times) {
    const QByteArray header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const QByteArray blocks = deflateBlocks(piece);
    return {"HTTP/1.1 " + QByteArray(status) + "\r\nContent-Encoding: gzip\r\nConnection: close",
            header + blocks, blocks, qint64(blocks.size()) * times};
}

// The silence limit of both clients here: far above how long a test waits for an answer, so
// an answer that only the silence limit would end fails the test.
constexpr double kSilence = 3600;

HttpReply get(const QString& url) {
    platform::QtHttpClient http;
    std::optional<HttpReply> out;
    platform::HttpRequest r;
    r.url = url;
    r.timeout = kSilence;
    http.send(r, nullptr, [&](const HttpReply& reply) { out = reply; });
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
    return out.value_or(HttpReply{});
}

// The answer as the language-model client's own exchange takes it.
HttpReply exchange(const QString& url) {
    platform::BoundedHttp http;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(int(kSilence * 1000));
    platform::askForEncodings(request);
    std::optional<HttpReply> out;
    platform::takeAnswer(http.get(request), [&](const HttpReply& reply) { out = reply; });
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
    return out.value_or(HttpReply{});
}

// What the chat client made of a question: the answer's text, or none.
std::optional<QString> ask(const RawServer& server) {
    ChatClient client(ChatClient::loopbackAddress(server.url()),
                      ChatClient::Options{kSilence, kSilence});
    std::optional<std::optional<QString>> out;
    client.ask("i", "q", [&](ChatClient::Reply r) { out = r.text; });
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
    return out.value_or(std::nullopt);
}

TEST(Answers, OneCapForBothClientsWhateverWayTheAnswerEnds) {
    const QByteArray spaces(1 << 20, ' ');
    struct Case {
        const char* what;
        RawServer::Answer answer;
        bool taken;
    } cases[] = {
        {"ended by closing, under the cap", {kCloseDelimited, chat(kMaxAnswer - 1024)}, true},
        {"ended by closing, 5 MB", {kCloseDelimited, chat(5 << 20)}, false},
        {"ended by closing, a byte past the cap", {kCloseDelimited, chat(kMaxAnswer + 1)}, false},
        {"its length given, 5 MB", {withLength("200 OK", 5 << 20), chat(5 << 20)}, false},
        {"its length given, at the cap",
         {withLength("200 OK", kMaxAnswer), chat(kMaxAnswer)},
         true},
        {"in chunks, under the cap", {kChunked, chat(kMaxAnswer - 1024), {}, 0, true}, true},
        {"in chunks, 5 MB", {kChunked, chat(5 << 20), {}, 0, true}, false},
        // The cap holds on what the answer inflates to, refused as soon as it is passed.
        {"gzip inflating to 1 GB, ended by closing", gzipStream("200 OK", spaces, 1024), false},
        {"gzip inflating to 1 GB, an error status",
         gzipStream("429 Too Many Requests", spaces, 1024), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server({{"/", c.answer}, {"/v1/chat/completions", c.answer}});
        const HttpReply reply = get(server.url());
        EXPECT_EQ(reply.completed, c.taken);
        if (c.taken) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, c.answer.body);
        } else {
            EXPECT_TRUE(reply.body.isEmpty());
            EXPECT_EQ(reply.failure, "network error 5 (answer too large)");
            EXPECT_TRUE(reply.tooLarge);
            EXPECT_FALSE(reply.timedOut);
        }
        const std::optional<QString> text = ask(server);
        EXPECT_EQ(text.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(text, ChatClient::replyText(c.answer.body));
        }
    }
}

// A 200 MB answer that ends when the server closes: each client stops reading once the cap is
// passed, so the server finds the connection closed long before it has sent it all.
TEST(Answers, AFloodIsCutOffSoonAfterTheCap) {
    const qint64 flood = 200 << 20;
    RawServer::Answer answer{kCloseDelimited, R"({"choices":[{"message":{"content":")",
                             QByteArray(64 << 10, 'x'), flood};
    RawServer server({{"/", answer}, {"/v1/chat/completions", answer}});
    auto check = [&](int floods) {
        ASSERT_TRUE(test::waitUntil([&] { return server.floods >= floods; }));
        EXPECT_TRUE(server.cut);
        EXPECT_LT(server.sent, 8 * kMaxAnswer);
    };
    const HttpReply reply = get(server.url());
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, "network error 5 (answer too large)");
    check(1);
    EXPECT_FALSE(ask(server));
    check(2);
}

// A head that never ends is refused as soon as it passes its bound, as an answer past the cap
// is: the chat does not wait for its silence limit, nor reads on. (Qt's own HTTP, the cloud
// client's, reads a head without a bound.)
TEST(Answers, AHeadThatNeverEndsIsRefusedAtOnceByTheChat) {
    const qint64 endless = qint64(1) << 30;
    struct Case {
        const char* what;
        QByteArray start;
        QByteArray repeat;
    } cases[] = {
        {"a status line that never ends", "HTTP/1.1 200 ", QByteArray(64 << 10, 'x')},
        {"a header line that never ends",
         "HTTP/1.1 200 OK\r\nX-Padding: ", QByteArray(64 << 10, 'x')},
        {"header lines that never end", "HTTP/1.1 200 OK\r\n",
         QByteArray("X-Padding: x\r\n").repeated(4096)},
        {"no status line, then lines that never end", "SSH-2.0-OpenSSH_9.2\r\n",
         QByteArray("x\r\n").repeated(16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server({{"/v1/chat/completions", {{}, c.start, c.repeat, endless}}});
        EXPECT_FALSE(ask(server));
        ASSERT_TRUE(test::waitUntil([&] { return server.floods >= 1; }));
        EXPECT_TRUE(server.cut);
        EXPECT_LT(server.sent, 8 * kMaxAnswer);
    }
}

TEST(Answers, AFailedTransferIsAFailureWhateverItsStatus) {
    const QByteArray bomb = gzip(QByteArray(1 << 20, ' '), 64);
    const QByteArray packed = gzip(R"({"documents":[]})", 1);
    struct Case {
        const char* what;
        RawServer::Answer answer;
    } cases[] = {
        {"200, gzip inflating to 64 MB",
         {withLength("200 OK", bomb.size(), "Content-Encoding: gzip\r\n"), bomb}},
        {"404, gzip inflating to 64 MB",
         {withLength("404 Not Found", bomb.size(), "Content-Encoding: gzip\r\n"), bomb}},
        {"200, gzip that does not inflate",
         {withLength("200 OK", packed.size(), "Content-Encoding: gzip\r\n"),
          packed.left(10) + QByteArray(packed.size() - 10, '\xff')}},
        {"200, gzip whose stream never ends", gzipStream("200 OK", "{}", 4)},
        {"200, an encoding not asked for",
         {withLength("200 OK", packed.size(), "Content-Encoding: br\r\n"), packed}},
        {"200, closed short of its length", {withLength("200 OK", 1000), R"({"documents":[)"}},
        {"400, closed short of its length", {withLength("400 Bad Request", 1000), R"({"error")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server({{"/", c.answer}, {"/v1/chat/completions", c.answer}});
        const HttpReply reply = get(server.url());
        EXPECT_FALSE(reply.completed);
        EXPECT_TRUE(reply.failure.startsWith("network error ")) << reply.failure.toStdString();
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_FALSE(ask(server));
    }
}

// A compressed answer is handed on inflated, by both clients.
TEST(Answers, CompressedAnswersComeInflated) {
    const QByteArray body = chat(64 << 10);
    QByteArray zlib(qsizetype(compressBound(uLong(body.size()))), Qt::Uninitialized);
    uLongf size = uLongf(zlib.size());
    compress(reinterpret_cast<Bytef*>(zlib.data()), &size,
             reinterpret_cast<const Bytef*>(body.constData()), uLong(body.size()));
    zlib.resize(qsizetype(size));
    const QByteArray packed = gzip(body, 1);
    for (const auto& [encoding, bytes] : {std::pair{"gzip", packed}, std::pair{"deflate", zlib}}) {
        SCOPED_TRACE(encoding);
        const RawServer::Answer answer{
            withLength("200 OK", bytes.size(),
                       "Content-Encoding: " + QByteArray(encoding) + "\r\n"),
            bytes};
        RawServer server({{"/", answer}, {"/v1/chat/completions", answer}});
        const HttpReply reply = get(server.url());
        EXPECT_TRUE(reply.completed) << reply.failure.toStdString();
        EXPECT_EQ(reply.body, body);
        EXPECT_EQ(ask(server), ChatClient::replyText(body));
    }
}

// An answer that comes a byte at a time is never silent for long: the request's whole time
// ends it, and one that comes whole within that time is taken.
TEST(Answers, AnAnswerThatTricklesEndsAtTheRequestsWholeTime) {
    struct Case {
        const char* what;
        qint64 bytes;
        double within;
        bool taken;
    } cases[] = {
        {"4,000 bytes at 50 a second, a second given", 4000, 1, false},
        {"20 bytes at 50 a second, an hour given", 20, 3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray body(c.bytes, 'x');
        RawServer::Answer trickle{withLength("200 OK", c.bytes), body};
        trickle.drip = 20;
        RawServer server({{"/", trickle}});
        platform::QtHttpClient http;
        platform::HttpRequest r;
        r.url = server.url();
        r.timeout = kSilence;
        r.within = c.within;
        std::optional<HttpReply> out;
        http.send(r, nullptr, [&](const HttpReply& reply) { out = reply; });
        ASSERT_TRUE(test::waitUntil([&] { return out.has_value(); }));
        EXPECT_EQ(out->completed, c.taken) << out->failure.toStdString();
        EXPECT_EQ(out->timedOut, !c.taken);
        EXPECT_EQ(out->body, c.taken ? body : QByteArray());
    }
}

// An error status is an answer: the callers read the status and the body (the document
// service's refusals name their reason in it).
TEST(Answers, ErrorStatusesComeWithTheirWholeBody) {
    const QByteArray body = R"({"error":{"code":400,"status":"FAILED_PRECONDITION"}})";
    for (int status : {400, 401, 403, 404, 405, 409, 410, 429, 500, 501, 502, 503, 599}) {
        SCOPED_TRACE(status);
        const QByteArray line = QByteArray::number(status) + " Whatever";
        RawServer server(
            {{"/",
              {withLength(line, body.size(), "Date: Thu, 05 Mar 2026 03:00:00 GMT\r\n"), body}}});
        for (const HttpReply& reply : {get(server.url()), exchange(server.url())}) {
            EXPECT_TRUE(reply.completed) << reply.failure.toStdString();
            EXPECT_EQ(reply.status, status);
            EXPECT_EQ(reply.body, body);
            // The head comes with it (the service's time is read off it).
            EXPECT_EQ(reply.header("date"), "Thu, 05 Mar 2026 03:00:00 GMT");
        }
    }
    // A compressed answer that inflates is handed on inflated.
    const QByteArray packed = gzip(body, 1);
    RawServer server(
        {{"/",
          {withLength("400 Bad Request", packed.size(), "Content-Encoding: gzip\r\n"), packed}}});
    for (const HttpReply& reply : {get(server.url()), exchange(server.url())}) {
        EXPECT_TRUE(reply.completed);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, body);
    }
}

}  // namespace
}  // namespace sv
