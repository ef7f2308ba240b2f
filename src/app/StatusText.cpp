/*
 * Turns check facts into status and tray lines, and severity reports into a blur level from 0 to
 * 1.
 */
#include "app/StatusText.h"

#include <algorithm>
#include <cmath>

namespace sv {

bool showsWatch(const CheckFacts& f) { return f.hasBaseline && f.enabled && f.held && f.watch; }

QString statusLine(const CheckFacts& f) {
    if (!f.hasBaseline) return QString::fromUtf8("바른 자세를 먼저 알려 주세요");
    if (!f.enabled) return QString::fromUtf8("자세 확인 꺼짐");
    // showsWatch has already tested that watch is set.
    if (showsWatch(f)) return *f.watch;
    if (f.held) return QString::fromUtf8("자세 확인 켜짐 · 잠시 쉬는 중");
    if (f.live) return QString::fromUtf8("자세 확인 켜짐 · 실시간");
    return QString::fromUtf8("자세 확인 켜짐");
}

QString trayTooltip(const QString& line) {
    return QString::fromUtf8("솔벨리막 · ") + line + QString::fromUtf8(" · 눌러서 메뉴 열기");
}

double SeverityBlur::feed(double value) {
    // A non-finite report would poison every later level of this alert.
    if (!std::isfinite(value)) return smooth_ ? feed(*smooth_) : 0.0;
    // The first value counts whole; later ones move the level 40% of the way, so 1.0 then 2.0
    // gives 1.4.
    const double s = smooth_ ? *smooth_ + (value - *smooth_) * 0.4 : value;
    smooth_ = s;
    peak_ = std::min(std::max(peak_, s), kMaxPeak);
    const double l = std::clamp((s - kFloor) / (peak_ - kFloor), 0.0, 1.0);
    // The exponent lifts middle levels: 0.5 becomes about 0.59.
    return std::pow(l, 0.75);
}

}  // namespace sv
