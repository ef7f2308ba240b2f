#pragma once
// Whether the windows stacked above a window of the program hide all of it on the X server.
// Qt calls a window exposed from its map to its unmap, however much of it other windows cover,
// and under a compositor X itself calls every window unobscured.
#include <QObject>
#include <functional>
#include <optional>

class QWindow;

namespace sv::platform {

// Whether the mapped windows stacked above `window`'s top-level frame (itself, where nothing
// frames it) cover all of its part of the screen: managed, opaque windows (menus and overlays,
// which bypass the window manager, and windows with an alpha channel do not count). None
// outside X11 or without an answer.
std::optional<bool> coveredByOthers(QWindow* window);

// Calls `changed` whenever the X server says `window`'s visibility changed (VisibilityNotify:
// only where no compositor redirects the windows), while `context` lives. Nothing outside X11.
void onVisibilityChange(QWindow* window, QObject* context, std::function<void()> changed);

}  // namespace sv::platform
