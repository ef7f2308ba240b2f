#pragma once
// Battery and mains state from the kernel's power-supply class folder. The root is a
// parameter so tests read a fixture tree; every call reads the files afresh.
#include <QString>
#include <optional>

namespace sv::platform {

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// True when the machine runs from its own battery: no external supply is online and a system
// battery is present (discharging, or beside mains adapters that are all offline).
bool onBattery(const QString& root = kPowerSupplyRoot);

// Percent of the first system battery (in name order) whose present and full values are
// integers with a full value of at least 1: energy_now/energy_full, else
// charge_now/charge_full, else capacity out of 100. Truncated, not clamped.
std::optional<int> batteryLevel(const QString& root = kPowerSupplyRoot);

// A sysfs value as a whole number: surrounding blanks allowed, anything else refused.
std::optional<qint64> readSysInteger(const QString& path);

}  // namespace sv::platform
