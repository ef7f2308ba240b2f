#pragma once
// One HTTP request and its answer, and the client that sends them. The portable code builds
// requests and judges answers; only the client touches the network. Requests and answers may
// carry secrets (tokens, keys): nothing here writes them anywhere.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace sv::platform {

// The largest answer any client here takes: the services' answers are a few kilobytes, and a
// larger one would only grow the process.
inline constexpr qint64 kMaxAnswer = 4 * 1024 * 1024;

struct HttpRequest {
    QString method = QStringLiteral("GET");
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hasBody = false;
    double timeout = 60;  // seconds without progress before the request fails
    // Seconds the whole exchange may take, however steadily its answer comes: an answer that
    // trickles a byte at a time never falls silent for long.
    double within = 120;
    // Seconds a connection may have stood idle and still carry this request (0: Qt's own two
    // minutes). A NAT on the way may forget an idle connection without a word; a request sent
    // on it then waits out its silence limit.
    double reuseIdle = 0;
};

struct HttpReply {
    bool completed = false;  // false: the request failed below HTTP (no network, time-out…)
    QString failure;         // what went wrong when not completed
    int status = 0;          // the HTTP status; 0 when the answer was not HTTP
    QByteArray body;
    // Why a request that did not complete failed, where that is one of these: it stayed silent
    // past its timeout or took longer than it may in all, or its answer was refused for its
    // size.
    bool timedOut = false;
    bool tooLarge = false;
    // It failed at the proxy it went through (refused, closed, not found); `proxyLogin`: that
    // proxy asks for a login the request does not carry.
    bool proxy = false;
    bool proxyLogin = false;
    // The answer's header lines, as they came (completed answers only).
    QList<QPair<QByteArray, QByteArray>> headers;
    // A header's value; empty when the answer has none.
    QByteArray header(const QByteArray& name) const;
    // A completed answer (stand-ins make them).
    static HttpReply answer(int status, QByteArray body) {
        HttpReply r;
        r.completed = true;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

// Takes the answer of `reply` as it arrives and judges it once the reply has finished; `done`
// then gets it and the reply is deleted later. Every client here reads its answers through
// this, so they share one cap and one judgement:
// - the body is read as it comes, a little at a time, and inflated here as it comes when the
//   request asked for its encodings (askForEncodings); the reply is aborted as soon as its
//   announced length or what came (inflated) passes `limit` bytes, or it does not inflate:
//   refused as a failure below HTTP, with nothing of the body handed on, whatever the status
//   said;
// - a reply whose transfer failed (the connection lost, content cut short) is a failure,
//   whatever its status line said;
// - an HTTP error status is an answer: its status and whole body are handed on.
void takeAnswer(QNetworkReply* reply, std::function<void(const HttpReply&)> done,
                qint64 limit = kMaxAnswer);

// The proxy Qt takes to reach an address's server (scheme, host and port), as it last said;
// learnt off the main thread the first time a client here sends there (learnRoute), and said in
// the log when it is a proxy. Until then, and for a server reached directly: none.
struct ProxyRoute {
    QString host;
    quint16 port = 0;
    QString kind;  // "HTTP", "SOCKS5"
};
std::optional<ProxyRoute> knownRoute(const QString& url);
void learnRoute(const QString& url);
// Whether Qt has said which way it takes to that server (a proxy or none).
bool routeKnown(const QString& url);
// For tests: everything learnt is forgotten, to be asked again.
void forgetRoutes();
// The TCP ports the privacy lock leaves open, where it limits them: a proxy Qt takes on
// another port is said in the log, as its connections will be refused.
void noteOpenPorts(std::vector<quint16> ports);

// Asks for the compressed encodings takeAnswer inflates itself (gzip, deflate). Qt then leaves
// the answer as it came: Qt inflates a whole piece of what arrives at once, and when it
// refuses one as an archive bomb it stops reading without ending the reply, which then hangs
// until its silence limit.
void askForEncodings(QNetworkRequest& request);

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request; done runs once on the main thread, never after context is gone.
    virtual void send(const HttpRequest& request, const QObject* context,
                      std::function<void(const HttpReply&)> done) = 0;
};

// The client over Qt's network access: HTTPS with the system's certificates, redirects not
// followed (an answer is judged as it comes), answers judged by takeAnswer, a request let go
// once its whole time is up.
class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    void send(const HttpRequest& request, const QObject* context,
              std::function<void(const HttpReply&)> done) override;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace sv::platform
