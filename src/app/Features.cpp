// The one place that knows every feature: each wires itself in through its own install().
// A new feature adds its line here, in layer order, and its library to app's CMakeLists.
#include "app/AppDelegate.h"
#include "camerawatch/Install.h"
#include "cloud/Install.h"
#include "coach/Install.h"
#include "consult/Install.h"
#include "desk/Install.h"
#include "focus/Install.h"
#include "home/Install.h"
#include "mascot/Install.h"
#include "rooms/Install.h"
#include "worklife/Install.h"

namespace sv {

void AppDelegate::installFeatures(Services& services) {
    worklife::install(services);
    coach::install(services);
    focus::install(services);
    mascot::install(services);
    desk::install(services);
    consult::install(services);
    cloud::install(services);
    rooms::install(services);
    camerawatch::install(services);
    home::install(services);
}

}  // namespace sv
