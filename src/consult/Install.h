#pragma once
// Wires the health consult in: the language model, the shared conversation, the health-coach
// page and the consult sheet.
namespace sv {
struct Services;
namespace consult {
void install(Services& s);
}
}  // namespace sv
