// The X server's display power state. Kept apart: Xlib's macros clash with Qt's names.
#include "platform/session/SessionEvents.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace sv::platform {

namespace {

// The X connection stays open for the polls; none when there is no X server.
Display* xDisplay() {
    static Display* const display = []() -> Display* {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
        return XOpenDisplay(nullptr);
    }();
    return display;
}

}  // namespace

std::optional<bool> x11DisplaysOff() {
    Display* d = xDisplay();
    if (!d) return std::nullopt;
    int event = 0, error = 0;
    if (!DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d)) return std::nullopt;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(d, &level, &enabled)) return std::nullopt;
    return enabled && level != DPMSModeOn;
}

}  // namespace sv::platform
