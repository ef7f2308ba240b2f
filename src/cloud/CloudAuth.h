#pragma once
// The one account object: whether the user is signed in and as whom, the browser sign-in
// through the hosted page and the loopback server, the refresh token kept in the keychain
// and the access tokens traded for it.
#include "cloud/Cloud.h"
#include "platform/http/Http.h"
#include "platform/loopback/LoopbackServer.h"
#include "ui/Motion.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv::cloud {

class CloudAuth : public QObject {
    Q_OBJECT
public:
    enum class Provider { google, apple };
    static QString rawValue(Provider p);
    static QString title(Provider p);
    static std::optional<Provider> provider(const QString& raw);

    struct Phase {
        enum class Kind { idle, waiting, failed };
        Kind kind = Kind::idle;
        Provider provider = Provider::google;  // waiting
        QString message;                       // failed
        static Phase idle() { return {}; }
        static Phase waiting(Provider p) { return {Kind::waiting, p, {}}; }
        static Phase failed(QString m) { return {Kind::failed, Provider::google, std::move(m)}; }
        bool operator==(const Phase& o) const {
            return kind == o.kind && (kind != Kind::waiting || provider == o.provider) &&
                   (kind != Kind::failed || message == o.message);
        }
    };

    static constexpr double kSignInTimeout = 300;
    static constexpr double kReuseMargin = 300;
    static constexpr double kTokenTimeout = 60;
    static constexpr double kDefaultLifetime = 3600;
    // The token service's refusal of the refresh token is believed when it says it again this
    // long after it first did, nothing taken in between: one refusal of a service briefly out
    // of step never ends the account. Calls meanwhile hear that refusal without a request.
    static constexpr double kRefusalConfirm = 60;
    // How views show a change: the sign-in phase, and the account arriving.
    static constexpr Anim kPhaseMotion = Anim::spring(0.21, 1.0);
    static constexpr Anim kUserMotion = Anim::spring(0.25, 1.0);

    // How long the start waits for the keychain before it counts as not answering.
    static constexpr double kKeychainWait = 4;

    // Reads both keychain items: signed in only when both are there and readable. A keychain
    // that may wait on another process (the Secret Service) is read off the main thread: until
    // it answers, within kKeychainWait, the account reads as signed out.
    CloudAuth(platform::SecretStore& secrets, platform::HttpClient& http,
              QObject* parent = nullptr);

    // What became of the keychain's reading at start.
    enum class Stored { read, reading, silent };
    Stored stored() const { return stored_; }
    // What a page of the cloud features says of it while it keeps the account signed out;
    // empty once it answered.
    QString storedNote() const;
    ~CloudAuth() override;

    // Opens an address in the user's browser; done gets whether that worked. Set by the
    // installer (the desktop portal); tests record the address.
    std::function<void(const QUrl&, std::function<void(bool)>)> openBrowser;
    // After a sign-in: bring the application to the front, start the study rooms.
    std::function<void()> activate;
    std::function<void()> onSignedIn;
    // After a sign-out: empty the study rooms.
    std::function<void()> onSignedOut;
    // After a sign-in that lapsed (below): tell the user, who did not ask for it.
    std::function<void()> onLapsed;

    const std::optional<CloudUser>& user() const { return user_; }
    const Phase& phase() const { return phase_; }
    bool signedIn() const { return user_.has_value(); }
    // Signed out because the token service refused the refresh token (it expired, or was
    // revoked, or the user was disabled or deleted: its own JSON error naming that, said twice a
    // minute apart; any other answer, a gateway's or a login page's, ends nothing), not by the
    // user: until the next sign-in or sign-out the pages say so and offer
    // the sign-in. The account record stays in the keychain meanwhile (so this holds across a
    // restart), and a sign-in to the same account keeps the name the user gave it.
    bool lapsed() const { return lapsed_.has_value(); }
    // How the change last announced by `changed` moves on screen (none: at once).
    const Anim& motion() const { return motion_; }

    void signIn(Provider provider);
    void cancel();
    void signOut();
    void rename(const QString& name);
    // A current access token: the cached one while more than five minutes of it remain (on the
    // elapsed clock: a suspend uses a token up too), else one traded for the refresh token. One
    // trade at a time: a call while one is under way waits for its answer (a service that
    // rotates refresh tokens would revoke all but one of several sent at once).
    void token(Done<QString> done);
    // The document service refused `refused` as if it had expired: it is dropped, when still
    // the cached one, and a new one traded for the refresh token. A refused trade signs out,
    // as a lapse (when its refusal is confirmed).
    void renew(const QString& refused, Done<QString> done);

    // The loopback server's decision on the fields the browser brought back. The first answer
    // carrying the sign-in's state ends the listening; a token and uid are taken only when the
    // token service names that uid as the token's owner, and the browser is answered then.
    void received(const platform::Fields& fields, platform::LoopbackServer::Answer answer);

    // For tests: the listening port of the sign-in under way.
    std::optional<quint16> port() const { return port_; }

Q_SIGNALS:
    void changed();

private:
    // The keychain's answers: the account, the refresh token.
    void readStored(const std::optional<QByteArray>& user,
                    const std::optional<QByteArray>& refresh);
    void fail(const QString& message);
    // Forgets the tokens and the account; `lapse` keeps the account's record for the next
    // sign-in.
    void forget(bool lapse);
    void stopServer();
    void setPhase(Phase p);
    void announce(Anim motion);
    // The secure-token service's request trading a refresh token; none without a deployment.
    static std::optional<platform::HttpRequest> refreshRequest(const QString& refresh);
    // The access token's lifetime an answer states, else the default.
    static double lifetime(const QJsonObject& answer);
public:
    // Whether a token answer is the token service's own refusal of the refresh token: its JSON
    // error (status 400 or 401) naming an invalid, expired or revoked refresh token, or a
    // disabled or deleted user. Nothing else (an HTML page, another shape, another error) is.
    static bool refusesToken(int status, const QByteArray& body);

private:

    Keychain keychain_;
    Stored stored_ = Stored::read;
    std::unique_ptr<platform::BackgroundReading> reading_;
    platform::HttpClient& http_;
    std::optional<CloudUser> user_;
    Phase phase_;
    Anim motion_;
    std::optional<QString> refresh_;
    struct Access {
        QString token;
        double until = 0;  // elapsed clock
    };
    std::optional<Access> access_;
    // The callers waiting for the trade under way, and the refresh token it sent.
    struct Trade {
        QString sent;
        std::vector<Done<QString>> waiting;
    };
    std::shared_ptr<Trade> trade_;
    // The token service's refusal of the refresh token, waiting to be confirmed: the token
    // refused, when (elapsed clock) and the answer the callers hear meanwhile.
    struct Refusal {
        QString token;
        double at = 0;
        int status = 0;
        QByteArray body;
    };
    std::optional<Refusal> refusal_;
    // The status of the last token answer that came from something on the way, said once.
    std::optional<int> between_;
    // The account whose sign-in lapsed, as stored.
    std::optional<CloudUser> lapsed_;
    QPointer<platform::LoopbackServer> server_;
    std::optional<quint16> port_;
    struct Pending {
        QString state;
        Provider provider;
    };
    std::optional<Pending> pending_;
    // The state of a sign-in whose answer is being checked at the token service.
    std::optional<QString> checking_;
    // Bumped by every sign-in and sign-out, so an answer that comes back later is dropped.
    quint64 epoch_ = 0;
};

}  // namespace sv::cloud
