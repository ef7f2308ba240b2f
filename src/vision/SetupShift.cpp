/*
 * Decides whether the camera has moved since the baseline was learned, using medians over several
 * frames. It first settles whether the body's proportions still match the learned ones (yes, no or
 * cannot tell), then tests the lid angle, then the distance and the direction of the eyes. The
 * body verdict steers the later tests: it sets their limits and can end the check with no result.
 */
#include "vision/SetupShift.h"

#include "vision/Geometry.h"

#include <cmath>

namespace sv {

std::optional<SetupShift> SetupShift::check(const std::vector<Measurement>& frames,
                                            const Reference& base, std::optional<double> lid) {
    std::vector<Measurement> kept;
    for (const Measurement& m : frames)
        if (!m.fromBody && m.readable()) kept.push_back(m);
    const size_t n = kept.size();
    if (n < 4) return std::nullopt;
    // A damaged reference tells nothing.
    if (!finite(base.lid) || !finite(base.faceRatio) || !finite(base.shoulderRay))
        return std::nullopt;
    if (base.frame && (!std::isfinite(base.frame->eyeRay) || !std::isfinite(base.frame->distance) ||
                       !finite(base.frame->neck) || !finite(base.frame->torso)))
        return std::nullopt;

    // Body verdict: do the body's proportions read as when learned?
    std::optional<bool> body;
    // Stays empty when no neck shape was learned or fewer than half of the kept frames show one.
    // Empty is not the same as false: the two take different paths below.
    if (base.frame && base.frame->neck) {
        std::vector<double> necks;
        for (const Measurement& m : kept)
            if (auto s = m.neckShape()) necks.push_back(*s);
        if (necks.size() * 2 >= n) {
            const auto mn = median(necks);
            const double dn = mn ? std::abs(*mn / *base.frame->neck - 1) : INFINITY;
            body = dn <= 0.1;
            if (base.frame->torso) {
                std::vector<double> torsos;
                for (const Measurement& m : kept)
                    if (auto s = m.torsoShape()) torsos.push_back(*s);
                if (torsos.size() * 2 >= n) {
                    const auto mt = median(torsos);
                    const double dt = mt ? std::abs(*mt / *base.frame->torso - 1) : INFINITY;
                    body = dn <= 0.1 && dt <= 0.1;
                }
            }
        }
    }

    // A 12 degree change with matching or unknown proportions is strong and fixable. With
    // proportions that differ it takes 15 degrees to count here, and the result is then not
    // fixable.
    if (lid && std::isfinite(*lid) && base.lid) {
        const double dL = std::abs(*lid - *base.lid);
        if (dL >= 6) {
            if (!body) return SetupShift{dL >= 10, dL < 15};
            if (*body) return SetupShift{dL >= 10, dL < 25};
            if (dL >= 15) return SetupShift{true, false};
        }
    }

    if (!base.frame) return std::nullopt;
    const auto& frame = *base.frame;
    std::vector<double> rays, dists, ratios, shoulderRays;
    for (const Measurement& m : kept) {
        rays.push_back(m.eyeRay());
        dists.push_back(Body3D(m, std::nullopt, 0).eyeDistance);
        if (m.faceRatio) ratios.push_back(*m.faceRatio);
        if (auto r = m.shoulderRay()) shoulderRays.push_back(*r);
    }
    const auto mr = median(rays);
    const auto md = median(dists);
    if (!mr || !md || *md <= 0) return std::nullopt;
    const double dR = *mr - frame.eyeRay;
    const double q = frame.distance / *md;

    if (!body) {
        // With the body unknown, a turned view counts only while the distance stays within 6% and
        // the face ratio within 5%.
        if (std::abs(dR) >= 6 && std::abs(q - 1) <= 0.06 && base.faceRatio) {
            const auto fr = median(ratios);
            if (!fr || std::abs(*fr / *base.faceRatio - 1) > 0.05) return std::nullopt;
            return SetupShift{std::abs(dR) >= 9, std::abs(dR) < 15};
        }
        return std::nullopt;
    }
    if (!*body) return std::nullopt;

    const double d = std::abs(q - 1);
    if (d >= 0.1) return SetupShift{d >= 0.15, d < 0.35};
    // A turned camera shifts eyes and shoulders alike. If the eyes moved by 8 and the shoulders by
    // 6, the mismatch of 2 is under the tolerance of 2.4 and the shift counts; shoulders that
    // moved by only 1 give no result.
    if (std::abs(dR) >= 4 && base.shoulderRay) {
        const auto ms = median(shoulderRays);
        if (!ms) return std::nullopt;
        const double mismatch = std::abs(dR - (*ms - *base.shoulderRay));
        const double tolerance = std::max(0.3 * std::abs(dR), 1.5);
        if (mismatch > tolerance) return std::nullopt;
        return SetupShift{std::abs(dR) >= 7, std::abs(dR) < 15};
    }
    return std::nullopt;
}

}  // namespace sv
