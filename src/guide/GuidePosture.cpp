#include "guide/GuidePosture.h"

#include "posture/Metrics.h"

namespace sv {

std::optional<QString> GuidePosture::worstIssue(const Measurement& m, const Baseline& base,
                                                std::optional<double> lid, Sensitivity s) {
    const auto metrics = Metrics::measure(m, base, lid);
    if (!metrics) return std::nullopt;
    const auto issues = metrics->issues(s);
    if (issues.empty()) return std::nullopt;
    return issues.front().detail;
}

}  // namespace sv
