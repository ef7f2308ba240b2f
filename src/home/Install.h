#pragma once
// Wires the home page, the report page and the home cards into the panel.
namespace sv {
struct Services;
}

namespace sv::home {
void install(Services& s);
}  // namespace sv::home
