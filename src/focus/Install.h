#pragma once
// Wires the focus coach in: the focus centre, the study watch, their reactions in the
// application (habit and goal pills, mode changes), the focus page, the watch setup sheet, the
// panel's focus and watcher links, and the 10-second focus tick.
#include "character/MateState.h"

namespace sv {
struct Services;
}

namespace sv::focus {

class FocusCenter;
class WatchEngine;

void install(Services& s);

// The study watch install() made; null before (or after its root went).
WatchEngine* watcher();

// The user's activity state as the focus clock is fed it, and whether the user is present.
MateState currentState();
bool presentNow(MateState state);

// The focus clock's own 10-second tick runs from launch until the study-room tick takes over
// (that tick feeds FocusCenter::tick itself): it calls this once.
void stopInterimTick();

}  // namespace sv::focus
