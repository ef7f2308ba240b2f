#pragma once
// The stepwise consult's choices, whose raw values are the labels on the choice tiles, and the
// rule answer for a set of choices and the user's posture habits.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sv {

struct HabitReport;

namespace Consult {

enum class Area { neckBack, neckSide, blades, lowBack, head, eyes, wrist, jaw };
enum class Feeling { stiff, tingle, ache };
enum class When { sitting, morning, moving, always };
enum class Side { left, right, both };

// The label, which is also the raw value and, for areas, the id.
QString rawValue(Area a);
QString rawValue(Feeling f);
QString rawValue(When w);
QString rawValue(Side s);
inline QString id(Area a) { return rawValue(a); }
// Whether the conversation asks for a side after this area.
bool asksSide(Area a);

// Tile order; a label that is none of the raw values gives none.
template <class T>
const std::vector<T>& allCases();
template <class T>
std::optional<T> fromRaw(const QString& label);

struct Answer {
    QStringList causes;     // the area's general cause first
    QStringList stretches;  // stretch ids, in the order to do them
    QStringList tips;
    QStringList warnings;  // a feeling's or timing's warning goes in front of the area's own
    bool operator==(const Answer&) const = default;
};

Answer answer(Area area, std::optional<Side> side, Feeling feeling, When when,
              const HabitReport& report);

}  // namespace Consult

}  // namespace sv
