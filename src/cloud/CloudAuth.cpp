#include "cloud/CloudAuth.h"

#include "system/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>
#include <cmath>

namespace sv::cloud {

QString CloudAuth::rawValue(Provider p) {
    return p == Provider::google ? QStringLiteral("google") : QStringLiteral("apple");
}

QString CloudAuth::title(Provider p) {
    return p == Provider::google ? QStringLiteral("구글") : QStringLiteral("애플");
}

std::optional<CloudAuth::Provider> CloudAuth::provider(const QString& raw) {
    if (raw == QLatin1String("google")) return Provider::google;
    if (raw == QLatin1String("apple")) return Provider::apple;
    return std::nullopt;
}

CloudAuth::CloudAuth(platform::SecretStore& secrets, platform::HttpClient& http, QObject* parent)
    : QObject(parent), keychain_(secrets), http_(http) {
    if (auto data = keychain_.read(QString::fromLatin1(Keychain::kUser)))
        user_ = CloudUser::fromJson(*data);
    if (auto data = keychain_.read(QString::fromLatin1(Keychain::kRefresh))) {
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(*data);
        if (!decode.hasError()) refresh_ = text;
    }
    if (!refresh_) user_.reset();
}

CloudAuth::~CloudAuth() { stopServer(); }

void CloudAuth::setPhase(Phase p) {
    if (phase_ == p) return;
    phase_ = std::move(p);
    Q_EMIT changed();
}

void CloudAuth::stopServer() {
    port_.reset();
    if (!server_) return;
    server_->stop();
    // It may be inside its own answer right now: let it finish first.
    server_->deleteLater();
    server_ = nullptr;
}

void CloudAuth::signIn(Provider provider) {
    stopServer();
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toLower();
    pending_ = Pending{state, provider};
    setPhase(Phase::waiting(provider));
    QPointer<CloudAuth> self(this);
    server_ = new platform::LoopbackServer(
        [self](const platform::Fields& fields) { return self && self->received(fields); }, this);
    const auto config = CloudConfig::current();
    QPointer<platform::LoopbackServer> server = server_;
    server_->start([self, server, state, provider, config](std::optional<quint16> port) {
        if (!self || !self->pending_ || self->pending_->state != state || self->server_ != server)
            return;
        if (!port || !config) {
            self->fail(QStringLiteral("로그인 창구를 열지 못했어요"));
            return;
        }
        self->port_ = port;
        QUrl url(config->loginPage);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("provider"), rawValue(provider));
        query.addQueryItem(QStringLiteral("port"), QString::number(*port));
        query.addQueryItem(QStringLiteral("state"), state);
        url.setQuery(query);
        if (!url.isValid() || !self->openBrowser) return;
        self->openBrowser(url, [self, state](bool opened) {
            if (!opened && self && self->pending_ && self->pending_->state == state)
                self->fail(QStringLiteral("로그인 창구를 열지 못했어요"));
        });
    });
    scheduler().after(kSignInTimeout, this, [self, state] {
        if (!self || !self->pending_ || self->pending_->state != state) return;
        self->stopServer();
        self->pending_.reset();
        if (self->phase_.kind == Phase::Kind::waiting) self->setPhase(Phase::idle());
    });
}

bool CloudAuth::received(const platform::Fields& fields) {
    if (!pending_ || fields.isEmpty()) return false;
    if (!fields.contains(QStringLiteral("state")) ||
        fields.value(QStringLiteral("state")) != pending_->state)
        return false;
    if (fields.contains(QStringLiteral("error"))) {
        const QString e = fields.value(QStringLiteral("error"));
        fail(e == QLatin1String("cancelled") ? QStringLiteral("로그인을 취소했어요")
             : e == QLatin1String("disabled") ? QStringLiteral("아직 이 로그인이 열리지 않았어요")
                                              : QStringLiteral("로그인하지 못했어요"));
        return false;
    }
    const QString token = fields.value(QStringLiteral("token"));
    if (token.isEmpty() || !fields.contains(QStringLiteral("uid"))) {
        fail(QStringLiteral("로그인하지 못했어요"));
        return false;
    }
    stopServer();
    const Provider provider = pending_->provider;
    pending_.reset();
    ++epoch_;
    refresh_ = token;
    access_.reset();
    QString name = fields.value(QStringLiteral("name"));
    if (name.isEmpty()) name = QStringLiteral("친구");
    CloudUser account{fields.value(QStringLiteral("uid")), firstCharacters(name, 12),
                      rawValue(provider), std::nullopt};
    if (fields.contains(QStringLiteral("email")))
        account.email = fields.value(QStringLiteral("email"));
    keychain_.write(QString::fromLatin1(Keychain::kRefresh), token.toUtf8());
    keychain_.write(QString::fromLatin1(Keychain::kUser), account.json());
    user_ = account;
    phase_ = Phase::idle();
    Q_EMIT changed();
    if (activate) activate();
    if (onSignedIn) onSignedIn();
    return true;
}

void CloudAuth::fail(const QString& message) {
    stopServer();
    pending_.reset();
    setPhase(Phase::failed(message));
}

void CloudAuth::cancel() {
    stopServer();
    pending_.reset();
    setPhase(Phase::idle());
}

void CloudAuth::signOut() {
    cancel();
    ++epoch_;
    refresh_.reset();
    access_.reset();
    keychain_.remove(QString::fromLatin1(Keychain::kRefresh));
    keychain_.remove(QString::fromLatin1(Keychain::kUser));
    if (user_) {
        user_.reset();
        Q_EMIT changed();
    }
    if (onSignedOut) onSignedOut();
}

void CloudAuth::rename(const QString& name) {
    if (!user_) return;
    user_->name = firstCharacters(name, 12);
    keychain_.write(QString::fromLatin1(Keychain::kUser), user_->json());
    Q_EMIT changed();
}

void CloudAuth::token(Done<QString> done) {
    const double now = clock().now();
    if (access_ && access_->until - now > kReuseMargin) {
        done(Outcome<QString>::ok(access_->token));
        return;
    }
    if (!refresh_) {
        done(Outcome<QString>::fail(CloudError::signedOut()));
        return;
    }
    const auto& config = CloudConfig::current();
    if (!config) {
        done(Outcome<QString>::fail(CloudError::bad()));
        return;
    }
    const QString sent = *refresh_;
    platform::HttpRequest request;
    request.method = QStringLiteral("POST");
    request.url = config->tokenUrl();
    request.timeout = kTokenTimeout;
    request.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    request.body = "grant_type=refresh_token&refresh_token=" +
                   QUrl::toPercentEncoding(sent, QByteArray(), "-._~");
    request.hasBody = true;
    const quint64 epoch = epoch_;
    QPointer<CloudAuth> self(this);
    http_.send(request, this, [self, sent, epoch, done](const platform::HttpReply& reply) {
        if (!self) return;
        // A sign-out or a new sign-in came in between: this answer belongs to nobody.
        if (self->epoch_ != epoch) {
            done(Outcome<QString>::fail(CloudError::signedOut()));
            return;
        }
        if (!reply.completed) {
            done(Outcome<QString>::fail(Failure::transport(reply.failure)));
            return;
        }
        if (reply.status != 200) {
            if ((reply.status == 400 || reply.status == 401) && self->refresh_ == sent)
                self->signOut();
            done(Outcome<QString>::fail(CloudError::http(reply.status, reply.body)));
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
        const QJsonValue id = doc.object().value(QLatin1String("id_token"));
        if (!doc.isObject() || !id.isString()) {
            done(Outcome<QString>::fail(CloudError::http(200, reply.body)));
            return;
        }
        const QJsonValue rotated = doc.object().value(QLatin1String("refresh_token"));
        if (rotated.isString() && rotated.toString() != sent) {
            self->refresh_ = rotated.toString();
            self->keychain_.write(QString::fromLatin1(Keychain::kRefresh),
                                  rotated.toString().toUtf8());
        }
        double lifetime = kDefaultLifetime;
        const QJsonValue expires = doc.object().value(QLatin1String("expires_in"));
        if (expires.isString()) {
            const QString text = expires.toString();
            bool ok = false;
            const double v = text.toDouble(&ok);
            if (ok && std::isfinite(v) && !text.isEmpty() && !text.front().isSpace() &&
                !text.back().isSpace())
                lifetime = v;
        }
        self->access_ = Access{id.toString(), clock().now() + lifetime};
        done(Outcome<QString>::ok(id.toString()));
    });
}

}  // namespace sv::cloud
