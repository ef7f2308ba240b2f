#pragma once
// Wires the desk-setup tool in: the places with their location lookup, the place glow behind
// the main window, the desk page, and the place facts the panel shows.
namespace sv {
struct Services;
namespace desk {
void install(Services& s);
}  // namespace desk
}  // namespace sv
