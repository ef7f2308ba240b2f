#pragma once
// What every fuzz target shares: the application object and a still clock, made once per
// process, and a private folder for the files a target writes.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace sv::fuzz {

// Makes the application object and installs a clock that stands at a fixed moment
// (2026-03-05 14:00 in Seoul) and a scheduler whose timers never fire. Runs once.
void start();
// Seconds since the Unix epoch the clock stands at.
double now();
// Moves the elapsed clock (never the wall clock) by `seconds`, back too: a target that lets time
// pass for its input puts it back before it ends.
void advance(double seconds);
// A folder of its own for this process, removed at exit.
QString folder();
// The input as a byte array of its own (the fuzzer's buffer is not ours to keep).
QByteArray bytes(const uint8_t* data, size_t size);

}  // namespace sv::fuzz
