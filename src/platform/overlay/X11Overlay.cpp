#include "platform/overlay/X11Overlay.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>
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

void sendState(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t type, uint32_t d0,
               uint32_t d1, uint32_t d2 = 0) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1;  // from a normal application
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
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

void makeSticky(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    xcb_screen_t* screen = firstScreen(c);
    if (!screen) return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const uint32_t all = 0xFFFFFFFF;
    if (!window->isVisible()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
        const xcb_atom_t states[] = {sticky, above, skipTaskbar, skipPager};
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, state, XCB_ATOM_ATOM, 32, 4, states);
    } else {
        sendState(c, screen->root, w, desktop, all, 0);
        sendState(c, screen->root, w, state, 1, sticky, above);
        sendState(c, screen->root, w, state, 1, skipTaskbar, skipPager);
    }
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
