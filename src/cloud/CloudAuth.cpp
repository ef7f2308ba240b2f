/*
 * Signs an account in through the browser, keeps its refresh token in the keychain and hands out
 * short-lived access tokens. signIn() starts a loopback server and opens the login page,
 * received() has the token service check what comes back, and token() then trades the refresh
 * token whenever the access token has run out. pending_ marks a sign-in waiting for the browser,
 * checking_ one waiting for the token service. epoch_ rises with each sign-in and sign-out, so
 * late answers meant for an earlier account can be recognised and dropped.
 */
#include "cloud/CloudAuth.h"

#include "cloud/Firestore.h"
#include "system/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>
#include <cmath>

namespace sv::cloud {

// These strings are data, not labels: they go into the stored account and the login page's query,
// and provider() turns them back. Changing one would leave records saved earlier with a value
// provider() does not know.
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
    const QString user = QString::fromLatin1(Keychain::kUser);
    const QString refresh = QString::fromLatin1(Keychain::kRefresh);
    // A store that answers at once is read here, so the account is already known when the
    // constructor returns; changed() and onSignedIn are not triggered on this path.
    if (!secrets.mayWait()) {
        readStored(keychain_.read(user), keychain_.read(refresh));
        return;
    }
    // The Secret Service may not answer for minutes (stopped, or left over from an earlier
    // session): the start does not wait for it.
    stored_ = Stored::reading;
    // Remembered so that the callback can tell whether a sign-in or sign-out happened while the
    // read was under way.
    const quint64 epoch = epoch_;
    reading_ = platform::readInBackground(secrets, {user, refresh}, this,
                                          [this, epoch](std::vector<std::optional<QByteArray>> a) {
                                              reading_.reset();
                                              stored_ = Stored::read;
                                              // A sign-in or sign-out meanwhile decided the
                                              // account.
                                              if (epoch == epoch_ && a.size() == 2)
                                                  readStored(a[0], a[1]);
                                              if (signedIn() && onSignedIn) onSignedIn();
                                              // Announced even when no account was found, because
                                              // storedNote() has just changed from its checking
                                              // text to empty.
                                              announce(kUserMotion);
                                          });
    QPointer<CloudAuth> self(this);
    scheduler().after(kKeychainWait, this, [self] {
        // The timer is not cancelled when the read finishes, so it first checks whether the read
        // is still open.
        if (!self || self->stored_ != Stored::reading) return;
        qWarning("account: the keychain did not answer within %g s; signed out for this run",
                 kKeychainWait);
        self->reading_.reset();
        self->stored_ = Stored::silent;
        self->announce(Anim::none());
    });
}

// The two items are decoded separately, and one that cannot be read counts as absent. A token that
// is not valid UTF-8 thus leaves the account as lapsed, just as a missing token does.
void CloudAuth::readStored(const std::optional<QByteArray>& user,
                           const std::optional<QByteArray>& refresh) {
    if (user) user_ = CloudUser::fromJson(*user);
    if (refresh) {
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(*refresh);
        if (!decode.hasError()) refresh_ = text;
    }
    // The record without its token is what a lapse leaves.
    if (!refresh_ && user_) {
        lapsed_ = user_;
        user_.reset();
    }
}

QString CloudAuth::storedNote() const {
    switch (stored_) {
        case Stored::reading:
            return QStringLiteral("키체인에서 로그인 정보를 확인하고 있어요");
        case Stored::silent:
            return QStringLiteral("키체인이 응답하지 않아 로그아웃된 상태로 시작했어요");
        case Stored::read:
            break;
    }
    return {};
}

CloudAuth::~CloudAuth() {
    reading_.reset();
    stopServer();
}

void CloudAuth::setPhase(Phase p) {
    // An unchanged phase gives no signal. Callers that change more than the phase, such as
    // forget(), have to announce that themselves.
    if (phase_ == p) return;
    phase_ = std::move(p);
    announce(kPhaseMotion);
}

void CloudAuth::announce(Anim motion) {
    // Set before the signal, so that slots reading the motion see the one that belongs to this
    // change.
    motion_ = motion;
    Q_EMIT changed();
}

void CloudAuth::stopServer() {
    port_.reset();
    if (!server_) return;
    server_->stop();
    // It may be inside its own answer right now: let it finish first.
    server_->deleteLater();
    // Clearing the pointer also invalidates a start still under way: the callback in signIn()
    // compares server_ with its own server and gives up when they differ.
    server_ = nullptr;
}

// Replaces any attempt already running. The random state identifies the attempt: it travels
// through the browser and back, and each later callback compares it before touching anything, so
// leftovers of an earlier attempt have no effect.
void CloudAuth::signIn(Provider provider) {
    stopServer();
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toLower();
    pending_ = Pending{state, provider};
    // Drops an earlier attempt whose token is still being checked; received() ignores that answer
    // once checking_ no longer holds its state.
    checking_.reset();
    setPhase(Phase::waiting(provider));
    QPointer<CloudAuth> self(this);
    server_ = new platform::LoopbackServer(
        [self](const platform::Fields& fields, platform::LoopbackServer::Answer answer) {
            if (!self) return answer(false);
            self->received(fields, std::move(answer));
        },
        this);
    // A copy, because the server reports its port later and the shared slot may have been replaced
    // by then.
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
        // The browser is started with an address on the command line, which every local user
        // can read: it gets the server's one-time start address, and the state only in the
        // redirect from there.
        const QUrl start = self->server_->handOff(url);
        if (!start.isValid()) return;
        self->openBrowser(start, [self, state](bool opened) {
            // The browser's result may arrive after the attempt has ended, and then it must not
            // turn a finished or newer sign-in into a failure.
            if (!opened && self && self->pending_ && self->pending_->state == state)
                self->fail(QStringLiteral("로그인 창구를 열지 못했어요"));
        });
    });
    scheduler().after(kSignInTimeout, this, [self, state] {
        // The timer outlives the attempt. Once an answer was accepted or the sign-in was
        // cancelled, pending_ is empty or holds another state, and nothing happens. A real
        // time-out returns to idle without an error message.
        if (!self || !self->pending_ || self->pending_->state != state) return;
        self->stopServer();
        self->pending_.reset();
        if (self->phase_.kind == Phase::Kind::waiting) self->setPhase(Phase::idle());
    });
}

void CloudAuth::received(const platform::Fields& fields, platform::LoopbackServer::Answer answer) {
    if (!pending_ || fields.isEmpty()) return answer(false);
    // A missing or wrong state is turned away without touching pending_, so a stray request to the
    // port cannot end the sign-in in progress.
    if (!fields.contains(QStringLiteral("state")) ||
        fields.value(QStringLiteral("state")) != pending_->state)
        return answer(false);
    if (fields.contains(QStringLiteral("error"))) {
        const QString e = fields.value(QStringLiteral("error"));
        fail(e == QLatin1String("cancelled") ? QStringLiteral("로그인을 취소했어요")
             : e == QLatin1String("disabled") ? QStringLiteral("아직 이 로그인이 열리지 않았어요")
                                              : QStringLiteral("로그인하지 못했어요"));
        return answer(false);
    }
    const QString token = fields.value(QStringLiteral("token"));
    // None when no configuration is available; this is checked together with the token and the uid
    // before the attempt is used up.
    const auto request = refreshRequest(token);
    if (token.isEmpty() || !fields.contains(QStringLiteral("uid")) || !request) {
        fail(QStringLiteral("로그인하지 못했어요"));
        return answer(false);
    }
    // One answer per sign-in: nothing more is listened to, and a second answer finds nothing
    // pending. The state is this sign-in's only secret, yet another program of this user may
    // still learn it (from the browser, or by taking the start address before the browser
    // does; the server answers no other user's programs): the token service, not the answer,
    // says whose token this is.
    stopServer();
    // Both values are copied out before pending_ is emptied, as they are needed for the check and
    // the account below.
    const QString state = pending_->state;
    const Provider provider = pending_->provider;
    pending_.reset();
    checking_ = state;
    const QString uid = fields.value(QStringLiteral("uid"));
    QString name = fields.value(QStringLiteral("name"));
    if (name.isEmpty()) name = QStringLiteral("친구");
    CloudUser account{uid, name, rawValue(provider), std::nullopt};
    if (fields.contains(QStringLiteral("email")))
        account.email = fields.value(QStringLiteral("email"));
    // Only the name and the e-mail are shortened; the uid stays exact because it is compared with
    // the token's owner below.
    account = account.bounded();
    QPointer<CloudAuth> self(this);
    http_.send(*request, this, [self, state, token, account, answer](const platform::HttpReply& r) {
        // cancel(), fail() and a newer signIn() all change checking_, so an answer arriving after
        // them is dropped and the account stays as it was.
        if (!self || self->checking_ != state) return answer(false);
        self->checking_.reset();
        if (!r.completed) {
            self->fail(Failure::transport(r).text());
            return answer(false);
        }
        const QJsonDocument doc = QJsonDocument::fromJson(r.body);
        const QJsonObject o = doc.object();
        const QJsonValue owner = o.value(QLatin1String("user_id"));
        const QJsonValue id = o.value(QLatin1String("id_token"));
        // The uid came through the browser and proves nothing alone. The sign-in counts only if
        // the token service names the same account as the token's owner.
        if (r.status != 200 || !doc.isObject() || !id.isString() || !owner.isString() ||
            owner.toString() != account.uid) {
            self->fail(QStringLiteral("로그인하지 못했어요"));
            return answer(false);
        }
        // The service may replace the refresh token during the trade; without a new one, the token
        // just used stays valid for later.
        const QJsonValue rotated = o.value(QLatin1String("refresh_token"));
        const QString refresh = rotated.isString() ? rotated.toString() : token;
        // Raised before the new account is stored, so a trade of the previous token or a keychain
        // read still under way no longer applies. Callers waiting on such a trade still hear a
        // signed-out failure, as its callback holds the trade itself.
        ++self->epoch_;
        self->trade_.reset();
        self->refusal_.reset();
        // Back after a lapse: the name the user gave the account stays.
        CloudUser signedIn = account;
        if (self->lapsed_ && self->lapsed_->uid == account.uid) signedIn.name = self->lapsed_->name;
        self->lapsed_.reset();
        self->refresh_ = refresh;
        self->access_ = Access{id.toString(), clock().elapsed() + lifetime(o)};
        self->keychain_.write(QString::fromLatin1(Keychain::kRefresh), refresh.toUtf8());
        self->keychain_.write(QString::fromLatin1(Keychain::kUser), signedIn.json());
        self->user_ = signedIn;
        // Assigned directly rather than through setPhase(), so phase and account change under a
        // single signal with the account's motion.
        self->phase_ = Phase::idle();
        self->announce(kUserMotion);
        // Account, tokens and keychain are complete at this point, so the callbacks may already
        // ask for a token. The browser hears of the success last.
        if (self->activate) self->activate();
        if (self->onSignedIn) self->onSignedIn();
        answer(true);
    });
}

// Ends the attempt at whichever stage it is. An account already signed in is not touched, so a
// failed second sign-in leaves the first in place.
void CloudAuth::fail(const QString& message) {
    stopServer();
    pending_.reset();
    checking_.reset();
    setPhase(Phase::failed(message));
}

void CloudAuth::cancel() {
    stopServer();
    pending_.reset();
    checking_.reset();
    setPhase(Phase::idle());
}

void CloudAuth::signOut() { forget(false); }

// A sign-out removes both keychain items. A lapse removes only the token and keeps the record,
// from which readStored() restores lapsed_ at the next start, so the next sign-in to the same
// account gets its name back. A lapse without an account acts as a sign-out.
void CloudAuth::forget(bool lapse) {
    cancel();
    ++epoch_;
    trade_.reset();
    refusal_.reset();
    refresh_.reset();
    access_.reset();
    keychain_.remove(QString::fromLatin1(Keychain::kRefresh));
    const bool was = user_.has_value();
    const bool said = lapsed_.has_value();
    if (lapse && user_) {
        lapsed_ = user_;
    } else {
        keychain_.remove(QString::fromLatin1(Keychain::kUser));
        lapsed_.reset();
    }
    user_.reset();
    // Signals only a visible change. Signing out after a lapse counts as one, since the remembered
    // account disappears although nobody was signed in.
    if (was || said != lapsed_.has_value()) announce(kPhaseMotion);
    // Called on every pass, even when nobody was signed in; onLapsed follows it, and only when an
    // account was really lost.
    if (onSignedOut) onSignedOut();
    if (lapse && was && onLapsed) onLapsed();
}

void CloudAuth::rename(const QString& name) {
    if (!user_) return;
    user_->name = firstCharacters(name, CloudUser::kNameLength);
    // Saved at once. forget() copies this same record into lapsed_, so a new name also survives a
    // lapse.
    keychain_.write(QString::fromLatin1(Keychain::kUser), user_->json());
    announce(Anim::none());
}

// Tries the cheapest source first: the current access token, then a recent refusal, then a trade
// under way, and only then a new request. done may run before this call returns, so callers must
// be ready for its answer beforehand.
void CloudAuth::token(Done<QString> done) {
    const double now = clock().elapsed();
    // With a lifetime of 3600 s granted at 100 s, until is 3700, and the token is handed out while
    // more than kReuseMargin seconds remain, so it does not run out on the way to the service.
    if (access_ && access_->until - now > kReuseMargin) {
        done(Outcome<QString>::ok(access_->token));
        return;
    }
    // Used up (a night's suspend does it too): never handed out again.
    access_.reset();
    if (!refresh_) {
        done(Outcome<QString>::fail(CloudError::signedOut()));
        return;
    }
    // Refused, not yet confirmed: the service is asked again only once the time has come.
    if (refusal_ && refusal_->token == *refresh_ && now - refusal_->at < kRefusalConfirm) {
        done(Outcome<QString>::fail(CloudError::http(refusal_->status, refusal_->body)));
        return;
    }
    // A trade of this token under way: its answer serves this call too.
    if (trade_ && trade_->sent == *refresh_) {
        trade_->waiting.push_back(std::move(done));
        return;
    }
    const QString sent = *refresh_;
    const auto request = refreshRequest(sent);
    if (!request) {
        done(Outcome<QString>::fail(CloudError::bad()));
        return;
    }
    // Shared with the callback, so the waiting callers are kept and answered even if trade_ is
    // reset or replaced meanwhile.
    auto trade = std::make_shared<Trade>(Trade{sent, {std::move(done)}});
    trade_ = trade;
    const quint64 epoch = epoch_;
    QPointer<CloudAuth> self(this);
    http_.send(*request, this, [self, trade, epoch](const platform::HttpReply& reply) {
        if (!self) return;
        // Only this trade's own entry is cleared; a newer one started after a sign-in must stay.
        if (self->trade_ == trade) self->trade_.reset();
        // Every caller hears the one answer; a caller may ask again meanwhile.
        const auto answer = [waiting = std::move(trade->waiting)](const Outcome<QString>& o) {
            for (const auto& done : waiting) done(o);
        };
        const QString& sent = trade->sent;
        // A sign-out or a new sign-in came in between: this answer belongs to nobody.
        if (self->epoch_ != epoch) return answer(Outcome<QString>::fail(CloudError::signedOut()));
        // A transport failure says nothing about the token: the account and any recorded refusal
        // stay, and the next call tries again.
        if (!reply.completed)
            return answer(Outcome<QString>::fail(Failure::transport(reply)));
        if (reply.status != 200) {
            const auto failed = Outcome<QString>::fail(CloudError::http(reply.status, reply.body));
            if (self->refresh_ != sent) return answer(failed);
            if (!refusesToken(reply.status, reply.body)) {
                // Whatever stands between (a gateway's page, a login page, another service)
                // refused the request, not the token service: the account stays, and the next
                // call asks again.
                if (self->between_ != reply.status)
                    qWarning(
                        "account: the token request was answered %d%s without the token "
                        "service's own refusal; the sign-in stays, asked again at the next "
                        "call",
                        reply.status, isWebPage(failed.failure->cloud()->body) ? " (a web page)" : "");
                self->between_ = reply.status;
                return answer(failed);
            }
            const double now = clock().elapsed();
            // The first refusal is only noted with its time. The same token refused a second time
            // confirms it, and token() has not sent it again before kRefusalConfirm passed.
            if (!self->refusal_ || self->refusal_->token != sent) {
                self->refusal_ = Refusal{sent, now, reply.status, reply.body};
                qWarning(
                    "account: the token service refused the sign-in (status %d); asked again "
                    "in %g s before signing out",
                    reply.status, kRefusalConfirm);
                return answer(failed);
            }
            qWarning(
                "account: the token service refused the sign-in again (status %d); signed "
                "out, the account kept for the next sign-in",
                reply.status);
            // Signs out before the callers are answered, so those reacting to the failure already
            // find the account gone.
            self->forget(true);
            return answer(failed);
        }
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
        const QJsonValue id = doc.object().value(QLatin1String("id_token"));
        // A 200 without a usable token is passed on with its body, from which
        // Failure::withReason() tells a network's login page from an answer of another form. The
        // account stays.
        if (!doc.isObject() || !id.isString())
            return answer(Outcome<QString>::fail(CloudError::http(200, reply.body)));
        self->between_.reset();
        // Taken: a refusal heard before was the service out of step.
        if (self->refusal_) {
            qWarning("account: the token service took the sign-in it had refused; it stays");
            self->refusal_.reset();
        }
        const QJsonValue rotated = doc.object().value(QLatin1String("refresh_token"));
        // Written only when the token really changed, which spares the keychain a write at each
        // trade.
        if (rotated.isString() && rotated.toString() != sent) {
            self->refresh_ = rotated.toString();
            self->keychain_.write(QString::fromLatin1(Keychain::kRefresh),
                                  rotated.toString().toUtf8());
        }
        // Stored before the callers are answered, so one that asks again from its callback is
        // served from here without another request.
        self->access_ = Access{id.toString(), clock().elapsed() + lifetime(doc.object())};
        answer(Outcome<QString>::ok(id.toString()));
    });
}

// True only for the token service's own final word, as it leads to a sign-out. A 400 with
// "TOKEN_EXPIRED : detail" counts, since ServiceError::of() cuts the detail off; a 400 holding a
// web page does not, nor does any 403.
bool CloudAuth::refusesToken(int status, const QByteArray& body) {
    if (status != 400 && status != 401) return false;
    const auto error = ServiceError::of(body);
    if (!error) return false;
    static const QStringList kRefusals{
        QStringLiteral("INVALID_REFRESH_TOKEN"), QStringLiteral("TOKEN_EXPIRED"),
        QStringLiteral("USER_DISABLED"), QStringLiteral("USER_NOT_FOUND")};
    return kRefusals.contains(error->message.trimmed());
}

void CloudAuth::renew(const QString& refused, Done<QString> done) {
    // Dropped only if it is still the refused token. When another caller has already fetched a
    // newer one, that one is handed out instead of starting another trade.
    if (access_ && access_->token == refused) access_.reset();
    token(std::move(done));
}

std::optional<platform::HttpRequest> CloudAuth::refreshRequest(const QString& refresh) {
    const auto& config = CloudConfig::current();
    if (!config) return std::nullopt;
    platform::HttpRequest request;
    request.method = QStringLiteral("POST");
    request.url = config->tokenUrl();
    request.timeout = kTokenTimeout;
    request.within = kTokenTimeout;
    request.reuseIdle = Firestore::kReuseIdle;
    request.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    // In a form body "+" stands for a space, so the token is percent-encoded: "a+b/c" is sent as
    // "a%2Bb%2Fc".
    request.body = "grant_type=refresh_token&refresh_token=" +
                   QUrl::toPercentEncoding(refresh, QByteArray(), "-._~");
    request.hasBody = true;
    return request;
}

double CloudAuth::lifetime(const QJsonObject& answer) {
    const QJsonValue expires = answer.value(QLatin1String("expires_in"));
    if (!expires.isString()) return kDefaultLifetime;
    const QString text = expires.toString();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && std::isfinite(v) && !text.isEmpty() && !text.front().isSpace() &&
        !text.back().isSpace())
        return v;
    return kDefaultLifetime;
}

}  // namespace sv::cloud
