#pragma once
// The posture problems the system names, and the sensitivity that scales every threshold.
#include "system/StoreTypes.h"

#include <QString>
#include <array>
#include <optional>

namespace sv {

enum class IssueKind {
    forwardHead,
    leaning,
    slouch,
    lookingDown,
    shoulderTilt,
    headTilt,
    lean,
    tooClose
};

inline constexpr std::array<IssueKind, 8> kIssueKinds{
    IssueKind::forwardHead,  IssueKind::leaning,  IssueKind::slouch, IssueKind::lookingDown,
    IssueKind::shoulderTilt, IssueKind::headTilt, IssueKind::lean,   IssueKind::tooClose};

// The stored name ("forwardHead", …) and back; an unknown name gives none.
QString rawValue(IssueKind kind);
std::optional<IssueKind> issueKindFromRaw(const QString& raw);
QString title(IssueKind kind);   // short Korean name
QString fix(IssueKind kind);     // the instruction shown with an alert
QString symbol(IssueKind kind);  // symbol image name

inline constexpr std::array<Sensitivity, 3> kSensitivities{Sensitivity::strict, Sensitivity::normal,
                                                           Sensitivity::relaxed};
// Every threshold is its base value times the factor: smaller is stricter.
double factor(Sensitivity s);
QString title(Sensitivity s);

// One problem found in a frame or a reading.
struct Issue {
    IssueKind kind = IssueKind::forwardHead;
    double score = 0;  // measured value over the threshold it crossed
    QString detail;    // Korean sentence naming the amount
    QString title() const { return sv::title(kind); }
    bool operator==(const Issue&) const = default;
};

}  // namespace sv
