#pragma once
// The kernel's two clocks that never step when the wall clock is set.

namespace sv::platform {

// Seconds since boot, the time spent suspended included (CLOCK_BOOTTIME; a kernel without it
// gives the awake clock).
double bootSeconds();
// Seconds since boot the machine was awake: stands still while it is suspended
// (CLOCK_MONOTONIC, the clock Qt's timers run on).
double awakeSeconds();
// Seconds spent suspended since boot: the two clocks read at once, the boot clock between two
// readings of the awake one, so the time between the readings hardly counts.
double sleptSeconds();

}  // namespace sv::platform
