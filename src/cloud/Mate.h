#pragma once
// A study-room member's character: the eight look indices with their option tables, the
// user's own stored look, and the activity states friends see.
#include "character/MateState.h"
#include "cloud/Firestore.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace sv::cloud {

struct MateLook {
    qint64 skin = 1, hair = 0, hairColor = 0, shirt = 0, item = 0, eyes = 0, top = 0, face = 0;
    bool operator==(const MateLook&) const = default;

    static const std::vector<uint32_t>& skins();
    static const QStringList& hairs();
    static const std::vector<uint32_t>& hairColors();
    static const std::vector<uint32_t>& shirts();
    static const QStringList& tops();
    static const QStringList& items();
    static const QStringList& faces();
    static const QStringList& eyeStyles();

    // A friend's look from a member document: every index clamped into its table; a missing
    // map gives every index 0.
    static MateLook fromFields(const std::optional<Fields>& map);
    Fields dictionary() const;
    // The stored own look under "mateLook", or the default look.
    static MateLook mine();
    static void setMine(const MateLook& look);
    static MateLook sample(int index);
    static MateLook random();
    // Every index clamped into its table (for drawing).
    MateLook clamped() const;
    // The JSON form under "mateLook".
    QByteArray json() const;
    static std::optional<MateLook> fromJson(const QByteArray& data);
};

// The activity state is the application's own (the focus clock and the watch speak it too).
using MateState = sv::MateState;

namespace Mate {
const std::array<MateState, 9>& allStates();
QString rawValue(MateState s);
std::optional<MateState> state(const QString& raw);
QString title(MateState s);
QColor tint(MateState s);
QString symbol(MateState s);
}  // namespace Mate

}  // namespace sv::cloud
