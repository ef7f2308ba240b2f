#pragma once
// What a study-room member is busy with right now, as friends see it. Stored and sent by its
// raw value; the focus clock, the study watch and the rooms all speak it.
#include <QColor>
#include <QString>
#include <array>
#include <optional>

namespace sv {

enum class MateState { focus, desk, away, phone, turtle, slouch, drowsy, stretch, offline };

inline constexpr std::array<MateState, 9> kMateStates{
    MateState::focus,  MateState::desk,   MateState::away,    MateState::phone,  MateState::turtle,
    MateState::slouch, MateState::drowsy, MateState::stretch, MateState::offline};

namespace mate {
QString rawValue(MateState s);
// Exact match only ("Focus" names no state).
std::optional<MateState> fromRaw(const QString& raw);
QString title(MateState s);
QColor tint(MateState s);
QString symbol(MateState s);
}  // namespace mate

}  // namespace sv
