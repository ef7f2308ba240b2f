#pragma once
// What the guide asks of the posture service and the monitor: learn a baseline from the frames
// of a capture, name what looks wrong with it, hand it over, and judge a live frame against the
// monitor's baseline. The application builds it over its monitor; tests script it.
#include "vision/Records.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv {

struct GuidePosture {
    // A learned baseline as the guide carries it (it never looks inside).
    struct Learned {
        std::shared_ptr<const void> baseline;
        bool hasShoulders = false;
    };

    // None for too few frames or frames that yield no baseline.
    std::function<std::optional<Learned>(const std::vector<Measurement>&, std::optional<double> lid)>
        learn;
    // Korean concern texts; empty when the posture looks fine.
    std::function<QStringList(const std::vector<Measurement>&, const Learned&)> concerns;
    // The monitor takes the baseline (and saves it) and checking turns on if it was off.
    std::function<void(const Learned&)> adopt;
    // The detail of the worst issue of a frame against the monitor's baseline under its
    // sensitivity; none without a baseline or without an issue.
    std::function<std::optional<QString>(const Measurement&, std::optional<double> lid)> verdict;
};

}  // namespace sv
