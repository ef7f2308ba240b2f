#include "ui/ScreenFit.h"

#include "platform/overlay/FrameExtents.h"
#include "system/Timing.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace sv::ui {

namespace {

constexpr const char* kUnanswered = "sv.frameUnanswered";
// Qt's word on a framed window's frame and the window manager's own, kept per window: asking
// costs round trips to the server, and every fit asks.
constexpr const char* kFrameKnown = "sv.frameKnown";
constexpr const char* kFrameStated = "sv.frameStated";
// The name of the one keeper a window has.
const QString kKeeper = QStringLiteral("ui.screenKeeper");
// Fits of a framed window that may still move it while its window manager settles it: one that
// finds nothing to change ends them sooner. A window manager that insists on its own place is not
// fought for longer.
constexpr int kSettlingFits = 4;

// Qt's own word on the frame: non-null once the window manager has framed the window.
QMargins knownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

// Sizes or places that differ only by how the window's device pixels round to points (at a
// fractional scale, a size given in points comes back a point short or long).
bool near(int a, int b, bool fractional) { return a == b || (fractional && std::abs(a - b) <= 1); }
bool near(QSize a, QSize b, bool fractional) {
    return near(a.width(), b.width(), fractional) && near(a.height(), b.height(), fractional);
}
bool near(const QRect& a, const QRect& b, bool fractional) {
    return near(a.x(), b.x(), fractional) && near(a.y(), b.y(), fractional) &&
           near(a.size(), b.size(), fractional);
}
bool fractional(const QWidget* w) {
    const qreal r = w->devicePixelRatioF();
    return r != std::floor(r);
}

class Keeper : public QObject {
public:
    Keeper(QWidget* window, std::function<QSize(QSize)> size)
        : QObject(window), window_(window), size_(std::move(size)) {
        setObjectName(kKeeper);
        wantedMinimum_ = window->minimumSize();
        window->installEventFilter(this);
    }

    // Centres the window (over `over`, else in the area) at its next placing and until the
    // window manager has settled it in its frame: a position given before that is a guess (the
    // frame asked for may come late, the window manager may place the window itself meanwhile).
    // A window no window manager frames is settled once it is mapped.
    void centre(QWidget* over) {
        centre_ = true;
        over_ = over;
        wanted_.reset();
    }

    // Sizes the window for its room and, with `place`, moves it inside the area (centred when
    // asked). `unshown`: the window manager has not shown the window yet, so Qt's word on it is
    // the program's own last request, which the window manager is still to carry out.
    void fit(bool place, bool unshown = false) {
        QWidget* w = window_;
        if (managersOwn()) return;
        const bool framed = !knownFrame(w).isNull();
        const bool odd = fractional(w);
        // While the window manager frames the window, Qt hears of each step late: a size or place
        // given from what it says then (a resize carries the place Qt believes in) would undo the
        // window manager's. Fitted again once Qt has caught up.
        // Not shown on the server, the window is being taken into a frame or out of one, and Qt
        // may have heard of a place it has only for that moment (the screen's corner).
        if (framed && !unshown) {
            const auto onServer = platform::serverGeometry(w->windowHandle());
            if (onServer && (!onServer->shown || !near(onServer->rect, w->geometry(), odd))) {
                owe();
                return;
            }
        }
        owed_ = false;
        const QMargins m = frameMargins(w);
        const QRect area = availableArea(w);
        const QSize space = area.size().shrunkBy(m).expandedTo(QSize(1, 1));
        // Where the frame is: Qt's word once it knows the frame; before, around where the
        // window itself was put (restoreGeometry and centreOnScreen put the window, not its
        // frame; a dialog, which Qt puts by its frame, is not placed before it is framed). The
        // window's own rectangle, not pos(): shown again, Qt still counts the frame it had in
        // pos(), and the frame would be taken off twice (a window walking a point at each show).
        const QPoint at = framed ? w->frameGeometry().topLeft()
                                 : w->geometry().topLeft() - QPoint(m.left(), m.top());
        QSize size;
        if (size_) {
            size = size_(space).boundedTo(space);
            if (near(size, w->size(), odd)) size = w->size();
            w->setMinimumSize(size);
            w->setMaximumSize(size);
        } else {
            size = sizedWithin(w->size(), space);
        }
        const QRect frame = placed(QRect(at, size.grownBy(m)), area, place, m);
        const bool still = frame.topLeft() == at && size == w->size();
        if (framed && mapped_ && settling_ > 0 && place) {
            // Settled once nothing is left to change in its frame on the screen (a window
            // manager may still move a frame it has not mapped); no longer centred from then on.
            settling_ = still ? 0 : settling_ - 1;
            if (settling_ == 0) settled();
        }
        // A framed window that fits where it is stays there, wherever the window manager put
        // it.
        if (!place || (framed && frame.topLeft() == at)) {
            if (size != w->size()) apply(QRect(w->geometry().topLeft(), size));
            return;
        }
        // Placed as the window itself: once Qt has made the native window, a position given
        // for the frame (a move) is taken for the window's own until the frame is known, and
        // the window manager would put the frame above it.
        apply(QRect(frame.topLeft() + QPoint(m.left(), m.top()), size));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Exposed, the window has been mapped, into its frame where a window manager frames it:
        // a frame that took the window where it stood moves and resizes nothing.
        if (watched == window_->windowHandle() && event->type() == QEvent::Expose) {
            const bool first = !mapped_;
            mapped_ = true;
            mapped();
            moved();
            if (first) watch(showing_);
        }
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Hide:
                // Where it stood while shown, once settled there: unmapped, Qt may hear of the
                // window at the place the window manager leaves it in (the screen's corner), and
                // while the window manager still settles it Qt's word may be such a moment's. A
                // window hidden before it settled keeps the place it was shown for.
                ++showing_;
                // Minimised (a hide of its own), it still stands where the user had it.
                if (!managersPlace() && settling_ == 0) stood_ = window_->geometry();
                break;
            case QEvent::Show:
                ++showing_;
                // Shown again, not to be centred: from where it stood, given as the program's
                // own place (a window manager places a window whose place Qt leaves to it,
                // openbox in the screen's corner).
                // Brought back from minimised while maximised or full screen, the window
                // manager gives it its place and size again.
                if (!centre_ && stood_.isValid() && !managersPlace()) {
                    if (QWindow* handle = window_->windowHandle()) handle->setGeometry(stood_);
                    window_->setGeometry(stood_);
                }
                // Kept at that place (or where it was put before its first showing) until the
                // window manager has settled it: what Qt or the server say of the window while
                // it is taken into its frame is no place of the user's.
                wanted_.reset();
                if (!centre_ && (stood_.isValid() || !qobject_cast<QDialog*>(window_)))
                    wanted_ = window_->geometry().topLeft();
                settling_ = kSettlingFits;
                mapped_ = false;
                retries_ = 0;
                follow(window_->screen());
                // A dialog Qt puts over its window as it is shown, after this (and within the
                // screen, as far as it can tell the frame), unless it was placed: it is only
                // sized here, and moved once framed if it crosses the area's edge then.
                fit(placing());
                break;
            case QEvent::Move:
            case QEvent::Resize:
                moved();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Maximised, full screen or minimised, the window manager keeps it.
    bool managersOwn() const {
        return window_->windowState() &
               (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
    }
    // Maximised or full screen, where it stands is the window manager's place, not the user's.
    bool managersPlace() const {
        return window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    }

    // The frame moved inside the area and, when placed while it is to be centred (over its
    // window or in the area) or kept where it was put, there. `m`: the frame's margins.
    QRect placed(QRect frame, const QRect& area, bool place, const QMargins& m) const {
        frame = fitInto(frame, area);
        if (!place || (!centre_ && !wanted_)) return frame;
        if (centre_)
            frame.moveCenter(over_ ? over_->frameGeometry().center() : area.center());
        else
            frame.moveTopLeft(*wanted_ - QPoint(m.left(), m.top()));
        return fitInto(frame, area);
    }

    // Its size for `space` (the area without the frame): no larger, its minimum giving way
    // where the area is smaller.
    QSize sizedWithin(QSize size, const QSize& space) {
        window_->setMinimumSize(wantedMinimum_.boundedTo(space));
        return size.boundedTo(space).expandedTo(window_->minimumSize());
    }

    // Whether the keeper places the window as it shows: a dialog Qt places over its window
    // itself, unless the program placed it.
    bool placing() const {
        return !qobject_cast<QDialog*>(window_) || centre_ || wanted_.has_value();
    }

    // The window manager has settled the window: from now on it stays where it is put.
    void settled() {
        settling_ = 0;
        centre_ = false;
        wanted_.reset();
    }

    // Gives the window its place and size together. Qt sends a change of only its size (or
    // only its place) to the server with its native window's word on the other half, which may
    // be older than the widget's while the window manager settles the window: a resize would
    // put the window back where it stood a moment before.
    void apply(const QRect& r) {
        QWindow* handle = window_->windowHandle();
        if (handle && handle->handle() && window_->isVisible()) handle->setGeometry(r);
        window_->setGeometry(r);
    }

    // For two seconds after a shown window is mapped, what the server has is looked at every
    // 100 ms: a frame that stands past the area's edge there (a fit from Qt's word came too
    // late, or was lost while the window manager settled the window, and no event followed to
    // prompt another) is fitted from the server's own geometry and asked for whatever Qt
    // believes.
    // Only while the window stays shown: hidden and shown again between two looks, it is
    // another showing, which has a watch of its own from its own map.
    void watch(int showing) { look(showing, 20); }
    void look(int showing, int left) {
        later(
            0.1,
            [this, showing, left] {
                if (showing != showing_ || !window_->isVisible() || left == 0) return;
                fitFromServer();
                look(showing, left - 1);
            },
            this);
    }
    void fitFromServer() {
        QWidget* w = window_;
        if (managersOwn()) return;
        QWindow* handle = w->windowHandle();
        if (!handle || knownFrame(w).isNull()) return;
        // Only where it shows: taken into a frame or out of one, it stands anywhere for a moment.
        const auto onServer = platform::serverGeometry(handle);
        if (!onServer || !onServer->shown) return;
        const QMargins m = frameMargins(w);
        const QRect area = availableArea(w);
        const QRect frame = onServer->rect.marginsAdded(m);
        if (area.isEmpty() || area.contains(frame)) return;
        const QSize space = area.size().shrunkBy(m).expandedTo(QSize(1, 1));
        const QSize size =
            size_ ? size_(space).boundedTo(space) : sizedWithin(onServer->rect.size(), space);
        const QRect target = placed(QRect(frame.topLeft(), size.grownBy(m)), area, true, m);
        const QRect r(target.topLeft() + QPoint(m.left(), m.top()), size);
        apply(r);
        platform::requestGeometry(handle, r);
    }

    // A fit waits for Qt to catch up with the server: at the next move or resize it hears of, or
    // shortly, as the event that brings Qt up to date may change nothing it reports (it reads
    // the place anew, and may have read the newest already). For two seconds at most.
    void owe() {
        owed_ = true;
        if (retrying_ || retries_ >= 40) return;
        retrying_ = true;
        ++retries_;
        later(
            0.05,
            [this, showing = showing_] {
                retrying_ = false;
                if (owed_ && showing == showing_ && window_->isVisible()) fit(true);
            },
            this);
    }

    // The window was first mapped since it was shown: one that no window manager has put into a
    // frame (none that frames its windows, or one that draws the frame itself) is where it
    // stays, and is not centred again at its next showing.
    // A window manager that has said what frame it gives the window frames it, however late:
    // held up, it may map the window a moment before Qt hears of the frame.
    void mapped() {
        if (settling_ == 0 || !window_->isVisible() || !knownFrame(window_).isNull()) return;
        QWindow* handle = window_->windowHandle();
        if (platform::reparented(handle).value_or(false)) return;  // its frame is on its way
        if (!platform::statedFrameExtents(handle).value_or(QMargins()).isNull()) return;
        settled();
    }

    // The window manager framed, moved or sized the window: while it settles the window into its
    // frame (only then is its frame known for sure), and whenever an earlier fit waited for Qt to
    // catch up, it is fitted again once the events that brought this have all been handled, as
    // Qt's word on the position settles only then.
    void moved() {
        if (queued_ || !window_->isVisible() || knownFrame(window_).isNull()) return;
        if (settling_ == 0 && !owed_) return;
        queued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                queued_ = false;
                if (window_->isVisible()) fit(true);
            },
            Qt::QueuedConnection);
    }
    // The window manager has said what frame it puts around the window. A window placed before
    // it had answered (it was held up, as on a busy machine) is fitted again at once, before Qt
    // paints what came with the frame, which may take long: the window manager maps it where it
    // was put and moves it into place as soon as it can, not after that paint.
    void stated() {
        QWindow* handle = window_->windowHandle();
        if (!handle || !handle->property(kUnanswered).toBool()) return;
        handle->setProperty(kUnanswered, false);  // to be read now
        if (window_->isVisible()) fit(placing(), !mapped_);
    }

    // Follows the available area of the screen the window is on.
    void follow(QScreen* screen) {
        if (screen == screen_) return;
        if (screen_) disconnect(screen_, nullptr, this, nullptr);
        screen_ = screen;
        if (screen_)
            connect(screen_, &QScreen::availableGeometryChanged, this, [this] {
                if (window_->isVisible()) fit(true);
            });
        if (QWindow* handle = window_->windowHandle(); handle && !handled_) {
            handled_ = true;
            handle->installEventFilter(this);
            platform::onFrameStated(handle, this, [this] { stated(); });
            connect(handle, &QWindow::screenChanged, this, [this](QScreen* s) {
                follow(s);
                if (window_->isVisible()) fit(true);
            });
        }
    }

    QWidget* window_;
    std::function<QSize(QSize)> size_;
    QSize wantedMinimum_;
    int settling_ = 0;
    bool owed_ = false;
    bool retrying_ = false;
    int retries_ = 0;
    bool mapped_ = false;
    bool queued_ = false;
    bool handled_ = false;
    QRect stood_;
    // Counts showings and hidings: what a showing started ends with it.
    int showing_ = 0;
    bool centre_ = false;
    // Where the window itself is kept while the window manager settles it, when not centred.
    std::optional<QPoint> wanted_;
    QPointer<QWidget> over_;
    QPointer<QScreen> screen_;
};

}  // namespace

QRect fitInto(QRect frame, const QRect& area) {
    if (area.isEmpty()) return frame;
    frame.setWidth(std::min(frame.width(), area.width()));
    frame.setHeight(std::min(frame.height(), area.height()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
    return frame;
}

QRect availableArea(const QWidget* window) {
    QScreen* screen = window && window->isVisible() ? window->screen() : nullptr;
    if (!screen && window) {
        // Where the window would go: the screen under its centre.
        screen = QGuiApplication::screenAt(window->frameGeometry().center());
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins frameMargins(QWidget* window) {
    if (!window) return {};
    // Qt rounds the frame's device pixels to the nearest point, short of them at a fractional
    // scale (23 pixels are 15 points at 150 %): the window manager's own word, rounded up,
    // keeps the frame on the screen.
    if (const QMargins known = knownFrame(window); !known.isNull()) {
        QWindow* handle = window->windowHandle();
        if (handle->property(kFrameKnown).value<QMargins>() != known) {
            handle->setProperty(kFrameKnown, QVariant::fromValue(known));
            handle->setProperty(
                kFrameStated,
                QVariant::fromValue(platform::statedFrameExtents(handle).value_or(known)));
        }
        return handle->property(kFrameStated).value<QMargins>();
    }
    // Asked only of a native window that exists already (as it does once the window is being
    // shown): made earlier, it would be made before its position, which Qt then takes for the
    // window's own rather than its frame's. Not asked again of a window it got no answer for.
    if (QWindow* handle = window->windowHandle();
        handle && !handle->property(kUnanswered).toBool()) {
        if (const auto asked = platform::frameExtents(handle)) return *asked;
        handle->setProperty(kUnanswered, true);
    }
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != window)
            if (const QMargins known = knownFrame(other); !known.isNull()) return known;
    return {};
}

void keepOnScreen(QWidget* window, std::function<QSize(QSize)> size) {
    if (!window || window->findChild<Keeper*>(kKeeper, Qt::FindDirectChildrenOnly)) return;
    new Keeper(window, std::move(size));
}

void refit(QWidget* window) {
    if (!window) return;
    if (auto* keeper = window->findChild<Keeper*>(kKeeper, Qt::FindDirectChildrenOnly))
        keeper->fit(window->isVisible());
}

void centreOnScreen(QWidget* window) { centreOver(window, nullptr); }

void centreOver(QWidget* window, QWidget* over) {
    if (!window) return;
    if (over) over = over->window();
    if (auto* keeper = window->findChild<Keeper*>(kKeeper, Qt::FindDirectChildrenOnly))
        keeper->centre(over);
    const QRect area = availableArea(over ? over : window);
    const QMargins m = frameMargins(window);
    QRect frame(QPoint(), window->size().grownBy(m));
    frame.moveCenter(over ? over->frameGeometry().center() : area.center());
    frame = fitInto(frame, area);
    window->setGeometry(QRect(frame.topLeft() + QPoint(m.left(), m.top()), window->size()));
}

}  // namespace sv::ui
