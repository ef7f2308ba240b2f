#pragma once
// Has the camera setup (lid angle, camera direction, distance) changed since the baseline was
// learned? Weighed against the body's own proportions so that a user who moved is not taken
// for a camera that moved.
#include "vision/Records.h"

#include <optional>
#include <vector>

namespace sv {

struct SetupShift {
    bool strong = false;   // the change is large
    bool fixable = false;  // small enough to adjust the baseline instead of learning again

    bool operator==(const SetupShift&) const = default;

    // What the test reads of the learned baseline.
    struct Reference {
        std::optional<double> lid;
        std::optional<double> faceRatio;
        std::optional<double> shoulderRay;
        struct Framing {
            double eyeRay = 0;
            double distance = 0;
            std::optional<double> neck;
            std::optional<double> torso;
        };
        std::optional<Framing> frame;
    };

    // None when nothing changed or the frames do not tell.
    static std::optional<SetupShift> check(const std::vector<Measurement>& frames,
                                           const Reference& base, std::optional<double> lid);

    // Any baseline record with the fields above (the posture baseline).
    template <typename Base>
    static std::optional<SetupShift> check(const std::vector<Measurement>& frames, const Base& base,
                                           std::optional<double> lid) {
        Reference r{base.lid, base.faceRatio, base.shoulderRay, std::nullopt};
        if (base.frame)
            r.frame = Reference::Framing{base.frame->eyeRay, base.frame->distance, base.frame->neck,
                                         base.frame->torso};
        return check(frames, r, lid);
    }
};

}  // namespace sv
