#pragma once
// The focus coach's shared values: the two modes, the study habits, a mode's preset and the
// record of one finished focus session, with the JSON forms they are stored in.
#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace sv::focus {

enum class UseMode { laptop = 0, watch = 1 };
inline constexpr std::array<UseMode, 2> kUseModes{UseMode::laptop, UseMode::watch};

namespace mode {
QString title(UseMode m);
QString detail(UseMode m);
QString symbol(UseMode m);
}  // namespace mode

enum class WatchHabit { phone, drowsy, chinRest, mouth, away, posture };
inline constexpr std::array<WatchHabit, 6> kWatchHabits{WatchHabit::phone,    WatchHabit::drowsy,
                                                        WatchHabit::chinRest, WatchHabit::mouth,
                                                        WatchHabit::away,     WatchHabit::posture};
// The habits a preset can switch on; the posture check is a flag of its own.
inline constexpr std::array<WatchHabit, 5> kPickable{WatchHabit::phone, WatchHabit::drowsy,
                                                     WatchHabit::chinRest, WatchHabit::mouth,
                                                     WatchHabit::away};

namespace habit {
QString rawValue(WatchHabit h);
std::optional<WatchHabit> fromRaw(const QString& raw);
QString title(WatchHabit h);
QString symbol(WatchHabit h);
// The line shown when the watch catches the habit.
QString say(WatchHabit h);
}  // namespace habit

// "8-4-4-4-12" in upper case, as stored.
QString uuidText(const QUuid& id);
// Accepts the hyphenated form in either case; braces or other shapes are no id.
std::optional<QUuid> parseUuid(const QString& text);

struct FocusPreset {
    QUuid id;
    QString name;
    QString symbol;
    int tint = 0;
    UseMode mode = UseMode::laptop;
    bool posture = true;
    std::vector<WatchHabit> habits;
    bool stretch = true;
    bool share = true;
    int goal = 0;  // minutes of focus; below 1 means none

    bool operator==(const FocusPreset&) const = default;

    // The colour of `tint`, clamped into the eight tints.
    QColor color() const;
    static QColor tintColor(int tint);
    static const std::array<QColor, 8>& tints();
    // The laptop and the watch default, each with an id made once per process.
    static const std::array<FocusPreset, 2>& defaults();
    // Exactly two presets, laptop first: the first of each mode from the list (else that
    // mode's default), given the mode's own name, symbol and tint.
    static std::vector<FocusPreset> two(const std::vector<FocusPreset>& list);

    QJsonObject toJson() const;
    // Every key required, each of its own JSON type; a mode or habit it does not know fails.
    static std::optional<FocusPreset> fromJson(const QJsonValue& v);
};

struct FocusRecord {
    QUuid id = QUuid::createUuid();
    double start = 0;    // Unix seconds
    double end = 0;      // Unix seconds
    double focused = 0;  // seconds
    QString preset;
    UseMode mode = UseMode::laptop;
    std::map<QString, int> habits;  // habit raw value → times caught
    // Made by a clock behind the records: the moment they vouched for then, which the record
    // ages from (Unix seconds; 0: its end).
    double vouched = 0;
    // The offset from UTC (seconds east) of the zone it was made in: it counts on the date it
    // began there. None in a record stored before records kept it.
    std::optional<int> zone;

    double minutes() const { return focused / 60; }
    // Dates as seconds since 2001-01-01 UTC. Nothing when a number is not finite.
    std::optional<QJsonObject> toJson() const;
    static std::optional<FocusRecord> fromJson(const QJsonValue& v);
};

}  // namespace sv::focus
