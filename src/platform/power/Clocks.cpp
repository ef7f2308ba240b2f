/*
 * Reads two kernel clocks and takes their difference to get the time spent suspended.
 */
#include "platform/power/Clocks.h"

#include <time.h>

namespace sv::platform {
namespace {

double read(clockid_t id) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

double bootSeconds() {
    // Probed once; read gives -1 for a missing clock.
    static const bool has = read(CLOCK_BOOTTIME) >= 0;
    return has ? read(CLOCK_BOOTTIME) : awakeSeconds();
}

double awakeSeconds() { return read(CLOCK_MONOTONIC); }

double sleptSeconds() {
    const double before = awakeSeconds();
    const double boot = bootSeconds();
    const double after = awakeSeconds();
    // Readings of 100.0 and 100.2 around a boot reading of 160.1 give 60 seconds.
    return boot - (before + after) / 2;
}

}  // namespace sv::platform
