/*
 * Ties the guide to a live monitor: adopting a baseline writes to it, and judging a frame reads
 * its baseline and sensitivity.
 */
#include "guide/GuidePosture.h"

#include "posture/Metrics.h"
#include "posture/Monitor.h"

#include <QPointer>

namespace sv {

GuidePosture GuidePosture::of(Monitor& monitor) {
    QPointer<Monitor> m(&monitor);
    GuidePosture p;
    // Copies of these functions can outlive the monitor, so they hold a QPointer, which turns null
    // when the monitor is destroyed.
    p.adopt = [m](const Baseline& b) {
        if (!m) return;
        m->setBaseline(b);
        if (!m->enabled()) m->setEnabled(true);
    };
    p.verdict = [m](const Measurement& frame, std::optional<double> lid) -> std::optional<QString> {
        if (!m || !m->baseline()) return std::nullopt;
        return worstIssue(frame, *m->baseline(), lid, m->sensitivity());
    };
    return p;
}

std::optional<QString> GuidePosture::worstIssue(const Measurement& m, const Baseline& base,
                                                std::optional<double> lid, Sensitivity s) {
    const auto metrics = Metrics::measure(m, base, lid);
    if (!metrics) return std::nullopt;
    const auto issues = metrics->issues(s);
    if (issues.empty()) return std::nullopt;
    // Relies on issues() putting the highest score first.
    return issues.front().detail;
}

}  // namespace sv
