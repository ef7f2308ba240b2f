#pragma once
// Wires the mascot into the application: the shared model recounts after each check and gives
// the root its level; the panel gets the mascot's page, its sidebar figure and news dot.
namespace sv {
struct Services;
namespace mascot {
void install(Services& s);
}  // namespace mascot
}  // namespace sv
