// The X server's screen saver, heard through the MIT-SCREEN-SAVER extension's notify events on
// a connection of our own. Kept apart: Xlib's macros clash with Qt's names.
#include "platform/session/SessionEvents.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace sv::platform {

namespace {

// Takes over the open connection and closes it when destroyed. The event base has to come from the
// extension query on that same connection.
class X11SaverWatch : public SaverWatch {
public:
    X11SaverWatch(Display* display, int eventBase, QObject* parent)
        : SaverWatch(parent), display_(display), eventBase_(eventBase) {
        XScreenSaverSelectInput(display_, DefaultRootWindow(display_), ScreenSaverNotifyMask);
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        // The starting state is only stored; no changed() goes out for it, so a caller has to ask
        // active() once after construction.
        if (info && XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
            on_ = info->state == ScreenSaverOn;
        if (info) XFree(info);
        XFlush(display_);
        notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    }
    ~X11SaverWatch() override { XCloseDisplay(display_); }

    bool active() const override { return on_; }

private:
    void read() {
        // One wake-up of the socket can bring several events, and Xlib moves them into its own
        // queue, where the notifier no longer sees them. The loop therefore runs until that queue
        // is empty.
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            // The server assigns extension event numbers at run time, so the type is compared with
            // the base plus the offset.
            if (e.type != eventBase_ + ScreenSaverNotify) continue;
            const auto* n = reinterpret_cast<const XScreenSaverNotifyEvent*>(&e);
            // A cycle event comes while the saver runs on, so it counts as on: On, Cycle, Off
            // gives changed(true), then changed(false).
            const bool on = n->state == ScreenSaverOn || n->state == ScreenSaverCycle;
            if (on == on_) continue;
            on_ = on;
            Q_EMIT changed(on_);
        }
    }

    Display* display_;
    int eventBase_;
    bool on_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

SaverWatch* x11SaverWatch(QObject* parent) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error)) {
        XCloseDisplay(d);
        return nullptr;
    }
    return new X11SaverWatch(d, event, parent);
}

}  // namespace sv::platform
