#pragma once
// Wires the account and the study-room service into the application.
#include "cloud/CloudAuth.h"
#include "cloud/Social.h"
#include "cloud/Together.h"

namespace sv {
struct Services;
}

namespace sv::cloud {

// The process-wide account, study-room service and tick, made by install().
struct Kit {
    CloudAuth& auth;
    Social& social;
    Together& together;
};
// None before install() ran (or in a process without it).
Kit* kit();

void install(Services& s);

}  // namespace sv::cloud
