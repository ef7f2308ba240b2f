// The one place that knows every feature: each wires itself in through its own install().
// A new feature adds its line here, in layer order, and its library to app's CMakeLists.
#include "app/AppDelegate.h"
#include "consult/Install.h"
#include "worklife/Install.h"

namespace sv {

void AppDelegate::installFeatures(Services& services) {
    worklife::install(services);
    consult::install(services);
}

}  // namespace sv
