#include "platform/http/Http.h"

#include <zlib.h>
#include <QCoreApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace sv::platform {

namespace {

// How much of an answer Qt may hold that has not been read: with a bound, its network thread
// stops reading the socket until what came has been taken, so a flood waits in the kernel's
// buffers instead of growing this process.
constexpr qint64 kReadChunk = 64 * 1024;

// Whether `error` is the one Qt raises for the HTTP error status itself (the answer came
// whole); any other error means the transfer failed. Qt's table, 403 as Qt 6 and Qt 5 name it.
bool statusOwnError(int status, QNetworkReply::NetworkError error) {
    switch (status) {
        case 400:
        case 418:
            return error == QNetworkReply::ProtocolInvalidOperationError;
        case 401:
            return error == QNetworkReply::AuthenticationRequiredError;
        case 403:
            return error == QNetworkReply::ContentAccessDenied ||
                   error == QNetworkReply::ContentOperationNotPermittedError;
        case 404:
            return error == QNetworkReply::ContentNotFoundError;
        case 405:
            return error == QNetworkReply::ContentOperationNotPermittedError;
        case 407:
            return error == QNetworkReply::ProxyAuthenticationRequiredError;
        case 409:
            return error == QNetworkReply::ContentConflictError;
        case 410:
            return error == QNetworkReply::ContentGoneError;
        case 500:
            return error == QNetworkReply::InternalServerError;
        case 501:
            return error == QNetworkReply::OperationNotImplementedError;
        case 503:
            return error == QNetworkReply::ServiceUnavailableError;
        default:
            break;
    }
    if (status > 500) return error == QNetworkReply::UnknownServerError;
    if (status >= 400) return error == QNetworkReply::UnknownContentError;
    return false;
}

// What Qt said of the proxies it takes, per server.
struct Routes {
    QMutex mutex;
    std::set<QString> asked;
    std::map<QString, std::optional<ProxyRoute>> known;
    std::optional<std::vector<quint16>> open;
};
Routes& routes() {
    static Routes r;
    return r;
}

// A server as Qt's proxy choice sees it: scheme, host and port (never a path or a query, which
// may carry a key).
QString serverOf(const QUrl& url) {
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(port);
}

// Qt's own errors for a proxy that failed the request. Qt 6 reports one that refuses the
// connection or the tunnel, or is not there, as an unknown network error: that one counts only
// where Qt takes a proxy to the server.
bool proxyError(QNetworkReply::NetworkError error, const QUrl& url) {
    switch (error) {
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return true;
        case QNetworkReply::UnknownNetworkError:
            return knownRoute(url.toString()).has_value();
        default:
            return false;
    }
}

// Whether the connection ended before the body its head announced. Qt tells that apart from an
// HTTP error status's own error only now and then: a 400 closed half-way through its body came
// as the status's error, as if whole.
bool shortOfItsLength(const QNetworkReply& reply, qint64 received) {
    bool known = false;
    const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A HEAD answer, and 204 and 304, have no body whatever their head says.
    if (!known || reply.operation() == QNetworkAccessManager::HeadOperation || status == 204 ||
        status == 304)
        return false;
    return received < announced;
}

// Inflates a gzip or deflate answer as it comes, never much past what the caller takes.
class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (open_) inflateEnd(&z_);
    }
    // Starts for the content encoding `name`; false for one not asked for.
    bool start(const QByteArray& name) {
        const QByteArray encoding = name.trimmed().toLower();
        if (encoding != "gzip" && encoding != "deflate") return false;
        open_ = inflateInit2(&z_, 32 + MAX_WBITS) == Z_OK;  // a gzip or zlib header
        return open_;
    }
    bool started() const { return open_; }
    // Appends what `in` inflates to onto `out`, stopping once `out` is past `limit`; false
    // when it does not inflate or comes after the end.
    bool feed(const QByteArray& in, QByteArray& out, qint64 limit) {
        if (in.isEmpty()) return true;
        if (ended_) return false;
        fed_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z_.avail_in = uInt(in.size());
        char piece[16 * 1024];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(piece);
            z_.avail_out = sizeof piece;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            out.append(piece, qsizetype(sizeof piece - z_.avail_out));
            if (rc == Z_STREAM_END) {
                ended_ = true;
                return z_.avail_in == 0;
            }
            // No progress possible: all taken, and the last piece was filled exactly.
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) return true;
            if (rc != Z_OK) return false;
        } while ((z_.avail_in > 0 || z_.avail_out == 0) && out.size() <= limit);
        return true;
    }
    // Whether what came inflated whole: all of it, or nothing came.
    bool whole() const { return ended_ || !fed_; }

private:
    z_stream z_{};
    bool open_ = false;
    bool fed_ = false;
    bool ended_ = false;
};

struct Taken {
    QByteArray body;
    qint64 received = 0;  // bytes of the body as they came, before any inflating
    bool tooLarge = false;
    bool undecodable = false;
    bool encodingKnown = false;
    Inflater inflater;
};

// The encodings asked for, which takeAnswer inflates itself.
constexpr char kEncodings[] = "gzip, deflate";

}  // namespace

void takeAnswer(QNetworkReply* reply, std::function<void(const HttpReply&)> done, qint64 limit) {
    auto taken = std::make_shared<Taken>();
    // Qt hands the bound to its network thread when the transfer starts and forgets one given
    // before: a request without a body starts at once, one with a body on the next turn of
    // the event loop, after which the bound is given again.
    reply->setReadBufferSize(kReadChunk);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReadChunk); }, Qt::QueuedConnection);
    // Takes what has come; past the cap (counted inflated) the answer is refused and the
    // transfer stopped, as is one that does not inflate.
    auto take = [reply, taken, limit] {
        if (taken->tooLarge || taken->undecodable || !reply->isOpen()) return;
        if (!taken->encodingKnown &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            taken->encodingKnown = true;
            // Qt inflates only answers to requests that did not name their encodings.
            const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
            if (reply->request().hasRawHeader("Accept-Encoding") && !encoding.isEmpty() &&
                encoding.compare("identity", Qt::CaseInsensitive) != 0 &&
                !taken->inflater.start(encoding))
                taken->undecodable = true;
        }
        bool over = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit;
        while (!taken->undecodable && !over && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(
                taken->inflater.started() ? kReadChunk : limit + 1 - taken->body.size());
            if (chunk.isEmpty()) break;
            taken->received += chunk.size();
            if (!taken->inflater.started())
                taken->body += chunk;
            else if (!taken->inflater.feed(chunk, taken->body, limit))
                taken->undecodable = true;
            over = taken->body.size() > limit;
        }
        if (!over && !taken->undecodable) return;
        taken->tooLarge = over;
        taken->body = QByteArray();
        // Aborting finishes the reply at once; one that has finished already is only judged.
        if (!reply->isFinished()) reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, taken, take, done] {
        take();  // what came with the end
        HttpReply r;
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (taken->tooLarge) {
            // Cut off: what came is never handed on, whatever its status.
            r.failure = QStringLiteral("network error %1 (answer too large)")
                            .arg(int(QNetworkReply::OperationCanceledError));
            r.tooLarge = true;
        } else if (taken->undecodable) {
            r.failure = QStringLiteral("network error %1 (answer does not inflate)")
                            .arg(int(QNetworkReply::UnknownContentError));
        } else if (error != QNetworkReply::NoError &&
                   !(status.isValid() && statusOwnError(status.toInt(), error))) {
            // The error string may quote the address; only the error's kind is kept.
            r.failure = QStringLiteral("network error %1").arg(int(error));
            // Cancelled: its silence limit or its whole time passed (or its caller let it go,
            // which then knows).
            r.timedOut = error == QNetworkReply::OperationCanceledError ||
                         error == QNetworkReply::TimeoutError;
            r.proxy = proxyError(error, reply->url());
            r.proxyLogin = error == QNetworkReply::ProxyAuthenticationRequiredError;
        } else if (!taken->inflater.whole() || shortOfItsLength(*reply, taken->received)) {
            r.failure = QStringLiteral("network error %1 (answer cut short)")
                            .arg(int(QNetworkReply::UnknownContentError));
        } else {
            r.completed = true;  // status 0: an answer that was not HTTP
            r.status = status.isValid() ? status.toInt() : 0;
            r.body = std::move(taken->body);
            r.headers = reply->rawHeaderPairs();
        }
        reply->deleteLater();
        if (done) done(r);
    });
}

std::optional<ProxyRoute> knownRoute(const QString& url) {
    Routes& r = routes();
    const QMutexLocker lock(&r.mutex);
    const auto it = r.known.find(serverOf(QUrl(url)));
    return it == r.known.end() ? std::nullopt : it->second;
}

bool routeKnown(const QString& url) {
    Routes& r = routes();
    const QMutexLocker lock(&r.mutex);
    return r.known.count(serverOf(QUrl(url))) > 0;
}

void learnRoute(const QString& address) {
    const QUrl url(address);
    const QString server = serverOf(url);
    {
        Routes& r = routes();
        const QMutexLocker lock(&r.mutex);
        if (!r.asked.insert(server).second) return;
    }
    // Qt's choice may wait on a configuration of the desktop's: never on the main thread. What
    // it learnt is kept and said back there.
    QThreadPool::globalInstance()->start([url, server] {
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        std::optional<ProxyRoute> route;
        if (!proxies.isEmpty() && (proxies.front().type() == QNetworkProxy::HttpProxy ||
                                   proxies.front().type() == QNetworkProxy::Socks5Proxy)) {
            const QNetworkProxy& p = proxies.front();
            route = ProxyRoute{p.hostName(), p.port(),
                               p.type() == QNetworkProxy::HttpProxy ? QStringLiteral("HTTP")
                                                                    : QStringLiteral("SOCKS5")};
        }
        auto keep = [server, route] {
            std::optional<std::vector<quint16>> open;
            {
                Routes& r = routes();
                const QMutexLocker lock(&r.mutex);
                if (!r.asked.count(server)) return;  // forgotten meanwhile
                r.known[server] = route;
                open = r.open;
            }
            if (!route) return;
            // The proxy's address only: what it was named with may carry a password.
            qWarning("network: %s is reached through the %s proxy %s:%u", qPrintable(server),
                     qPrintable(route->kind), qPrintable(route->host), unsigned(route->port));
            if (open && std::find(open->begin(), open->end(), route->port) == open->end())
                qWarning(
                    "network: the privacy lock leaves port %u closed; the connections through "
                    "that proxy are refused",
                    unsigned(route->port));
        };
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, keep, Qt::QueuedConnection);
        else
            keep();
    });
}

void forgetRoutes() {
    Routes& r = routes();
    const QMutexLocker lock(&r.mutex);
    r.asked.clear();
    r.known.clear();
}

void noteOpenPorts(std::vector<quint16> ports) {
    Routes& r = routes();
    const QMutexLocker lock(&r.mutex);
    r.open = std::move(ports);
}

QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

void askForEncodings(QNetworkRequest& request) {
    request.setRawHeader("Accept-Encoding", kEncodings);
}

QtHttpClient::QtHttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpClient::~QtHttpClient() = default;

void QtHttpClient::send(const HttpRequest& request, const QObject* context,
                        std::function<void(const HttpReply&)> done) {
    QPointer<const QObject> alive(context);
    const bool hadContext = context != nullptr;
    auto finish = [alive, hadContext, done = std::move(done)](const HttpReply& r) {
        if (hadContext && !alive) return;
        if (done) done(r);
    };
    const QUrl url(request.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        HttpReply r;
        r.failure = QStringLiteral("invalid address");
        finish(r);
        return;
    }
    learnRoute(request.url);
    QNetworkRequest req(url);
    req.setTransferTimeout(static_cast<int>(request.timeout * 1000));
    // A connection left idle longer is closed rather than used again.
    if (request.reuseIdle > 0)
        req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                         std::max(1, int(request.reuseIdle)));
    askForEncodings(req);
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
    QNetworkReply* reply =
        request.hasBody ? manager_->sendCustomRequest(req, request.method.toLatin1(), request.body)
                        : manager_->sendCustomRequest(req, request.method.toLatin1());
    // Qt's transfer timeout counts only silence; the whole exchange ends here.
    QTimer::singleShot(std::chrono::milliseconds(qint64(std::max(0.0, request.within) * 1000)),
                       reply, [reply] {
                           if (!reply->isFinished()) reply->abort();
                       });
    takeAnswer(reply, std::move(finish));
}

}  // namespace sv::platform
