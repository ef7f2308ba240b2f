#pragma once
// Posture habits read from the last days of the posture history: a head that tilts, a head that
// comes forward, a rounded back, a bowed head, one raised shoulder, a sideways lean and sitting
// too close, each with the texts that explain it and the stretches that help.
#include "ui/figure/Pose.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sv {

struct PostureEntry;

struct Habit {
    // The strength of a habit; the raw value grows with it.
    enum class Level { mild = 0, watch = 1, clear = 2 };

    QString id;  // "tilt", "forward", "slouch", "nod", "shoulder", "lean", "close"
    QString title;
    QString measure;
    Level level = Level::mild;
    QStringList tight;     // shortened, tight muscles
    QStringList strained;  // lengthened, strained muscles (may be empty)
    QString why;
    QString release;
    QStringList stretches;  // stretch ids, in order of preference
    std::vector<Focus> focus;
    Stage stage = Stage::front;

    static QString levelTitle(Level level);
    static QColor levelTint(Level level);
    // 0, 1 or 2; anything else gives none.
    static std::optional<Level> levelFromRaw(int raw);
};

struct HabitReport {
    std::vector<Habit> habits;  // strongest first
    int samples = 0;            // measured checks behind the report
    Pose front = Pose::front;
    Pose side = Pose::side;

    // The habits of the judged checks with snapshots later than now − days × 24 h.
    static HabitReport make(const std::vector<PostureEntry>& entries, double days = 7);
    // One Korean line for the language model.
    QString summaryForModel() const;
};

}  // namespace sv
