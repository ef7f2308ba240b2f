#include "ui/ScreenFit.h"

#include "platform/overlay/FrameExtents.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace sv::ui {

namespace {

constexpr const char* kUnanswered = "sv.frameUnanswered";
// The name of the one keeper a window has.
const QString kKeeper = QStringLiteral("ui.screenKeeper");

// Qt's own word on the frame: non-null once the window manager has framed the window.
QMargins knownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

class Keeper : public QObject {
public:
    Keeper(QWidget* window, std::function<QSize(QSize)> size)
        : QObject(window), window_(window), size_(std::move(size)) {
        setObjectName(kKeeper);
        wantedMinimum_ = window->minimumSize();
        window->installEventFilter(this);
    }

    // Centres the window at its next placing, and again at the first once the window manager
    // has framed it: a position given before that is a guess (the frame asked for may come
    // late, the window manager may place the window itself meanwhile).
    void centre() { centre_ = true; }

    // Sizes the window for its room and, with `place`, moves it inside the area (centred when
    // asked).
    void fit(bool place) {
        QWidget* w = window_;
        // Maximised, full screen or minimised, the window manager keeps it.
        if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return;
        const QMargins m = frameMargins(w);
        const QRect area = availableArea(w);
        const QSize space = area.size().shrunkBy(m).expandedTo(QSize(1, 1));
        // Where the frame is: Qt's word once it knows the frame; before, around where the
        // window itself was put (restoreGeometry and centreOnScreen put the window, not its
        // frame; a dialog, which Qt puts by its frame, is not placed before it is framed).
        const bool framed = !knownFrame(w).isNull();
        const QPoint at =
            framed ? w->frameGeometry().topLeft() : w->pos() - QPoint(m.left(), m.top());
        QSize size;
        if (size_) {
            size = size_(space).boundedTo(space);
            w->setMinimumSize(size);
            w->setMaximumSize(size);
        } else {
            w->setMinimumSize(wantedMinimum_.boundedTo(space));
            size = w->size().boundedTo(space).expandedTo(w->minimumSize());
        }
        QRect frame = fitInto(QRect(at, size.grownBy(m)), area);
        if (place && centre_) {
            frame.moveCenter(area.center());
            frame = fitInto(frame, area);
            centre_ = !framed;
        }
        // A framed window that fits where it is stays there, wherever the window manager put
        // it.
        if (!place || (framed && frame.topLeft() == at)) {
            if (size != w->size()) w->resize(size);
            return;
        }
        // Placed as the window itself: once Qt has made the native window, a position given
        // for the frame (a move) is taken for the window's own until the frame is known, and
        // the window manager would put the frame above it.
        w->setGeometry(QRect(frame.topLeft() + QPoint(m.left(), m.top()), size));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Exposed, the window has been mapped, into its frame where a window manager frames it:
        // a frame that took the window where it stood moves and resizes nothing.
        if (watched == window_->windowHandle() && event->type() == QEvent::Expose) framedNow();
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Show:
                framed_ = !knownFrame(window_).isNull();
                follow(window_->screen());
                // A dialog puts itself over its window as it is shown, after this (and within
                // the screen, as far as it can tell the frame): it is only sized here, and
                // moved once framed if it crosses the area's edge then.
                fit(!qobject_cast<QDialog*>(window_));
                break;
            case QEvent::Move:
            case QEvent::Resize:
                framedNow();
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Once the window manager's frame has arrived its size is known for sure: fitted again,
    // once the events that brought it have all been handled, as Qt's word on the position
    // settles only then.
    void framedNow() {
        if (framed_ || !window_->isVisible() || knownFrame(window_).isNull()) return;
        framed_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (window_->isVisible()) fit(true);
            },
            Qt::QueuedConnection);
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
            connect(handle, &QWindow::screenChanged, this, [this](QScreen* s) {
                follow(s);
                if (window_->isVisible()) fit(true);
            });
        }
    }

    QWidget* window_;
    std::function<QSize(QSize)> size_;
    QSize wantedMinimum_;
    bool framed_ = false;
    bool handled_ = false;
    bool centre_ = false;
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
    if (const QMargins known = knownFrame(window); !known.isNull())
        return platform::frameExtents(window->windowHandle(), 0).value_or(known);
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

void centreOnScreen(QWidget* window) {
    if (!window) return;
    if (auto* keeper = window->findChild<Keeper*>(kKeeper, Qt::FindDirectChildrenOnly))
        keeper->centre();
    const QRect area = availableArea(window);
    const QMargins m = frameMargins(window);
    QRect frame(QPoint(), window->size().grownBy(m));
    frame.moveCenter(area.center());
    frame = fitInto(frame, area);
    window->setGeometry(QRect(frame.topLeft() + QPoint(m.left(), m.top()), window->size()));
}

}  // namespace sv::ui
