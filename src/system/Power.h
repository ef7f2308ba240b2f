#pragma once
// Power, lock, idle and screen state, answered at the moment of asking. Two flags are kept by
// the system-state observers; every other value asks the platform afresh on each read.
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>

namespace sv {

// What the operating system answers; tests install their own.
class PowerPlatform {
public:
    virtual ~PowerPlatform() = default;
    virtual bool onBattery() = 0;
    virtual std::optional<int> batteryLevel() = 0;
    virtual bool lowPowerMode() = 0;
    virtual double idleSeconds() = 0;
    virtual bool displayHeldAwake() = 0;
    virtual bool fullscreenFront() = 0;
    virtual bool sessionLocked() = 0;
};

// The Linux answers: power-supply files under supplyRoot, power-profiles-daemon, logind and
// the desktop's inhibitors over D-Bus, the X server (or GNOME's monitor) for idle time and the
// active window.
class LinuxPower : public PowerPlatform {
public:
    explicit LinuxPower(QString supplyRoot = QStringLiteral("/sys/class/power_supply"));
    bool onBattery() override;
    std::optional<int> batteryLevel() override;
    bool lowPowerMode() override;
    double idleSeconds() override;
    bool displayHeldAwake() override;
    bool fullscreenFront() override;
    bool sessionLocked() override;

private:
    QString root_;
};

namespace Power {

// Stored flags, both false at start.
bool screenLocked();
void setScreenLocked(bool locked);
bool displaysAsleep();
void setDisplaysAsleep(bool asleep);

bool onBattery();
std::optional<int> batteryLevel();
bool lowPowerMode();
// Low power mode, or on battery with a known level below 21 %.
bool saving();
// Seconds between posture checks: 180 saving, 90 on battery, 60 on mains.
double checkInterval();
// The settings page's power row.
QString label();
double idleSeconds();
bool displayHeldAwake();
bool fullscreenFront();
bool sessionLocked();

// The rules, given the platform's answers.
bool savingFor(bool lowPower, bool battery, std::optional<int> level);
double checkIntervalFor(bool lowPower, bool battery, std::optional<int> level);
QString labelFor(bool lowPower, bool battery, std::optional<int> level);
// A window counts as full screen when both sides are within 2 points of some screen's.
bool coversScreen(const QSizeF& window, const QList<QSizeF>& screens);

// Replaces the platform (tests); nullptr restores the Linux one.
void install(PowerPlatform* platform);

}  // namespace Power
}  // namespace sv
