#pragma once
// What makes two stored records one: a record's moment to the whole millisecond, the one way
// the history keeps an older check's time, the way its copies are named in a merge and the way
// a run's copy names what it added and removed. One rounding everywhere: a check stored to its
// millisecond is the check it was before.
#include "system/Clock.h"

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <optional>

namespace sv::records {

// A moment (Unix seconds, as the program holds it) as the whole millisecond it is kept to:
// rounded down. The slack of a hundredth of a millisecond takes a time kept to its millisecond
// back to it whatever the reference date's subtraction left in its last digit. Held times, not
// stored ones, are rounded: a stored time is read as date() reads it, and written back exactly.
inline std::optional<qint64> wholeMillisecond(double unixSeconds) {
    if (!(std::fabs(unixSeconds) < 9.0e12)) return std::nullopt;
    return qint64(std::floor(unixSeconds * 1000.0 + 0.01));
}

// The moment as the history keeps it past its week.
inline double keptToMillisecond(double unixSeconds) {
    const auto ms = wholeMillisecond(unixSeconds);
    return ms ? double(*ms) / 1000.0 : unixSeconds;
}

// The millisecond a stored date (seconds since 2001, as in the file) names: the held moment's,
// counted from 2001 so that names keep the form copies were written with.
inline std::optional<qint64> storedMillisecond(double storedSeconds) {
    if (!std::isfinite(storedSeconds) || std::fabs(storedSeconds) > 1e12) return std::nullopt;
    const auto ms = wholeMillisecond(fromReferenceDate(storedSeconds));
    if (!ms) return std::nullopt;
    return *ms - qint64(kReferenceEpoch) * 1000;
}

// A record named by its moment (and what else tells it: a check's kind): "<ms>" or
// "<ms>/<rest>".
inline QString timeName(qint64 ms, const QString& rest = QString()) {
    return rest.isEmpty() ? QString::number(ms) : QString::number(ms) + QLatin1Char('/') + rest;
}

// The names the same record bears where another writer wrote its time a last digit apart
// across a millisecond (or an older version named it to the nearest millisecond): its
// millisecond's neighbours. Records of one list are never a millisecond apart.
inline std::optional<std::pair<QString, QString>> neighbourNames(const QString& name) {
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    bool ok = false;
    const qint64 ms = (slash < 0 ? name : name.left(slash)).toLongLong(&ok);
    if (!ok) return std::nullopt;
    const QString rest = slash < 0 ? QString() : name.mid(slash + 1);
    return std::pair{timeName(ms - 1, rest), timeName(ms + 1, rest)};
}

}  // namespace sv::records
