#pragma once
// Full-screen and pill-sized windows that float over everything: past the window manager
// (frameless, never focused, on every workspace), stacked by level (blur below the pill, the
// pill's tap catcher above it, the border above all), and asking compositors for no shadow.
// Without a compositor translucent pixels would come out black, so such windows are shaped
// to what they draw instead.
//
// Whether a window blends is one decision, taken when its native window is made and kept with
// it (`composited()`): the visual (see-through or opaque), whether it lets clicks through and
// how it paints and shapes itself all follow it, never a fresh look at the desktop. A window
// is made anew, before it is placed or shown, when the compositor has come or gone since;
// one that stays up checks at most once a second (`followCompositor`).
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QScreen;

namespace sv {

// One display as the overlays see it (Qt coordinates, y downward).
struct ScreenInfo {
    QString name;          // the output name (eDP-1, HDMI-1, …)
    QRect frame;           // the whole screen
    QRect available;       // less panels and bars
    double topInset = 0;   // a notch's safe-area inset (none on Linux displays)
    bool builtIn = false;  // the laptop's own panel
    bool main = false;     // the primary screen
    QScreen* screen = nullptr;
};

namespace Screens {
// The connected screens in the system's order.
std::vector<ScreenInfo> list();
// Tests replace the list; an empty function restores the real one.
void setProvider(std::function<std::vector<ScreenInfo>()> provider);
// Laptop panels: eDP, LVDS and DSI outputs.
bool isBuiltInName(const QString& outputName);
// The built-in screen, else the main one, else the first; none without screens.
std::optional<ScreenInfo> preferred(const std::vector<ScreenInfo>& screens);
// The main screen, else the first.
std::optional<ScreenInfo> main(const std::vector<ScreenInfo>& screens);
}  // namespace Screens

class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // Stacking order, lowest first.
    enum class Level { blur = 0, pillStage = 1, tapCatcher = 2, border = 3 };
    // What clicks on the window do: pass through to what lies below, reach the window, or
    // pass through only while it blends (shaped to what it draws, it takes their clicks).
    enum class Input { passThrough, take, takeWhenShaped };

    OverlayWindow(Level level, Input input, QWidget* parent = nullptr);
    ~OverlayWindow() override;

    Level level() const { return level_; }
    // Whether this window was made to blend with what lies below (see the top).
    bool composited() const { return composited_; }
    // Covers the given screen rectangle.
    void place(const QRect& frame, QScreen* screen = nullptr);
    // Shows without activating and restacks every overlay by level.
    void orderFront();
    void orderOut();
    // Makes the window anew when the compositor came or went since it was made; asks the
    // desktop at most once a second. For windows that stay up while they animate.
    void followCompositor();

    // Translucent windows blend with what lies below (a compositor is running, or the
    // platform always composites).
    static bool translucent();
    // Tests force the answer; none restores the detection.
    static void setTranslucentForTest(std::optional<bool> v);

protected:
    // The window was made anew for the other state: what was shaped or faded for the old one
    // is set again here.
    virtual void compositingChanged() {}
    // A window that shows nothing useful unblended (a veil would black out the desktop) is
    // never shown then.
    virtual bool needsBlending() const { return false; }

private:
    void make(bool composited);
    void present();
    void matchCompositor();
    static void restack();
    Level level_;
    Input input_;
    bool composited_ = false;
    double checked_ = -1;  // when followCompositor last asked
};

}  // namespace sv
