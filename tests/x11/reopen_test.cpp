// Opening the program again (a second start, which asks the running copy over the session bus)
// brings its main window back from wherever the user put it (dragged away from where it
// opened), under a real window manager (openbox, xcompmgr -c) on an X server of the test's own:
// minimised by the window manager or by the program's own Ctrl+M, minimised while maximised
// (either way), minimised and then closed, on a laptop's screen (1366×768, where the program
// fits its window to the screen). The window comes back mapped, neither iconic nor hidden, where
// it stood and as large as it was, and given the focus. The window manager's view is read from
// the server (WM_STATE, _NET_WM_STATE, _NET_ACTIVE_WINDOW).
//
// Needs Xvfb and openbox (skipped without them), xcompmgr, xdotool and dbus-daemon. With
// SV_X11_SHOTS set to a folder, the screen after each reopening is written there; SV_X11_APP
// runs another build of the program.
#include "support/LearnedUser.h"
#include "support/Paths.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

const char* const kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
// What a busy machine may take for a window to be mapped, framed or shown again.
constexpr double kSlow = 20.0;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

bool waitFor(const std::function<bool()>& what, double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        if (what()) return true;
        QThread::msleep(20);
    }
    return what();
}

// What the server and the window manager say of the program's main window.
struct Seen {
    bool viewable = false;   // mapped, frame and all
    bool iconic = false;     // WM_STATE
    bool hidden = false;     // _NET_WM_STATE_HIDDEN
    bool maximised = false;  // _NET_WM_STATE_MAXIMIZED_VERT and _HORZ
    bool active = false;     // _NET_ACTIVE_WINDOW
    QRect rect;              // on the screen, without the frame
};

class Server {
public:
    explicit Server(const QString& display) {
        c_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (!xcb_connection_has_error(c_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Server() { xcb_disconnect(c_); }
    bool ok() const { return root_ != 0; }
    bool managed() const {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom("WM_S0")), nullptr),
            &std::free);
        return r && r->owner != XCB_NONE;
    }

    // The program's main window, mapped or not: a child of the root or of a frame.
    std::optional<xcb_window_t> mainWindow() const { return find(root_, 0); }

    Seen seen(xcb_window_t w) const {
        Seen s;
        Reply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr),
            &std::free);
        s.viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
        const QByteArray state = property(w, atom("WM_STATE"));
        s.iconic = state.size() >= 4 && *reinterpret_cast<const uint32_t*>(state.data()) == 3;
        const QByteArray net = property(w, atom("_NET_WM_STATE"));
        const auto has = [&](const char* name) {
            const xcb_atom_t a = atom(name);
            for (int i = 0; i + 4 <= net.size(); i += 4)
                if (*reinterpret_cast<const uint32_t*>(net.data() + i) == a) return true;
            return false;
        };
        s.hidden = has("_NET_WM_STATE_HIDDEN");
        s.maximised = has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
        const QByteArray active = property(root_, atom("_NET_ACTIVE_WINDOW"));
        s.active = active.size() >= 4 && *reinterpret_cast<const uint32_t*>(active.data()) == w;
        Reply<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr), &std::free);
        Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0),
                                            nullptr),
            &std::free);
        if (geo && at) s.rect = QRect(at->dst_x, at->dst_y, geo->width, geo->height);
        return s;
    }

    // Asks the window manager as a taskbar or its own title bar button does: iconify
    // (WM_CHANGE_STATE), maximise both ways (_NET_WM_STATE add), close (_NET_CLOSE_WINDOW).
    void minimise(xcb_window_t w) const { ask(w, "WM_CHANGE_STATE", {3}); }
    void maximise(xcb_window_t w) const {
        ask(w, "_NET_WM_STATE",
            {1, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2});
    }
    void close(xcb_window_t w) const { ask(w, "_NET_CLOSE_WINDOW", {0, 2}); }
    // As the user drags it: its frame's top left corner to `at`.
    void move(xcb_window_t w, QPoint at) const {
        ask(w, "_NET_MOVERESIZE_WINDOW",
            {XCB_GRAVITY_NORTH_WEST | 1u << 8 | 1u << 9 | 2u << 12, uint32_t(at.x()),
             uint32_t(at.y())});
    }

    QImage screen() const {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        Reply<xcb_get_image_reply_t> img(
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                              s->width_in_pixels, s->height_in_pixels, ~0u),
                                nullptr),
            &std::free);
        if (!img) return {};
        return QImage(xcb_get_image_data(img.get()), s->width_in_pixels, s->height_in_pixels,
                      s->width_in_pixels * 4, QImage::Format_RGB32)
            .copy();
    }

private:
    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QByteArray property(xcb_window_t w, xcb_atom_t prop) const {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, XCB_ATOM_ANY, 0, 256),
                                   nullptr),
            &std::free);
        if (!r) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }
    std::optional<xcb_window_t> find(xcb_window_t parent, int depth) const {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr), &std::free);
        if (!tree) return std::nullopt;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t w = kids[i];
            if (property(w, XCB_ATOM_WM_CLASS).startsWith("sorvelimak") &&
                QString::fromUtf8(property(w, atom("_NET_WM_NAME"))) == u"솔벨리막"_s) {
                Reply<xcb_get_geometry_reply_t> geo(
                    xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr), &std::free);
                if (geo && geo->width > 800) return w;
            }
            if (depth < 2)
                if (auto inside = find(w, depth + 1)) return inside;  // a window manager's frame
        }
        return std::nullopt;
    }
    void ask(xcb_window_t w, const char* type, std::initializer_list<uint32_t> data) const {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom(type);
        int i = 0;
        for (uint32_t d : data) e.data.data32[i++] = d;
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&e));
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

class ReopenTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb here";
        if (QStandardPaths::findExecutable(u"openbox"_s).isEmpty())
            GTEST_SKIP() << "no openbox here";
        for (const char* tool : {"xdotool", "xcompmgr", "dbus-daemon"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing: scripts/setup installs it";
        ASSERT_TRUE(home_.isValid());
        shots_ = qEnvironmentVariable("SV_X11_SHOTS");
        if (!shots_.isEmpty()) QDir().mkpath(shots_);
        // The server picks its own display number and writes it on the descriptor given.
        x_.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1366x768x24"_s,
                        u"-nolisten"_s, u"tcp"_s});
        ASSERT_TRUE(x_.waitForStarted(5000));
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (!number.contains('\n') && t.elapsed() < 15000 && x_.state() == QProcess::Running)
            if (x_.waitForReadyRead(500)) number += x_.readAllStandardOutput();
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
        const QString display = u":"_s + QString::fromLatin1(number.trimmed());
        server_ = std::make_unique<Server>(display);
        ASSERT_TRUE(server_->ok());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(u"WAYLAND_DISPLAY"_s);
        env_.insert(u"DISPLAY"_s, display);
        helper(wm_, {u"openbox"_s});
        ASSERT_TRUE(waitFor([&] { return server_->managed(); }, kSlow)) << "openbox";
        helper(compositor_, {u"xcompmgr"_s, u"-c"_s});
        bus_.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + test::testSource(u"support/session-bus.conf"_s),
                    u"--nofork"_s, u"--print-address=1"_s});
        ASSERT_TRUE(bus_.waitForStarted(5000) && bus_.waitForReadyRead(5000));
        env_.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(bus_.readLine()).trimmed());
        const QString config = home_.path() + u"/config"_s;
        QDir().mkpath(config);
        test::storeLearnedUser(config + u"/defaults.json"_s, false);  // opens on its home page
        env_.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env_.insert(u"HOME"_s, home_.path());
        env_.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/xdg"_s);
        env_.insert(u"XDG_CACHE_HOME"_s, home_.path() + u"/cache"_s);
        env_.insert(u"SORVELIMAK_CONFIG_DIR"_s, config);
        env_.insert(u"SORVELIMAK_CAMERA"_s, QString::fromLatin1(kPhoto));
        env_.insert(u"SORVELIMAK_VIDEO_DIR"_s, home_.path());
        app_.setProcessEnvironment(env_);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.setStandardOutputFile(QProcess::nullDevice());
        app_.start(program(), {});
        ASSERT_TRUE(app_.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                window_ = server_->mainWindow();
                return window_ && shown(server_->seen(*window_));
            },
            kSlow))
            << "the main window never showed";
        settled();  // framed and placed
    }

    void TearDown() override {
        for (QProcess* p : {&app_, &bus_, &compositor_, &wm_, &x_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished(2000);
        }
    }

    static QString program() { return qEnvironmentVariable("SV_X11_APP", test::appProgram()); }
    static bool shown(const Seen& s) { return s.viewable && !s.iconic && !s.hidden; }

    void helper(QProcess& p, const QStringList& command) {
        p.setProcessEnvironment(env_);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(command[0], command.mid(1));
        ASSERT_TRUE(p.waitForStarted(5000)) << command[0].toStdString();
    }

    // Where the window stands once it has stood still for a moment.
    QRect settled() {
        QRect last;
        QElapsedTimer still;
        waitFor(
            [&] {
                const QRect now = server_->seen(*window_).rect;
                if (now != last) last = now, still.start();
                return still.elapsed() > 700;
            },
            kSlow);
        return last;
    }

    void ctrlM() {
        QProcess key;
        key.setProcessEnvironment(env_);
        key.start(u"xdotool"_s, {u"key"_s, u"ctrl+m"_s});
        key.waitForFinished(5000);
    }

    // Waits until the window manager has the window minimised.
    bool minimised() {
        return waitFor(
            [&] {
                const Seen s = server_->seen(*window_);
                return !s.viewable && s.iconic;
            },
            kSlow);
    }

    // Starts the program a second time, as the applications menu does: it asks the running
    // copy to show itself and ends.
    void startAgain() {
        QProcess again;
        again.setProcessEnvironment(env_);
        again.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        again.setStandardOutputFile(QProcess::nullDevice());
        again.start(program(), {});
        ASSERT_TRUE(again.waitForStarted(10000));
        ASSERT_TRUE(again.waitForFinished(int(kSlow * 1000))) << "the second start did not end";
        EXPECT_EQ(again.exitCode(), 0);
    }

    // After a reopening: the window is shown, where it stood, and has the focus.
    // After a reopening: the window is shown, where it stood, and has the focus, and it looks
    // as it did on the screen `looked` before (painted whole at its size: a page that changed a
    // little meanwhile, a clock, is allowed for).
    void back(const QString& what, const QRect& stood, const QImage& looked,
              bool maximised = false) {
        SCOPED_TRACE(what.toStdString());
        Seen s;
        const bool ok = waitFor(
            [&] {
                window_ = server_->mainWindow();
                if (!window_) return false;
                s = server_->seen(*window_);
                return shown(s) && s.active && s.rect == stood;
            },
            kSlow);
        EXPECT_TRUE(ok) << "viewable " << s.viewable << ", iconic " << s.iconic << ", hidden "
                        << s.hidden << ", active " << s.active << ", at " << s.rect.x() << ","
                        << s.rect.y() << " " << s.rect.width() << "x" << s.rect.height()
                        << " (stood at " << stood.x() << "," << stood.y() << " " << stood.width()
                        << "x" << stood.height() << ")";
        EXPECT_EQ(s.maximised, maximised);
        double differs = 1;
        waitFor([&] { return (differs = changed(server_->screen(), looked, stood)) < 0.1; }, kSlow);
        if (!shots_.isEmpty()) server_->screen().save(shots_ + u"/reopen-"_s + what + u".png"_s);
        EXPECT_LT(differs, 0.1) << "it does not look as it did: painted at another size?";
    }
    // The share of `r` that differs between two pictures of the screen.
    static double changed(const QImage& a, const QImage& b, const QRect& r) {
        if (a.isNull() || a.size() != b.size()) return 1;
        const QRect in = r & a.rect();
        int total = 0, off = 0;
        for (int y = in.top(); y <= in.bottom(); y += 2)
            for (int x = in.left(); x <= in.right(); x += 2) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                ++total;
                off += std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                       std::abs(qBlue(p) - qBlue(q)) > 24;
            }
        return total ? double(off) / total : 1;
    }

    QTemporaryDir home_;
    QString shots_;
    QProcess x_, wm_, compositor_, bus_, app_;
    QProcessEnvironment env_;
    std::unique_ptr<Server> server_;
    std::optional<xcb_window_t> window_;
};

TEST_F(ReopenTest, AMinimisedWindowComesBackWhereItStood) {
    // Closed and opened again first: the window was shown at a place of its own once.
    const QRect opened = server_->seen(*window_).rect;
    QImage looked = server_->screen();
    server_->close(*window_);
    ASSERT_TRUE(waitFor([&] { return !server_->seen(*window_).viewable; }, kSlow))
        << "the window did not close";
    startAgain();
    back(u"reopened"_s, opened, looked);

    // Then dragged away from there.
    server_->move(*window_, QPoint(40, 30));
    ASSERT_TRUE(waitFor([&] { return server_->seen(*window_).rect != opened; }, kSlow))
        << "openbox did not move the window";
    const QRect stood = settled();
    looked = server_->screen();

    // By the window manager (its title bar's button, a taskbar).
    server_->minimise(*window_);
    ASSERT_TRUE(minimised()) << "openbox did not minimise the window";
    startAgain();
    back(u"window-manager"_s, stood, looked);

    // By the program's own Ctrl+M, with the window in front and focused.
    ctrlM();
    ASSERT_TRUE(minimised()) << "Ctrl+M did not minimise the window";
    startAgain();
    back(u"ctrl-m"_s, stood, looked);

    // Minimised, then closed from a taskbar: it opens shown, not as an icon.
    server_->minimise(*window_);
    ASSERT_TRUE(minimised());
    server_->close(*window_);
    ASSERT_TRUE(waitFor(
        [&] {
            const Seen s = server_->seen(*window_);
            return !s.viewable && !s.iconic;
        },
        kSlow))
        << "the window did not close";
    startAgain();
    back(u"closed"_s, stood, looked);
}

TEST_F(ReopenTest, AMaximisedWindowMinimisedComesBackMaximised) {
    // Closed and opened again first, as a user does in a day.
    const QRect opened = server_->seen(*window_).rect;
    const QImage first = server_->screen();
    server_->close(*window_);
    ASSERT_TRUE(waitFor([&] { return !server_->seen(*window_).viewable; }, kSlow))
        << "the window did not close";
    startAgain();
    back(u"reopened"_s, opened, first);

    server_->maximise(*window_);
    ASSERT_TRUE(waitFor([&] { return server_->seen(*window_).maximised; }, kSlow))
        << "openbox did not maximise the window";
    const QRect stood = settled();
    QImage looked;
    // Painted at its new size.
    QElapsedTimer still;
    waitFor(
        [&] {
            const QImage now = server_->screen();
            if (looked.isNull() || changed(now, looked, stood) > 0) looked = now, still.start();
            return still.elapsed() > 700;
        },
        kSlow);

    ctrlM();
    ASSERT_TRUE(minimised()) << "Ctrl+M did not minimise the window";
    startAgain();
    back(u"maximised-ctrl-m"_s, stood, looked, true);

    server_->minimise(*window_);
    ASSERT_TRUE(minimised()) << "openbox did not minimise the window";
    startAgain();
    back(u"maximised-window-manager"_s, stood, looked, true);
}

}  // namespace
