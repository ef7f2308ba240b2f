/*
 * Turns camera facts into JSON and back, and checks them against the limits in the header. A
 * received line goes through parseObject(), then a fromJson(), which looks only at presence and
 * type, and then checkRecord() or checkUpdate(), which test times, lengths and counts and make the
 * texts plain. A fact that passed only fromJson() is therefore still unbounded. One bad field sets
 * the whole fact aside; nothing is repaired by guessing. Sending runs the other way, toJson() and
 * then jsonLine().
 */
#include "camerawatch/CameraFacts.h"

#include "platform/camerawatch/VideoNodes.h"
#include "platform/files/PlainText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <charconv>
#include <cmath>

namespace sv {

namespace {

// A missing key reads as undefined, which is no string, so missing and mistyped fail alike. On
// failure out keeps its value, as in the helpers below.
bool str(const QJsonObject& o, const char* key, QString& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

bool boolean(const QJsonObject& o, const char* key, bool& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}

bool number(const QJsonObject& o, const char* key, double& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return false;
    out = v.toDouble();
    return true;
}

// A whole number that fits 64 bits.
bool integer(const QJsonObject& o, const char* key, qint64& out) {
    // The value passes through a double, so 12.5 is refused and the bound sits just under 2^63
    // (about 9.223e18), where the cast would overflow.
    double d = 0;
    if (!number(o, key, d) || d != std::trunc(d) || std::abs(d) >= 9.2e18) return false;
    out = qint64(d);
    return true;
}

bool fits(const QString& text, qsizetype bytes) {
    // UTF-16 units never take fewer UTF-8 bytes: most texts are settled without encoding.
    if (text.size() > bytes) return false;
    // One UTF-16 unit takes at most three UTF-8 bytes. With a limit of 256, 85 units (255 at most)
    // pass unencoded; 100 units must be encoded, and pass as ASCII (100 bytes) but not as Hangul
    // (300).
    return text.size() * 3 <= bytes || text.toUtf8().size() <= bytes;
}

// With a window of 100 to 200 and now at 150, times from 95 to 155 pass. A NaN fails each
// comparison and is refused.
bool within(double t, double from, double to, double now) {
    return t >= from - facts::kSkew && t <= to + facts::kSkew && t <= now + facts::kSkew;
}

}  // namespace

bool prints(char32_t c) { return platform::prints(c); }

QString plainText(const QString& text) { return platform::plainText(text); }

// Every test comes before the first text is changed, so a refused record is left as it arrived.
bool checkRecord(CameraRecord& r, double from, double to, double now) {
    if (!within(r.time, from, to, now)) return false;
    if (r.pid < 0 || r.pid > platform::highestPid()) return false;
    if (!fits(r.key, facts::kNameBytes) || !fits(r.identifier, facts::kNameBytes) ||
        !fits(r.path, facts::kPathBytes) || (r.actor && !fits(*r.actor, facts::kPathBytes)))
        return false;
    r.key = plainText(r.key);
    r.identifier = plainText(r.identifier);
    r.path = plainText(r.path);
    if (r.actor) r.actor = plainText(*r.actor);
    return true;
}

// The count is tested before the loop, which bounds its work. Users are cleaned one by one, so a
// refusal at a later user leaves earlier ones already changed.
bool checkUpdate(IndicatorUpdate& u, double from, double to, double now) {
    if (!within(u.time, from, to, now) || u.cams.size() > facts::kUsers) return false;
    for (CameraUser& c : u.cams) {
        // An id is an application id or a path.
        if (!fits(c.name, facts::kNameBytes) || !fits(c.id, facts::kPathBytes)) return false;
        c.name = plainText(c.name);
        c.id = plainText(c.id);
    }
    return true;
}

QJsonObject CameraUser::toJson() const {
    return {{QStringLiteral("name"), name}, {QStringLiteral("id"), id}};
}

std::optional<CameraUser> CameraUser::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    CameraUser u;
    if (!str(o, "name", u.name) || !str(o, "id", u.id)) return std::nullopt;
    return u;
}

std::optional<QJsonObject> IndicatorUpdate::toJson() const {
    // JSON has no NaN or infinity, so such a time could not be read back.
    if (!std::isfinite(time)) return std::nullopt;
    QJsonArray a;
    for (const CameraUser& u : cams) a.append(u.toJson());
    return QJsonObject{{QStringLiteral("time"), time}, {QStringLiteral("cams"), a}};
}

std::optional<IndicatorUpdate> IndicatorUpdate::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    IndicatorUpdate u;
    if (!number(o, "time", u.time)) return std::nullopt;
    const QJsonValue cams = o.value(QLatin1String("cams"));
    // An empty array is valid and means no users; a missing one refuses the update.
    if (!cams.isArray()) return std::nullopt;
    for (const QJsonValue& c : cams.toArray()) {
        auto user = CameraUser::fromJson(c);
        if (!user) return std::nullopt;
        u.cams.append(*user);
    }
    return u;
}

std::optional<QJsonObject> CameraRecord::toJson() const {
    if (!std::isfinite(time)) return std::nullopt;
    QJsonObject o{{QStringLiteral("client"), client},
                  {QStringLiteral("time"), time},
                  {QStringLiteral("key"), key},
                  {QStringLiteral("identifier"), identifier},
                  {QStringLiteral("path"), path},
                  {QStringLiteral("pid"), pid},
                  {QStringLiteral("preflight"), preflight}};
    // Optional fields are left out when unset, which keeps "not known" apart from an allowed that
    // is false.
    if (actor) o.insert(QStringLiteral("actor"), *actor);
    if (allowed) o.insert(QStringLiteral("allowed"), *allowed);
    return o;
}

std::optional<CameraRecord> CameraRecord::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    CameraRecord r;
    if (!boolean(o, "client", r.client) || !number(o, "time", r.time) || !str(o, "key", r.key) ||
        !str(o, "identifier", r.identifier) || !str(o, "path", r.path) ||
        !integer(o, "pid", r.pid) || !boolean(o, "preflight", r.preflight))
        return std::nullopt;
    // A key that is present must have the right type: a null actor refuses the record instead of
    // counting as absent.
    if (o.contains(QLatin1String("actor"))) {
        QString a;
        if (!str(o, "actor", a)) return std::nullopt;
        r.actor = a;
    }
    if (o.contains(QLatin1String("allowed"))) {
        bool b = false;
        if (!boolean(o, "allowed", b)) return std::nullopt;
        r.allowed = b;
    }
    return r;
}

QByteArray jsonLine(const QJsonObject& o) {
    // Compact output adds no line feeds, and those inside strings are escaped, so one object stays
    // one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> parseObject(const QByteArray& line) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QByteArray timeText(double seconds) {
    // Plain decimals (no exponent), as short as reads back exactly.
    char buf[400];
    // The largest double has 309 digits before the point, so the buffer has room. 1700000000.25
    // comes out as exactly that text.
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    if (r.ec != std::errc()) return QByteArray::number(seconds, 'g', 17);
    return QByteArray(buf, int(r.ptr - buf));
}

std::optional<double> parseTime(const QByteArray& text) {
    double d = 0;
    const char* end = text.constData() + text.size();
    const auto r = std::from_chars(text.constData(), end, d);
    // The whole text must be used up: "12.5x" stops at the x and is refused, as is a leading
    // space.
    if (r.ec != std::errc() || r.ptr != end || text.isEmpty()) return std::nullopt;
    return d;
}

}  // namespace sv
