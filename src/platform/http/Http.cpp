#include "platform/http/Http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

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

struct Taken {
    QByteArray body;
    bool tooLarge = false;
};

}  // namespace

void takeAnswer(QNetworkReply* reply, std::function<void(const HttpReply&)> done, qint64 limit) {
    auto taken = std::make_shared<Taken>();
    // Qt hands the bound to its network thread when the transfer starts and forgets one given
    // before: a request without a body starts at once, one with a body on the next turn of
    // the event loop, after which the bound is given again.
    reply->setReadBufferSize(kReadChunk);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReadChunk); }, Qt::QueuedConnection);
    // Takes what has come; past the cap the answer is refused and the transfer stopped.
    auto take = [reply, taken, limit] {
        if (taken->tooLarge || !reply->isOpen()) return;
        bool over = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit;
        while (!over && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(limit + 1 - taken->body.size());
            if (chunk.isEmpty()) break;
            taken->body += chunk;
            over = taken->body.size() > limit;
        }
        if (!over) return;
        taken->tooLarge = true;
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
        } else if (error != QNetworkReply::NoError &&
                   !(status.isValid() && statusOwnError(status.toInt(), error))) {
            // The error string may quote the address; only the error's kind is kept.
            r.failure = QStringLiteral("network error %1").arg(int(error));
        } else {
            r.completed = true;  // status 0: an answer that was not HTTP
            r.status = status.isValid() ? status.toInt() : 0;
            r.body = std::move(taken->body);
        }
        reply->deleteLater();
        if (done) done(r);
    });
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
    QNetworkRequest req(url);
    req.setTransferTimeout(static_cast<int>(request.timeout * 1000));
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
    QNetworkReply* reply =
        request.hasBody ? manager_->sendCustomRequest(req, request.method.toLatin1(), request.body)
                        : manager_->sendCustomRequest(req, request.method.toLatin1());
    takeAnswer(reply, std::move(finish));
}

}  // namespace sv::platform
