#pragma once
// One frame measured against the learned baseline, the issues it shows under a sensitivity,
// and the verdict over the frames of one check.
#include "posture/Baseline.h"
#include "posture/Issues.h"
#include "vision/Records.h"

#include <QString>
#include <optional>
#include <vector>

namespace sv {

// Lengths in cm, angles in degrees; a value that cannot be measured is absent, never zero.
struct Metrics {
    std::optional<double> headForward;   // head ahead of the shoulders
    std::optional<double> torsoForward;  // shoulders toward the screen
    std::optional<double> neckDrop;      // eyes lower than learned
    std::optional<double> flexion;       // head bent down, positive = chin down
    std::optional<double> shoulderTilt;  // signed
    double headTilt = 0;                 // signed
    std::optional<double> lean;          // eyes sideways over the shoulders, signed
    double closer = 0;                   // positive = closer than learned
    double viewDistance = 0;
    double headX = 0;
    double yaw = 0;
    double turn = 0;
    std::optional<double> gazeDown;
    std::optional<double> gazeSide;
    bool lookingAway = false;

    bool operator==(const Metrics&) const = default;

    // The metrics of one frame, or none when the frame is not readable or a required value
    // comes out not finite. Optional values that are not finite are left absent. A lid angle
    // that is not finite counts as no sensor.
    static std::optional<Metrics> measure(const Measurement& m, const Baseline& base,
                                          std::optional<double> lid);

    // Issues above threshold, highest score first (equal scores keep the table order).
    std::vector<Issue> issues(Sensitivity s) const;
    // The largest ratio of a measure to its threshold; 0 at rest.
    double severity(Sensitivity s) const;
    // One-line Korean account of the main measures.
    QString summary() const;
    // Per-field medians (headX from the first frame); an empty list gives default metrics.
    static Metrics combine(const std::vector<Metrics>& frames);
};

// The verdict over the frames of one check.
struct Reading {
    Metrics metrics;
    std::vector<Issue> issues;  // highest score first
    bool away = false;          // too many frames looked away
    bool tooFar = false;        // sat too far back for a clear verdict

    Reading() = default;
    Reading(const std::vector<Metrics>& frames, Sensitivity s);
    bool bad() const { return !issues.empty(); }

    // The too-far test: far enough back, or frames that do not agree on one problem.
    static bool ambiguous(const std::vector<Metrics>& frames, Sensitivity s);
};

}  // namespace sv
