/*
 * Turns camera events into display text and stored JSON, and keeps the stored list within its
 * bounds. Reading goes from raw bytes through `fromJson` for each element, then sets aside events
 * with impossible dates, sorts newest first and trims. Writing trims first, then encodes what is
 * left. Both paths share `bounded`, which expects the newest event first and measures each event
 * by the same compact encoding that is written. Elements that cannot be read are handed back in
 * their stored form rather than lost.
 */
#include "camerawatch/WatchEvent.h"

#include "system/Clock.h"
#include "system/RecordArray.h"
#include "system/RecordDates.h"
#include "system/RecordFields.h"
#include "system/Store.h"
#include "system/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

bool finiteNumber(const QJsonValue& v) { return v.isDouble() && std::isfinite(v.toDouble()); }
}  // namespace

// These strings go into the stored JSON and are what `kindFromRaw` compares with, so changing one
// makes events already stored with it unreadable.
QString WatchEvent::rawValue(Kind k) {
    switch (k) {
        case Kind::cameraOn:
            return QStringLiteral("cameraOn");
        case Kind::request:
            return QStringLiteral("request");
        case Kind::check:
            return QStringLiteral("check");
    }
    return {};
}

// Searches through `rawValue`, so the two directions cannot drift apart. A new kind must also be
// added to this list, or its stored events are refused.
std::optional<WatchEvent::Kind> WatchEvent::kindFromRaw(const QString& raw) {
    for (Kind k : {Kind::cameraOn, Kind::request, Kind::check})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

QString WatchEvent::summary() const {
    QString text;
    switch (kind) {
        case Kind::cameraOn:
            // No end means the camera is still on. An end earlier than the start, as the distant
            // past is, means the end was never observed.
            if (!end) {
                text = u"카메라 켜짐 · 지금 사용 중"_s;
            } else if (*end < time) {
                text = u"카메라 켜짐 · 끝난 시각 모름"_s;
            } else {
                // Stored dates are checked as they are read; one made in memory may be anything.
                const double span = std::min(*end - time, records::kLatestDate);
                // A NaN passes through both the comparison above and std::min, so it is caught
                // here, before the cast, and shown as 0 seconds.
                const qint64 s = std::isfinite(span) ? qint64(std::round(span)) : 0;
                // The span is rounded before it is split: 125.4 s shows as 2 minutes 5 seconds,
                // and 59.6 s as 1 minute 0 seconds rather than 60 seconds.
                const QString duration =
                    s > 59 ? QString::number(s / 60) + u"분 "_s + QString::number(s % 60) + u"초"_s
                           : QString::number(s) + u"초"_s;
                text = u"카메라 켜짐 · "_s + duration + u" 동안"_s;
            }
            break;
        case Kind::request:
            text = u"카메라 사용 요청"_s;
            // A request whose outcome is unknown shows neither allowed nor denied.
            if (allowed) text += *allowed ? u" · 허용됨"_s : u" · 거부됨"_s;
            break;
        case Kind::check:
            text = u"카메라 권한 확인"_s;
            break;
    }
    if (count >= 2) text += u" · "_s + QString::number(count) + u"회"_s;
    if (suspicious) text += u" · 주의: "_s + *suspicious;
    return text;
}

// JSON has no form for NaN or infinity, so such an event gives nothing. Optional members are left
// out when unset, and `fromJson` reads their absence as unset.
std::optional<QJsonObject> WatchEvent::toJson() const {
    if (!std::isfinite(time) || (end && !std::isfinite(*end))) return std::nullopt;
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("kind"), rawValue(kind)},
                  {QStringLiteral("time"), toReferenceDate(time)},
                  {QStringLiteral("app"), app},
                  {QStringLiteral("path"), path},
                  {QStringLiteral("count"), count}};
    if (end) o.insert(QStringLiteral("end"), toReferenceDate(*end));
    if (allowed) o.insert(QStringLiteral("allowed"), *allowed);
    if (suspicious) o.insert(QStringLiteral("suspicious"), *suspicious);
    return o;
}

// The six basic fields must all be present with the right type. The optional ones may be absent,
// but one that is present and malformed refuses the whole event, so the caller can keep the
// original element.
std::optional<WatchEvent> WatchEvent::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value(QLatin1String("id")), kind = o.value(QLatin1String("kind")),
                     time = o.value(QLatin1String("time")), app = o.value(QLatin1String("app")),
                     path = o.value(QLatin1String("path")), count = o.value(QLatin1String("count"));
    const auto at = records::date(time);
    const auto c = records::count(count);
    if (!id.isString() || !kind.isString() || !at || !app.isString() || !path.isString() || !c)
        return std::nullopt;
    const auto k = kindFromRaw(kind.toString());
    if (!k) return std::nullopt;
    WatchEvent e;
    e.id = id.toString();
    e.kind = *k;
    e.time = *at;
    e.app = app.toString();
    e.path = path.toString();
    e.count = *c;
    if (o.contains(QLatin1String("end"))) {
        // The marker is compared before the ordinary date check that every other end has to pass.
        const QJsonValue end = o.value(QLatin1String("end"));
        // The distant past stands for an end never observed.
        if (finiteNumber(end) && fromReferenceDate(end.toDouble()) == Store::kDistantPast)
            e.end = Store::kDistantPast;
        else if (const auto t = records::date(end))
            e.end = *t;
        else
            return std::nullopt;
    }
    if (o.contains(QLatin1String("allowed"))) {
        const QJsonValue a = o.value(QLatin1String("allowed"));
        if (!a.isBool()) return std::nullopt;
        e.allowed = a.toBool();
    }
    if (o.contains(QLatin1String("suspicious"))) {
        const QJsonValue s = o.value(QLatin1String("suspicious"));
        if (!s.isString()) return std::nullopt;
        e.suspicious = s.toString();
    }
    return e;
}

namespace WatchEvents {

namespace {

QByteArray encoded(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

// The extra byte is for the comma between elements. An event that cannot be encoded takes 0 bytes,
// which `bounded` relies on to leave it out of its totals.
qsizetype bytes(const WatchEvent& e) {
    const auto o = e.toJson();
    return o ? encoded(*o).size() + 1 : 0;
}

bool fromRecord(const WatchEvent& e) { return e.id.startsWith(QLatin1String("r:")); }

// Two passes mark what stays, then one copy keeps the original order. The input must be newest
// first, since each pass fills its room from the front.
std::vector<WatchEvent> bounded(std::vector<WatchEvent> events, size_t* recordsLeft) {
    // The list's own events first, newest first, within the whole bounds; then the records in
    // what room is left. Order is kept.
    std::vector<char> keep(events.size(), 0);
    size_t count = 0;
    // The two brackets of the array.
    qsizetype total = 2;
    bool full = false;
    for (size_t i = 0; i < events.size(); ++i) {
        if (fromRecord(events[i])) continue;
        const qsizetype b = bytes(events[i]);
        // Once one event does not fit, the pass is closed for good: a smaller, older event is not
        // let in behind it, so what stays is an unbroken run of the newest.
        if (full || count == kCap || total + b > kBytesCap) {
            full = true;
            continue;
        }
        keep[i] = 1;
        // An event of 0 bytes is kept but uses up no place, as it will not be written.
        count += b > 0;
        total += b;
    }
    // Neither subtraction can go below zero, because the first pass stops at both bounds. With 390
    // other events kept, 10 records may still enter.
    const size_t records = kCap - count;
    const qsizetype recordBytes = kBytesCap - total;
    size_t taken = 0, left = 0;
    qsizetype takenBytes = 0;
    full = false;
    for (size_t i = 0; i < events.size(); ++i) {
        if (!fromRecord(events[i])) continue;
        const qsizetype b = bytes(events[i]);
        if (full || taken == records || takenBytes + b > recordBytes) {
            full = true;
            ++left;
            continue;
        }
        keep[i] = 1;
        taken += b > 0;
        takenBytes += b;
    }
    if (recordsLeft) *recordsLeft = left;
    std::vector<WatchEvent> out;
    out.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i)
        if (keep[i]) out.push_back(std::move(events[i]));
    return out;
}

// Data that is not an array comes back at once with no events and both flags set. An array read
// only in part still gives the events it holds.
Read decode(const QByteArray& data, double now) {
    Read out;
    const json::Stored read = json::read(data);
    if (!read.doc.isArray()) {
        out.damaged = out.partial = true;
        return out;
    }
    out.damaged = out.partial = !read.whole();
    // Runs in step with `out.events`, index by index, so that an event set aside later can be
    // returned exactly as it was stored.
    std::vector<QJsonValue> stored;
    for (const QJsonValue& v : read.doc.array()) {
        if (std::optional<WatchEvent> e = WatchEvent::fromJson(v)) {
            out.events.push_back(std::move(*e));
            stored.push_back(v);
        } else {
            out.damaged = true;
            out.unread.append(v);
        }
    }
    // Events the watch could not have made (before 2001) are set aside with the unreadable
    // ones, each kept as it was stored. One dated ahead of the clock stays: a clock set back, or
    // one that was ahead when it was seen, is no reason to lose it; it shows from its time on.
    std::vector<std::pair<double, double>> dates;
    dates.reserve(out.events.size());
    // The event's time fills both halves of the pair, so its end plays no part in the check.
    for (const WatchEvent& e : out.events) dates.push_back({e.time, e.time});
    const std::vector<bool> aside = records::datedAside(dates, now);
    if (std::find(aside.begin(), aside.end(), true) != aside.end()) {
        out.damaged = true;
        out.setAside = true;
        for (size_t i = 0; i < aside.size(); ++i)
            if (aside[i]) out.unread.append(stored[i]);
        size_t i = 0;
        // The predicate ignores the event and counts calls instead, which works because elements
        // are visited in order. The counter is captured by reference so that copies of the
        // predicate share it. This must happen before the sort, while the indices still match.
        std::erase_if(out.events, [&](const WatchEvent&) { return aside[i++]; });
    }
    // The list is stored newest first, but a clock set back put events made under it before
    // those it left ahead: in date order, the newest are kept, as the bounds keep them.
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const WatchEvent& a, const WatchEvent& b) { return a.time > b.time; });
    // Taken after the setting aside, so `trimmed` reports only events dropped by the bounds.
    const size_t before = out.events.size();
    out.events = bounded(std::move(out.events));
    if (out.events.size() < before) out.trimmed = true;
    return out;
}

std::vector<WatchEvent> load(bool* damaged) {
    bool bad = false;
    std::vector<WatchEvent> out = records::load<WatchEvent>(Store::defaults(), keys::watchEvents, bad);
    if (damaged) *damaged = bad;
    return out;
}

// The list returned can hold more than was written: events without a finite time stay in it but
// are skipped in the JSON. An empty list is written as an empty array.
std::vector<WatchEvent> save(const std::vector<WatchEvent>& events, bool damaged,
                             size_t* recordsLeft) {
    // Data that did not read is kept before anything replaces it.
    if (damaged) Store::defaults().keepUnreadable(QString::fromLatin1(keys::watchEvents));
    std::vector<WatchEvent> kept = bounded(events, recordsLeft);
    QJsonArray a;
    // An event without a finite time cannot be written; the others still are.
    for (const WatchEvent& e : kept)
        if (const auto o = e.toJson()) a.append(*o);
    Store::setWatchEvents(QJsonDocument(a).toJson(QJsonDocument::Compact));
    return kept;
}

}  // namespace WatchEvents

}  // namespace sv
