#pragma once
// One calendar day of sitting: the spans during which the user sat at the desk and the rests
// taken that day. Stored as JSON objects with dates as seconds since 2001-01-01 UTC.
#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <vector>

namespace sv {

struct WorkDay {
    struct Span {
        double start = 0;  // Unix seconds
        double end = 0;    // when the user was last seen present in it
        // Not rounded: 90 s are 1.5 minutes.
        double minutes() const { return (end - start) / 60.0; }
        bool operator==(const Span&) const = default;
    };

    double day = 0;  // local midnight of the day where it was made, Unix seconds
    std::vector<Span> spans;
    qint64 eyeBreaks = 0;
    qint64 breathes = 0;
    qint64 stands = 0;  // each finished stretching routine counts as one
    // Changed by a clock behind the days: the latest moment they vouched for then, which the
    // day ages from (Unix seconds; 0: its date).
    double vouched = 0;
    // The offset from UTC (seconds east) of the zone the day was made in; none in a day stored
    // before days kept it.
    std::optional<int> zone;

    bool operator==(const WorkDay&) const = default;

    // The calendar date the day is: where it was made, whatever the reader's zone.
    QDate date() const;
    double seated() const;   // minutes over all spans
    double longest() const;  // minutes of the longest span
    // Gaps between spans, whatever their length: spans − 1, and 0 without spans.
    int breaks() const { return spans.empty() ? 0 : int(spans.size()) - 1; }
    std::optional<double> first() const;
    std::optional<double> last() const;

    // None when a date is not finite (such a record cannot be stored).
    std::optional<QJsonObject> toJson() const;
    // None when a key is missing, a value has the wrong type or an integer does not fit.
    static std::optional<WorkDay> fromJson(const QJsonValue& v);
};

}  // namespace sv
