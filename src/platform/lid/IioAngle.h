#pragma once
// A lid or hinge angle from the kernel's industrial-I/O sensors, where the laptop has one (a
// convertible's hinge sensor, a Chromebook's lid-angle device). Most machines have none.
#include <QString>
#include <optional>

namespace sv::platform {

inline constexpr const char* kIioRoot = "/sys/bus/iio/devices";

struct AngleChannel {
    QString raw;     // the in_angl…_raw file
    QString scale;   // its scale file, empty when the device has none
    QString offset;  // its offset file, empty when the device has none
};

// The first angle channel of a device whose name speaks of a lid or a hinge, devices and
// channels in name order; none when there is no such device.
std::optional<AngleChannel> findLidChannel(const QString& root = kIioRoot);

// The channel's value in degrees. With a scale file the scaled value is radians, as the
// sensor interface defines; without one the device reports whole degrees. Unreadable values
// give none.
std::optional<double> readDegrees(const AngleChannel& channel);

}  // namespace sv::platform
