#pragma once
// What the desktop session tells about the user and the front window: input idle time from
// the X server's screen-saver extension or GNOME's idle monitor, and the active window's
// full-screen state from the window manager's hints. Nothing here blocks on a missing display
// or service: each answer is none instead.
#include <QDBusConnection>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace sv::platform {

// Milliseconds since the last input event of the X session, or none without an X server that
// offers the screen-saver extension.
std::optional<quint64> x11IdleMilliseconds();

// Milliseconds since the last input event as GNOME's compositor counts them (Wayland sessions).
std::optional<quint64> mutterIdleMilliseconds(const QDBusConnection& sessionBus);
std::optional<quint64> mutterIdleMilliseconds();

// Idle time from whichever source the session has: the compositor's monitor first on Wayland
// (the X server there sees only its own clients' input), the X server first otherwise.
std::optional<quint64> idleMilliseconds();

struct ActiveWindow {
    bool fullscreenHint = false;  // _NET_WM_STATE_FULLSCREEN is set
    QSize size;                   // the window's own size in pixels
    QSize rootSize;               // the whole X screen
};

// The window the window manager marks active; none when there is none or no X server.
std::optional<ActiveWindow> activeWindow();

// True when the session runs on Wayland.
bool waylandSession();

// Shows a desktop notification (org.freedesktop.Notifications) without waiting for its answer.
// With `flush`, for a process about to end, it waits (half a second at most) until the bus has
// the message. False when there is no session bus to send it on.
bool notify(const QString& title, const QString& body, const QDBusConnection& sessionBus,
            bool flush = false);

}  // namespace sv::platform
