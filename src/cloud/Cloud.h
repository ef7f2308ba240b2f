#pragma once
// The small shared pieces of the account layer: the deployment's addresses, the signed-in
// account, the one error type with its Korean message, the outcome of an asynchronous call,
// and the keychain items that keep the account between launches.
#include "platform/secrets/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace sv::platform {
struct HttpReply;
}

namespace sv::cloud {

// The hosted project's addresses. They belong to a deployment and come from "cloud.json" in
// the settings folder; nothing is built in. Every address must be HTTPS, or plain HTTP to this
// machine (the local stand-in server).
struct CloudConfig {
    QString apiKey;           // sent only as the token request's "key"
    QString project;          // the document paths' project id
    QString loginPage;        // the hosted sign-in page, path /login.html
    QString tokenService;     // the secure-token service's base; "/v1/token" is added
    QString documentService;  // the document database's base; "/v1/projects/…" is added
    QString invitePage;       // the invitation page's base; "/join.html?code=" is added

    // The REST base of the project's documents.
    QString documents() const;
    // "projects/<project>/databases/(default)/documents", used inside commit bodies.
    QString resourcePrefix() const;
    QString tokenUrl() const;
    bool usable() const;

    // The deployment's configuration, read once from <settings folder>/cloud.json; none when
    // the file is missing or unusable.
    static const std::optional<CloudConfig>& current();
    // Tests and tools install their own; none goes back to the file.
    static void install(std::optional<CloudConfig> config);
    // Reads a configuration file's text; none when it is not a usable configuration.
    static std::optional<CloudConfig> parse(const QByteArray& json);
    static QString path();
};

// The signed-in account.
struct CloudUser {
    static constexpr int kNameLength = 12;    // characters, as the sign-in and a rename cut it
    static constexpr int kEmailLength = 254;  // the longest address mail can carry

    QString uid;
    QString name;
    QString provider;  // "google" or "apple"
    std::optional<QString> email;
    bool operator==(const CloudUser&) const = default;

    QByteArray json() const;
    // Read back with the name and the e-mail bounded as outside text.
    static std::optional<CloudUser> fromJson(const QByteArray& data);
    // The same account with its name and e-mail bounded as outside text.
    CloudUser bounded() const;
};

struct CloudError {
    enum class Case { http, signedOut, bad };
    Case kind = Case::http;
    int status = 0;  // http: 0 for an answer that was not HTTP
    QString body;    // http: the answer as UTF-8 text

    static CloudError http(int status, const QByteArray& body);
    static CloudError signedOut() { return {Case::signedOut, 0, {}}; }
    static CloudError bad() { return {Case::bad, 0, {}}; }
    QString text() const;
};

// A failed join: no such code or group, or the group takes nobody more.
enum class JoinError { notFound, full };

// Why an operation failed: a cloud error, a join error, or the transport's own failure (no
// network, time-out).
struct Failure {
    // What became of a request that failed below HTTP.
    enum class Cause {
        network,   // no network, refused, cut short, …
        timedOut,  // silent past its timeout, or longer than it may take in all
        tooLarge,  // its answer passed the answer limit and was refused
        unending,  // a listing whose pages went on past its bound
        proxy,       // the proxy the request went through failed it (refused, closed, …)
        proxyLogin,  // that proxy asks for a login the program does not have
    };
    std::variant<CloudError, JoinError, QString> what;
    Cause cause = Cause::network;  // transport failures only

    Failure(CloudError e) : what(std::move(e)) {}
    Failure(JoinError e) : what(e) {}
    static Failure transport(QString message, Cause cause = Cause::network) {
        Failure f(CloudError{});
        f.what = std::move(message);
        f.cause = cause;
        return f;
    }
    // A request that failed below HTTP, with why as the client tells it.
    static Failure transport(const platform::HttpReply& reply);

    const CloudError* cloud() const { return std::get_if<CloudError>(&what); }
    std::optional<JoinError> join() const {
        if (auto* j = std::get_if<JoinError>(&what)) return *j;
        return std::nullopt;
    }
    bool isTransport() const { return std::holds_alternative<QString>(what); }
    bool tooLarge() const { return isTransport() && cause == Cause::tooLarge; }
    // The cloud error's text; "서버와 연결하지 못했어요" for everything else.
    QString text() const;
    // What happened, with why: "서버와 연결하지 못했어요 (서버 오류 503)". An answer the
    // server gave is said as what it was, never as no connection: "서버 답을 읽지 못했어요
    // (형식이 다른 답)" for a 200 that does not read, "로그인이 필요해요 (오류 401)". What
    // stands between the program and the services is named: a network's login page (a web
    // page where the service answers JSON, a redirect, 511) "네트워크 로그인이 필요할 수
    // 있어요 (…)", a proxy "… (프록시 오류)", "프록시 로그인이 필요해요 (오류 407)".
    QString withReason() const;
};

// The hosted services' own error answer: a JSON object whose "error" is an object, with its
// "code", "message" (up to " : ", which only adds detail) and "status". None for anything else
// (a gateway's or a login page's answer, another shape): that is no word of the service.
struct ServiceError {
    int code = 0;
    QString message;
    QString status;
    static std::optional<ServiceError> of(const QByteArray& body);
};

// Whether an answer's text is a web page (markup), which the services never send.
bool isWebPage(const QString& text);

// The outcome of an asynchronous operation: a value or a failure.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<Failure> failure;

    static Outcome ok(T v) { return {std::move(v), std::nullopt}; }
    static Outcome fail(Failure f) { return {std::nullopt, std::move(f)}; }
    bool succeeded() const { return !failure.has_value(); }
};
struct Nothing {};
template <class T>
using Done = std::function<void(Outcome<T>)>;

// The two items in the Secret Service under "kr.vostrel.sorvelimak".
class Keychain {
public:
    static constexpr const char* kService = "kr.vostrel.sorvelimak";
    static constexpr const char* kUser = "cloudUser";
    static constexpr const char* kRefresh = "cloudRefresh";

    explicit Keychain(platform::SecretStore& store) : store_(store) {}
    std::optional<QByteArray> read(const QString& account) { return store_.read(account); }
    void write(const QString& account, const QByteArray& data) { store_.write(account, data); }
    void remove(const QString& account) { store_.remove(account); }

private:
    platform::SecretStore& store_;
};

// The first n user-perceived characters of text.
QString firstCharacters(const QString& text, int n);

// Ids other people's documents hold (accounts, groups, sessions) are at most this many
// characters: an account's uid is at most 128; the program's own ids are shorter.
inline constexpr int kIdLength = 128;

// Text that other people wrote (names, titles, addresses) as this program keeps it: without
// control characters (C0, DEL, C1, line and paragraph separators), which would break its line
// or reach a terminal or a log, and without the explicit direction controls and marks
// (embeddings, overrides, isolates, LRM, RLM, ALM), which could turn its own text or the text
// around it backwards; cut to `characters` user-perceived characters and at most eight UTF-16
// units per character, so clusters of combining marks cannot grow it. Every text read from a
// document goes through here (or outsideKey), with its own length.
QString outsideText(const QString& text, int characters);
// An id or a key from another person's document, which the program compares with its own or
// puts into a path: kept only when outsideText would keep it whole; otherwise empty (none),
// never cleaned or cut into another id.
QString outsideKey(const QString& text, int characters);

}  // namespace sv::cloud
