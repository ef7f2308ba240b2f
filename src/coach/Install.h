#pragma once
// Wires the stretching coach into the panel: the recommended routine, the session overlay and
// the stretching page.
#include "coach/Stretch.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"

namespace sv {
class LiveFeed;
class Monitor;
}  // namespace sv

namespace sv::coach {

// A maker of a session over exactly these stretches; it makes none for an empty list.
SessionMaker sessionMaker(std::vector<Stretch> items, LiveFeed& feed, Monitor& monitor);

void install(Services& s);

}  // namespace sv::coach
