// The built program on an X server of the test's own (Xvfb, on the xcb platform), without a
// compositor, with xcompmgr, with compositors that draw shadows (xcompmgr -c, picom) and under a
// window manager (openbox, with xcompmgr -c), driven the way a user does (xdotool clicks and
// keys) and looked at from the server: every window it opens (the main window, the first-run
// guide, the study-watch sheet, the preset editor's sheet, a drop-down's list, a message box)
// shows painted, never as an empty box before its first paint; while a pill shows, the desktop
// outside what the pill draws keeps its colour, also after the compositor came or went (and a band
// put on the strip is seen); no pill comes up over a screen locker while the program knows the
// screen is locked; and the guide card's rounded corners show the desktop. On the small screens of
// many laptops (1366×768, 1280×720) under openbox, the main window opens centred and lies on the
// screen with every sheet (centred over it) and their title bars, each sheet's button closes it
// once the wheel has scrolled to it, and a study room keeps its seats once its group holds
// sessions; a window placed before the window manager said what frame it gives is moved into place
// while its first, slow paint still runs. Offscreen rendering cannot show any of it: it paints
// every widget on request and has no compositor or window manager.
//
// Needs Xvfb (skipped without it), xcompmgr and xdotool; picom, openbox and gnome-keyring (the
// study rooms' sheets, signed in) where installed (scripts/setup installs them all). With
// SV_X11_SHOTS set to a folder, the frames it judged are written there; SV_X11_APP runs another
// build of the program (an older one, to see a fault again).
#include "support/LearnedUser.h"
#include "support/Paths.h"
#include "support/Wait.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include <signal.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

const char* const kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

void pause(double seconds) { QThread::msleep(static_cast<unsigned long>(seconds * 1000)); }

// What a busy machine slows down without anything being at fault: the server's mapping after a
// click, a window's first paint (it must not show unpainted meanwhile; how soon is measured by
// the benchmarks) and a page's arrival.
constexpr double kMapping = 15.0;
constexpr double kPageArrives = 2.5;

// One of the program's mapped windows, as the server has it.
struct Window {
    xcb_window_t id = 0;
    QRect rect;
    QString name;
    int depth = 0;
    bool operator==(const Window&) const = default;
};

// A client connection to the test's server: windows and pictures.
class Server {
public:
    explicit Server(const QString& display) {
        c_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Server() {
        if (c_) xcb_disconnect(c_);
    }
    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return c_; }
    QSize size() const { return {screen_->width_in_pixels, screen_->height_in_pixels}; }

    // The root window's pixels in `r`.
    QImage grab(QRect r) const {
        r &= QRect(QPoint(), size());
        if (r.isEmpty()) return {};
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
            xcb_get_image_reply(
                c_,
                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, int16_t(r.x()),
                              int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u),
                nullptr),
            &std::free);
        if (!img) return {};
        const QImage view(xcb_get_image_data(img.get()), r.width(), r.height(), r.width() * 4,
                          QImage::Format_RGB32);
        return view.copy();
    }

    // A window's own pixels, see-through where it draws nothing when it has an alpha channel
    // (a compositor keeps them whatever lies above); none when it changed meanwhile.
    QImage grab(const Window& w) const {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
            xcb_get_image_reply(
                c_,
                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, 0, 0, uint16_t(w.rect.width()),
                              uint16_t(w.rect.height()), ~0u),
                nullptr),
            &std::free);
        if (!img || xcb_get_image_data_length(img.get()) < w.rect.width() * w.rect.height() * 4)
            return {};
        const QImage view(
            xcb_get_image_data(img.get()), w.rect.width(), w.rect.height(), w.rect.width() * 4,
            w.depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        return view.copy();
    }

    // The program's windows the server shows now (its class is "sorvelimak"), top-level
    // children of the root or of a window manager's frames.
    std::vector<Window> windows() const {
        std::vector<Window> out;
        collect(screen_->root, 0, out);
        return out;
    }

    // Where `w` stands on the screen now, and its depth; false once it is gone.
    bool place(Window& w) const {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geo(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w.id), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
            xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, w.id, screen_->root, 0, 0), nullptr),
            &std::free);
        if (!geo || !at) return false;
        w.rect = QRect(at->dst_x, at->dst_y, geo->width, geo->height);
        w.depth = geo->depth;
        return true;
    }

    // The window with the frame its window manager put around it (_NET_FRAME_EXTENTS).
    QRect framed(const Window& w) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(
                c_,
                xcb_get_property(c_, 0, w.id, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
                nullptr),
            &std::free);
        if (!r || xcb_get_property_value_length(r.get()) != 16) return w.rect;
        const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return w.rect.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }

    // A compositing manager holds the screen's selection.
    bool composited() const { return owned("_NET_WM_CM_S0"); }
    // A window manager holds the screen's selection.
    bool managed() const { return owned("WM_S0"); }

    // The window manager answers a request for the frame it would put around a window: it is
    // past its start (during which holding it could hold the server too) and handling events.
    bool answersFrameRequest() const {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = w;
        ask.type = atom("_NET_REQUEST_FRAME_EXTENTS");
        // Asked again every 200 ms: one asked before the window manager listens to the root
        // (it holds the screen's selection a moment before) is heard by nobody.
        QElapsedTimer t;
        t.start();
        bool answered = false;
        for (qint64 asked = -1000; !answered && t.elapsed() < 15000; pause(0.02)) {
            if (t.elapsed() - asked >= 200) {
                xcb_send_event(
                    c_, 0, screen_->root,
                    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                    reinterpret_cast<const char*>(&ask));
                asked = t.elapsed();
            }
            answered = property(w, atom("_NET_FRAME_EXTENTS")).size() == 16;
        }
        xcb_destroy_window(c_, w);
        sync();
        return answered;
    }

    // A window of a plain colour over `r`, past the window manager and raised, as a screen
    // locker's: the program's own windows lie below it until one is raised over it.
    xcb_window_t cover(const QRect& r, uint32_t rgb) const {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[]{rgb, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(r.x()),
                          int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, w);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
        return w;
    }
    void uncover(xcb_window_t w) const {
        xcb_destroy_window(c_, w);
        sync();
    }
    // Puts `w` on the root at `at`, out of any frame: where a window manager has a window for a
    // moment while it takes it out of its frame and into a new one.
    void unframe(xcb_window_t w, QPoint at) const {
        xcb_reparent_window(c_, w, screen_->root, int16_t(at.x()), int16_t(at.y()));
        sync();
    }

private:
    // Waits until the server has done what was asked.
    void sync() const {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    bool owned(const char* selection) const {
        const xcb_atom_t sel = atom(selection);
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, sel), nullptr),
            &std::free);
        return r && r->owner != XCB_NONE;
    }
    xcb_atom_t atom(const char* name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QByteArray property(xcb_window_t w, xcb_atom_t prop) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, XCB_ATOM_ANY, 0, 256),
                                   nullptr),
            &std::free);
        if (!r) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }
    void collect(xcb_window_t parent, int depth, std::vector<Window>& out) const {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr), &std::free);
        if (!tree) return;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t w = kids[i];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr),
                &std::free);
            if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            const QByteArray cls = property(w, XCB_ATOM_WM_CLASS);
            if (!cls.startsWith("sorvelimak")) {
                if (depth < 2) collect(w, depth + 1, out);  // a window manager's frame
                continue;
            }
            Window found;
            found.id = w;
            if (!place(found)) continue;
            found.name = QString::fromUtf8(property(w, atom("_NET_WM_NAME")));
            out.push_back(found);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// How much of `now` differs from `before` (a channel off by more than 24), and the share of
// the commonest colour.
struct Look {
    double changed = 0;
    double flat = 1;
};
Look look(const QImage& now, const QImage& before) {
    Look l;
    if (now.isNull()) return l;
    qint64 changed = 0, total = 0;
    QHash<QRgb, int> colours;
    for (int y = 0; y < now.height(); y += 2)
        for (int x = 0; x < now.width(); x += 2) {
            const QRgb a = now.pixel(x, y);
            ++total;
            ++colours[a & 0xF0F0F0];
            if (before.isNull() || x >= before.width() || y >= before.height()) {
                ++changed;
                continue;
            }
            const QRgb b = before.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
                std::abs(qBlue(a) - qBlue(b)) > 24)
                ++changed;
        }
    int most = 0;
    for (int n : colours) most = std::max(most, n);
    l.changed = double(changed) / double(std::max<qint64>(total, 1));
    l.flat = double(most) / double(std::max<qint64>(total, 1));
    return l;
}

// Painted: not what lay there before (see-through, never drawn) and not one flat colour (a
// black or empty box).
bool painted(const Look& l) { return l.changed > 0.25 && l.flat < 0.97; }
// Shown but not painted: not what lay there before, and one flat colour.
bool unpainted(const Look& l) { return l.changed > 0.25 && l.flat >= 0.97; }

// The program's untitled windows at the top centre: the one that draws the pill, and the
// nearly invisible one that takes a click on it where a compositor blends.
std::vector<Window> pillWindowsOn(const Server& server) {
    const int middle = server.size().width() / 2;
    std::vector<Window> out;
    for (const Window& w : server.windows())
        if (w.name == u"sorvelimak"_s && w.rect.bottom() < 170 && w.rect.left() <= middle &&
            w.rect.right() >= middle)
            out.push_back(w);
    return out;
}

// How far back a compositor's screen may show a frame of the pill's from.
constexpr std::chrono::milliseconds kRecent{250};

// The top of the screen as it shows the pill's windows' own drawing, taken only at moments the
// server proves it so: a thread of its own, on a connection of its own, hears from the Damage
// extension every drawing into the pill's windows and every painting of the screen, in the
// order the server did them, and the places its windows left. Once everything the pill drew or
// left has been painted on the screen since (a compositor shows a window's drawing late, and
// any of its frames), it holds the server still and reads the screen and the pill's windows
// together: the screen then shows what the pill's windows hold, so what differs outside that is
// not the pill's (a compositor's shadow, a frame left behind). A compositor may have read the
// pill's windows a few drawings before the painting that put them on the screen (picom, xcompmgr
// on a busy machine), so what they held in the last quarter second counts as theirs too (each
// frame is read as the drawing that made it is heard); once they have rested that long, only
// what they hold now does, and a shadow or a frame left behind stays while they rest. Without a
// compositor the windows draw on the screen itself, and every moment is such a moment; a window
// without an alpha channel (shaped) counts whole.
class PillWatch {
public:
    // What the screen showed in `area` at such a moment, where the pill's windows drew
    // (opaque there), in their frames of the last quarter second, and every place a window mapped
    // since the watch began (not the pill's) has stood until then: a sheet that grew or
    // moved may still show where it stood before.
    // Blending, also what the windows already up at the start (the main window) held then, in
    // their own pixels: the screen shows a window's own change (a page that changed with the
    // click), but a shadow or a frame left over one differs from it.
    struct Moment {
        QImage screen, drawn, held;
        QRegion brought;
    };

    PillWatch(const QString& display, QRect area) : area_(area) {
        thread_ = std::thread([this, display] { run(display); });
    }
    ~PillWatch() {
        stop_ = true;
        thread_.join();
    }
    PillWatch(const PillWatch&) = delete;
    PillWatch& operator=(const PillWatch&) = delete;

    // The moments taken since the last call.
    std::vector<Moment> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(moments_, {});
    }
    bool damageMissing() const { return missing_; }

private:
    void run(const QString& display) {
        const Server own(display), server(display);  // its own: the one that holds the server
        if (!own.ok() || !server.ok()) return;
        xcb_connection_t* c = own.connection();
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
        if (!ext || !ext->present) return void(missing_ = true);
        std::free(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        const uint8_t notify = ext->first_event + XCB_DAMAGE_NOTIFY;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto sync = [&] {
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        };
        // Every window on the screen (the pill's, the window manager's frames, the windows
        // the click brings) and the screen itself, from before the click on.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_damage_damage_t screenDamage = xcb_generate_id(c);
        xcb_damage_create(c, screenDamage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // Where each window that shows something stands, and whether it is mapped: what an
        // unmapped window does shows nowhere.
        std::map<xcb_window_t, std::pair<QRect, bool>> places;
        const auto watch = [&](xcb_window_t w, QRect at) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
                &std::free);
            if (!attr || attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY) return;
            places[w] = {at, attr->map_state != XCB_MAP_STATE_UNMAPPED};
            xcb_damage_create(c, xcb_generate_id(c), w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        };
        {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
                xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
            for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
                const xcb_window_t w = xcb_query_tree_children(tree.get())[i];
                std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
                    xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
                if (g) watch(w, QRect(g->x, g->y, g->width, g->height));
            }
        }
        sync();
        // The windows up at the start.
        std::set<xcb_window_t> first;
        for (const auto& [w, place] : places)
            if (place.second) first.insert(w);
        // What each window drew or left that the screen has not painted since.
        std::map<xcb_window_t, QRegion> owed;
        // Every place each window mapped since the start has stood while mapped, and the
        // windows seen as the pill's.
        std::map<xcb_window_t, QRegion> stood;
        std::set<xcb_window_t> pillIds;
        // The windows that drew, moved, came or went since the pill's windows were last read.
        std::set<xcb_window_t> changed;
        // Takes in what the server has said so far, in the order it did it.
        const auto hear = [&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == notify) {
                    const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                    const QRect r(d->area.x, d->area.y, d->area.width, d->area.height);
                    if (d->damage == screenDamage) {
                        for (auto& [w, region] : owed) region -= r;
                    } else if (auto it = places.find(d->drawable);
                               it != places.end() && it->second.second) {
                        owed[d->drawable] += r.translated(d->geometry.x, d->geometry.y);
                        changed.insert(d->drawable);
                    }
                } else if (type == XCB_CREATE_NOTIFY) {
                    const auto* n = reinterpret_cast<xcb_create_notify_event_t*>(e);
                    if (n->parent == root) watch(n->window, QRect(n->x, n->y, n->width, n->height));
                } else if (type == XCB_CONFIGURE_NOTIFY) {
                    const auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                    const QRect now(n->x, n->y, n->width, n->height);
                    if (auto it = places.find(n->window); it != places.end()) {
                        if (it->second.second && it->second.first != now) {
                            // The place it left is painted again too.
                            owed[n->window] += it->second.first;
                            owed[n->window] += now;
                            changed.insert(n->window);
                            if (auto was = stood.find(n->window); was != stood.end())
                                was->second += now;
                        }
                        it->second.first = now;
                    }
                } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY ||
                           type == XCB_DESTROY_NOTIFY) {
                    // Map, unmap and destroy notices all hold the window at the same offset.
                    const auto* n = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    if (auto it = places.find(n->window); it != places.end()) {
                        if (type == XCB_MAP_NOTIFY || it->second.second) {
                            owed[n->window] += it->second.first;
                            changed.insert(n->window);
                        }
                        if (type == XCB_MAP_NOTIFY) stood[n->window] += it->second.first;
                        it->second.second = type == XCB_MAP_NOTIFY;
                        if (type == XCB_DESTROY_NOTIFY) places.erase(it);
                    }
                }
                std::free(e);
            }
        };
        // Where the pill's windows drew in each frame that was theirs in the last kRecent, and
        // since when it was.
        std::deque<std::pair<std::chrono::steady_clock::time_point, QImage>> recent;
        while (!stop_) {
            hear();
            const std::vector<Window> pill = pillWindowsOn(server);
            for (const Window& w : pill) pillIds.insert(w.id);
            const bool composited = server.composited();
            // A new frame of the pill; a frame followed by one older than kRecent is forgotten.
            const auto frames = [&] {
                const bool drew = std::any_of(pill.begin(), pill.end(), [&](const Window& w) {
                    return changed.count(w.id) > 0;
                });
                changed.clear();
                const auto now = std::chrono::steady_clock::now();
                if (QImage frame = drew ? drawn(own, pill) : QImage(); !frame.isNull())
                    recent.emplace_back(now, std::move(frame));
                while (recent.size() > 1 && recent[1].first < now - kRecent) recent.pop_front();
            };
            sync();
            hear();
            frames();
            // Only the pill's windows are judged by what they hold: only theirs must have been
            // painted.
            const auto settled = [&] {
                for (const Window& w : pill)
                    if (!owed[w.id].isEmpty()) return false;
                return true;
            };
            if (pill.empty() || (composited && !settled())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // Held still: nothing is drawn or painted while the screen and the windows are read.
            xcb_grab_server(c);
            sync();
            hear();
            frames();
            if (!composited || settled()) {
                QRegion brought;
                for (const auto& [w, region] : stood)
                    if (!pillIds.count(w)) brought += region;
                std::vector<Window> up;
                if (composited)
                    for (xcb_window_t w : first)
                        if (auto it = places.find(w); it != places.end() && it->second.second &&
                                                      !pillIds.count(w) && !stood.count(w))
                            up.push_back({w, it->second.first, {}, 0});
                take(own, pill, recent, brought, up);
            }
            xcb_ungrab_server(c);
            xcb_flush(c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Reads the screen's `area` and the pill's windows as they are now; `recent`: where they
    // drew in their recent frames; `brought`: where windows mapped since the start have stood.
    void take(const Server& own, const std::vector<Window>& pill,
              const std::deque<std::pair<std::chrono::steady_clock::time_point, QImage>>& recent,
              const QRegion& brought, const std::vector<Window>& up) {
        Moment m;
        m.brought = brought.translated(-area_.topLeft());
        m.held = held(own, up);
        m.screen = own.grab(area_);
        if (m.screen.isNull()) return;
        m.drawn = drawn(own, pill);
        if (m.drawn.isNull()) return;  // no moment
        if (!recent.empty()) {
            QPainter p(&m.drawn);
            for (const auto& frame : recent) p.drawImage(0, 0, frame.second);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        moments_.push_back(std::move(m));
    }

    // What the windows `up` hold in `area` now, each at its place (see-through elsewhere).
    QImage held(const Server& own, const std::vector<Window>& up) const {
        QImage out(area_.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        xcb_connection_t* c = own.connection();
        for (const Window& w : up) {
            const QRect part = w.rect & area_;
            if (part.isEmpty()) continue;
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, w.id), nullptr), &std::free);
            if (!g) continue;
            const QRect in = part.translated(-w.rect.topLeft());
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
                xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id,
                                                  int16_t(in.x()), int16_t(in.y()),
                                                  uint16_t(in.width()), uint16_t(in.height()), ~0u),
                                    nullptr),
                &std::free);
            if (!img || xcb_get_image_data_length(img.get()) < in.width() * in.height() * 4)
                continue;
            const QImage view(xcb_get_image_data(img.get()), in.width(), in.height(),
                              in.width() * 4, QImage::Format_RGB32);
            p.drawImage(part.topLeft() - area_.topLeft(), view);
        }
        p.end();
        return out;
    }

    // Where the pill's windows draw in `area` now (opaque there); none when one changed while
    // it was read.
    QImage drawn(const Server& own, const std::vector<Window>& pill) const {
        xcb_connection_t* c = own.connection();
        QImage out(area_.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        for (const Window& w : pill) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w.id), nullptr),
                &std::free);
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, w.id), nullptr), &std::free);
            if (!attr || !g) continue;  // gone
            if (attr->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            Window now = w;
            now.rect = QRect(g->x, g->y, g->width, g->height);
            now.depth = g->depth;
            const QRect at = now.rect.translated(-area_.topLeft());
            if (now.depth != 32) {
                p.fillRect(at, Qt::white);
                continue;
            }
            const QImage img = own.grab(now);
            if (img.isNull()) return {};
            // Opaque where the window drew (not the click catcher's near-nothing), a pixel wider
            // for the edges the compositor's blending rounds.
            for (int y = 0; y < img.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(row[x]) > 2)
                        p.fillRect(at.x() + x - 1, at.y() + y - 1, 3, 3, Qt::white);
            }
        }
        p.end();
        return out;
    }

    const QRect area_;
    std::mutex mutex_;
    std::vector<Moment> moments_;  // under mutex_
    std::atomic<bool> stop_{false}, missing_{false};
    std::thread thread_;
};

// The desktops tried: no compositor; xcompmgr; xcompmgr drawing shadows; picom drawing shadows;
// openbox with xcompmgr drawing shadows.
enum class Desktop { bare, composited, shadowed, picom, managed };

QStringList compositor(Desktop d) {
    switch (d) {
        case Desktop::bare:
            return {};
        case Desktop::composited:
            return {u"xcompmgr"_s};
        case Desktop::picom:
            return {u"picom"_s, u"--config"_s, u"/dev/null"_s, u"--shadow"_s};
        case Desktop::shadowed:
        case Desktop::managed:
            return {u"xcompmgr"_s, u"-c"_s};
    }
    return {};
}

// An X server of the test's own with the desktop's window manager and compositor, a bus, and
// the program started on them.
class Desktops : public ::testing::Test {
protected:
    // Starts the server at `screen` with the desktop's window manager and compositor.
    void start(Desktop desktop, QSize screen) {
        desktop_ = desktop;
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb here";
        for (const char* tool : {"xdotool", "xcompmgr", "dbus-daemon", "dbus-send"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << " is missing: scripts/setup installs it";
        if (desktop == Desktop::picom && QStandardPaths::findExecutable(u"picom"_s).isEmpty())
            GTEST_SKIP() << "no picom here";
        if (desktop == Desktop::managed && QStandardPaths::findExecutable(u"openbox"_s).isEmpty())
            GTEST_SKIP() << "no openbox here";
        ASSERT_TRUE(home_.isValid());
        shots_ = qEnvironmentVariable("SV_X11_SHOTS");
        if (!shots_.isEmpty()) QDir().mkpath(shots_);

        // The server picks its own display number and writes it on the descriptor given.
        x_.setProgram(xvfb);
        x_.setArguments({u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                         u"%1x%2x24"_s.arg(screen.width()).arg(screen.height()), u"-nolisten"_s,
                         u"tcp"_s});
        x_.start();
        ASSERT_TRUE(x_.waitForStarted(5000));
        QByteArray number;
        QElapsedTimer t;
        t.start();
        while (!number.contains('\n') && t.elapsed() < 15000 && x_.state() == QProcess::Running)
            if (x_.waitForReadyRead(500)) number += x_.readAllStandardOutput();
        ASSERT_TRUE(number.trimmed().toInt() > 0 || number.trimmed() == "0")
            << "Xvfb gave no display";
        display_ = u":"_s + QString::fromLatin1(number.trimmed());
        server_ = std::make_unique<Server>(display_);
        ASSERT_TRUE(server_->ok());

        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(u"WAYLAND_DISPLAY"_s);
        env_.insert(u"DISPLAY"_s, display_);
        if (desktop == Desktop::managed) {
            start(wm_, {u"openbox"_s});
            ASSERT_TRUE(waitFor([&] { return server_->managed(); }, kMapping)) << "openbox";
        }
        if (const QStringList command = compositor(desktop); !command.isEmpty()) {
            start(compositor_, command);
            ASSERT_TRUE(waitFor([&] { return server_->composited(); }, kMapping))
                << command[0].toStdString();
        }
        // A bus that starts no desktop service, as a keyring daemon would write into the home.
        bus_.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + test::testSource(u"support/session-bus.conf"_s),
                    u"--nofork"_s, u"--print-address=1"_s});
        ASSERT_TRUE(bus_.waitForStarted(5000) && bus_.waitForReadyRead(5000));
        env_.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(bus_.readLine()).trimmed());
        bare_ = server_->grab(QRect(QPoint(), server_->size()));
    }

    void TearDown() override {
        for (QProcess* p : {&app_, &bus_, &compositor_, &wm_, &x_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    // Starts the program on a config folder of its own; `learned` stores a baseline (the
    // window opens on the home page) and turns the checks off (no banner of theirs shows).
    void launch(bool learned, const QString& log = {}) {
        const QString config = home_.path() + u"/config"_s;
        QDir().mkpath(config);
        if (learned) test::storeLearnedUser(config + u"/defaults.json"_s, false);
        QProcessEnvironment env = env_;
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"HOME"_s, home_.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/xdg"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home_.path() + u"/cache"_s);
        env.insert(u"SORVELIMAK_CONFIG_DIR"_s, config);
        env.insert(u"SORVELIMAK_CAMERA"_s, QString::fromLatin1(kPhoto));
        env.insert(u"SORVELIMAK_VIDEO_DIR"_s, home_.path());
        if (scale_ != 1) env.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale_));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.setStandardOutputFile(QProcess::nullDevice());
        if (!log.isEmpty()) {
            app_.setProcessChannelMode(QProcess::SeparateChannels);
            app_.setStandardErrorFile(log, QIODevice::Append);
        }
        const QString program = qEnvironmentVariable("SV_X11_APP", test::appProgram());
        app_.start(program, {});
        ASSERT_TRUE(app_.waitForStarted(10000));
    }

    // Starts a helper on the test's display; what it says is not read.
    void start(QProcess& p, const QStringList& command) {
        p.setProcessEnvironment(env_);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(command[0], command.mid(1));
        ASSERT_TRUE(p.waitForStarted(5000)) << command[0].toStdString();
    }

    static bool waitFor(const std::function<bool()>& what, double seconds) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < seconds * 1000) {
            if (what()) return true;
            pause(0.02);
        }
        return what();
    }

    // Waits until `r` of the screen has stopped changing (a page has arrived, a scroll has
    // ended): two looks a moment apart alike. At most `seconds` where something in it keeps
    // moving.
    void still(const QRect& r, double seconds = kPageArrives) {
        QImage last = server_->grab(r);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < seconds * 1000) {
            pause(0.15);
            const QImage now = server_->grab(r);
            if (look(now, last).changed == 0) return;
            last = now;
        }
    }

    // The window has been unmapped.
    bool gone(const Window& w) {
        return waitFor(
            [&] {
                for (const Window& now : server_->windows())
                    if (now.id == w.id) return false;
                return true;
            },
            kMapping);
    }
    // Clicks at `at` and waits for what it brings into `r` to arrive: a change, then stillness.
    void clickAndWait(QPoint at, const QRect& r, double seconds = kPageArrives) {
        const QImage before = server_->grab(r);
        click(at);
        waitFor([&] { return look(server_->grab(r), before).changed > 0; }, seconds);
        still(r, seconds);
    }

    // A window of the program that was not there before and is mapped now, found within
    // `seconds`; the time it was first seen mapped starts `mapped`.
    std::optional<Window> newWindow(const std::vector<Window>& before,
                                    const std::function<bool(const Window&)>& wanted,
                                    double seconds, QElapsedTimer& mapped) {
        std::optional<Window> found;
        waitFor(
            [&] {
                for (const Window& w : server_->windows()) {
                    bool old = false;
                    for (const Window& b : before) old = old || (b.id == w.id && b.rect == w.rect);
                    if (!old && wanted(w)) found = w;
                }
                return found.has_value();
            },
            seconds);
        mapped.start();
        return found;
    }

    // Looks at `w` until it is painted: until then the screen must show what lay there before
    // (the window not shown yet, or see-through), never the window as an empty box of one
    // colour. How soon it is painted is the benchmarks' to measure: a busy machine may take
    // long, so only a window still unpainted after `watch` seconds fails. The seconds it took
    // since it was mapped; none when it showed unpainted or was never painted. `sure`: `before`
    // was read just before the window came; the desktop as the test began may not be what a
    // compositor that started with it shows a moment later (its background), so then only
    // the paint is waited for.
    std::optional<double> paintedAfter(const Window& w, const QImage& before,
                                       const QElapsedTimer& mapped, const QString& what,
                                       bool sure = true, double watch = kMapping) {
        QImage last;
        int frame = 0;
        while (mapped.elapsed() < watch * 1000) {
            last = server_->grab(w.rect);
            if (!shots_.isEmpty() && frame < 20)
                last.save(shots_ + QStringLiteral("/%1-%2-%3.png").arg(tag(), what).arg(frame++));
            const Look l = look(last, before);
            if (painted(l)) return mapped.elapsed() / 1000.0;
            if (sure && unpainted(l)) {
                ADD_FAILURE() << what.toStdString() << ": showed unpainted after "
                              << mapped.elapsed() / 1000.0 << " s: changed " << l.changed
                              << ", flat " << l.flat;
                return std::nullopt;
            }
            pause(0.05);
        }
        const Look l = look(last, before);
        ADD_FAILURE() << what.toStdString() << ": never painted: changed " << l.changed << ", flat "
                      << l.flat;
        return std::nullopt;
    }

    // The top of the screen, where pills show.
    QRect top() const { return QRect(0, 0, server_->size().width(), 200); }
    // A pill's windows are up.
    bool pillUp() const { return !pillWindowsOn(*server_).empty(); }
    // Watches the top of the screen while the pill that a click brought is up: the pill shows,
    // and nothing changes there but what the pill's windows hold (`watch`, made before the
    // click, judges only moments the screen shows just that) and the windows the click brought
    // (with their frames and shadows): no compositor's shadow of the pill's window darkens
    // what lies around the pill, and no frame of it is left behind.
    // `band`: a band the test put on the strip, which the same moments must show as no pill's
    // (around it, its own shadow is not judged).
    void bannerOnly(PillWatch& watch, const QImage& before,
                    const std::vector<Window>& windowsBefore, const QString& what,
                    std::optional<QRect> band = {}) {
        waitFor([&] { return pillUp(); }, kMapping);
        ASSERT_FALSE(watch.damageMissing()) << "the X server has no Damage extension";
        const QRect area = top();
        const QRect middle(area.width() / 2 - 120, 30, 240, 50);
        QElapsedTimer t;
        t.start();
        int looked = 0, worst = 0, bandSeen = 0;
        QString worstAt;
        double shown = 0;
        // The first second and a half, and a few moments if the banner stands that long.
        while ((t.elapsed() < 1500 || looked < 4) && t.elapsed() < 6000 && pillUp()) {
            std::vector<char> free(size_t(area.width() * area.height()), 1);
            const auto take = [&](const QRect& r) {
                const QRect in = r & area;
                for (int y = in.top(); y <= in.bottom(); ++y)
                    for (int x = in.left(); x <= in.right(); ++x)
                        free[size_t(y * area.width() + x)] = 0;
            };
            for (const Window& w : server_->windows()) {
                if (w.name == u"sorvelimak"_s) continue;  // the pill's, judged by what it holds
                const bool old = std::any_of(windowsBefore.begin(), windowsBefore.end(),
                                             [&](const Window& b) { return b.id == w.id; });
                if (!old)
                    take(w.rect.adjusted(-40, -40, 40, 40));
                else if (server_->managed())  // its title shows whether it has the focus
                    take(QRect(w.rect.left() - 8, w.rect.top() - 30, w.rect.width() + 16, 30));
            }
            if (band) take(band->adjusted(-40, -40, 40, 40));
            for (const PillWatch::Moment& m : watch.take()) {
                // Where the windows the click brought stood until that moment, which the
                // screen may show still.
                std::vector<char> open = free;
                for (const QRect& r : m.brought) {
                    const QRect in = r.adjusted(-40, -40, 40, 40) & area;
                    for (int y = in.top(); y <= in.bottom(); ++y)
                        for (int x = in.left(); x <= in.right(); ++x)
                            open[size_t(y * area.width() + x)] = 0;
                }
                if (!shots_.isEmpty() && looked < 20) {
                    m.screen.save(shots_ +
                                  QStringLiteral("/%1-%2-%3.png").arg(tag(), what).arg(looked));
                    m.drawn.save(shots_ +
                                 QStringLiteral("/%1-%2-%3-pill.png").arg(tag(), what).arg(looked));
                }
                int changed = 0, inBand = 0;
                for (int y = 0; y < area.height(); ++y) {
                    const auto* drawn = reinterpret_cast<const QRgb*>(m.drawn.constScanLine(y));
                    for (int x = 0; x < area.width(); ++x) {
                        if (qAlpha(drawn[x])) continue;
                        const QRgb was = before.pixel(x, y), is = m.screen.pixel(x, y);
                        if (same(is, was, 12)) continue;
                        if (band && band->contains(x, y)) ++inBand;
                        if (!open[size_t(y * area.width() + x)]) continue;
                        if (const QRgb held = m.held.pixel(x, y);
                            qAlpha(held) && same(is, held, 12))
                            continue;
                        if (changed++ == 0 && worst == 0)
                            worstAt = QStringLiteral("%1,%2 from %3 to %4")
                                          .arg(x)
                                          .arg(y)
                                          .arg(QColor(was).name(), QColor(is).name());
                    }
                }
                worst = std::max(worst, changed);
                bandSeen = std::max(bandSeen, inBand);
                shown = std::max(shown, look(m.screen.copy(middle), before.copy(middle)).changed);
                ++looked;
            }
            pause(0.05);
        }
        if (band) {
            EXPECT_GT(bandSeen, band->width() * band->height() / 2)
                << what.toStdString() << ": the band on the strip was not seen";
        }
        EXPECT_EQ(worst, 0) << what.toStdString() << ": pixels changed outside the pill, first at "
                            << worstAt.toStdString();
        // How many moments the watch can take while the banner stands (about 3 s) is the
        // machine's: each waits until the compositor has painted all the pill drew, which a
        // busy machine does a few times, a quiet one dozens.
        EXPECT_GT(looked, 0) << what.toStdString() << ": the pill's window was not up (" << looked
                             << " moments in " << t.elapsed() << " ms)";
        EXPECT_GT(shown, 0.05) << what.toStdString() << ": the banner never showed";
    }
    static bool same(QRgb a, QRgb b, int by) {
        return std::abs(qRed(a) - qRed(b)) <= by && std::abs(qGreen(a) - qGreen(b)) <= by &&
               std::abs(qBlue(a) - qBlue(b)) <= by;
    }

    void click(QPoint at) {
        xdotool(
            {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
    }
    void key(const QString& k) { xdotool({u"key"_s, k}); }
    // The screen saver says it is active (the screen is locked) or not, on the program's bus.
    void saver(bool active) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(u"dbus-send"_s,
                {u"--session"_s, u"--type=signal"_s, u"/org/freedesktop/ScreenSaver"_s,
                 u"org.freedesktop.ScreenSaver.ActiveChanged"_s,
                 active ? u"boolean:true"_s : u"boolean:false"_s});
        p.waitForFinished(5000);
    }
    // The program has taken in what was said to it on its bus so far (the screen saver's
    // signal): its main thread answers a call only after what the bus delivered before it.
    bool heard() {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(u"dbus-send"_s,
                {u"--session"_s, u"--print-reply"_s, u"--reply-timeout=60000"_s,
                 u"--dest=kr.vostrel.sorvelimak"_s, u"/kr/vostrel/sorvelimak"_s,
                 u"org.freedesktop.DBus.Introspectable.Introspect"_s});
        return p.waitForFinished(test::kEventBound) && p.exitCode() == 0;
    }
    void xdotool(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(u"xdotool"_s, args);
        p.waitForFinished(5000);
    }
    QString tag() const { return QString::number(int(desktop_)); }
    // The whole screen into the shots' folder, where one is named.
    void shot(const QString& what) const {
        if (!shots_.isEmpty())
            server_->grab(QRect(QPoint(), server_->size()))
                .save(shots_ + QStringLiteral("/%1-%2.png").arg(tag(), what));
    }

    Desktop desktop_ = Desktop::bare;
    double scale_ = 1;  // the program's scale (QT_SCALE_FACTOR)
    QTemporaryDir home_;
    QString shots_, display_;
    QProcess x_, wm_, compositor_, bus_, app_;
    QProcessEnvironment env_;
    std::unique_ptr<Server> server_;
    QImage bare_;  // the screen before the program started
};

// The desktops tried, on a 1440×900 screen.
class DesktopTest : public Desktops, public ::testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override { start(GetParam(), QSize(1440, 900)); }
};

bool mainWindow(const Window& w) { return w.name == u"솔벨리막"_s && w.rect.width() > 800; }

TEST_P(DesktopTest, WindowsAndSheetsPaintAtOnceAndThePillStripShowsOnlyThePill) {
    launch(true);
    QElapsedTimer mapped;
    const std::optional<Window> main = newWindow({}, mainWindow, 60, mapped);
    ASSERT_TRUE(main) << "the main window never showed";
    ASSERT_TRUE(paintedAfter(*main, bare_.copy(main->rect), mapped, u"window"_s, false));
    still(main->rect, 2 * kPageArrives);  // its page arrives, the program settles

    // The mode bar's 나의 집중코치 chip: the study-watch sheet over the window, and the mode's
    // banner on the strip across the top.
    const QPoint origin = main->rect.topLeft();
    const QRect sheetArea(main->rect.center().x() - 300, main->rect.top() + 90, 600, 521);
    const QImage sheetBefore = server_->grab(sheetArea);
    const QImage topBefore = server_->grab(top());
    std::vector<Window> before = server_->windows();
    const std::vector<Window> windowsBefore = before;
    // A band on the strip, away from the pill, as a shadow or a frame left behind would be:
    // the moments judged show it.
    const QRect bandAt(40, 4, 40, 12);
    const xcb_window_t band = server_->cover(bandAt, 0xc03030);
    EXPECT_TRUE(waitFor([&] { return qRed(server_->grab(bandAt).pixel(20, 6)) > 150; }, kMapping))
        << "the band never showed";
    std::optional<PillWatch> watch(std::in_place, display_, top());
    click(origin + QPoint(710, 731));
    const std::optional<Window> sheet = newWindow(
        before, [&](const Window& w) { return w.rect.width() == 600 && w.rect.height() > 300; },
        kMapping, mapped);
    ASSERT_TRUE(sheet) << "the watch setup sheet never showed";
    ASSERT_TRUE(paintedAfter(*sheet, sheetBefore.copy(sheet->rect.translated(-sheetArea.topLeft())),
                             mapped, u"watch-sheet"_s));
    bannerOnly(*watch, topBefore, windowsBefore, u"watch-mode-banner"_s, bandAt);
    server_->uncover(band);
    watch.reset();

    // Escape dismisses the sheet.
    key(u"Escape"_s);
    EXPECT_TRUE(waitFor(
        [&] {
            for (const Window& w : server_->windows())
                if (w.id == sheet->id) return false;
            return true;
        },
        kMapping))
        << "the sheet stayed";
    still(main->rect, 1);

    // 집중 in the sidebar, then the settings button of the 자세만 확인 mode card: the preset
    // editor's sheet.
    clickAndWait(origin + QPoint(66, 175), main->rect);
    const QImage editorBefore = server_->grab(QRect(QPoint(), server_->size()));
    before = server_->windows();
    // A busy machine may still be bringing the page in: a click that brought nothing is given
    // again (the sheet is modal: a second click that waited behind it reaches nothing).
    const auto isEditor = [&](const Window& w) { return !mainWindow(w) && w.rect.height() > 200; };
    click(origin + QPoint(643, 543));
    std::optional<Window> editor = newWindow(before, isEditor, 2 * kPageArrives, mapped);
    if (!editor) {
        shot(u"preset-sheet-missing"_s);
        std::cerr << "the preset editor's sheet: clicked again\n";
        click(origin + QPoint(643, 543));
        editor = newWindow(before, isEditor, kMapping, mapped);
    }
    ASSERT_TRUE(editor) << "the preset editor's sheet never showed";
    ASSERT_TRUE(paintedAfter(*editor, editorBefore.copy(editor->rect), mapped, u"preset-sheet"_s));
    key(u"Escape"_s);
    gone(*editor);
    still(main->rect, 1);

    // 설정, then 확인 방식's drop-down (its list is a window of its own) and 실시간: the question
    // whether to change, a message box over the window, titled after the program.
    clickAndWait(origin + QPoint(66, 748), main->rect);
    QImage screenBefore = server_->grab(QRect(QPoint(), server_->size()));
    before = server_->windows();
    click(origin + QPoint(1042, 642));
    const std::optional<Window> list = newWindow(
        before, [&](const Window& w) { return !mainWindow(w) && w.rect.height() < 200; }, kMapping,
        mapped);
    ASSERT_TRUE(list) << "the drop-down's list never showed";
    ASSERT_TRUE(paintedAfter(*list, screenBefore.copy(list->rect), mapped, u"drop-down"_s));
    screenBefore = server_->grab(QRect(QPoint(), server_->size()));
    before = server_->windows();
    key(u"Down"_s);
    key(u"Return"_s);
    const std::optional<Window> question = newWindow(
        before, [&](const Window& w) { return w.name == u"솔벨리막"_s && !mainWindow(w); },
        kMapping, mapped);
    ASSERT_TRUE(question) << "the question never showed";
    ASSERT_TRUE(paintedAfter(*question, screenBefore.copy(question->rect), mapped, u"question"_s));
    key(u"Escape"_s);
    gone(*question);
    still(main->rect, 1);

    // The compositor comes (or goes) while the program runs; the strip, made for the desktop
    // as it was, shows the next banner (자세만 확인's) just as well.
    if (GetParam() == Desktop::bare) {
        start(compositor_, {u"xcompmgr"_s});
        ASSERT_TRUE(waitFor([&] { return server_->composited(); }, kMapping)) << "xcompmgr";
    } else {
        compositor_.terminate();
        compositor_.waitForFinished(5000);
        ASSERT_TRUE(waitFor([&] { return !server_->composited(); }, kMapping)) << "xcompmgr stays";
    }
    pause(kPageArrives);
    const QImage later = server_->grab(top());
    before = server_->windows();
    watch.emplace(display_, top());
    click(origin + QPoint(593, 731));
    bannerOnly(*watch, later, before, u"banner-after-compositor-change"_s);
}

// The overlays stand past the window manager, raised over every window when they show, a
// screen locker's too. While the program knows the screen is locked (here the screen saver
// says so on the bus), a pill it is asked for stays off the screen; after the unlock the next
// one shows.
TEST_P(DesktopTest, NoPillShowsOverTheScreenLocker) {
    launch(true);
    QElapsedTimer mapped;
    const std::optional<Window> main = newWindow({}, mainWindow, 60, mapped);
    ASSERT_TRUE(main) << "the main window never showed";
    still(main->rect, 2 * kPageArrives);  // its page arrives, the program settles

    // The locker covers the top of the screen, where pills show (the window's mode bar, below,
    // stands for what asks for a pill while the screen is locked).
    const QRect locked(0, 0, server_->size().width(), 120);
    const uint32_t lockerColour = 0x204a30;
    const xcb_window_t locker = server_->cover(locked, lockerColour);
    saver(true);
    ASSERT_TRUE(heard()) << "the program does not answer on its bus";

    // 나의 집중코치: its banner, and a sheet. Watched until 2.5 s after the sheet came (a busy
    // machine may take a while to answer the click).
    const std::vector<Window> before = server_->windows();
    click(main->rect.topLeft() + QPoint(710, 731));
    std::optional<Window> sheet;
    QElapsedTimer t, sinceSheet;
    t.start();
    int looked = 0, stray = 0;
    bool stageUp = false;
    while (sheet ? sinceSheet.elapsed() < 2500 : t.elapsed() < kMapping * 1000) {
        for (const Window& w : server_->windows()) {
            const bool old = std::any_of(before.begin(), before.end(),
                                         [&](const Window& b) { return b.id == w.id; });
            if (!sheet && !old && w.rect.width() == 600 && w.rect.height() > 300) {
                sheet = w;
                sinceSheet.start();
            }
        }
        stageUp = stageUp || pillUp();
        const QImage now = server_->grab(locked);
        if (!shots_.isEmpty() && looked < 10)
            now.save(shots_ + QStringLiteral("/%1-locked-%2.png").arg(tag()).arg(looked));
        for (int y = 0; y < now.height(); y += 2)
            for (int x = 0; x < now.width(); x += 2)
                if (!same(now.pixel(x, y), lockerColour, 4)) ++stray;
        ++looked;
        pause(0.1);
    }
    ASSERT_TRUE(sheet) << "the watch setup sheet never showed";
    EXPECT_FALSE(stageUp) << "a pill's window came up over the locker";
    EXPECT_EQ(stray, 0) << "pixels other than the locker's at the top of the screen";

    // Unlocked: the next mode's banner shows.
    saver(false);
    server_->uncover(locker);
    key(u"Escape"_s);
    ASSERT_TRUE(gone(*sheet)) << "the sheet stayed";
    ASSERT_TRUE(heard()) << "the program does not answer on its bus";
    click(main->rect.topLeft() + QPoint(593, 731));  // 자세만 확인
    EXPECT_TRUE(waitFor([&] { return pillUp(); }, kMapping)) << "no banner after the unlock";
}

TEST_P(DesktopTest, TheFirstRunGuidePaintsAtOnceWithItsCornersSeeThrough) {
    launch(false);
    QElapsedTimer mapped;
    const std::optional<Window> guide = newWindow(
        {}, [](const Window& w) { return w.rect.width() > 300 && w.rect.height() > 300; }, 60,
        mapped);
    ASSERT_TRUE(guide) << "the guide never showed";
    ASSERT_TRUE(paintedAfter(*guide, bare_.copy(guide->rect), mapped, u"guide"_s, false));

    // Outside its rounded card the window shows the desktop (as the screen's corner shows it,
    // far from the card): soon after it is painted, and from then on.
    const QRect r = guide->rect;
    const QPoint corners[]{r.topLeft() + QPoint(3, 3), r.topRight() + QPoint(-3, 3),
                           r.bottomLeft() + QPoint(3, -3), r.bottomRight() + QPoint(-3, -3)};
    QString seen;
    const auto desktop = [&] {
        const QImage now = server_->grab(QRect(QPoint(), server_->size()));
        const QRgb away = now.pixel(2, 2);
        seen = QStringLiteral("over the desktop's %1:").arg(QColor(away).name());
        bool all = true;
        for (const QPoint& c : corners) {
            seen += u' ' + QColor(now.pixel(c)).name();
            all = all && same(now.pixel(c), away, 12);
        }
        return all;
    };
    EXPECT_TRUE(waitFor(desktop, kMapping)) << "the corners show " << seen.toStdString();
    for (int i = 0; i < 5; ++i) {
        pause(0.2);
        EXPECT_TRUE(desktop()) << "the corners show " << seen.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(X11, DesktopTest,
                         ::testing::Values(Desktop::bare, Desktop::composited, Desktop::shadowed,
                                           Desktop::picom, Desktop::managed),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Desktop::bare:
                                     return "WithoutCompositor";
                                 case Desktop::composited:
                                     return "WithCompositor";
                                 case Desktop::shadowed:
                                     return "WithShadowingCompositor";
                                 case Desktop::picom:
                                     return "WithPicom";
                                 case Desktop::managed:
                                     return "UnderWindowManager";
                             }
                             return "";
                         });

// A laptop's screen: its pixels and the program's scale on it.
struct Screen {
    QSize pixels;
    double scale = 1;
};
void PrintTo(const Screen& s, std::ostream* os) {
    *os << s.pixels.width() << "x" << s.pixels.height() << " at " << s.scale * 100 << " %";
}

// The program on the screens of the laptops it is for, 1366×768 and 1920×1080 at 150 %
// (1280×720 in points, also tried as such), under a window manager that draws title bars
// (openbox, xcompmgr -c). Places in the program's windows are given in its points.
class SmallScreenTest : public Desktops, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override {
        scale_ = GetParam().scale;
        start(Desktop::managed, GetParam().pixels);
    }
    void TearDown() override {
        for (QProcess* p : {&cloud_, &keyring_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill(), p->waitForFinished(2000);
        }
        Desktops::TearDown();
    }

    // Signs the program in before it starts, as an earlier run would have left it: a keyring on
    // the test's bus holding the account and its refresh token, and the local stand-in for the
    // hosted services knowing the token. False where no keyring daemon is installed.
    bool signIn() {
        const QString daemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (daemon.isEmpty()) return false;
        const QString config = home_.path() + u"/config"_s;
        QDir().mkpath(config);
        cloud_.start(u"python3"_s, {test::testSource(u"fakecloud/fakecloud.py"_s), u"--port"_s,
                                    u"0"_s, u"--exit-on-eof"_s, u"--config"_s, config});
        EXPECT_TRUE(cloud_.waitForStarted(5000));
        QByteArray said;
        while (!said.contains('\n') && cloud_.waitForReadyRead(10000))
            said += cloud_.readAllStandardOutput();
        const int port = said.trimmed().mid(5).toInt();
        if (!said.startsWith("PORT ") || port <= 0) return ADD_FAILURE() << "no stand-in", false;
        cloudPort_ = port;
        QTcpSocket http;
        http.connectToHost(u"127.0.0.1"_s, quint16(port));
        EXPECT_TRUE(http.waitForConnected(5000));
        http.write("GET /_control/account?token=r-x11&uid=u-x11 HTTP/1.0\r\n\r\n");
        while (http.waitForReadyRead(5000)) http.readAll();

        QProcessEnvironment env = env_;
        const QString run = home_.path() + u"/run"_s;
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(u"HOME"_s, home_.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, run);
        keyring_.setProcessEnvironment(env);
        keyring_.setStandardOutputFile(QProcess::nullDevice());
        keyring_.setStandardErrorFile(QProcess::nullDevice());
        // Its password on its standard input (a file: nothing here runs Qt's event loop, which
        // would write a pipe).
        const QString password = home_.path() + u"/keyring-password"_s;
        QFile file(password);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x11-test") == 8);
        file.close();
        keyring_.setStandardInputFile(password);
        keyring_.start(daemon, {u"--foreground"_s, u"--components=secrets"_s, u"--unlock"_s});
        EXPECT_TRUE(keyring_.waitForStarted(5000));
        const auto put = [&](const char* account, const QByteArray& value) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(test::binDir() + u"/x11_keyring_item"_s,
                    {QString::fromLatin1(account), QString::fromUtf8(value)});
            return p.waitForFinished(10000) && p.exitCode() == 0;
        };
        // The daemon takes the bus name a moment after it starts.
        const bool stored =
            waitFor([&] { return put("cloudRefresh", "r-x11"); }, kMapping) &&
            put("cloudUser", R"({"uid":"u-x11","name":"하늘","provider":"google"})");
        EXPECT_TRUE(stored) << "the keyring took no item";
        return stored;
    }

    // The program's window of that name once it has stopped moving (the window manager frames
    // it, the program fits it to the screen then).
    std::optional<Window> settled(const QString& name, double seconds = kMapping) {
        std::optional<Window> seen;
        QElapsedTimer still;
        waitFor(
            [&] {
                std::optional<Window> now;
                for (const Window& w : server_->windows())
                    if (w.name == name && (name != u"솔벨리막"_s || mainWindow(w))) now = w;
                if (!now || !seen || now->id != seen->id || now->rect != seen->rect)
                    still.start(), seen = now;
                return now && still.elapsed() > 700;
            },
            seconds);
        return seen;
    }
    // A point of the window given from its left or top edge, or from its right or bottom edge
    // when negative.
    QPoint in(const Window& w, int x, int y) const {
        const int px = int(std::lround(x * scale_)), py = int(std::lround(y * scale_));
        return w.rect.topLeft() +
               QPoint(x >= 0 ? px : w.rect.width() + px, y >= 0 ? py : w.rect.height() + py);
    }
    // The sheet stands centred over the main window, frame and all (as tall as the screen, it
    // takes the screen's height).
    void overMain(const Window& sheet) {
        if (!main_) return;
        const QRect frame = server_->framed(sheet), window = server_->framed(*main_);
        EXPECT_NEAR(frame.center().x(), window.center().x(), 3)
            << sheet.name.toStdString() << " at " << frame.x() << "," << frame.y() << " "
            << frame.width() << "x" << frame.height();
        if (frame.height() < server_->size().height() - 4) {
            EXPECT_NEAR(frame.center().y(), window.center().y(), 3)
                << sheet.name.toStdString() << " at " << frame.x() << "," << frame.y();
        }
    }
    // The window with its frame lies on the screen.
    void onScreen(const Window& w) {
        const QRect frame = server_->framed(w);
        EXPECT_TRUE(QRect(QPoint(), server_->size()).contains(frame))
            << w.name.toStdString() << " at " << frame.x() << "," << frame.y() << " "
            << frame.width() << "x" << frame.height();
    }
    // The wheel over the window, down to its end (or up to its top).
    void scrollDown(const Window& w, bool up = false) {
        xdotool({u"mousemove"_s, QString::number(w.rect.center().x()),
                 QString::number(w.rect.center().y())});
        for (int i = 0; i < 4; ++i)
            xdotool({u"click"_s, u"--repeat"_s, u"5"_s, up ? u"4"_s : u"5"_s});
        still(w.rect, 1);
    }
    void shot(const QString& what) {
        if (!shots_.isEmpty())
            server_->grab(QRect(QPoint(), server_->size()))
                .save(shots_ + u"/%1x%2-%3.png"_s.arg(server_->size().width())
                                   .arg(server_->size().height())
                                   .arg(what));
    }
    // Opens a sheet by a click, finds it on screen and closes it by the button at `button`
    // (from its edges) after scrolling to its end.
    void sheet(QPoint click, const QString& name, QPoint button,
               const std::function<void(const Window&)>& meanwhile = {}) {
        SCOPED_TRACE(name.toStdString());
        this->click(click);
        const std::optional<Window> sheet = settled(name);
        ASSERT_TRUE(sheet) << "the sheet never showed";
        onScreen(*sheet);
        overMain(*sheet);
        shot(name);
        std::optional<Window> now = sheet;
        if (meanwhile) {
            meanwhile(*sheet);
            now = settled(name);  // it may have grown
            ASSERT_TRUE(now) << "the sheet went away";
        }
        scrollDown(*now);
        shot(name + u"-scrolled"_s);
        this->click(in(*now, button.x(), button.y()));
        EXPECT_TRUE(gone(*now)) << "its button did not close it: out of reach";
        if (!gone(*now)) key(u"Escape"_s);
        if (main_) still(main_->rect, 1.5);
    }
    // The height of the room's seat panel, in points, with the page scrolled to its end (the
    // panel clear of the mode bar, which a page taller than the window covers at first): the
    // longest run of its warm paper colour down a column of the window just inside the panel's
    // left edge (past its rounded corner, short of the first seat's figure). The page is
    // scrolled back to its top afterwards.
    int seatPanelHeight(const Window& main, const QString& what) {
        const int x = int(std::lround((220 + 34 + 30) * scale_));  // sidebar, page side, inset
        const auto measure = [&] {
            const QImage img = server_->grab(main.rect);
            int run = 0, longest = 0;
            for (int y = 0; y < img.height(); ++y) {
                const QRgb p = img.pixel(x, y);
                const bool paper = qRed(p) >= 228 && qGreen(p) >= 220 && qBlue(p) >= 206 &&
                                   qRed(p) - qBlue(p) >= 6 && qRed(p) - qBlue(p) <= 24;
                run = paper ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            return int(std::lround(longest / scale_));
        };
        // Measured at the page's end, once one more scroll leaves it as it was: a busy program
        // takes its wheel turns late, and a still picture may be one it has not scrolled yet.
        scrollDown(main);
        int height = measure();
        for (int i = 0; i < 5; ++i) {
            scrollDown(main);
            const int now = measure();
            if (now == height) break;
            height = now;
        }
        shot(what);
        scrollDown(main, true);
        return height;
    }

    QProcess keyring_, cloud_;
    int cloudPort_ = 0;
    std::optional<Window> main_;  // the main window, once it has settled
};

// A request to a server on this machine as HTTP/1.0; its body.
QByteArray localRequest(int port, const QByteArray& method, const QByteArray& path,
                        const QByteArray& body = {}) {
    QTcpSocket http;
    http.connectToHost(u"127.0.0.1"_s, quint16(port));
    if (!http.waitForConnected(5000)) return {};
    http.write(method + " " + path + " HTTP/1.0\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    while (http.waitForReadyRead(5000)) reply += http.readAll();
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

TEST_P(SmallScreenTest, TheWindowAndEverySheetLieOnTheScreenWithTheirButtonsReachable) {
    const bool signedIn = signIn();
    launch(true);
    const std::optional<Window> main = settled(u"솔벨리막"_s, 60);
    ASSERT_TRUE(main) << "the main window never showed";
    onScreen(*main);
    // Its first size, 780 points high, does not fit: it takes the whole height it has, frame
    // and all (a few pixels lost to rounding the frame into points).
    EXPECT_GE(server_->framed(*main).height(), server_->size().height() - 4);
    main_ = main;
    still(main->rect, 2 * kPageArrives);
    shot(u"window"_s);

    // The mode bar's 나의 집중코치: the study-watch setup, closed by 그만두기.
    sheet(in(*main, 711, -49), u"나의 집중코치 준비"_s, QPoint(49, -47));
    // 집중, the 나의 집중코치 card's settings: the preset editor, saved.
    clickAndWait(in(*main, 66, 175), main->rect);
    sheet(in(*main, -66, 544), u"나의 집중코치 설정"_s, QPoint(-86, -45));
    // 설정 (at the foot of the sidebar), 내 캐릭터's 꾸미기: the character sheet, saved.
    clickAndWait(in(*main, 66, -32), main->rect);
    shot(u"settings"_s);
    sheet(in(*main, -91, 304), u"내 캐릭터"_s, QPoint(-81, -45));

    if (signedIn) {
        // 모임: a new group (its invitation follows), its schedule, and joining by code.
        clickAndWait(in(*main, 66, 214), main->rect, 2 * kPageArrives);
        sheet(in(*main, -99, 253), u"새 모임"_s, QPoint(-86, -45), [&](const Window&) {
            xdotool({u"type"_s, u"--delay"_s, u"50"_s, u"abc"_s});
        });
        const std::optional<Window> invite = settled(u"친구 초대"_s);
        ASSERT_TRUE(invite) << "the invitation never showed";
        onScreen(*invite);
        overMain(*invite);
        shot(u"친구 초대"_s);
        click(in(*invite, -116, -46));
        EXPECT_TRUE(gone(*invite)) << "닫기 did not close the invitation";
        still(main->rect);
        // Its schedule, three sessions put in (일정 넣기 stands above the footer) and saved:
        // the room's seats keep their height under the schedule card's rows.
        const int seatsBefore = seatPanelHeight(*main, u"room-without-sessions"_s);
        EXPECT_GE(seatsBefore, 200) << "the seats before any session";
        sheet(in(*main, -123, 395), u"「abc」 일정"_s, QPoint(-81, -45), [&](const Window&) {
            for (int i = 0; i < 3; ++i) {
                const std::optional<Window> now = settled(u"「abc」 일정"_s);
                ASSERT_TRUE(now);
                clickAndWait(in(*now, 86, -97), now->rect, 1.5);
            }
        });
        still(main->rect);
        shot(u"room"_s);
        EXPECT_EQ(seatPanelHeight(*main, u"room-scrolled"_s), seatsBefore)
            << "the seats under three sessions";
        // Opened again, from its first frame over the window, not where a window manager may put
        // it (a sheet as tall as the screen, in its corner).
        click(in(*main, -123, 395));
        const std::optional<Window> schedule = settled(u"「abc」 일정"_s);
        ASSERT_TRUE(schedule) << "the schedule did not open again";
        onScreen(*schedule);
        overMain(*schedule);
        shot(u"schedule-again"_s);
        key(u"Escape"_s);
        EXPECT_TRUE(gone(*schedule)) << "Escape did not close the schedule";
        still(main->rect, 1.5);
        sheet(in(*main, -226, 253), u"코드로 들어가기"_s, QPoint(-175, -45));
    } else {
        std::cerr << "no keyring daemon here: the study rooms' sheets were not tried\n";
    }

    // 스트레칭's routine: the session fills the window.
    clickAndWait(in(*main, 66, 327), main->rect);
    clickAndWait(in(*main, 364, 394), main->rect);
    clickAndWait(main->rect.center() + QPoint(0, int(158 * scale_)), main->rect, 4);
    shot(u"stretching"_s);
}

// The main window opens centred on the screen, its frame inside it, also when the window
// manager answers late (held still while the program starts, as a busy machine holds it): the
// window is placed again once its frame is known.
TEST_P(SmallScreenTest, TheMainWindowOpensCentredWhenTheWindowManagerAnswersLate) {
    for (const double hold : {0.0, 1.5, 3.0}) {
        SCOPED_TRACE(testing::Message() << "window manager held for " << hold << " s");
        if (app_.state() != QProcess::NotRunning) app_.kill(), app_.waitForFinished(5000);
        QDir(home_.path() + u"/config"_s).removeRecursively();
        launch(true);
        if (hold > 0) {
            ::kill(pid_t(wm_.processId()), SIGSTOP);
            pause(hold);
            ::kill(pid_t(wm_.processId()), SIGCONT);
        }
        const std::optional<Window> main = settled(u"솔벨리막"_s, 60);
        ASSERT_TRUE(main) << "the main window never showed";
        onScreen(*main);
        const QRect frame = server_->framed(*main);
        EXPECT_NEAR(frame.left(), server_->size().width() - 1 - frame.right(), 3)
            << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
            << frame.height();
    }
    // Closed (it hides) by the window manager within a moment of its showing and brought back by
    // a second start, three times, it stands where it stood.
    std::optional<Window> open = settled(u"솔벨리막"_s);
    ASSERT_TRUE(open);
    const QRect was = server_->framed(*open);
    for (int i = 0; i < 3; ++i) {
        // The window manager closes the window it has focused, which a window just shown may
        // not be yet: asked again until it is gone.
        bool closed = false;
        for (int tries = 0; tries < 5 && !closed; ++tries) {
            xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(open->id)});
            key(u"alt+F4"_s);
            closed = waitFor(
                [&] {
                    for (const Window& now : server_->windows())
                        if (now.id == open->id) return false;
                    return true;
                },
                2);
        }
        ASSERT_TRUE(closed) << "alt+F4 did not close the window";
        QProcess second;
        second.setProcessEnvironment(app_.processEnvironment());
        second.setStandardOutputFile(QProcess::nullDevice());
        second.setStandardErrorFile(QProcess::nullDevice());
        second.start(app_.program(), {});
        EXPECT_TRUE(second.waitForFinished(15000)) << "the second start did not hand over";
        open = settled(u"솔벨리막"_s);
        ASSERT_TRUE(open) << "the window did not come back";
        const QRect now = server_->framed(*open);
        EXPECT_EQ(now, was) << "shown again at " << now.x() << "," << now.y() << ", was at "
                            << was.x() << "," << was.y();
    }
}

// A window placed before the window manager said what frame it puts around it (held still, it
// did not answer) is placed again as soon as it says, not after the window's first paint: while
// that paint holds the program (two seconds here, as a busy machine may take), the window
// already stands centred on the screen, frame and all.
TEST_P(SmallScreenTest, AWindowPlacedBeforeItsFrameWasKnownMovesIntoPlaceWhileItFirstPaints) {
    QProcess tool;
    QProcessEnvironment env = env_;
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"RESOURCE_NAME"_s, u"sorvelimak"_s);  // looked at as the program's own window
    if (scale_ != 1) env.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale_));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray said;
    const auto says = [&](const char* line) {
        tool.waitForReadyRead(20);
        said += tool.readAllStandardOutput();
        return said.contains(line);
    };
    ASSERT_TRUE(server_->answersFrameRequest()) << "openbox is not answering";
    const auto wm = pid_t(wm_.processId());
    ::kill(wm, SIGSTOP);
    tool.start(test::binDir() + u"/x11_slow_window"_s, {});
    const bool shown = tool.waitForStarted(10000) && waitFor([&] { return says("shown\n"); }, 30);
    ::kill(wm, SIGCONT);
    ASSERT_TRUE(shown) << "the window was not shown";
    // The window manager frames and maps it while the program is held; the program then hears
    // of it all at once.
    const QRect screen(QPoint(), server_->size());
    QRect last;
    const auto look = [&] {
        for (const Window& w : server_->windows())
            if (w.name == u"x11-slow-window"_s) last = server_->framed(w);
    };
    ASSERT_TRUE(waitFor([&] { return look(), !last.isEmpty(); }, kMapping)) << "never mapped";
    const QRect first = last;
    tool.write("go\n");
    ASSERT_TRUE(waitFor([&] { return says("painting\n"); }, kMapping)) << "it never painted";

    const bool placed = waitFor(
        [&] {
            if (says("painted\n")) return true;
            look();
            return screen.contains(last) &&
                   std::abs(last.left() - (screen.right() - last.right())) <= 3;
        },
        kMapping);
    EXPECT_TRUE(placed && !said.contains("painted\n"))
        << "mapped at " << first.x() << "," << first.y() << " " << first.width() << "x"
        << first.height() << ", until its first paint ended the window stood at " << last.x() << ","
        << last.y() << " " << last.width() << "x" << last.height();
    tool.kill();
    tool.waitForFinished(5000);
}

// A window hidden and shown again within a moment of its showing (closed and brought back at
// once) comes back where it stood, whatever the server says of it while the window manager
// takes it out of its frame and into a new one: here the window manager is held while the
// window stands out of its frame in the screen's corner, as it does for a moment then. The
// keeper's look at the server after the earlier showing's map is still running meanwhile.
// (Hidden, openbox takes a window out of its frame onto the root; the test does that for it.)
TEST_P(SmallScreenTest, AWindowShownAgainAtOnceComesBackWhereItStood) {
    QProcess tool;
    QProcessEnvironment env = env_;
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"RESOURCE_NAME"_s, u"sorvelimak"_s);  // looked at as the program's own window
    if (scale_ != 1) env.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale_));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray said;
    const auto says = [&](const char* line) {
        tool.waitForReadyRead(20);
        said += tool.readAllStandardOutput();
        return said.contains(line);
    };
    ASSERT_TRUE(server_->answersFrameRequest()) << "openbox is not answering";
    tool.start(test::binDir() + u"/x11_slow_window"_s, {u"again"_s});
    ASSERT_TRUE(tool.waitForStarted(10000) && waitFor([&] { return says("shown\n"); }, 30));
    const auto find = [&]() -> std::optional<Window> {
        for (const Window& w : server_->windows())
            if (w.name == u"x11-slow-window"_s) return w;
        return std::nullopt;
    };
    // Framed and standing still for a moment: well within the two seconds after its map.
    std::optional<Window> shown;
    QElapsedTimer still;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<Window> now = find();
            if (!now || !shown || server_->framed(*now) != server_->framed(*shown))
                still.start(), shown = now;
            return now && still.elapsed() > 300;
        },
        kMapping))
        << "never mapped";
    const QRect was = server_->framed(*shown);

    const auto wm = pid_t(wm_.processId());
    ::kill(wm, SIGSTOP);
    tool.write("hide\n");
    const bool hidden = waitFor([&] { return says("hidden\n") && !find(); }, kMapping);
    if (hidden) {
        server_->unframe(shown->id, QPoint(0, 0));
        tool.write("show\n");
    }
    const bool again = hidden && waitFor([&] { return says("shown again\n"); }, kMapping);
    pause(0.5);
    ::kill(wm, SIGCONT);
    ASSERT_TRUE(again) << "the window was not hidden and shown again";
    const std::optional<Window> back = settled(u"x11-slow-window"_s);
    ASSERT_TRUE(back) << "the window did not come back";
    const QRect now = server_->framed(*back);
    EXPECT_EQ(now, was) << "shown again at " << now.x() << "," << now.y() << " " << now.width()
                        << "x" << now.height() << ", was at " << was.x() << "," << was.y() << " "
                        << was.width() << "x" << was.height();
    tool.kill();
    tool.waitForFinished(5000);
}

// Signed in, behind a gateway in front of the hosted services that answers the token
// request with its own HTML 401 page (an authenticating gateway), then lets everything through,
// then answers as a captive portal, hands back another group's listing, sends every request to a
// login page, and the program restarted behind a gateway's 400 page: the program under its real
// lock keeps its account throughout, and the room says what stands in the way (seen in the
// shots, SV_X11_SHOTS). Tried at the laptop's 1366×768 only.
TEST_P(SmallScreenTest, BehindAGatewayTheRoomSaysWhatStandsInTheWayAndKeepsTheAccount) {
    if (GetParam().pixels != QSize(1366, 768) || GetParam().scale != 1)
        GTEST_SKIP() << "tried at 1366x768";
    if (!signIn()) GTEST_SKIP() << "no keyring daemon here";
    QProcess between;
    between.start(u"python3"_s, {test::testSource(u"fakecloud/between.py"_s), u"--to"_s,
                                 QString::number(cloudPort_), u"--exit-on-eof"_s});
    ASSERT_TRUE(between.waitForStarted(5000));
    QByteArray said;
    while (!said.contains('\n') && between.waitForReadyRead(10000))
        said += between.readAllStandardOutput();
    const int port = said.trimmed().mid(5).toInt();
    ASSERT_TRUE(said.startsWith("PORT ") && port > 0) << "no gateway";
    const auto fault = [&](const QByteArray& settings) {
        localRequest(port, "POST", "/_between/set", settings);
    };
    // The services through the gateway.
    QFile config(home_.path() + u"/config/cloud.json"_s);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray through = config.readAll().replace(
        ":" + QByteArray::number(cloudPort_), ":" + QByteArray::number(port));
    config.close();
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(through);
    config.close();
    // A group with two friends at their desks.
    const QString at = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    auto member = [&](const char* uid, const char* name) {
        return u"{\"path\":\"groups/gx/members/%1\",\"fields\":{\"name\":{\"stringValue\":\"%2\"},"
               "\"state\":{\"stringValue\":\"focus\"},\"at\":{\"timestampValue\":\"%3\"}}}"_s
            .arg(QString::fromLatin1(uid), QString::fromUtf8(name), at);
    };
    const QString docs =
        u"{\"docs\":[{\"path\":\"groups/gx\",\"fields\":{\"name\":{\"stringValue\":\"아침 "
        "스터디\"},\"owner\":{\"stringValue\":\"u-x11\"},\"members\":{\"arrayValue\":{\"values\":"
        "[{\"stringValue\":\"u-x11\"},{\"stringValue\":\"f1\"},{\"stringValue\":\"f2\"}]}}}},"_s +
        member("u-x11", "하늘") + u","_s + member("f1", "민지") + u","_s + member("f2", "도윤") +
        u"]}"_s;
    localRequest(cloudPort_, "POST", "/_control/put", docs.toUtf8());
    fault(R"({"fault": "token_page", "status": 401})");

    const QString log = home_.path() + u"/app.log"_s;
    launch(true, log);
    std::optional<Window> main = settled(u"솔벨리막"_s, 60);
    ASSERT_TRUE(main) << "the main window never showed";
    still(main->rect, 2 * kPageArrives);
    const auto logText = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The page as it stands, and at its end, where the problem line is, under the room.
    const auto room = [&](const QString& what, double wait) {
        pause(wait);  // a refresh (15 s apart while the room is open) meets what is set
        still(main->rect, 2 * kPageArrives);
        shot(what);
        scrollDown(*main);
        shot(what + u"-end"_s);
        scrollDown(*main, true);
    };
    clickAndWait(in(*main, 66, 214), main->rect, 2 * kPageArrives);  // 모임
    room(u"gateway-401"_s, 3);
    EXPECT_TRUE(waitFor([&] { return logText().contains(u"answered 401 (a web page)"_s); }, 30))
        << logText().toStdString();
    fault(R"({"fault": null})");
    room(u"gateway-clear"_s, 17);
    fault(R"({"fault": "portal"})");
    room(u"gateway-portal"_s, 17);
    fault(R"({"fault": "other_group"})");
    room(u"gateway-other-group"_s, 17);
    fault(R"({"fault": "redirect"})");
    room(u"gateway-redirect"_s, 17);

    // Started again behind a gateway's 400 page: still signed in, and the room comes back once
    // the way is clear.
    fault(R"({"fault": "token_page", "status": 400})");
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(30000));
    launch(true, log);
    main = settled(u"솔벨리막"_s, 60);
    ASSERT_TRUE(main) << "the main window never showed again";
    still(main->rect, 2 * kPageArrives);
    clickAndWait(in(*main, 66, 214), main->rect, 2 * kPageArrives);
    room(u"restart-gateway-400"_s, 3);
    fault(R"({"fault": null})");
    room(u"restart-clear"_s, 17);
    const QString text = logText();
    EXPECT_TRUE(text.contains(u"answered 400 (a web page)"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"signed out"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"refused the sign-in"_s)) << text.toStdString();
    between.closeWriteChannel();
    between.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(X11, SmallScreenTest,
                         ::testing::Values(Screen{{1366, 768}}, Screen{{1280, 720}},
                                           Screen{{1920, 1080}, 1.5}),
                         [](const auto& info) {
                             const Screen& s = info.param;
                             return "Screen" + std::to_string(s.pixels.width()) + "x" +
                                    std::to_string(s.pixels.height()) + "At" +
                                    std::to_string(int(s.scale * 100));
                         });

}  // namespace
