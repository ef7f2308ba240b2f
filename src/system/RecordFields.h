#pragma once
// The numbers a record may hold, checked in one place as they are read. A damaged settings
// file or another user's document may hold any number: a date of 1e96 s or a count of 2^63
// overflows whatever converts or adds it, and nonsense reaches the screen.
#include "system/Clock.h"

#include <QJsonValue>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace sv::records {

// Dates (Unix seconds) a record may hold: 1970-01-01 up to 2200-01-01 UTC.
inline constexpr double kEarliestDate = 0;
inline constexpr double kLatestDate = 7258118400.0;
inline bool plausibleDate(double unixSeconds) {
    return unixSeconds >= kEarliestDate && unixSeconds <= kLatestDate;  // false for NaN
}

// A stored date (seconds since 2001-01-01 UTC) as Unix seconds; none unless it is a number
// in the plausible range (the record is then unreadable).
inline std::optional<double> date(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double unix = fromReferenceDate(v.toDouble());
    if (!plausibleDate(unix)) return std::nullopt;
    return unix;
}

// A record written by a clock behind its list keeps the moment the list vouched for then
// ("vouched"; records::AgreedNow::behind), which it ages from instead of its date. Zero: none
// (absent, or not a date: the record reads as it did before the member was written).
inline double vouched(const QJsonObject& o) {
    const auto d = date(o.value(QLatin1StringView("vouched")));
    return d ? *d : 0;
}
inline void putVouched(QJsonObject& o, double vouched) {
    if (vouched > 0 && plausibleDate(vouched))
        o.insert(QLatin1StringView("vouched"), toReferenceDate(vouched));
}

// Durations in seconds: from 0 up to the span of the dates a record may hold.
inline std::optional<double> duration(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= 0) || d > kLatestDate - kEarliestDate) return std::nullopt;
    return d;
}

// Counts and points: whole numbers from 0 to kMaxCount, far above anything a day or a record
// counts; two of them still add up within an int.
inline constexpr qint64 kMaxCount = 1000000000;

inline std::optional<qint64> count(double d) {
    if (!(d >= 0) || d > double(kMaxCount) || d != std::trunc(d)) return std::nullopt;
    return qint64(d);
}

// A count written as an integer or as a whole number with a fraction.
inline std::optional<qint64> count(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short: {
            const qint64 n = v.toLongLong();
            if (n < 0 || n > kMaxCount) return std::nullopt;
            return n;
        }
        case QMetaType::ULongLong: {
            const quint64 n = v.toULongLong();
            if (n > quint64(kMaxCount)) return std::nullopt;
            return qint64(n);
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return count(v.toDouble());
        default:
            return std::nullopt;
    }
}

inline std::optional<qint64> count(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    return count(v.toVariant());  // keeps integers beyond 2^53 exact
}

// A ratio (a share of good checks, say): clamped to 0…1; none when not a number.
inline std::optional<double> ratio(double v) {
    if (std::isnan(v)) return std::nullopt;
    return std::clamp(v, 0.0, 1.0);
}

// Sums of counts saturate instead of overflowing.
inline qint64 addCounts(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}
inline int clampToInt(qint64 v) {
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

}  // namespace sv::records
