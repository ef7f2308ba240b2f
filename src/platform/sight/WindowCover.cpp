/*
 * Answers from the X server's own window tree whether other windows hide one of the program's
 * windows, and reports when its visibility changes. The check finds the window's ancestor directly
 * below the root, then subtracts the rectangles of windows stacked above it from its on-screen
 * area until nothing or something is left. The notification side shares one application-wide event
 * filter, which matches visibility events to registered windows. Both need Qt's X11 connection and
 * do nothing useful without it.
 */
#include "platform/sight/WindowCover.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sv::platform {

namespace {

// The caller owns an xcb reply and must release it with free. The calls here pass a null error
// pointer, so a failed request shows only as a null reply.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The child of the root that holds `w` (its frame, or itself), and the root.
bool topOf(xcb_connection_t* c, xcb_window_t w, xcb_window_t& top, xcb_window_t& root) {
    // Each level costs a round trip, and a window nested deeper than 16 levels counts as no
    // answer.
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                        &std::free);
        if (!t) return false;
        if (t->parent == t->root || t->parent == XCB_WINDOW_NONE) {
            top = w;
            root = t->root;
            return true;
        }
        w = t->parent;
    }
    return false;
}

class VisibilityFilter : public QAbstractNativeEventFilter {
public:
    void watch(QWindow* window, QObject* context, std::function<void()> changed) {
        watched_.push_back({window, context, std::move(changed)});
    }

    // Returns false even for a matched event, so Qt still processes it.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of the response type marks events sent by another client, so it is masked
        // off before comparing.
        if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY) return false;
        const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
        // Matches are copied out first: a callback may register another watch and reallocate the
        // list, or destroy a later entry's context, which is why the context is tested again
        // before each call. Testing handle() keeps winId() from creating a native window.
        std::vector<Watched> due;
        for (const Watched& w : watched_)
            if (w.window && w.context && w.window->handle() &&
                xcb_window_t(w.window->winId()) == v->window)
                due.push_back(w);
        for (const Watched& w : due)
            if (w.context) w.changed();
        return false;
    }

private:
    struct Watched {
        QPointer<QWindow> window;
        QPointer<QObject> context;
        std::function<void()> changed;
    };
    std::vector<Watched> watched_;
};

}  // namespace

std::optional<bool> coveredByOthers(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->handle()) return std::nullopt;
    xcb_window_t top = XCB_WINDOW_NONE, root = XCB_WINDOW_NONE;
    if (!topOf(c, xcb_window_t(window->winId()), top, root)) return std::nullopt;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr),
                                       &std::free);
    Reply<xcb_get_geometry_reply_t> own(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr), &std::free);
    Reply<xcb_get_geometry_reply_t> screen(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr), &std::free);
    if (!tree || !own || !screen) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    int at = -1;
    // The tree reply lists children from bottom to top, so everything after this index is stacked
    // above the window.
    for (int i = 0; i < n; ++i)
        if (kids[i] == top) at = i;
    if (at < 0) return std::nullopt;
    // The windows above it, bottom to top; all asked at once, one round trip.
    std::vector<xcb_get_window_attributes_cookie_t> looks;
    std::vector<xcb_get_geometry_cookie_t> places;
    for (int i = at + 1; i < n; ++i) {
        looks.push_back(xcb_get_window_attributes(c, kids[i]));
        places.push_back(xcb_get_geometry(c, kids[i]));
    }
    const QRect whole(0, 0, screen->width, screen->height);
    // Geometry excludes the border: a width of 800 with a border of 2 occupies 804 pixels. Parts
    // outside the root are clipped off, as they need no covering.
    const QRect mine = QRect(own->x, own->y, own->width + 2 * own->border_width,
                             own->height + 2 * own->border_width) &
                       whole;
    QRegion left(mine);
    for (size_t i = 0; i < looks.size(); ++i) {
        // Both replies are collected before any window is skipped, so none stays queued on the
        // connection.
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, looks[i], nullptr), &std::free);
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, places[i], nullptr),
                                          &std::free);
        // Only another program's opaque window hides it: not a menu or an overlay of ours
        // (override-redirect: the border alert spans the screen and shows it through), nor a
        // window with an alpha channel, which may be see-through.
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
            a->_class == XCB_WINDOW_CLASS_INPUT_ONLY || a->override_redirect || g->depth == 32)
            continue;
        // Several windows can cover it jointly: over an 800-wide window, one hiding the left 400
        // pixels leaves 400, and a second over those empties the region.
        left -= QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    }
    return left.isEmpty();
}

void onVisibilityChange(QWindow* window, QObject* context, std::function<void()> changed) {
    xcb_connection_t* c = connection();
    if (!c || !window || !qGuiApp) return;
    static VisibilityFilter* filter = [] {
        auto* f = new VisibilityFilter;
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    filter->watch(window, context, std::move(changed));
    // Qt does not ask for visibility events: add them to what it asks of its window.
    const xcb_window_t w = xcb_window_t(window->winId());
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    if (!a || (a->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)) return;
    // Setting the event mask replaces this client's whole selection, so Qt's existing bits are
    // kept.
    const uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

}  // namespace sv::platform
