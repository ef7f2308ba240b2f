#pragma once
// Wires the account and the study-room service into the application.
#include "cloud/CloudAuth.h"
#include "cloud/Social.h"
#include "cloud/Together.h"

class QDBusConnection;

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

// Tells the user, with a desktop notification on `bus`, that the sign-in lapsed and how to get
// back (install() has the account do it when it happens).
void sayLapsed(const QDBusConnection& bus);

}  // namespace sv::cloud
