// How log entries become camera facts: client records, permission records and the camera's users.
#include "camerawatch/LogHelper.h"
#include "platform/camerawatch/VideoNodes.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <cmath>

namespace sv::LogHelper {

namespace {

// Gives a null string when nothing matches, so a missing field and an empty one look alike to the
// caller.
QString firstCapture(const QRegularExpression& re, const QString& text) {
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Unlike firstCapture, this tells a missing field apart, and leaves `out` as it was when there is
// none.
bool hasCapture(const QRegularExpression& re, const QString& text, QString& out) {
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    out = m.captured(1);
    return true;
}

// Cuts the fraction off rather than rounding: 1772687229.9 gives "1772687229". Both kinds of
// record key end with this text.
QString wholeSeconds(double t) { return QString::number(qint64(std::trunc(t))); }

}  // namespace

// An entry needs a string message and a timestamp of the exact form below, or it is refused whole.
// A missing or odd path or process ID is tolerated and becomes an empty string or 0.
std::optional<Entry> readEntry(const QByteArray& line) {
    const auto o = parseObject(line);
    if (!o) return std::nullopt;
    const QJsonValue message = o->value(QLatin1String("eventMessage"));
    const QJsonValue stamp = o->value(QLatin1String("timestamp"));
    if (!message.isString() || !stamp.isString()) return std::nullopt;
    // "2026-03-05 14:07:09.123456+0900"
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\.(\\d{6})([+-]\\d{4})$"));
    const auto m = re.match(stamp.toString());
    if (!m.hasMatch()) return std::nullopt;
    const QString z = m.captured(3);
    const int sign = z[0] == '-' ? -1 : 1;
    // The sign covers hours and minutes alike: "+0900" gives 32400 and "-0330" gives -(10800 +
    // 1800) = -12600.
    const int offset = sign * (z.mid(1, 2).toInt() * 3600 + z.mid(3, 2).toInt() * 60);
    QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid()) return std::nullopt;
    // Setting the zone keeps the clock reading and moves the instant, so it must come before the
    // seconds are taken: 14:07:09 at +0900 becomes 05:07:09 UTC.
    at.setTimeZone(QTimeZone(offset));
    Entry e;
    e.time = at.toSecsSinceEpoch() + m.captured(2).toInt() / 1e6;
    const QJsonValue path = o->value(QLatin1String("processImagePath"));
    e.path = path.isString() ? path.toString() : QString();
    const QJsonValue pid = o->value(QLatin1String("processID"));
    const double p = pid.isDouble() ? pid.toDouble() : 0;
    // The range is checked before the cast because converting a double that does not fit in qint64
    // is undefined. Fractions and out-of-range numbers give 0.
    e.pid = (std::isfinite(p) && p == std::trunc(p) && std::abs(p) < 9.2e18) ? qint64(p) : 0;
    e.process = platform::lastComponent(e.path);
    e.message = message.toString();
    return e;
}

// Finds the braces that follow the role's marker and reads three fields between them. No marker or
// no closing brace gives nothing; a field missing inside the braces only leaves its member empty
// or 0.
std::optional<Party> party(const QString& role, const QString& message) {
    const QString marker = role + QStringLiteral("={TCCDProcess: ");
    const int at = message.indexOf(marker);
    if (at < 0) return std::nullopt;
    const int start = at + int(marker.size());
    const int close = message.indexOf('}', start);
    if (close < 0) return std::nullopt;
    // Searching only between the braces keeps one role from picking up the identifier, pid or path
    // of another role in the same message. The path pattern runs to the end of this segment, so
    // commas and spaces in a path survive.
    const QString segment = message.mid(start, close - start);
    static const QRegularExpression idRe(QStringLiteral("identifier=([^,]+)"));
    static const QRegularExpression pidRe(QStringLiteral("pid=(\\d+)"));
    static const QRegularExpression pathRe(QStringLiteral("binary_path=(.+)$"));
    Party p;
    p.identifier = firstCapture(idRe, segment);
    bool ok = false;
    const qlonglong pid = firstCapture(pidRe, segment).toLongLong(&ok);
    p.pid = ok ? pid : 0;
    p.path = firstCapture(pathRe, segment);
    return p;
}

// Each match yields the text after the tag and the parenthesised word: "[cam] Foo Bar (x.y)" gives
// "Foo Bar" and "x.y". A message without matches gives an empty list.
QList<CameraUser> cams(const QString& message) {
    static const QRegularExpression re(QStringLiteral("\\[cam\\] (.+?) \\(([^()\\s]+)\\)"));
    QList<CameraUser> out;
    auto it = re.globalMatch(message);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.captured(1), m.captured(2)});
    }
    return out;
}

// Makes one record per process ID, from the first entry that passes the filters; later entries of
// that process add nothing, so the record's time is that of the first one.
QList<CameraRecord> clientAnswer(const std::vector<Entry>& entries, const Own& own) {
    QList<CameraRecord> out;
    QSet<long long> seen;
    for (const Entry& e : entries) {
        if (e.pid == own.parentPid) continue;
        if (!own.exe.isEmpty() && e.path == own.exe) continue;
        if (e.path.isEmpty()) continue;
        // Media daemons open cameras for others; they are never the application.
        if (platform::isMediaDaemon(e.process)) continue;
        if (seen.contains(e.pid)) continue;
        seen.insert(e.pid);
        CameraRecord r;
        r.client = true;
        r.time = e.time;
        // Process 412 first seen at 1772687229.5 gets the key "c412@1772687229". The second keeps
        // apart two processes that were given the same ID at different times.
        r.key = QStringLiteral("c") + QString::number(e.pid) + '@' + wholeSeconds(e.time);
        r.identifier = e.process;
        r.path = e.path;
        r.pid = e.pid;
        out.append(r);
    }
    return out;
}

// Joins three kinds of message by their msgID. The first loop gathers contexts, results and
// attributions in whatever order they come; the second builds records in the order the contexts
// first appeared. Only the context message is tested for the camera service, so results and
// attributions of other services are gathered too but never reach `order`.
QList<CameraRecord> permissionAnswer(const std::vector<Entry>& entries, const Own& own) {
    struct Context {
        double time;
        bool preflight;
    };
    struct Attribution {
        Party app;
        std::optional<Party> actor;
    };
    static const QRegularExpression idRe(QStringLiteral("msgID=([^,\\s]+)"));
    static const QRegularExpression valueRe(QStringLiteral("authValue=(\\d+)"));
    QHash<QString, Context> context;
    QStringList order;
    QHash<QString, Attribution> attribution;
    QHash<QString, bool> result;
    for (const Entry& e : entries) {
        QString id;
        if (!hasCapture(idRe, e.message, id)) continue;
        if (e.message.startsWith(QLatin1String("AUTHREQ_CTX"))) {
            if (!e.message.contains(QLatin1String("service=kTCCServiceCamera,"))) continue;
            // A repeated context replaces the time and preflight flag but keeps its place in the
            // order.
            if (!context.contains(id)) order << id;
            context[id] = {e.time, e.message.contains(QLatin1String("preflight=yes"))};
        } else if (e.message.startsWith(QLatin1String("AUTHREQ_RESULT"))) {
            QString value;
            if (!hasCapture(valueRe, e.message, value)) continue;
            // Values other than 0, 2 and 3 leave an earlier result standing; among these three,
            // the last one read wins.
            if (value == QLatin1String("0"))
                result[id] = false;
            else if (value == QLatin1String("2") || value == QLatin1String("3"))
                result[id] = true;
        } else if (e.message.startsWith(QLatin1String("AUTHREQ_ATTRIBUTION"))) {
            // The first attribution that names a party wins. One that names none is not stored, so
            // a later message with the same ID can still supply it.
            if (attribution.contains(id)) continue;
            auto acting = party(QStringLiteral("accessing"), e.message);
            if (!acting) acting = party(QStringLiteral("requesting"), e.message);
            const auto responsible = party(QStringLiteral("responsible"), e.message);
            if (!responsible && !acting) continue;
            attribution.insert(id, {responsible ? *responsible : *acting, acting});
        }
    }
    QList<CameraRecord> out;
    for (const QString& id : order) {
        // Without an attribution there is no application to name, so the request gives no record.
        if (!attribution.contains(id)) continue;
        const Attribution& a = attribution[id];
        // Leaves out requests made by or for this application, whether it shows as the responsible
        // party or as the acting one.
        if (a.app.identifier == ownIdentifier() || a.app.pid == own.parentPid ||
            (a.actor && a.actor->pid == own.parentPid) ||
            (!own.exe.isEmpty() && a.app.path == own.exe))
            continue;
        const Context c = context[id];
        CameraRecord r;
        r.time = c.time;
        r.key = id + '@' + wholeSeconds(c.time);
        r.identifier = a.app.identifier;
        r.path = a.app.path;
        r.pid = a.app.pid;
        // The actor is given only when it is a different binary from the application. When the
        // acting party stood in for a missing responsible one, the paths are equal and the actor
        // stays empty.
        if (a.actor && a.actor->path != a.app.path) r.actor = a.actor->path;
        r.preflight = c.preflight;
        if (result.contains(id)) r.allowed = result[id];
        out.append(r);
    }
    return out;
}

// Only the last entry counts, as it holds the latest list of users. No entries gives nothing,
// which differs from an update whose user list is empty.
std::optional<IndicatorUpdate> indicatorAnswer(const std::vector<Entry>& entries) {
    if (entries.empty()) return std::nullopt;
    return IndicatorUpdate{entries.back().time, cams(entries.back().message)};
}

IndicatorUpdate push(const QString& message, double now) { return {now, cams(message)}; }

}  // namespace sv::LogHelper
