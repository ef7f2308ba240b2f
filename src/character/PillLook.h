#pragma once
// The character's six look choices: what each option is called, from which mascot level it
// may be picked and the few properties the drawings ask of it. The enumerations themselves
// (raw values and picker order) live with the settings store.
#include "system/StoreTypes.h"

#include <QColor>
#include <QString>
#include <vector>

namespace sv {

// Options in picker order.
inline const auto& allCases(PillEars) { return kPillEarsOrder; }
inline const auto& allCases(PillTrim) { return kPillTrimOrder; }
inline const auto& allCases(PillBody) { return kPillBodyOrder; }
inline const auto& allCases(PillEyeColor) { return kPillEyeColorOrder; }
inline const auto& allCases(PillFace) { return kPillFaceOrder; }
inline const auto& allCases(PillPattern) { return kPillPatternOrder; }

QString title(PillEars e);
QString title(PillTrim t);
QString title(PillEyeColor c);
QString title(PillFace f);
QString title(PillPattern p);

// The mascot level from which the option may be picked (1 to 8).
int level(PillEars e);
int level(PillTrim t);
int level(PillEyeColor c);
int level(PillFace f);
int level(PillPattern p);

// Ears that stand as one piece in the middle of the head.
bool isCentered(PillEars e);
// The capsule's fill.
QColor color(PillBody b);
// The eye gradient, first to last (two to five opaque colours).
std::vector<QColor> stops(PillEyeColor c);

struct PillLook {
    PillEars ears = PillEars::cat;
    PillTrim trim = PillTrim::none;
    PillBody body = PillBody::black;
    PillEyeColor eyes = PillEyeColor::sky;
    PillFace face = PillFace::none;
    PillPattern pattern = PillPattern::none;

    // The saved look, read afresh from the settings on every call.
    static PillLook current();
    // Something stands above the head (ears or a trim): the banner leaves room for it.
    bool hasTop() const { return !(ears == PillEars::none && trim == PillTrim::none); }

    bool operator==(const PillLook&) const = default;
};

}  // namespace sv
