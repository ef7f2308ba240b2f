/*
 * Keeps the raw value, title and symbol of each state in one table and picks the row by the enum's
 * integer value. The way back, fromRaw, walks kMateStates and compares raw values, so both
 * directions read the same strings. Colours come from a separate switch.
 */
#include "character/MateState.h"

#include "ui/Theme.h"

namespace sv::mate {

namespace {
struct Row {
    const char* raw;
    const char* title;
    const char* symbol;
};
const Row& row(MateState s) {
    // Rows must stand in the order of the enum, because its value is the index: turtle is 4 and
    // takes the fifth row. A new state needs its row at the same position.
    static const Row rows[] = {
        {"focus", "집중하는 중", "flame.fill"},
        {"desk", "자리에 있어요", "person.fill"},
        {"away", "자리 비움", "figure.walk"},
        {"phone", "휴대폰 보는 중", "iphone"},
        {"turtle", "거북목 됐어요", "tortoise.fill"},
        {"slouch", "구부정해요", "arrow.down.right"},
        {"drowsy", "꾸벅꾸벅 조는 중", "moon.zzz.fill"},
        {"stretch", "스트레칭 중", "figure.cooldown"},
        {"offline", "꺼져 있어요", "power"},
    };
    return rows[static_cast<int>(s)];
}
}  // namespace

QString rawValue(MateState s) { return QString::fromLatin1(row(s).raw); }

std::optional<MateState> fromRaw(const QString& raw) {
    for (MateState s : kMateStates)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

// Titles are Korean, so their bytes need UTF-8 decoding; raw values and symbols are plain ASCII.
QString title(MateState s) { return QString::fromUtf8(row(s).title); }
QString symbol(MateState s) { return QString::fromLatin1(row(s).symbol); }

QColor tint(MateState s) {
    switch (s) {
        case MateState::focus:
            return Theme::green();
        case MateState::desk:
            return Theme::blue();
        case MateState::away:
        case MateState::offline:
            return Theme::gray();
        case MateState::phone:
        case MateState::drowsy:
            return Theme::orange();
        case MateState::turtle:
        case MateState::slouch:
            return Theme::red();
        case MateState::stretch:
            return Theme::coral();
    }
    return Theme::gray();
}

}  // namespace sv::mate
