/*
 * Holds the shared values of the account layer and turns outside input into them. CloudConfig
 * reads the deployment's addresses from a file once and keeps the result in a process-wide slot
 * that install() can replace. CloudUser converts the account to and from its stored JSON, while
 * CloudError and Failure turn failed requests into Korean sentences, with ServiceError and
 * isWebPage() examining the answers. The text functions at the end clean and shorten strings from
 * outside, and CloudUser::bounded() applies them to names and e-mail addresses.
 */
#include "cloud/Cloud.h"

#include "platform/files/StoredFile.h"
#include "platform/http/Http.h"
#include "system/Defaults.h"
#include "system/StoredJson.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace sv::cloud {
namespace {

// The outer optional tells whether a configuration has been decided at all, the inner one whether
// it is usable. An engaged outer value holding none therefore means the file was tried and gave
// nothing, and current() does not read it again.
std::optional<std::optional<CloudConfig>>& installed() {
    static std::optional<std::optional<CloudConfig>> c;
    return c;
}

// HTTPS anywhere, plain HTTP only to this machine.
bool safeBase(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Paths are appended to these bases as plain text. After a query or a fragment, an added
    // "/v1/…" would become part of that instead of the path.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

QString trimmedBase(QString s) {
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

}  // namespace

QString CloudConfig::documents() const {
    return trimmedBase(documentService) + QStringLiteral("/v1/") + resourcePrefix();
}

QString CloudConfig::resourcePrefix() const {
    return QStringLiteral("projects/") + project + QStringLiteral("/databases/(default)/documents");
}

QString CloudConfig::tokenUrl() const {
    return trimmedBase(tokenService) + QStringLiteral("/v1/token?key=") + apiKey;
}

// A missing field reads as an empty string and fails here: both patterns need at least one
// character, and an empty address is no valid URL. One bad field makes the whole configuration
// unusable.
bool CloudConfig::usable() const {
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9_-]+$"));
    static const QRegularExpression id(QStringLiteral("^[a-z0-9-]+$"));
    return key.match(apiKey).hasMatch() && id.match(project).hasMatch() && safeBase(loginPage) &&
           safeBase(tokenService) && safeBase(documentService) && safeBase(invitePage);
}

QString CloudConfig::path() { return Defaults::configDir() + QStringLiteral("/cloud.json"); }

std::optional<CloudConfig> CloudConfig::parse(const QByteArray& json) {
    // Read as the settings are: one bad byte elsewhere in the file does not lose the addresses.
    const json::Stored read = json::read(json);
    if (!read.whole())
        qWarning("cloud: %s could not be read whole (%s)", qPrintable(path()),
                 qPrintable(json::summary(read.setAside)));
    if (!read.doc.isObject()) return std::nullopt;
    const QJsonObject o = read.doc.object();
    CloudConfig c;
    c.apiKey = o.value(QLatin1String("apiKey")).toString();
    // The fallback applies when the value is absent or not a string. An empty string stays empty
    // and fails usable().
    c.project = o.value(QLatin1String("project")).toString(QStringLiteral("sorvelimak"));
    c.loginPage = o.value(QLatin1String("loginPage")).toString();
    c.tokenService = o.value(QLatin1String("tokenService")).toString();
    c.documentService = o.value(QLatin1String("documentService")).toString();
    c.invitePage = o.value(QLatin1String("invitePage")).toString();
    if (!c.usable()) return std::nullopt;
    return c;
}

// The reference points into the shared slot, which install() may replace or empty. Code that needs
// the configuration after returning to the event loop must take a copy, as CloudAuth::signIn()
// does.
const std::optional<CloudConfig>& CloudConfig::current() {
    auto& slot = installed();
    if (!slot) {
        // A few addresses: anything larger, or no regular file, is no configuration of ours.
        const platform::FileRead file = platform::readRegularFile(path(), 64 * 1024);
        std::optional<CloudConfig> c;
        // A missing file is an ordinary state and stays silent; other read failures are logged.
        // Either way none is stored, so the attempt and its warning are not repeated.
        if (file.ok())
            c = parse(file.bytes);
        else if (file.outcome != platform::FileRead::Outcome::missing)
            qWarning("cloud: %s", qPrintable(file.why));
        slot = c;
    }
    return *slot;
}

void CloudConfig::install(std::optional<CloudConfig> config) {
    // The explicit wrapping engages the outer optional. Resetting the outer one instead marks the
    // slot undecided, and the next current() goes back to the file.
    if (config)
        installed() = std::optional<CloudConfig>(std::move(config));
    else
        installed().reset();
}

QByteArray CloudUser::json() const {
    QJsonObject o;
    o.insert(QLatin1String("uid"), uid);
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("provider"), provider);
    // An account without an address leaves the key out, which fromJson() reads back as none.
    if (email) o.insert(QLatin1String("email"), *email);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<CloudUser> CloudUser::fromJson(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue uid = o.value(QLatin1String("uid"));
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue provider = o.value(QLatin1String("provider"));
    // All three strings are required, and one that is missing or of another type refuses the whole
    // record. Empty strings are accepted.
    if (!uid.isString() || !name.isString() || !provider.isString()) return std::nullopt;
    CloudUser u{uid.toString(), name.toString(), provider.toString(), std::nullopt};
    const QJsonValue email = o.value(QLatin1String("email"));
    // Absent and null both mean no address; any other type marks the record as damaged and refuses
    // it.
    if (email.isString())
        u.email = email.toString();
    else if (!email.isUndefined() && !email.isNull())
        return std::nullopt;
    return u.bounded();
}

// The uid and the provider stay as they are: a cut or cleaned uid would name a different account.
CloudUser CloudUser::bounded() const {
    CloudUser u = *this;
    u.name = outsideText(name, kNameLength);
    if (email) u.email = outsideText(*email, kEmailLength);
    return u;
}

CloudError CloudError::http(int status, const QByteArray& body) {
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(body);
    // A body that is not valid UTF-8 becomes empty, so later searches in the text find nothing and
    // the status alone decides the message.
    if (decode.hasError()) text.clear();
    return {Case::http, status, text};
}

QString CloudError::text() const {
    switch (kind) {
        case Case::signedOut:
            return QStringLiteral("로그인이 필요해요");
        case Case::bad:
            return QStringLiteral("서버 답을 읽지 못했어요");
        case Case::http:
            break;
    }
    // The body is searched as well, so a denial reported under another status still gets the
    // permission message. It is tested before 404 and therefore wins over it.
    if (status == 403 || body.contains(QLatin1String("PERMISSION_DENIED")))
        return QStringLiteral("권한이 없어요");
    if (status == 404) return QStringLiteral("찾지 못했어요");
    return QStringLiteral("서버와 연결하지 못했어요");
}

Failure Failure::transport(const platform::HttpReply& r) {
    // The first flag that is set wins. A reply marked both proxyLogin and proxy is reported as the
    // login request, the more specific of the two.
    const Cause cause = r.tooLarge     ? Cause::tooLarge
                        : r.timedOut   ? Cause::timedOut
                        : r.proxyLogin ? Cause::proxyLogin
                        : r.proxy      ? Cause::proxy
                                       : Cause::network;
    return transport(r.failure, cause);
}

QString Failure::text() const {
    if (const CloudError* e = cloud()) return e->text();
    return QStringLiteral("서버와 연결하지 못했어요");
}

// Starts from text() and adds a reason in brackets, replacing the sentence where the status tells
// more. A 404 keeps its sentence and gains "오류 404"; a 429 would read as no connection, so its
// sentence is replaced too.
QString Failure::withReason() const {
    const QString unread = CloudError::bad().text();
    // A default CloudError has status 0 and an empty body, so its text is the general
    // no-connection sentence. Comparing with it below finds the answers for which text() had no
    // words of its own.
    const QString noConnection = CloudError{}.text();
    QString said = text(), why;
    if (const CloudError* e = cloud()) {
        // Signed-out and unreadable-answer errors carry no status, so there is no reason to add.
        if (e->kind != CloudError::Case::http) return text();
        const QString status = QString::number(e->status);
        why = (e->status >= 500 ? QStringLiteral("서버 오류 ") : QStringLiteral("오류 ")) + status;
        const bool redirect = e->status >= 300 && e->status < 400;
        // The services answer JSON and never send anyone elsewhere: a web page where their
        // answer belongs (a captive portal's, an authenticating gateway's), a redirect, or the
        // status a network's login asks with, is something on the way in front of them.
        if (e->status == 407) {
            said = QStringLiteral("프록시 로그인이 필요해요");
        } else if (e->status == 511 || redirect ||
                   (isWebPage(e->body) && (e->status == 200 || e->status == 401))) {
            said = QStringLiteral("네트워크 로그인이 필요할 수 있어요");
            if (redirect)
                why = QStringLiteral("다른 주소로 보낸 답 ") + status;
            else if (e->status == 200)
                why = QStringLiteral("웹 페이지 답");
            else
                why = QStringLiteral("오류 ") + status;
        } else if (said == noConnection && e->status < 500) {
            // The server answered (no permission, not found and its own failures say so
            // already): its answer is said as what it was, not as no connection.
            if (e->status == 0)
                said = unread, why = QStringLiteral("HTTP가 아닌 답");
            else if (e->status < 300)
                said = unread, why = QStringLiteral("형식이 다른 답");
            else if (e->status == 401)
                said = CloudError::signedOut().text();
            else if (e->status == 429)
                said = QStringLiteral("요청이 많아 서버가 잠시 받지 않아요");
            else
                said = QStringLiteral("서버가 요청을 받지 않았어요");
        }
    } else if (isTransport()) {
        switch (cause) {
            case Cause::timedOut:
                why = QStringLiteral("응답 시간 초과");
                break;
            case Cause::tooLarge:
                // Shifting right by 20 divides by 1,048,576, so the limit is shown in whole
                // megabytes, rounded down.
                why = QStringLiteral("응답이 %1MB를 넘어요").arg(platform::kMaxAnswer >> 20);
                break;
            case Cause::unending:
                said = unread;
                why = QStringLiteral("끝나지 않는 목록");
                break;
            case Cause::proxy:
                why = QStringLiteral("프록시 오류");
                break;
            case Cause::proxyLogin:
                said = QStringLiteral("프록시 로그인이 필요해요");
                why = QStringLiteral("오류 407");
                break;
            case Cause::network:
                why = QStringLiteral("네트워크 오류");
                break;
        }
    } else {
        // What remains is a join error, which has neither a status nor a cause.
        return text();
    }
    return said + QStringLiteral(" (") + why + QLatin1Char(')');
}

std::optional<ServiceError> ServiceError::of(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // On a document that is no object, object() returns an empty one, so this lookup can precede
    // the check below.
    const QJsonValue error = doc.object().value(QLatin1String("error"));
    if (!doc.isObject() || !error.isObject()) return std::nullopt;
    const QJsonObject o = error.toObject();
    ServiceError e;
    e.code = o.value(QLatin1String("code")).toInt();
    // "TOKEN_EXPIRED : detail" becomes "TOKEN_EXPIRED"; a message without the separator is kept
    // whole. CloudAuth::refusesToken() compares exact codes and depends on this cut.
    e.message = o.value(QLatin1String("message")).toString().section(QStringLiteral(" : "), 0, 0);
    e.status = o.value(QLatin1String("status")).toString();
    return e;
}

// The first character that is neither white space nor a byte order mark decides. JSON cannot begin
// with "<", so no JSON answer is taken for a page; empty text is not one either.
bool isWebPage(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace() || c == QChar(0xFEFF)) continue;
        return c == u'<';
    }
    return false;
}

// Counts grapheme clusters, so a letter with its combining marks or a joined emoji counts once and
// is never split. A text with fewer than n is returned whole, and n of zero or less gives an empty
// string.
QString firstCharacters(const QString& text, int n) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

// Works in three steps: drop control and direction characters, cut to the number of visible
// characters, then limit the UTF-16 units. For 12 characters the unit limit is 96, and copying
// stops once more than 160 units are collected, so a huge input costs little.
QString outsideText(const QString& text, int characters) {
    QString clean;
    const qsizetype most = qsizetype(characters) * 8;
    clean.reserve(std::min<qsizetype>(text.size(), most));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C ||
                             u == 0x200E || u == 0x200F || u == 0x2028 || u == 0x2029 ||
                             (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (!control) clean.append(c);
        // Enough for the cut below, whatever follows.
        if (clean.size() > most + 64) break;
    }
    const QString cut = firstCharacters(clean, characters);
    if (cut.size() <= most) return cut;
    // A cluster of many marks: end at the last character boundary that fits.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cut);
    finder.setPosition(int(most));
    // The limit may fall inside a cluster, so the cut moves back to where that cluster starts. If
    // the very first cluster is longer than the limit, this is position 0 and the result is empty.
    if (!finder.isAtBoundary()) finder.toPreviousBoundary();
    return cut.left(std::max<qsizetype>(0, finder.position()));
}

// An id that is too long or holds a removed character differs from its cleaned form and comes back
// empty. Shortening it could make it equal to another id.
QString outsideKey(const QString& text, int characters) {
    return outsideText(text, characters) == text ? text : QString();
}

}  // namespace sv::cloud
