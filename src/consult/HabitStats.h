#pragma once
// One posture habit in numbers, from the whole history: its mean on each of the last seven
// calendar days, this week's and last week's mean, the hour it is worst, and the fixed
// exercise prescriptions and desk fixes of each habit.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sv {

struct PostureEntry;
struct Snapshot;

struct HabitStats {
    struct Day {
        double day = 0;               // start of the day, Unix seconds
        std::optional<double> value;  // the day's mean; none without a measure
    };

    std::vector<Day> daily;  // oldest first, today last
    std::optional<double> thisWeek;
    std::optional<double> lastWeek;
    std::optional<int> peakHour;  // 0…23
    QString unit;                 // "도" or "센티"

    // The habit's measure in a snapshot; none when absent or for an unknown id.
    static std::optional<double> value(const QString& id, const Snapshot& snapshot);
    static HabitStats make(const QString& id, const std::vector<PostureEntry>& entries);
    static QStringList prescription(const QString& id);
    static QStringList fixes(const QString& id);
    static QString unitOf(const QString& id);
};

}  // namespace sv
