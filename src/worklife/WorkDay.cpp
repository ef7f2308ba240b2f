/*
 * Computes the figures of one day from its list of spans and converts the day to and from JSON.
 * The sums are worked out on each call, so nothing has to be kept in step when a span grows.
 * Reading and writing are all or nothing: one unusable date refuses the whole day rather than
 * yielding a partial one.
 */
#include "worklife/WorkDay.h"

#include "system/Clock.h"
#include "system/LocalDays.h"
#include "system/RecordFields.h"

#include <QJsonArray>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace sv {

namespace {

// A JSON integer that fits 64 bits; an integral number written with a fraction counts too.
std::optional<qint64> integer(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const QVariant n = v.toVariant();
    // An integer is taken as it is, because a double holds whole numbers exactly only up to 2^53.
    if (n.metaType().id() == QMetaType::LongLong) return n.toLongLong();
    const double d = v.toDouble();
    // The bounds stay just inside the 64-bit range, which ends near 9.223e18, so the cast cannot
    // overflow. 2.0 passes as 2, while 2.5 is refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<qint64>(d);
}

}  // namespace

QDate WorkDay::date() const { return days::keyedOn(day, zone); }

// Spans of 90 and 45 minutes give 135 here, 90 from longest() and one break.
double WorkDay::seated() const {
    double sum = 0;
    for (const Span& s : spans) sum += s.minutes();
    return sum;
}

double WorkDay::longest() const {
    double best = 0;
    for (const Span& s : spans) best = std::max(best, s.minutes());
    return best;
}

// Reads the front span without searching, as last() reads the back one, so both rely on the spans
// being in time order.
std::optional<double> WorkDay::first() const {
    if (spans.empty()) return std::nullopt;
    return spans.front().start;
}

std::optional<double> WorkDay::last() const {
    if (spans.empty()) return std::nullopt;
    return spans.back().end;
}

std::optional<QJsonObject> WorkDay::toJson() const {
    // JSON has no NaN or infinity, so such a date must be caught before it is written.
    if (!std::isfinite(day)) return std::nullopt;
    QJsonArray list;
    for (const Span& s : spans) {
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) return std::nullopt;
        list.append(
            QJsonObject{{"start", toReferenceDate(s.start)}, {"end", toReferenceDate(s.end)}});
    }
    QJsonObject o{{"day", toReferenceDate(day)},
                  {"spans", list},
                  {"eyeBreaks", eyeBreaks},
                  {"breathes", breathes},
                  {"stands", stands}};
    records::putVouched(o, vouched);
    days::putZone(o, zone);
    return o;
}

std::optional<WorkDay> WorkDay::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    WorkDay d;
    const auto day = records::date(o.value("day"));
    const auto eyes = integer(o.value("eyeBreaks"));
    const auto breathes = integer(o.value("breathes"));
    const auto stands = integer(o.value("stands"));
    if (!day || !eyes || !breathes || !stands || !o.value("spans").isArray()) return std::nullopt;
    d.day = *day;
    d.eyeBreaks = *eyes;
    d.breathes = *breathes;
    d.stands = *stands;
    for (const QJsonValue& e : o.value("spans").toArray()) {
        if (!e.isObject()) return std::nullopt;
        const auto start = records::date(e.toObject().value("start"));
        const auto end = records::date(e.toObject().value("end"));
        if (!start || !end) return std::nullopt;
        d.spans.push_back({*start, *end});
    }
    // Neither of these can refuse the day, so one stored without a zone still loads.
    d.vouched = records::vouched(o);
    d.zone = days::zone(o);
    return d;
}

}  // namespace sv
