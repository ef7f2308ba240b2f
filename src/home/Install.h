#pragma once
// Wires the home page, the report page and the home cards into the panel.
namespace sv {
struct Services;
}

namespace sv::home {
struct Sources;
void install(Services& s);
// The stretch library's names, tile texts and still figures for the pages' stretch records.
void fillStretches(Sources& src);
}  // namespace sv::home
