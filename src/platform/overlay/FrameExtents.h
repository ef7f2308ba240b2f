#pragma once
// The room a window manager's frame takes around a top-level window (its title bar and
// borders), known before the window is first mapped: a window placed and sized to fit the
// screen then fits with its frame from its first frame on.
#include <QMargins>
#include <QRect>
#include <functional>
#include <optional>

class QObject;
class QWindow;

namespace sv::platform {

// The frame the window manager will put around `window` (left, top, right, bottom, in the
// window's device-independent pixels, as Qt's geometry is given), asked of
// it with _NET_REQUEST_FRAME_EXTENTS and waited for up to `waitMs` milliseconds; none outside
// X11, without a window manager that says it answers the request, or without an answer in
// time. Makes the window's native window if it has none yet.
std::optional<QMargins> frameExtents(QWindow* window, int waitMs = 150);

// The frame the window manager says it has put around `window` (_NET_FRAME_EXTENTS), as above,
// without asking for it; none where it says nothing.
std::optional<QMargins> statedFrameExtents(QWindow* window);

// Calls `stated` whenever the window manager states (or changes) the frame it puts around
// `window`, from that X event itself: before Qt delivers the events that came with it, the
// window's first expose and paint among them. For as long as `context` lives; never outside
// X11.
void onFrameStated(QWindow* window, QObject* context, std::function<void()> stated);

// Where the server has `window` now (its own rectangle on the screen, in device-independent
// pixels), and whether it shows there (it and its frame mapped): what Qt reports lags behind
// while the window manager is still placing it, and a window not shown may stand anywhere (a
// window manager taking it out of its frame or into a new one puts it at the screen's corner
// for a moment). None outside X11 or without a native window.
struct ServerGeometry {
    QRect rect;
    bool shown = false;
};
std::optional<ServerGeometry> serverGeometry(QWindow* window);

// Asks the server (its window manager) for `window` at `rect` (its own rectangle, in
// device-independent pixels), whatever Qt believes of it already; nothing outside X11 or
// without a native window.
void requestGeometry(QWindow* window, const QRect& rect);

// Whether a window manager has put `window` into a window of its own (its frame); none outside
// X11 or without a native window.
std::optional<bool> reparented(QWindow* window);

// Minimises `window` the way a client asks for it (WM_CHANGE_STATE to IconicState), as the
// window manager's own button does, and the window manager tells Qt. Qt's own way, through its
// window state, takes a maximised window out of its maximised state and back while it
// minimises it, and the window then comes back with its contents at the unmaximised size.
// False outside X11 or without a native window.
bool minimise(QWindow* window);
// Takes a minimised `window` out of its iconic state the way a client does (it maps it): the
// window manager shows it again as it stood, maximised still if it was, and tells Qt. False
// outside X11 or without a native window.
bool unminimise(QWindow* window);

}  // namespace sv::platform
