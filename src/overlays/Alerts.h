#pragma once
// The two ways a bad posture takes over the screen: a blinking red border around every screen
// and a blur over everything whose strength follows the alert's severity.
#include "overlays/OverlayWindow.h"
#include "system/Clock.h"

#include <QObject>
#include <optional>
#include <vector>

namespace sv {

class BorderAlert : public QObject {
    Q_OBJECT
public:
    explicit BorderAlert(QObject* parent = nullptr);
    ~BorderAlert() override;

    // One blinking border window per screen; nothing when the border is already up.
    void show();
    // Takes every border window down.
    void hide();

    const std::vector<OverlayWindow*>& windows() const { return windows_; }
    // The border's opacity `elapsed` seconds after it went up: 1 → 0.08 → 1 each second.
    static double blink(double elapsed);

private:
    std::vector<OverlayWindow*> windows_;
};

class BlurAlert : public QObject {
    Q_OBJECT
public:
    explicit BlurAlert(QObject* parent = nullptr);
    ~BlurAlert() override;

    // Eases toward `level` (limited to 0…1), making the windows first when there are none.
    void show(double level);
    // Eases to 0; the windows go once it is there.
    void hide();
    // Full strength at once, then fading back down in steps over 3.4 s.
    void preview();
    // Whether the window manager's blur-behind works: none when it is not offered or there is
    // no main screen, else the status of setting it on a small test window (0 = success).
    static std::optional<int> selfTest();

    double level() const { return level_; }
    double target() const { return target_; }
    bool easing() const { return timer_.isActive(); }
    bool fallback() const { return fallback_; }
    const std::vector<OverlayWindow*>& windows() const { return windows_; }

    // The strength shown for a level (smooth step) and what it maps to.
    static double strength(double level);
    static int radius(double strength) { return int(std::lround(strength * 40)); }
    static double tint(double strength) { return 0.02 + 0.16 * strength; }

    // One easing step dt seconds after the last one (dt is capped at 0.1 s). Public for tests.
    static double step(double level, double target, double dt);

private:
    void makeWindows();
    void startEasing();
    void tick();
    void applyFallback(OverlayWindow* w);

    std::vector<OverlayWindow*> windows_;
    double level_ = 0;
    double target_ = 0;
    Timer timer_;
    double lastStep_;
    bool fallback_;
};

}  // namespace sv
