#pragma once
// The clock of one animated drawing. It asks its widget to repaint the rectangle that moves
// (the whole widget unless told a smaller one) at a steady rate, and only while the drawing
// can be seen:
// - nothing ticks while the drawing stands still (setRunning(false));
// - a hidden widget, a hidden page and a minimised window (Qt sends hide events for all three)
//   stop the ticks; the next show starts them again;
// - a tick whose repaint never arrived — the window is not exposed, or an opaque view, a
//   scrolled-away viewport or a sheet covers the widget — parks the ticker; the next paint of
//   the widget (it is uncovered, exposed or scrolled back) wakes it;
// - a window nobody can see (not exposed, minimised, or wholly under other windows, which Qt
//   and a compositor still paint for) parks every ticker in it until it can be seen again
//   (WindowSight, below).
// So an animation on a page nobody sees costs one repaint request and then nothing.
#include "system/Clock.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <functional>
#include <optional>
#include <vector>

class QWidget;
class QWindow;

namespace sv {

class FrameTicker;

// Whether anyone can see a top-level window: shown, exposed, not minimised and not wholly under
// other windows. The last is asked of the X server when the window's tickers start, when it
// says the window's visibility changed (without a compositor), when the window is activated,
// moved, exposed or changes state, and once a second while a ticker of the window runs or
// waits for it; so a window left covered costs that one question a second.
class WindowSight : public QObject {
public:
    // The sight of `window` (a top-level widget), made with it on first use.
    static WindowSight* of(QWidget* window);
    bool seen() const { return seen_; }
    // Looks again now; tells its tickers when the answer changed.
    void check();
    // What decides whether other windows cover a window, for tests (none: the X server's
    // answer again). An answer of none counts as uncovered.
    static void setCoverForTest(std::function<std::optional<bool>(QWindow*)> cover);

    void join(FrameTicker* t);
    void leave(FrameTicker* t);
    // Calls `then` once, the next time a look finds the window seen, unless `context` has gone
    // by then. Meanwhile it looks once a second, as for a ticker that waits.
    void whenSeen(QObject* context, std::function<void()> then);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowSight(QWidget* window);
    void follow();
    QWidget* window_;
    QPointer<QWindow> handle_;
    bool seen_ = true;
    bool heard_ = false;   // visibility events asked for
    bool queued_ = false;  // a look after an event is on its way
    std::vector<QPointer<FrameTicker>> tickers_;
    struct Wait {
        QPointer<QObject> context;
        std::function<void()> then;
    };
    std::vector<Wait> waits_;
    Timer poll_;
};

class FrameBeat;

class FrameTicker : public QObject {
public:
    // Owned by `view`; a rate that is not positive never ticks.
    FrameTicker(QWidget* view, double fps, bool running = true);
    ~FrameTicker() override;

    // The part of the view that moves, in the view's coordinates, asked at every tick; an
    // empty rectangle skips that tick's repaint.
    void setArea(std::function<QRect()> area);
    // The same as parts apart (a head and a pencil far from it): only they repaint.
    void setRegion(std::function<QRegion()> region);
    void setRunning(bool on);
    bool running() const { return running_; }
    void setFps(double fps);
    double fps() const { return fps_; }
    // Whether a tick is scheduled now.
    bool ticking() const { return timer_.isActive() || beat_; }
    // Whether it waits for its window to be seen again.
    bool waitingForSight() const { return blind_; }
    // Ticks on the beat that every ticker of its rate keeping it shares: they tick at the same
    // moments, so drawings side by side (a room's figures) repaint their window once a frame
    // rather than once each.
    void keepBeat();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WindowSight;
    friend class FrameBeat;
    void start();
    // No more ticks until the next start.
    void stop();
    void tick();
    // Whether it would tick if its window could be seen.
    bool wants() const;
    void sightChanged(bool seen);

    QWidget* view_;
    double fps_;
    bool running_;
    bool waiting_ = false;  // the last tick's repaint has not arrived yet
    bool parked_ = false;   // stopped until the next paint
    bool blind_ = false;    // stopped until its window can be seen
    QPointer<WindowSight> sight_;
    std::function<QRect()> area_;
    std::function<QRegion()> region_;
    Timer timer_;
    bool keepsBeat_ = false;
    FrameBeat* beat_ = nullptr;  // the beat it ticks on now
};

// Repaints that wait for an animation's next frame. While an animation repaints its window at
// a steady rate, a part that changes between its frames (a camera picture arriving, a clock
// ticking) repaints with the window's next frame instead of on its own: the window then
// repaints once for both, not once for each.
class JoinedRepaints : public QObject {
public:
    // Joins the repaints of `owner`'s window (the window it is in at any time).
    explicit JoinedRepaints(QWidget* owner);

    // Whether an animation repaints the window steadily now. Turned off, what waits repaints.
    void setJoining(bool on);
    bool joining() const { return joining_; }
    // Repaints `rect` of `widget` (all of it when empty): with the window's next frame while
    // joining, at once otherwise.
    void update(QWidget* widget, const QRect& rect = QRect());
    // Whether a repaint waits for the next frame.
    bool waiting() const { return !waiting_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void flush();

    QWidget* owner_;
    QPointer<QWidget> window_;
    bool joining_ = false;
    // Each widget with the parts that wait (none for the whole widget).
    std::vector<std::pair<QPointer<QWidget>, std::optional<QRegion>>> waiting_;
};

}  // namespace sv
