/*
 * Asks the X server and the session bus for input idle time and the front window's state, and puts
 * notifications on the bus. The X answers share one connection, and CatchErrors guards the
 * requests so that a protocol error becomes an empty answer. The error handler and errorsSeen
 * belong to the whole process, so two guards must not be alive at once: the later one resets the
 * count the earlier one reads.
 */
#include "platform/desktop/Desktop.h"

#include <QDBusMessage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace sv::platform {

namespace {

// A bus call on the main thread may hold it this many milliseconds at most.
constexpr int kBusTimeoutMs = 20;

// One connection for the process, opened on first use; a failed open is not retried, so a
// session without X pays the connection attempt once.
Display* display() {
    static Display* const d = []() -> Display* {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
        return XOpenDisplay(nullptr);
    }();
    // Never closed here; callers only borrow it, and null stays null for the rest of the process.
    return d;
}

// Xlib's default handler ends the process on any protocol error, and a window can vanish
// between two requests; errors during our requests are caught and counted instead.
int errorsSeen = 0;
int countError(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}

class CatchErrors {
public:
    explicit CatchErrors(Display* d) : d_(d) {
        // Requests are buffered and their errors arrive later, so those of earlier requests are
        // drawn out to the previous handler before the count starts at zero.
        XSync(d_, False);
        errorsSeen = 0;
        previous_ = XSetErrorHandler(countError);
    }
    ~CatchErrors() {
        // Late errors of our requests must land while countError is still installed; after the
        // restore they would reach the previous handler, by default one that ends the process.
        XSync(d_, False);
        XSetErrorHandler(previous_);
    }
    // Syncs first, so that errors of every request since the guard was made are counted.
    bool failed() {
        XSync(d_, False);
        return errorsSeen > 0;
    }

private:
    Display* d_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

std::optional<Window> windowProperty(Display* d, Window w, Atom prop) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success)
        return std::nullopt;
    std::optional<Window> result;
    // Xlib hands format 32 items over as unsigned long, 8 bytes each on 64-bit Linux, so they are
    // indexed as such. A stored None comes back as a value, which the caller must check.
    if (data && type == XA_WINDOW && format == 32 && count == 1)
        result = Window(reinterpret_cast<unsigned long*>(data)[0]);
    if (data) XFree(data);
    return result;
}

// Looks through the first 64 atoms of the property `state`; one that is absent or cannot be read
// counts as not set.
bool hasState(Display* d, Window w, Atom state, Atom wanted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    bool found = false;
    if (data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = Atom(atoms[i]) == wanted;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

std::optional<quint64> x11IdleMilliseconds() {
    Display* d = display();
    if (!d) return std::nullopt;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<quint64> result;
    {
        CatchErrors guard(d);
        if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) && !guard.failed())
            result = quint64(info->idle);
    }
    XFree(info);
    return result;
}

std::optional<quint64> mutterIdleMilliseconds(const QDBusConnection& sessionBus) {
    if (!sessionBus.isConnected()) return std::nullopt;
    auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                              QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                              QStringLiteral("GetIdletime"));
    // Asking must not start a service: where nobody owns the name, the bus answers with an error
    // and the result is none.
    msg.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection(sessionBus).call(msg, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant v = reply.arguments().first();
    // Checked by type, since a QVariant that does not convert gives 0, which would read as input
    // this very moment.
    if (v.typeId() != QMetaType::ULongLong) return std::nullopt;
    return v.toULongLong();
}

std::optional<quint64> mutterIdleMilliseconds() {
    return mutterIdleMilliseconds(QDBusConnection::sessionBus());
}

std::optional<quint64> idleMilliseconds() {
    if (waylandSession()) {
        // Tests whether there is an answer, not its value: 0 ms is a valid idle time and does not
        // fall through to the X server.
        if (auto ms = mutterIdleMilliseconds()) return ms;
        return x11IdleMilliseconds();
    }
    if (auto ms = x11IdleMilliseconds()) return ms;
    return mutterIdleMilliseconds();
}

std::optional<ActiveWindow> activeWindow() {
    Display* d = display();
    if (!d) return std::nullopt;
    CatchErrors guard(d);
    const Window root = DefaultRootWindow(d);
    const Atom activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    const auto active = windowProperty(d, root, activeAtom);
    if (!active || *active == None || guard.failed()) return std::nullopt;

    ActiveWindow w;
    w.fullscreenHint = hasState(d, *active, XInternAtom(d, "_NET_WM_STATE", False),
                                XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    Window rootReturn = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, *active, &rootReturn, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    // The window may close between requests; an error while its state was read, which hasState
    // reports as plain false, discards the whole answer here.
    if (guard.failed()) return std::nullopt;
    w.size = QSize(int(width), int(height));
    // With two 1920x1080 monitors side by side on one X screen, a window filling one has size
    // 1920x1080 against a rootSize of 3840x1080.
    w.rootSize = QSize(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    return w;
}

bool notify(const QString& title, const QString& body, const QDBusConnection& sessionBus,
            bool flush) {
    if (!sessionBus.isConnected()) return false;
    auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("Notify"));
    // Order and exact types follow Notify's signature, hence the casts: 0 replaces no earlier
    // notification, and -1 leaves the display time to the service.
    msg << QStringLiteral("솔벨리막") << quint32(0) << QStringLiteral("sorvelimak") << title << body
        << QStringList() << QVariantMap() << qint32(-1);
    // Sent, not waited for: a notification service that does not answer holds nothing.
    msg.setAutoStartService(true);
    QDBusConnection bus(sessionBus);
    if (!bus.send(msg)) return false;
    // The bus itself answers at once, after every message sent before.
    if (flush)
        (void)bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetId")),
                       QDBus::Block, 500);
    // True means handed to the connection; the result of the flush call is not looked at.
    return true;
}

}  // namespace sv::platform
