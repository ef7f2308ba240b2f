#pragma once
// The few X11 facts and hints overlay windows need. Every call is a no-op (or answers the
// safe default) when the application does not run on X11.
#include <optional>

class QWindow;

namespace sv::platform {

// Call before the application object exists: in a Wayland session that also offers X11
// (XWayland), asks Qt for xcb, because Wayland ignores where overlay windows ask to be placed.
// An explicit QT_QPA_PLATFORM is left alone. Returns whether it switched.
bool preferX11();

// The application talks to an X server.
bool onX11();
// A compositing manager owns _NET_WM_CM_S<screen>, so translucent windows blend. Outside X11
// (Wayland) compositing is always on.
bool compositorActive();
// Windows with see-through pixels blend with what lies below: outside X11 always, on X11
// while a compositor runs. Tests force the answer (none restores asking).
bool blends();
void setBlendsForTest(std::optional<bool> v);
// Asks compositors to draw no shadow for the window: _COMPTON_SHADOW 0, which picom (and
// compton before it) reads on the top-level window when it is mapped, so a window manager's
// frame hides it from them. Before the window is mapped.
void refuseShadow(QWindow* window);
// Keeps a see-through window's opacity told to the compositor through whatever frame a window
// manager puts around it. xcompmgr never shadows a see-through window, but it learns whether a
// window is see-through only when it is mapped: a top-level window resized before its first
// map (a window manager's frame always is) is shadowed as if opaque over its whole rectangle
// until it is resized or the compositor hears its opacity (_NET_WM_WINDOW_OPACITY) change,
// which window managers copy from the window to their frames, and it listens to a window's
// properties only from when it takes the mapped window in. So each time the window's top-level
// window (the frame that took it, or the window itself) is mapped, the opacity is set again as
// soon as something besides this program listens to that frame's properties. Once per window,
// any time; nothing outside X11.
void keepOpacityStated(QWindow* window);
// The window manager offers blur behind windows (KWin's _KDE_NET_WM_BLUR_BEHIND_REGION).
bool blurBehindSupported();
// Asks for (or drops) blur behind the whole window. False when the hint could not be set.
bool setBlurBehind(QWindow* window, bool on);

}  // namespace sv::platform
