#pragma once
// The shared helpers for delayed work on the main thread.
#include "system/Clock.h"

namespace sv {

// Runs action on the main thread after delay seconds. There is no handle: an action that may
// have gone stale checks when it runs (or passes a context, which drops it with its owner).
void later(double delay, std::function<void()> action, const QObject* context = nullptr);

// The slack a one-shot main timer allows: a tenth of its interval, at least half a second.
double mainTimerTolerance(double interval);

// A one-shot timer on the main loop; keep it to cancel it.
Timer mainTimer(double interval, std::function<void()> action, const QObject* context = nullptr);

}  // namespace sv
