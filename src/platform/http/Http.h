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

class QNetworkAccessManager;
class QNetworkReply;

namespace sv::platform {

// The largest answer any client here takes: the services' answers are a few kilobytes, and a
// larger one would only grow the process.
inline constexpr qint64 kMaxAnswer = 4 * 1024 * 1024;

// Aborts `reply` as soon as its body is announced or grows past `limit` bytes; it then
// finishes with QNetworkReply::OperationCanceledError and its "sv.tooLarge" property set.
void limitAnswer(QNetworkReply* reply, qint64 limit = kMaxAnswer);

struct HttpRequest {
    QString method = QStringLiteral("GET");
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hasBody = false;
    double timeout = 60;  // seconds without progress before the request fails
};

struct HttpReply {
    bool completed = false;  // false: the request failed below HTTP (no network, time-out…)
    QString failure;         // what went wrong when not completed
    int status = 0;          // the HTTP status; 0 when the answer was not HTTP
    QByteArray body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends the request; done runs once on the main thread, never after context is gone.
    virtual void send(const HttpRequest& request, const QObject* context,
                      std::function<void(const HttpReply&)> done) = 0;
};

// The client over Qt's network access: HTTPS with the system's certificates, redirects not
// followed (an answer is judged as it comes), answers larger than kMaxAnswer refused as a
// failure below HTTP.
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
