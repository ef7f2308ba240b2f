#include "overlays/OverlayWindow.h"

#include "platform/overlay/X11Overlay.h"
#include "system/Clock.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace sv {

namespace {
std::function<std::vector<ScreenInfo>()>& provider() {
    static std::function<std::vector<ScreenInfo>()> p;
    return p;
}
std::vector<OverlayWindow*>& live() {
    static std::vector<OverlayWindow*> w;
    return w;
}
}  // namespace

namespace Screens {

bool isBuiltInName(const QString& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
    return false;
}

std::vector<ScreenInfo> list() {
    if (provider()) return provider()();
    std::vector<ScreenInfo> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens()) {
        ScreenInfo info;
        info.name = s->name();
        info.frame = s->geometry();
        info.available = s->availableGeometry();
        info.builtIn = isBuiltInName(s->name());
        info.main = s == primary;
        info.screen = s;
        out.push_back(info);
    }
    return out;
}

void setProvider(std::function<std::vector<ScreenInfo>()> p) { provider() = std::move(p); }

std::optional<ScreenInfo> main(const std::vector<ScreenInfo>& screens) {
    for (const ScreenInfo& s : screens)
        if (s.main) return s;
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

std::optional<ScreenInfo> preferred(const std::vector<ScreenInfo>& screens) {
    for (const ScreenInfo& s : screens)
        if (s.builtIn) return s;
    return main(screens);
}

}  // namespace Screens

OverlayWindow::OverlayWindow(Level level, Input input, QWidget* parent)
    : QWidget(parent), level_(level), input_(input) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    make(translucent());
    live().push_back(this);
}

OverlayWindow::~OverlayWindow() { std::erase(live(), this); }

void OverlayWindow::make(bool composited) {
    const bool shown = isVisible();
    // The visual is chosen when the native window is made: the old one goes first.
    if (testAttribute(Qt::WA_WState_Created)) {
        if (shown) hide();
        destroy();
    }
    composited_ = composited;
    // Past the window manager: no frame, on every workspace, and to a compositor the window
    // is what it is from its first map (a window manager's frame is sized before it is mapped,
    // and xcompmgr shadows such a window whole, as if it were opaque).
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::Tool |
                            Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    if (input_ == Input::passThrough || (input_ == Input::takeWhenShaped && composited))
        flags |= Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground, composited);
    // Blending, nothing is shaped; shaped again below once the subclass knows its drawing.
    if (composited) clearMask();
    compositingChanged();
    if (shown && (composited || !needsBlending())) present();
}

void OverlayWindow::present() {
    winId();  // the native window exists, so the hint lands before it is mapped
    platform::refuseShadow(windowHandle());
    show();
}

void OverlayWindow::matchCompositor() {
    const bool now = translucent();
    checked_ = clock().elapsed();
    if (now != composited_) make(now);
}

void OverlayWindow::followCompositor() {
    const double now = clock().elapsed();
    if (checked_ >= 0 && now - checked_ < 1 && now >= checked_) return;
    matchCompositor();
}

void OverlayWindow::place(const QRect& frame, QScreen* screen) {
    if (!isVisible()) matchCompositor();
    // Placed before its native window is made, which is then made where it goes: xcompmgr
    // shadows a window moved or resized before its first map as if it were opaque.
    if (screen) setScreen(screen);
    setGeometry(frame);
}

void OverlayWindow::orderFront() {
    if (!isVisible()) {
        matchCompositor();
        if (!composited_ && needsBlending()) return;
        present();
    }
    restack();
}

void OverlayWindow::orderOut() { hide(); }

void OverlayWindow::restack() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;  // no stacking there
    std::vector<OverlayWindow*> shown;
    for (OverlayWindow* w : live())
        if (w->isVisible()) shown.push_back(w);
    std::stable_sort(shown.begin(), shown.end(),
                     [](OverlayWindow* a, OverlayWindow* b) { return a->level_ < b->level_; });
    for (OverlayWindow* w : shown) w->raise();
}

bool OverlayWindow::translucent() { return platform::blends(); }

void OverlayWindow::setTranslucentForTest(std::optional<bool> v) { platform::setBlendsForTest(v); }

}  // namespace sv
