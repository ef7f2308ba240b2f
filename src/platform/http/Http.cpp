#include "platform/http/Http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace sv::platform {

void limitAnswer(QNetworkReply* reply, qint64 limit) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, limit](qint64 received, qint64 total) {
                         if (received <= limit && total <= limit) return;
                         if (reply->property("sv.tooLarge").toBool()) return;
                         reply->setProperty("sv.tooLarge", true);
                         reply->abort();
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
    limitAnswer(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish] {
        HttpReply r;
        if (reply->property("sv.tooLarge").toBool()) {
            // Cut off: what came is never handed on, whatever its status.
            r.failure = QStringLiteral("network error %1 (answer too large)")
                            .arg(int(QNetworkReply::OperationCanceledError));
            reply->deleteLater();
            finish(r);
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        r.body = reply->readAll();
        if (status.isValid()) {
            r.completed = true;
            r.status = status.toInt();
        } else if (reply->error() == QNetworkReply::NoError) {
            r.completed = true;  // an answer that was not HTTP
        } else {
            // The error string may quote the address; only the error's kind is kept.
            r.failure = QStringLiteral("network error %1").arg(int(reply->error()));
        }
        reply->deleteLater();
        finish(r);
    });
}

}  // namespace sv::platform
