#pragma once
// The stretching coach's exercises: one stretch with its texts, figure motion and timing, and
// the fixed library of fourteen with lookup, routine choice and the reasons for that choice.
#include "posture/Issues.h"
#include "ui/figure/Pose.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace sv::coach {

// The motions are authored for the right side; the left plays them mirrored.
enum class Side { right, left };

enum class BodyArea { neck, shoulder, back, chest, waist, eyes, wrist };

const std::vector<BodyArea>& allAreas();
// The Korean word shown on chips and tags.
QString rawValue(BodyArea area);
std::optional<BodyArea> areaFromRaw(const QString& text);

// Rounded to the nearest whole number, halves away from zero.
long long rounded(double x);

struct Stretch {
    QString id;
    QString name;
    BodyArea area = BodyArea::neck;
    QString summary;
    QString benefit;
    Stage stage = Stage::front;
    std::function<std::vector<Focus>(Side)> focus;
    bool sides = false;
    int seconds = 0;  // target length of one side
    Motion motion;    // never empty
    std::set<IssueKind> helps;
    bool turn = false;  // done sitting sideways to the camera

    const Motion& motionFor(Side side) const;
    // Motion cycles in one side: at least 1.
    int reps() const;
    // The real length of one side, in seconds.
    double duration() const;
    int shownSeconds() const;
    // Both sides of a two-sided stretch, rounded after doubling.
    int totalSeconds() const;

private:
    mutable std::optional<Motion> mirrored_;
};

namespace StretchLibrary {
// The fourteen in catalogue order, built once.
const std::vector<Stretch>& all();
// Exact, case-sensitive id match.
const Stretch* find(const QString& id);
// Up to `count` stretches, at most two per body area, best-scored first.
std::vector<Stretch> routine(const std::map<IssueKind, double>& weights, int count = 4);
// At most two sentences explaining the choice from the heaviest issues.
QStringList reasons(const std::map<IssueKind, double>& weights);
QStringList ids(const std::vector<Stretch>& items);
}  // namespace StretchLibrary

}  // namespace sv::coach
