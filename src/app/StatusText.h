#pragma once
// The one-line checking status that heads the tray menu and fills the tray tooltip, and the
// blur strength that follows an alert's severity. Pure, so the rules are tested directly.
#include <QString>
#include <optional>

namespace sv {

// What the status line depends on, read from the posture monitor and the settings.
struct CheckFacts {
    bool hasBaseline = false;
    bool enabled = true;
    bool held = false;
    bool live = false;  // the check mode is live
    // While the study watch is on: its own line, as the mode bar and the home headline say it
    // (ModeBar::watchDetail).
    std::optional<QString> watch;
};

// The study watch holds the monitor: its line stands for the check's, and the last check's
// result is from before the watch.
bool showsWatch(const CheckFacts& facts);
// First match wins: no baseline, off, the study watch, held, live, on.
QString statusLine(const CheckFacts& facts);
// "솔벨리막 · <line> · 눌러서 메뉴 열기".
QString trayTooltip(const QString& statusLine);

// Follows one alert's severities: smoothed with a 0.4 step, measured against the worst
// smoothed value so far (at least 1.3, at most 2.5), so the blur clears gradually as the user
// straightens up.
class SeverityBlur {
public:
    static constexpr double kStartPeak = 1.3;
    static constexpr double kMaxPeak = 2.5;
    static constexpr double kFloor = 0.85;

    // A new alert starts from scratch.
    void reset() {
        smooth_.reset();
        peak_ = kStartPeak;
    }
    // The blur level (0…1) for the next severity report.
    double feed(double severity);

    std::optional<double> smooth() const { return smooth_; }
    double peak() const { return peak_; }

private:
    std::optional<double> smooth_;
    double peak_ = kStartPeak;
};

}  // namespace sv
