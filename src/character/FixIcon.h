#pragma once
// A small animated figure that acts out how to fix a posture problem: the bad pose holds, the
// body moves into the good pose while a viewfinder frame turns from red to green, the good pose
// holds and the figure fades before the 2.6 s loop starts again. Every figure on screen runs in
// step because the loop counts from a fixed date.
#include "posture/Issues.h"
#include "system/Clock.h"

#include <QColor>
#include <QPainter>
#include <QWidget>
#include "ui/FrameTicker.h"

namespace sv {

class FixIcon : public QWidget {
    Q_OBJECT
public:
    enum class Figure {
        forwardHead,
        leaning,
        slouch,
        lookingDown,
        shoulderTilt,
        headTilt,
        lean,
        tooClose
    };
    static constexpr double kLoop = 2.6;

    struct Phase {
        double u;     // progress from the bad pose (0) to the good one (1)
        double fade;  // the figure's opacity factor
    };
    // The loop's phase at Unix time `now`.
    static Phase phaseAt(double now);
    // The frame's colour at progress u: red to green.
    static QColor frameColor(double u);
    static Figure figure(IssueKind kind);

    // One frame on a 40 × 40 grid scaled to the top-left square of `size`.
    static void draw(QPainter& p, QSizeF size, Figure figure, double u, double fade);
    static void draw(QPainter& p, QSizeF size, IssueKind kind, Phase phase);

    explicit FixIcon(IssueKind kind, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    IssueKind kind_;
    FrameTicker* tick_;
};

}  // namespace sv
