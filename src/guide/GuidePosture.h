#pragma once
// What the guide asks of the posture service and the monitor: learn a baseline from the frames
// of a capture, name what looks wrong with it, hand it over, and judge a live frame against the
// monitor's baseline. Learning and concerns default to the posture service; the application
// connects the rest to its monitor; tests script all four.
#include "posture/Baseline.h"
#include "system/StoreTypes.h"
#include "vision/Records.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

class Monitor;

struct GuidePosture {
    // None for too few frames or frames that yield no baseline.
    std::function<std::optional<Baseline>(const std::vector<Measurement>&,
                                          std::optional<double> lid)>
        learn = &Baseline::learn;
    // Korean concern texts; empty when the posture looks fine.
    std::function<QStringList(const std::vector<Measurement>&, const Baseline&)> concerns =
        &Baseline::concerns;
    // The monitor takes the baseline (and saves it) and checking turns on if it was off.
    std::function<void(const Baseline&)> adopt;
    // The detail of the worst issue of a frame against the monitor's baseline under its
    // sensitivity; none without a baseline or without an issue.
    std::function<std::optional<QString>(const Measurement&, std::optional<double> lid)> verdict;

    // Everything over the application's monitor: a good baseline replaces the monitor's and
    // turns checking on if it was off; frames are judged against the monitor's baseline under
    // its sensitivity. Does nothing once the monitor is gone.
    static GuidePosture of(Monitor& monitor);

    // The detail of the highest-scoring issue of one frame against a baseline, if any.
    static std::optional<QString> worstIssue(const Measurement& m, const Baseline& base,
                                             std::optional<double> lid, Sensitivity s);
};

}  // namespace sv
