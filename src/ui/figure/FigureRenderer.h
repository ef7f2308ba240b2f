#pragma once
// The demonstrator figure's renderer for one stage: the figure's own plane and its projection
// into a view, the skeletons of both stages, label anchors, the smooth outline curve, the focus
// spots, and the drawing itself.
//
// Figure space: x to the right of the picture, y upward, the pelvis seat at y = 0.46, one unit
// = the view's figure scale. Angles are degrees; U(a) = (sin a, cos a) tilts a from straight up
// toward +x and P(a) = (cos a, −sin a) is U(a) turned a quarter clockwise.
#include "ui/figure/Pose.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

class QPainter;

namespace sv {

class FigureRenderer {
public:
    explicit FigureRenderer(Stage stage) : stage(stage) {}
    Stage stage;

    // The profile skeleton (side stage).
    struct Side {
        QPointF pelvis;  // hip point on the seat, fixed
        QPointF m;       // middle of the spine
        QPointF n;       // top of the spine at the chest
        QPointF shoulder;
        QPointF neckBase;
        QPointF neckTop;
        QPointF head;       // the head's centre
        double pitch = 0;   // head tilt, + forward
        double lowerA = 0;  // tilt of pelvis → m
        double upperA = 0;  // tilt of m → n
        double neckA = 0;   // tilt of neckBase → neckTop
    };

    // The skeleton the front stage computes from a pose.
    struct Front {
        double ss = 0;    // spine side angle
        QPointF lo;       // lower spine at the waist
        QPointF C;        // chest, top of the spine
        double hw = 0;    // half the shoulder width
        QPointF SL, SR;   // shoulders on the left and right of the picture
        double na = 0;    // neck angle
        QPointF N;        // top of the neck
        double ha = 0;    // head angle
        double down = 0;  // how far the head nods down (0…1)
        double up = 0;    // how far it tips up (0…1)
        double f = 0;     // forward amount, limited to ±1.5
        QPointF Hd;       // head centre
        double k = 1;     // head scale
    };

    enum class Anchor { ear, shoulder, back, elbow, toe };

    // Elbow, wrist and hand tip of one arm hanging from a shoulder. `side` is −1 for the arm on
    // the left of the picture and +1 on the right in the front stage; the side stage uses 1.
    struct ArmJoints {
        QPointF elbow, wrist, tip;
    };

    // A highlight: the capsule of a round-capped line from a to b, `width` figure units wide.
    struct Spot {
        QPointF a, b;
        double width = 0;
    };

    // How one spot is stroked at a time in a view of scale s: the blurred glow and the core.
    struct SpotStroke {
        double glowWidth, glowOpacity;
        double coreWidth, coreOpacity;
    };

    // Points per figure unit: min(width, height ÷ 1.2).
    static double scale(QSizeF size);
    // View point (origin top-left, y down) of figure point p.
    static QPointF project(QPointF p, Stage stage, QSizeF size);
    static Side sideSkeleton(const Pose& pose, double breath);
    static Front frontSkeleton(const Pose& pose, double breath);
    // A point of the side figure in a pose, without breathing.
    static QPointF anchor(Anchor a, const Pose& pose = Pose::side);
    // The closed Catmull-Rom curve through the points; empty for fewer than three.
    static QPainterPath smooth(const std::vector<QPointF>& points);

    static ArmJoints armJoints(QPointF shoulder, const Limb& limb, Stage stage, double side);
    // The chest's rise and fall at a time: 0.0035 figure units over 4.2 s, in steps of 0.0005.
    static double breathing(double time);
    // The highlights' pulse at a time, between 0.2 and 0.8 over 1.6 s.
    static double pulse(double time);
    static SpotStroke spotStroke(const Spot& spot, double scale, double time);
    // Every spot of a focus list for one stage and pose, in order.
    static std::vector<Spot> spots(Stage stage, const Pose& pose, const std::vector<Focus>& focus,
                                   double breath);

    // The figure in two layers for views that redraw it many times a second: `still` is what
    // no pose moves (the floor shadow, the chair, and in the front stage the legs, lap and
    // shoes unless an arm hangs behind them, `legsStill`), drawn once and kept; `moving` is
    // the rest, drawn over it each frame. Both over each other make `all`. `moving` is in
    // turn `body` (what the pose and the breathing move) with the focus `highlights` over it,
    // which pulse on every frame: a view keeps its body picture while the pose holds.
    enum class Layer { all, still, moving, body, highlights };
    static bool legsStill(Stage stage, const Pose& pose);
    // A rectangle of the view (0, 0, size) that holds everything `moving` draws for the pose at
    // `time`, shadows and glows included.
    static QRectF movingBounds(Stage stage, const Pose& pose, const std::vector<Focus>& focus,
                               double time, QSizeF size);

    // Paints the whole figure of the pose, with the focus highlights at `time`, into the view
    // rectangle (0, 0, size) of the painter. Keeps no state; equal arguments, equal pictures.
    void draw(QPainter& painter, const Pose& pose, const std::vector<Focus>& focus, double time,
              QSizeF size, Layer layer = Layer::all) const;
    // The same into any rectangle of the painter.
    void draw(QPainter& painter, const Pose& pose, const std::vector<Focus>& focus, double time,
              const QRectF& rect) const;
};

}  // namespace sv
