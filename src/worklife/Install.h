#pragma once
// Wires work-life tracking into the application: the one shared tracker hears the monitor's
// face sightings and the reported rests, nudges through the root's gate and starts at launch.
namespace sv {
struct Services;
namespace worklife {
void install(Services& s);
}  // namespace worklife
}  // namespace sv
