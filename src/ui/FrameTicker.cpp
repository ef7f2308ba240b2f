#include "ui/FrameTicker.h"

#include "platform/sight/WindowCover.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace sv {

namespace {

std::function<std::optional<bool>(QWindow*)>& cover() {
    static std::function<std::optional<bool>(QWindow*)> c = [](QWindow* w) {
        return platform::coveredByOthers(w);
    };
    return c;
}

constexpr const char* kSight = "sv.windowSight";

}  // namespace

WindowSight::WindowSight(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

WindowSight* WindowSight::of(QWidget* window) {
    if (!window) return nullptr;
    if (auto* s = window->property(kSight).value<QObject*>()) return static_cast<WindowSight*>(s);
    auto* s = new WindowSight(window);
    window->setProperty(kSight, QVariant::fromValue<QObject*>(s));
    return s;
}

void WindowSight::setCoverForTest(std::function<std::optional<bool>(QWindow*)> c) {
    if (c)
        cover() = std::move(c);
    else
        cover() = [](QWindow* w) { return platform::coveredByOthers(w); };
}

void WindowSight::join(FrameTicker* t) {
    const bool fresh = std::find(tickers_.begin(), tickers_.end(), t) == tickers_.end();
    const bool looking = poll_.isActive();
    if (fresh) tickers_.push_back(t);
    follow();
    // Nobody looked meanwhile: the window may have been covered since.
    if ((fresh || !looking) && t->wants()) check();
}

void WindowSight::leave(FrameTicker* t) {
    std::erase_if(tickers_, [t](const QPointer<FrameTicker>& p) { return !p || p == t; });
    follow();
}

void WindowSight::whenSeen(QObject* context, std::function<void()> then) {
    waits_.push_back({context, std::move(then)});
    follow();
}

// Watches the native window once there is one, and looks once a second while a ticker wants to
// run.
void WindowSight::follow() {
    QWindow* handle = window_->windowHandle();
    if (handle != handle_) {
        if (handle_) handle_->removeEventFilter(this);
        handle_ = handle;
        heard_ = false;
        if (handle_) handle_->installEventFilter(this);
    }
    if (handle_ && !heard_ && handle_->handle()) {
        heard_ = true;
        platform::onVisibilityChange(handle_, this, [this] { check(); });
    }
    std::erase_if(waits_, [](const Wait& w) { return !w.context; });
    const bool wanted = !waits_.empty() ||
                        std::any_of(tickers_.begin(), tickers_.end(),
                                    [](const QPointer<FrameTicker>& t) { return t && t->wants(); });
    if (wanted && !poll_.isActive())
        poll_ = scheduler().every(1.0, this, [this] { check(); });
    else if (!wanted)
        poll_.cancel();
}

void WindowSight::check() {
    follow();  // the native window may be new since the last look
    const bool shown =
        window_->isVisible() && !window_->isMinimized() && handle_ && handle_->isExposed();
    bool seen = shown;
    if (shown) {
        const std::optional<bool> covered = cover()(handle_);
        seen = !covered.value_or(false);
    }
    if (seen != seen_) {
        seen_ = seen;
        // A copy: a ticker told may start or stop others.
        const auto tickers = tickers_;
        for (const auto& t : tickers)
            if (t) t->sightChanged(seen);
    }
    if (seen_ && !waits_.empty()) {
        // A copy: what is called may wait again.
        const auto waits = std::exchange(waits_, {});
        for (const Wait& w : waits)
            if (w.context) w.then();
    }
    follow();
}

bool WindowSight::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::Move:
        case QEvent::Expose:
        case QEvent::PlatformSurface:
            if ((watched == window_ || watched == handle_) && !queued_) {
                // Once, after the event has done its work (Qt sets the exposure as it sends it).
                queued_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        queued_ = false;
                        follow();
                        if (poll_.isActive()) check();
                    },
                    Qt::QueuedConnection);
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

// One timer for the tickers of a rate that keep the beat; it runs while any of them ticks.
class FrameBeat {
public:
    static FrameBeat* of(double fps) {
        // By the timer's period, in its whole milliseconds. A beat lives as long as the process
        // (one per rate, a handful) and is held from a static pointer to the end: a static map
        // is destroyed at exit, before tickers that close later leave their beat, and would
        // leave every beat unreferenced.
        static auto* const beats = new std::map<int, std::unique_ptr<FrameBeat>>;
        const int ms = int(std::ceil(1000.0 / fps));
        std::unique_ptr<FrameBeat>& beat = (*beats)[ms];
        if (!beat) beat.reset(new FrameBeat(fps));
        return beat.get();
    }
    void join(FrameTicker* t) {
        tickers_.push_back(t);
        if (!timer_.isActive()) timer_ = scheduler().every(1.0 / fps_, nullptr, [this] { tick(); });
    }
    void leave(FrameTicker* t) {
        std::erase(tickers_, t);
        if (tickers_.empty()) timer_.cancel();
    }

private:
    explicit FrameBeat(double fps) : fps_(fps) {}
    void tick() {
        // A tick may take a ticker off the beat (it parks).
        const std::vector<FrameTicker*> now = tickers_;
        for (FrameTicker* t : now)
            if (std::find(tickers_.begin(), tickers_.end(), t) != tickers_.end()) t->tick();
    }
    double fps_;
    std::vector<FrameTicker*> tickers_;
    Timer timer_;
};

FrameTicker::FrameTicker(QWidget* view, double fps, bool running)
    : QObject(view), view_(view), fps_(fps), running_(running) {
    view_->installEventFilter(this);
    start();
}

FrameTicker::~FrameTicker() { stop(); }

void FrameTicker::keepBeat() {
    if (keepsBeat_) return;
    keepsBeat_ = true;
    start();
}

void FrameTicker::stop() {
    timer_.cancel();
    if (beat_) beat_->leave(this);
    beat_ = nullptr;
}

void FrameTicker::setArea(std::function<QRect()> area) {
    area_ = std::move(area);
    region_ = nullptr;
}

void FrameTicker::setRegion(std::function<QRegion()> region) {
    region_ = std::move(region);
    area_ = nullptr;
}

void FrameTicker::setRunning(bool on) {
    if (on == running_) return;
    running_ = on;
    start();
}

void FrameTicker::setFps(double fps) {
    if (fps == fps_) return;
    fps_ = fps;
    start();
}

bool FrameTicker::wants() const {
    return running_ && fps_ > 0 && std::isfinite(fps_) && !parked_ && view_->isVisible();
}

void FrameTicker::start() {
    stop();
    waiting_ = false;
    parked_ = false;
    blind_ = false;
    WindowSight* sight = wants() ? WindowSight::of(view_->window()) : nullptr;
    if (sight != sight_) {
        if (sight_) sight_->leave(this);
        sight_ = sight;
        if (sight_) sight_->join(this);
    } else if (sight_) {
        sight_->join(this);  // follows whether a ticker now wants to run
    }
    if (!sight_) return;
    if (view_->window()->isMinimized() || !sight_->seen()) {
        blind_ = true;
        return;
    }
    if (keepsBeat_) {
        beat_ = FrameBeat::of(fps_);
        beat_->join(this);
        return;
    }
    timer_ = scheduler().every(1.0 / fps_, this, [this] { tick(); });
}

void FrameTicker::sightChanged(bool seen) {
    if (!seen) {
        stop();
        waiting_ = false;
        blind_ = wants();
    } else if (blind_) {
        start();
    }
}

void FrameTicker::tick() {
    if (waiting_) {
        // The last repaint never came: nobody sees the drawing. Wait for its next paint.
        stop();
        parked_ = true;
        if (sight_) sight_->join(this);  // nothing to look for until its next paint
        return;
    }
    if (region_) {
        const QRegion region = region_() & view_->rect();
        if (region.isEmpty()) return;
        waiting_ = true;
        view_->update(region);
        return;
    }
    const QRect area = area_ ? area_() & view_->rect() : view_->rect();
    if (area.isEmpty()) return;
    waiting_ = true;
    view_->update(area);
}

bool FrameTicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
            case QEvent::Paint:
                waiting_ = false;
                if (parked_ && !blind_) start();
                break;
            case QEvent::Show:
                if (!ticking()) start();
                break;
            case QEvent::Hide:
                stop();
                waiting_ = false;
                parked_ = false;
                blind_ = false;
                if (sight_) sight_->join(this);  // nothing to look for while hidden
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

JoinedRepaints::JoinedRepaints(QWidget* owner) : QObject(owner), owner_(owner) {
    owner_->installEventFilter(this);
    watchWindow();
}

void JoinedRepaints::watchWindow() {
    QWidget* w = owner_->window();
    if (w == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = w;
    // The owner is the window itself when it has no parent yet: its own events are watched.
    if (window_ && window_ != owner_) window_->installEventFilter(this);
}

void JoinedRepaints::setJoining(bool on) {
    if (on == joining_) return;
    joining_ = on;
    if (!on) flush();
}

void JoinedRepaints::update(QWidget* widget, const QRect& rect) {
    if (!widget) return;
    if (!joining_) {
        rect.isEmpty() ? widget->update() : widget->update(rect);
        return;
    }
    const auto part = rect.isEmpty() ? std::nullopt : std::optional<QRegion>(rect);
    for (auto& [w, r] : waiting_) {
        if (w == widget) {
            // Separate parts stay separate: their bounding box may hold much that never moved.
            r = r && part ? std::optional<QRegion>(*r | *part) : std::nullopt;
            return;
        }
    }
    waiting_.emplace_back(widget, part);
}

void JoinedRepaints::flush() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& [w, r] : waiting)
        if (w) r ? w->update(*r) : w->update();
}

bool JoinedRepaints::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && (event->type() == QEvent::ParentChange ||
                              event->type() == QEvent::Show))
        watchWindow();
    // Just before the window repaints, what waits joins in.
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !waiting_.empty())
        flush();
    return QObject::eventFilter(watched, event);
}

}  // namespace sv
