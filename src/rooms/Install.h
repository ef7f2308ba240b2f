#pragma once
// Wires the study-room pages and sheets into the panel.
namespace sv {
struct Services;
}

namespace sv::rooms {
void install(Services& s);
}
