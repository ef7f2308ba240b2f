#include "platform/overlay/X11Overlay.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sv::platform {

namespace {

xcb_connection_t* connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_screen_t* firstScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = false) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr);
    if (!r) return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

}  // namespace

bool preferX11() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return false;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool onX11() { return connection() != nullptr; }

bool compositorActive() {
    xcb_connection_t* c = connection();
    if (!c) return true;
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const char* colon = std::strrchr(display, ':');
        const char* dot = colon ? std::strchr(colon, '.') : nullptr;
        if (dot && dot[1]) screen = std::atoi(dot + 1);
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const xcb_atom_t sel = atom(c, name.c_str());
    if (sel == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
    if (!r) return false;
    const bool owned = r->owner != XCB_NONE;
    std::free(r);
    return owned;
}

namespace {
std::optional<bool>& forcedBlends() {
    static std::optional<bool> v;
    return v;
}
}  // namespace

bool blends() {
    if (forcedBlends()) return *forcedBlends();
    if (!onX11()) return true;
    return compositorActive();
}

void setBlendsForTest(std::optional<bool> v) { forcedBlends() = v; }

void refuseShadow(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const uint32_t none = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 32, 1, &none);
    xcb_flush(c);
}

void restateOpacity(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const double opacity = std::clamp(window->opacity(), 0.0, 1.0);
    const uint32_t value = uint32_t(std::llround(opacity * 0xFFFFFFFFu));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(c, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(c);
}

bool blurBehindSupported() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_screen_t* screen = firstScreen(c);
    if (!screen) return false;
    const xcb_atom_t blur = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION", true);
    if (blur == XCB_ATOM_NONE) return false;
    // The window manager's blur announces itself by a property of that name on the root.
    xcb_list_properties_reply_t* r =
        xcb_list_properties_reply(c, xcb_list_properties(c, screen->root), nullptr);
    if (!r) return false;
    const xcb_atom_t* atoms = xcb_list_properties_atoms(r);
    bool found = false;
    for (int i = 0; i < xcb_list_properties_atoms_length(r); ++i) found |= atoms[i] == blur;
    std::free(r);
    return found;
}

bool setBlurBehind(QWindow* window, bool on) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const xcb_atom_t blur = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    if (blur == XCB_ATOM_NONE) return false;
    const xcb_window_t w = xcb_window_t(window->winId());
    xcb_void_cookie_t cookie = on ? xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, blur,
                                                                XCB_ATOM_CARDINAL, 32, 0, nullptr)
                                  : xcb_delete_property_checked(c, w, blur);
    xcb_generic_error_t* err = xcb_request_check(c, cookie);
    if (err) {
        std::free(err);
        return false;
    }
    return true;
}

}  // namespace sv::platform
