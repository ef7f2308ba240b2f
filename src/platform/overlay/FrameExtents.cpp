/*
 * Asks the X server and the window manager about a window's frame, place and state, and sends them
 * requests to change these. Each public function takes the shared xcb connection and gives up with
 * an empty result, false or no action when there is none. Sizes cross between X's device pixels
 * and Qt's device-independent ones by the window's pixel ratio. Frame widths can be read as they
 * stand, asked for and polled, or watched through one process-wide event filter, which says only
 * that they were set and leaves reading them to the caller.
 */
#include "platform/overlay/FrameExtents.h"

#include "platform/overlay/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace sv::platform {

namespace {

using xcb::atom;
using xcb::Reply;

// The window manager lists the request among the hints it supports.
bool answersRequest(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request) {
    // The list is read in pieces of 1024 32-bit units. Offsets count in the same units, so adding
    // the number of atoms received leads to the next piece.
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    for (uint32_t offset = 0;;) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, offset, 1024), nullptr),
            &std::free);
        if (!r || r->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        const int n = xcb_get_property_value_length(r.get()) / 4;
        for (int i = 0; i < n; ++i)
            if (atoms[i] == request) return true;
        // The n == 0 test ends the loop if a reply brings nothing while claiming more is left,
        // since the offset would then stand still.
        if (r->bytes_after == 0 || n == 0) return false;
        offset += uint32_t(n);
    }
}

std::optional<QMargins> extents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // A property that is not set comes back with format 0, so it ends here too. 16 bytes are
    // exactly the four 32-bit values read below.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // left, right, top, bottom; a frame wider than a screen is no answer.
    for (int i = 0; i < 4; ++i)
        if (v[i] > 4096) return std::nullopt;
    // QMargins takes left, top, right, bottom, hence the swapped middle indexes.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// The answer in the window's own (device-independent) pixels, as Qt gives its geometry: a
// frame of 30 device pixels is 20 of them at 150 %.
QMargins scaled(const QMargins& m, double ratio) {
    // Rounds up so that a fraction of a pixel still counts as frame: 31 device pixels at 150 % are
    // 20.67 and become 21. A ratio of zero or less leaves the margins as they are.
    if (ratio <= 0 || ratio == 1) return m;
    const auto up = [ratio](int v) { return int(std::ceil(v / ratio)); };
    return QMargins(up(m.left()), up(m.top()), up(m.right()), up(m.bottom()));
}

// Hears _NET_FRAME_EXTENTS being set on the watched windows through Qt's own X events (Qt
// listens to its windows' properties).
class FrameWatch : public QAbstractNativeEventFilter {
public:
    // Made and installed on first use and never deleted. The application object must exist by
    // then.
    static FrameWatch& shared() {
        static FrameWatch* watch = [] {
            auto* w = new FrameWatch;
            qGuiApp->installNativeEventFilter(w);
            return w;
        }();
        return *watch;
    }

    void add(QWindow* window, QObject* context, std::function<void()> stated) {
        // Dead entries are dropped only here; until the next add the filter just skips them.
        // Adding the same pair twice gives two calls for each change.
        std::erase_if(watched_, [](const Watched& w) { return !w.window || !w.context; });
        watched_.push_back({window, context, std::move(stated)});
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client rather than by the server; masking it
        // lets both kinds through.
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (extentsAtom_ == XCB_ATOM_NONE)
            extentsAtom_ = atom(xcb::connection(), "_NET_FRAME_EXTENTS");
        // Removal of the property is also notified, but states no frame.
        if (p->atom != extentsAtom_ || p->state != XCB_PROPERTY_NEW_VALUE) return false;
        // Called from a copy, each while its context lives: a call may add a watch, or end
        // another's context.
        std::vector<Watched> due;
        // The handle is tested before winId(), which would otherwise create a native window for
        // one that has none.
        for (const Watched& w : watched_)
            if (w.window && w.context && w.window->handle() &&
                xcb_window_t(w.window->winId()) == p->window)
                due.push_back(w);
        for (const Watched& w : due)
            if (w.context) w.stated();
        return false;  // Qt reads the frame as usual
    }

private:
    // Neither object is owned: the pointers turn null when the window or the context is destroyed,
    // and either one ends the watch.
    struct Watched {
        QPointer<QWindow> window;
        QPointer<QObject> context;
        std::function<void()> stated;
    };
    std::vector<Watched> watched_;
    xcb_atom_t extentsAtom_ = XCB_ATOM_NONE;
};

}  // namespace

// Tells only of settings from now on. Extents already on the window cause no call, so a caller who
// needs them has to read them with statedFrameExtents().
void onFrameStated(QWindow* window, QObject* context, std::function<void()> stated) {
    if (!window || !context || !xcb::connection()) return;
    FrameWatch::shared().add(window, context, std::move(stated));
}

// Takes what is on the window now, without asking the manager or polling for it; none also when
// the property is absent or malformed.
std::optional<QMargins> statedFrameExtents(QWindow* window) {
    xcb_connection_t* c = xcb::connection();
    if (!window || !c || !window->handle()) return std::nullopt;
    const xcb_atom_t prop = atom(c, "_NET_FRAME_EXTENTS", true);
    if (prop == XCB_ATOM_NONE) return std::nullopt;
    const auto known = extents(c, xcb_window_t(window->winId()), prop);
    return known ? std::optional(scaled(*known, window->devicePixelRatio())) : std::nullopt;
}

std::optional<ServerGeometry> serverGeometry(QWindow* window) {
    xcb_connection_t* c = xcb::connection();
    const xcb_screen_t* screen = c ? xcb::firstScreen(c) : nullptr;
    if (!window || !screen || !window->handle()) return std::nullopt;
    const auto w = xcb_window_t(window->winId());
    // All three requests go out before the first reply is awaited, so they cost one round trip
    // instead of three.
    const auto geometryCookie = xcb_get_geometry(c, w);
    // A window's own x and y are relative to its parent, which is the manager's frame once it has
    // been reparented. Translating its corner (0, 0) to the root gives the place on the screen.
    const auto placeCookie = xcb_translate_coordinates(c, w, screen->root, 0, 0);
    const auto stateCookie = xcb_get_window_attributes(c, w);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr),
                                             &std::free);
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, placeCookie, nullptr), &std::free);
    Reply<xcb_get_window_attributes_reply_t> state(
        xcb_get_window_attributes_reply(c, stateCookie, nullptr), &std::free);
    if (!geometry || !place || !state) return std::nullopt;
    const double ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1;
    const auto points = [ratio](int v) { return int(std::lround(v / ratio)); };
    // Viewable means that the window and all its ancestors are mapped, so a mapped window inside
    // an unmapped frame counts as not shown.
    return ServerGeometry{QRect(points(place->dst_x), points(place->dst_y), points(geometry->width),
                                points(geometry->height)),
                          state->map_state == XCB_MAP_STATE_VIEWABLE};
}

// The reverse of serverGeometry()'s scaling. A window manager may take over the request and grant
// something else, so the new geometry cannot be relied on when this returns.
void requestGeometry(QWindow* window, const QRect& rect) {
    xcb_connection_t* c = xcb::connection();
    if (!window || !c || !window->handle()) return;
    const double ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1;
    // Goes through int32_t so that a negative position keeps its two's complement bits: -10 at 150
    // % is -15, sent as 4294967281.
    const auto pixels = [ratio](int v) { return uint32_t(int32_t(std::lround(v * ratio))); };
    // The server reads the values in the order of the mask's bits: x, y, width, height.
    const uint32_t values[]{pixels(rect.x()), pixels(rect.y()), pixels(rect.width()),
                            pixels(rect.height())};
    xcb_configure_window(c, xcb_window_t(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

// Sends the root window a message asking the manager to iconify the window. True means that the
// request went out, not that the window is minimised.
bool minimise(QWindow* window) {
    xcb_connection_t* c = xcb::connection();
    xcb_screen_t* screen = c ? xcb::firstScreen(c) : nullptr;
    if (!window || !screen || !window->handle()) return false;
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = xcb_window_t(window->winId());
    ask.type = xcb::atom(c, "WM_CHANGE_STATE");
    ask.data.data32[0] = 3;  // IconicState
    // The manager listens on the root with these masks; sent without them, the event would not
    // reach it.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    return true;
}

// Mapping an iconified window is how a client asks for its normal state again, so no message is
// needed here.
bool unminimise(QWindow* window) {
    xcb_connection_t* c = xcb::connection();
    if (!window || !c || !window->handle()) return false;
    xcb_map_window(c, xcb_window_t(window->winId()));
    xcb_flush(c);
    return true;
}

// A top-level window starts as a child of the root; another parent means that a manager has put it
// in a frame. None when the server gives no answer.
std::optional<bool> reparented(QWindow* window) {
    xcb_connection_t* c = xcb::connection();
    if (!window || !c || !window->handle()) return std::nullopt;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window->winId())), nullptr),
        &std::free);
    if (!tree) return std::nullopt;
    return tree->parent != tree->root;
}

// Blocks the calling thread for about waitMs at most, besides the round trips to the server. It
// looks for an existing answer first, then asks and polls.
std::optional<QMargins> frameExtents(QWindow* window, int waitMs) {
    xcb_connection_t* c = xcb::connection();
    const xcb_screen_t* screen = c ? xcb::firstScreen(c) : nullptr;
    if (!window || !screen) return std::nullopt;
    const xcb_window_t root = screen->root;
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t prop = atom(c, "_NET_FRAME_EXTENTS");
    // Without a manager that supports the request, polling would use up the whole wait for
    // nothing.
    if (request == XCB_ATOM_NONE || prop == XCB_ATOM_NONE || !answersRequest(c, root, request))
        return std::nullopt;
    // There is no handle test here: winId() creates the native window if need be, so the frame can
    // be asked for before the window is first shown.
    const auto w = xcb_window_t(window->winId());
    // A window the manager has framed before already carries the answer.
    const double ratio = window->devicePixelRatio();
    if (auto known = extents(c, w, prop)) return scaled(*known, ratio);
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = w;
    ask.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    // Sends the buffered request now, ahead of the polling that depends on it.
    xcb_flush(c);
    // The manager sets the property at once; looked at every few milliseconds, not waited on
    // through the event queue, which Qt reads.
    QElapsedTimer t;
    t.start();
    while (true) {
        // Read before the clock is checked, so even a waitMs of 0 gets one look. With 12, the
        // looks come at roughly 0, 5, 10 and 15 ms, and the last one gives up.
        if (auto answer = extents(c, w, prop)) return scaled(*answer, ratio);
        if (t.elapsed() >= waitMs) return std::nullopt;
        QThread::msleep(5);
    }
}

}  // namespace sv::platform
