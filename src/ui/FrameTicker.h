#pragma once
// The clock of one animated drawing. It asks its widget to repaint the rectangle that moves
// (the whole widget unless told a smaller one) at a steady rate, and only while the drawing
// can be seen:
// - nothing ticks while the drawing stands still (setRunning(false));
// - a hidden widget, a hidden page and a minimised window (Qt sends hide events for all three)
//   stop the ticks; the next show starts them again;
// - a tick whose repaint never arrived — the window is not exposed, or an opaque view, a
//   scrolled-away viewport or a sheet covers the widget — parks the ticker; the next paint of
//   the widget (it is uncovered, exposed or scrolled back) wakes it.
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

namespace sv {

class FrameTicker : public QObject {
public:
    // Owned by `view`; a rate that is not positive never ticks.
    FrameTicker(QWidget* view, double fps, bool running = true);

    // The part of the view that moves, in the view's coordinates, asked at every tick; an
    // empty rectangle skips that tick's repaint.
    void setArea(std::function<QRect()> area);
    void setRunning(bool on);
    bool running() const { return running_; }
    void setFps(double fps);
    double fps() const { return fps_; }
    // Whether a tick is scheduled now.
    bool ticking() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void tick();

    QWidget* view_;
    double fps_;
    bool running_;
    bool waiting_ = false;  // the last tick's repaint has not arrived yet
    bool parked_ = false;   // stopped until the next paint
    std::function<QRect()> area_;
    Timer timer_;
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
