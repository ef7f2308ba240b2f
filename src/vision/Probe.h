#pragma once
// The diagnostic probe: the whole camera road without any window, for a few seconds, written
// to the log line by line, then the process ends.
#include "vision/Capture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sv::Probe {

inline constexpr const char* flag = "--probe";

struct Options {
    bool sandboxed = false;
    // The window server's blur self-test; none when there is no blur.
    std::function<std::optional<int32_t>()> blurSelfTest;
    // The lid angle now, or none without a sensor.
    std::function<std::optional<double>()> lidAngle;
    // Where lines go (default: standard error and the system journal).
    std::function<void(const std::string&)> log;
    // How long to wait for camera permission.
    double permissionWait = 30;
    // Camera and reader (defaults: the real ones).
    Capture::Reader reader;
    Capture::SourceFactory sources;
    // Ends the process when the camera's reader is still stuck after the summary (default:
    // at once, status 0). A replacement that returns must first let that reader go.
    std::function<void()> endLeavingReader;
};

// The reading time: $PROBE_SECONDS as a decimal number, else 6.
double duration(const char* env);
// The lid angle as the log writes it: shortest exact decimal, always with a fraction.
std::string formatAngle(double degrees);
// The per-frame and per-side-body lines.
std::string frameLine(int frame, const std::optional<Measurement>& m);
std::string sideLine(const SideBody& s);

// Runs the probe on the main thread and returns the exit status (0, or 1 without permission or
// when the file given as the camera cannot be read, which is said at once).
// The summary, its last line, says why when no frame was read (how far the camera got). A
// camera whose reader is still stuck then (opening or decoding a file) is not waited for: the
// process ends there, with status 0.
int run(Options options);

}  // namespace sv::Probe
