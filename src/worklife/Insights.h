#pragma once
// Short advice lines read from the records: the posture history of the last two weeks, the
// stretches, the stored work days and today's focus time. Each of fourteen kinds yields one
// line or none; the lines come sorted by weight, highest first (equal weights keep their
// order of evaluation). Nothing is kept between calls.
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "worklife/WorkDay.h"

#include <QString>
#include <QTimeZone>
#include <optional>
#include <span>
#include <vector>

namespace sv {

class WorkLife;

namespace Insights {

struct Line {
    QString id;  // the kind; unique within one result
    QString symbol;
    QString text;
    std::optional<QString> detail;
    double weight = 1.0;
    bool operator==(const Line&) const = default;
};

// Everything the lines are made from, the current time and the calendar's time zone included.
struct Input {
    double now = 0;  // Unix seconds
    QTimeZone zone = clock().timeZone();
    std::span<const WorkDay> days;          // stored records, oldest first
    std::span<const PostureEntry> entries;  // oldest first
    // Checks before `entries` (oldest first), looked at only for the first correction: the
    // lines read nothing else older than two weeks.
    std::span<const PostureEntry> older;
    // Where the first correction is, counted through `older` and then `entries` (their total
    // size when there is none), if the caller keeps it; searched for otherwise.
    std::optional<size_t> firstFix;
    std::span<const StretchEntry> stretches;
    double focusToday = 0;  // minutes focused today
};

// Ties in naming an hour or an issue kind go to the earliest hour and to the first kind in
// the order of kIssueKinds.
std::vector<Line> lines(const Input& in);
// The same over the tracker, the history and the injected clock.
std::vector<Line> lines(const WorkLife& work, const PostureLog& log);

// "밤 12시", "새벽 3시", "오전 9시", "낮 12시", "오후 3시", "저녁 7시", "밤 10시".
QString hourText(int hour);

}  // namespace Insights
}  // namespace sv
