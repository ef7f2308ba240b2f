#pragma once
// The calendar day a record counts on is the date it was made on where the user was then, not
// the date its moment falls on in the reader's zone: a day begun in Seoul, where it is already
// tomorrow, is tomorrow's, read in Los Angeles too. A record keeps the offset from UTC of the
// zone it was made in ("zone", seconds east); one stored before it did counts in the reader's
// zone, as it always did.
#include "system/Clock.h"

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <optional>

namespace sv::days {

// Offsets from UTC a zone may have (seconds east); anything else is not a zone's.
inline constexpr int kMostEast = 14 * 3600;
inline constexpr int kMostWest = -12 * 3600;

// The offset of the clock's zone at `t`.
inline int offsetAt(double t) {
    if (!std::isfinite(t)) return 0;
    return clock().local(t).offsetFromUtc();
}

// The date of moment `t` at `offset` seconds east of UTC: plain arithmetic, so a page's month
// of days costs no zone lookups.
inline QDate dateAt(double t, int offset) {
    if (!std::isfinite(t)) return {};
    return QDate::fromJulianDay(qint64(std::floor((t + offset) / 86400.0)) + 2440588);
}

// The date moment `t` was made on at `zone`; the reader's date without one.
inline QDate madeOn(double t, std::optional<int> zone) {
    if (zone) return dateAt(t, *zone);
    if (!std::isfinite(t)) return {};
    return clock().local(t).date();
}

// The date of a day keyed by its local midnight, made at `zone`. A key stored without its zone
// is the reader's date where the reader's midnight is there (a day made in the reader's zone);
// else the date whose midnight it is at the offset nearest the reader's (a day made elsewhere).
inline QDate keyedOn(double midnight, std::optional<int> zone) {
    if (!std::isfinite(midnight)) return {};
    if (zone) return dateAt(midnight, *zone);
    const QDateTime local = clock().local(midnight);
    if (local.time() == QTime(0, 0)) return local.date();
    const int reader = local.offsetFromUtc();
    const double utcDay = std::floor(midnight / 86400.0);
    std::optional<QDate> best;
    double bestGap = INFINITY;
    for (double d : {utcDay, utcDay + 1}) {
        const double offset = d * 86400.0 - midnight;
        if (offset < kMostWest || offset > kMostEast) continue;
        if (std::fabs(offset - reader) < bestGap) {
            bestGap = std::fabs(offset - reader);
            best = QDate::fromJulianDay(qint64(d) + 2440588);
        }
    }
    return best ? *best : local.date();
}

// The stored zone of a record; none when absent or not a zone's offset (the record then reads
// as one stored before the member was written).
inline std::optional<int> zone(const QJsonObject& o) {
    const QJsonValue v = o.value(QLatin1StringView("zone"));
    if (!v.isDouble()) return std::nullopt;
    const double s = v.toDouble();
    if (!(s >= kMostWest && s <= kMostEast) || s != std::trunc(s)) return std::nullopt;
    return int(s);
}
inline void putZone(QJsonObject& o, std::optional<int> zone) {
    if (zone) o.insert(QLatin1StringView("zone"), *zone);
}

}  // namespace sv::days
