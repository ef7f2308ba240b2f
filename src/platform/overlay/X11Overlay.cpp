#include "platform/overlay/X11Overlay.h"

#include "platform/overlay/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sv::platform {

using xcb::atom;
using xcb::connection;
using xcb::firstScreen;
using xcb::Reply;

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

namespace {

// The child of the root that holds `w`: a window manager's frame, or `w` itself.
xcb_window_t topLevel(xcb_connection_t* c, xcb_window_t w) {
    for (int depth = 0; depth < 8; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                           &std::free);
        if (!tree || tree->parent == XCB_NONE || tree->parent == tree->root) break;
        w = tree->parent;
    }
    return w;
}

Reply<xcb_get_window_attributes_reply_t> attributes(xcb_connection_t* c, xcb_window_t w) {
    return {xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
            &std::free};
}

void stateOpacity(xcb_connection_t* c, QWindow* window) {
    const double opacity = std::clamp(window->opacity(), 0.0, 1.0);
    const uint32_t value = uint32_t(std::llround(opacity * 0xFFFFFFFFu));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(c, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(c);
}

// Follows the kept windows' top-level windows through Qt's own X events: a frame taking a
// window (ReparentNotify, which Qt listens to on its windows) and that frame, or the window
// itself, being mapped (MapNotify; a frame is listened to here once it has taken the window).
// A compositor hears a frame's opacity change only once it has taken the mapped frame in and
// listens to its properties (xcompmgr starts then, and reads the opacity only once): the frame's
// event masks show that, as the window manager does not listen to them. Until someone does,
// the frame is looked at again every 20 ms, for two seconds at most.
class OpacityKeeper : public QAbstractNativeEventFilter {
public:
    static OpacityKeeper& shared() {
        static OpacityKeeper* keeper = [] {
            auto* k = new OpacityKeeper;
            qGuiApp->installNativeEventFilter(k);
            return k;
        }();
        return *keeper;
    }

    void keep(QWindow* window) {
        std::erase_if(kept_, [](const Kept& k) { return !k.window; });
        for (const Kept& k : kept_)
            if (k.window == window) return;
        kept_.push_back({window});
        follow(kept_.back());
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
            case XCB_REPARENT_NOTIFY: {
                const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                for (Kept& k : kept_)
                    if (own(k) == r->window) follow(k);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                for (Kept& k : kept_)
                    if (k.top == m->window) mapped(k);
                break;
            }
            default:
                break;
        }
        return false;  // Qt handles every event as usual
    }

private:
    OpacityKeeper() {
        look_.setInterval(20);
        QObject::connect(&look_, &QTimer::timeout, &look_, [this] { look(); });
    }

    struct Kept {
        QPointer<QWindow> window;
        xcb_window_t top = XCB_NONE;  // its top-level window, as last found
        bool waiting = false;         // its frame is mapped, the opacity not yet stated
        QElapsedTimer since = {};
    };

    static xcb_window_t own(const Kept& k) {
        return k.window && k.window->handle() ? xcb_window_t(k.window->winId()) : XCB_NONE;
    }

    // Finds the window's top-level window and listens to a frame's mapping; a frame mapped
    // before it was listened to is on screen already.
    void follow(Kept& k) {
        xcb_connection_t* c = connection();
        const xcb_window_t window = own(k);
        if (!c || window == XCB_NONE) return;
        const xcb_window_t top = topLevel(c, window);
        if (top != window && top != k.top) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &mask);
        }
        k.top = top;
        const auto attr = attributes(c, top);
        if (attr && attr->map_state == XCB_MAP_STATE_VIEWABLE) mapped(k);
    }

    void mapped(Kept& k) {
        k.waiting = true;
        k.since.start();
        look();
    }

    // States the opacity of every window whose top-level window a compositor listens to now
    // (or has not begun to within two seconds); looks again soon while one has not.
    void look() {
        xcb_connection_t* c = connection();
        bool waiting = false;
        for (Kept& k : kept_) {
            if (!k.waiting) continue;
            const xcb_window_t window = own(k);
            if (!c || window == XCB_NONE) {
                k.waiting = false;
                continue;
            }
            // Unframed, the window's own listeners include Qt: nothing to tell apart, and no
            // frame was sized before the map.
            bool heard = k.top == window || k.since.elapsed() > 2000 || !compositorActive();
            if (!heard) {
                const auto attr = attributes(c, k.top);
                heard = !attr || ((attr->all_event_masks & ~attr->your_event_mask) &
                                  XCB_EVENT_MASK_PROPERTY_CHANGE);
            }
            if (heard) {
                stateOpacity(c, k.window);
                k.waiting = false;
            }
            waiting = waiting || k.waiting;
        }
        if (waiting && !look_.isActive()) look_.start();
        if (!waiting) look_.stop();
    }

    std::vector<Kept> kept_;
    QTimer look_;
};

}  // namespace

void keepOpacityStated(QWindow* window) {
    if (!window || !connection()) return;
    OpacityKeeper::shared().keep(window);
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
