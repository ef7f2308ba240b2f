#pragma once
// Everything the app builds from its settings file, built over one store and asked every
// question its pages ask: the typed settings, the posture history, work days, focus records,
// the mascot's ledger, camera events, places and their desk setups, the baseline, the look.
namespace sv {
class Defaults;
}

namespace sv::fuzz {

void readEverything(Defaults& defaults);

}  // namespace sv::fuzz
