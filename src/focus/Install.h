#pragma once
// Wires the focus coach in: the focus centre, the study watch, their reactions in the
// application (habit and goal pills, mode changes), the focus page, the watch setup sheet, the
// panel's focus and watcher links.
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

}  // namespace sv::focus
