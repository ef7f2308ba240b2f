/*
 * Covers the screens with two kinds of alert, a blinking red frame and an eased blur. Each frame
 * window runs its own timer and blinks until it is hidden. For the blur, showing and hiding only
 * set a target and start a shared 60 Hz timer; each tick moves the level toward that target, turns
 * it into a strength, and applies that as blur plus tint or as the opacity of a dark veil. The
 * veil takes over when blur-behind is not supported or a request for it fails, and the object then
 * stays with it. The tick that reaches zero also removes the windows.
 */
#include "overlays/Alerts.h"

#include "platform/overlay/X11Overlay.h"
#include "system/Timing.h"
#include "ui/Paint.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace sv {

namespace {

const QColor& systemRed() {
    static const QColor c = colorHex(0xFF3B30);
    return c;
}

// The red frame around one screen, blinking while shown.
class BorderView : public OverlayWindow {
public:
    // The blink phase counts from construction, so windows built in the same show() blink nearly
    // in step.
    BorderView() : OverlayWindow(Level::border, Input::passThrough), start_(clock().awake()) {
        // Blending, the window's opacity blinks (nothing is repainted); shaped to the band,
        // the band is repainted darker and brighter.
        tick_ = scheduler().every(1.0 / 30, this, [this] {
            // Done before the branch, because following the compositor can remake the window and
            // change what composited() returns.
            if (isVisible()) followCompositor();
            if (composited())
                setWindowOpacity(BorderAlert::blink(clock().awake() - start_));
            else
                update();
        });
    }

protected:
    void resizeEvent(QResizeEvent*) override { shape(); }
    void compositingChanged() override {
        shape();
        // The timer sets the opacity only while blending; without this reset, a window that turns
        // shaped would keep its last blink value, which can be as low as 0.08.
        setWindowOpacity(1);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double alpha = BorderAlert::blink(clock().awake() - start_);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 14, 14);
        if (composited()) {
            // Source mode replaces the old pixels with transparency; drawing transparent in the
            // default mode would leave them as they were.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(rect(), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // Both strokes are centred 5 px inside the edge, so the 10 px pen fills the outer 10
            // px and the 28 px glow reaches 19 px inward.
            p.strokePath(path, QPen(withAlpha(systemRed(), 0.22), 28));
            p.strokePath(path, QPen(systemRed(), 10));
        } else {
            // No blending: dim the red toward black instead of fading it.
            const QColor c = QColor::fromRgbF(float(systemRed().redF() * alpha),
                                              float(systemRed().greenF() * alpha),
                                              float(systemRed().blueF() * alpha));
            p.fillRect(rect(), c);
        }
    }

private:
    // Shaped to the solid band when nothing blends: the faint glow needs blending.
    void shape() {
        // No mask to clear while blending: the base window drops it before calling
        // compositingChanged().
        if (composited()) return;
        QRegion outer(rect());
        setMask(outer.subtracted(QRegion(rect().adjusted(10, 10, -10, -10))));
    }
    double start_;
    Timer tick_;
};

// One blur window: a faint black tint over the window manager's blur, or the veil that stands
// in for it. Both need blending: without a compositor the window stays down.
class BlurView : public OverlayWindow {
public:
    BlurView() : OverlayWindow(Level::blur, Input::passThrough) {}
    double tint = 0.02;
    bool veil = false;
    std::optional<bool> blurOn;  // what the window manager was last asked

protected:
    bool needsBlending() const override { return true; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The veil: a dark, slightly cool wash; the window's opacity carries the strength.
        p.fillRect(rect(), veil ? QColor::fromRgbF(0.11f, 0.11f, 0.13f, 0.78f)
                                : QColor::fromRgbF(0, 0, 0, float(tint)));
    }
};

}  // namespace

// ---- Border ----

BorderAlert::BorderAlert(QObject* parent) : QObject(parent) {}

BorderAlert::~BorderAlert() { hide(); }

double BorderAlert::blink(double elapsed) {
    // x climbs from 0 to 1 and back within each second: it is 0.5 at both 0.25 s and 0.75 s, and 1
    // at 0.5 s, where the result is 0.08.
    double ph = std::fmod(std::max(elapsed, 0.0), 1.0);
    const double x = ph < 0.5 ? ph / 0.5 : (1 - ph) / 0.5;
    return 1 + (0.08 - 1) * paint::smoothstep(x);
}

void BorderAlert::show() {
    if (!windows_.empty()) return;
    for (const ScreenInfo& s : Screens::list()) {
        auto* w = new BorderView;
        w->place(s.frame, s.screen);
        w->orderFront();
        windows_.push_back(w);
    }
}

void BorderAlert::hide() {
    for (OverlayWindow* w : windows_) {
        // Hidden first, so the frame leaves the screen at once while the deletion waits for the
        // event loop.
        w->orderOut();
        w->deleteLater();
    }
    windows_.clear();
}

// ---- Blur ----

BlurAlert::BlurAlert(QObject* parent)
    : QObject(parent), lastStep_(clock().awake()), fallback_(!platform::blurBehindSupported()) {}

BlurAlert::~BlurAlert() {
    for (OverlayWindow* w : windows_) delete w;
}

double BlurAlert::strength(double level) {
    const double l = paint::clamp(level, 0, 1);
    return l * l * (3 - 2 * l);
}

// Exponential approach, slower rising than falling: with dt 0.1, a level going from 0 to 1 reaches
// about 0.20, while one going from 1 to 0 drops to about 0.57. A negative or non-finite dt counts
// as no time.
double BlurAlert::step(double level, double target, double dt) {
    const double tau = level < target ? 0.45 : 0.18;
    const double d = std::clamp(std::isfinite(dt) ? dt : 0.0, 0.0, 0.1);
    double next = level + (target - level) * (1 - std::exp(-d / tau));
    // The exponential alone only creeps closer; this snap makes the level equal the target
    // exactly, which tick() needs in order to stop.
    if (std::abs(next - target) < 0.004) next = target;
    return next;
}

void BlurAlert::show(double level) {
    target_ = paint::clamp(level, 0, 1);
    for (OverlayWindow* w : windows_)
        if (w->isVisible()) w->followCompositor();
    // A level of 0 with nothing up creates no windows.
    if (windows_.empty() && target_ > 0) makeWindows();
    startEasing();
}

void BlurAlert::hide() {
    target_ = 0;
    startEasing();
}

void BlurAlert::preview() {
    show(1);
    QPointer<BlurAlert> self(this);
    const std::pair<double, double> steps[] = {{1.2, 0.75}, {1.7, 0.5}, {2.2, 0.3}, {2.7, 0.12}};
    for (const auto& step : steps) {
        const double level = step.second;  // clang 14 cannot capture a structured binding
        // Every step is a plain show() with a lower target, so the easing smooths the drops
        // between them.
        later(
            step.first,
            [self, level] {
                if (self) self->show(level);
            },
            this);
    }
    later(
        3.4,
        [self] {
            if (self) self->hide();
        },
        this);
}

void BlurAlert::applyFallback(OverlayWindow* w) {
    // The cast holds because makeWindows() puts nothing but BlurView objects in the list.
    auto* view = static_cast<BlurView*>(w);
    view->veil = true;
    platform::setBlurBehind(view->windowHandle(), false);
    view->setWindowOpacity(strength(level_));
    view->update();
}

void BlurAlert::makeWindows() {
    // A veil needs blending; without a compositor it would be an opaque sheet over the
    // desktop, so nothing is shown then.
    if (fallback_ && !OverlayWindow::translucent()) return;
    for (const ScreenInfo& s : Screens::list()) {
        auto* w = new BlurView;
        w->place(s.frame, s.screen);
        w->tint = 0.02;
        if (fallback_) {
            w->veil = true;
            w->setWindowOpacity(level_);
        }
        w->orderFront();
        windows_.push_back(w);
    }
}

void BlurAlert::startEasing() {
    // A running timer simply picks up the new target on its next tick.
    if (timer_.isActive()) return;
    // Restarted here so that the idle time since the last easing does not count as the first step.
    lastStep_ = clock().awake();
    QPointer<BlurAlert> self(this);
    timer_ = scheduler().every(1.0 / 60, this, [self] {
        if (self) self->tick();
    });
}

void BlurAlert::tick() {
    const double now = clock().awake();
    const double dt = now - lastStep_;
    lastStep_ = now;
    level_ = step(level_, target_, dt);
    const double s = strength(level_);

    if (!fallback_) {
        // The radius rounds to whole numbers, so blur is requested once the strength reaches
        // 0.0125.
        const bool blur = radius(s) > 0;
        for (OverlayWindow* w : windows_) {
            auto* view = static_cast<BlurView*>(w);
            if (view->tint != tint(s)) {
                view->tint = tint(s);
                view->update();
            }
            // An empty blurOn differs from both true and false, so a new window is always asked on
            // its first tick, and later only on a change.
            if (view->blurOn != blur) {
                view->blurOn = blur;
                if (!platform::setBlurBehind(view->windowHandle(), blur)) fallback_ = true;
            }
        }
        // One refusal moves every window to the veil within the same tick, so screens do not mix
        // the two looks.
        if (fallback_)
            for (OverlayWindow* w : windows_) applyFallback(w);
    }
    if (fallback_)
        for (OverlayWindow* w : windows_) w->setWindowOpacity(s);
    for (OverlayWindow* w : windows_)
        if (w->isVisible()) w->followCompositor();

    if (level_ == target_) {
        timer_.cancel();
        if (level_ == 0) {
            for (OverlayWindow* w : windows_) {
                w->orderOut();
                w->deleteLater();
            }
            windows_.clear();
        }
    }
}

std::optional<int> BlurAlert::selfTest() {
    if (!platform::blurBehindSupported()) return std::nullopt;
    const std::optional<ScreenInfo> screen = Screens::main(Screens::list());
    if (!screen) return std::nullopt;
    BlurView probe;
    // bottom() is the last row inside the frame, so on a screen spanning rows 0 to 1079 the probe
    // covers rows 1040 to 1079.
    probe.place(QRect(screen->frame.left(), screen->frame.bottom() - 39, 40, 40), screen->screen);
    probe.orderFront();
    const bool ok = platform::setBlurBehind(probe.windowHandle(), true);
    probe.orderOut();
    return ok ? 0 : 1;
}

}  // namespace sv
