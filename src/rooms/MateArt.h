#pragma once
// The seated room character: a person on a chair behind a desk, dressed by the member's look,
// posed by the member's state. Vector art drawn afresh from (look, state, book, time).
#include "cloud/Mate.h"
#include "ui/FrameTicker.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <array>

namespace sv::rooms {

using cloud::MateLook;
using cloud::MateState;

namespace MateArt {
const QColor& wood();
const QColor& woodDark();
const QColor& chair();

// The head's pose for a state at a time: rise, tilt (degrees, clockwise), scale, chest drop.
struct Pose {
    double rise = 0, tilt = 0, scale = 1, drop = 0;
};
Pose pose(MateState state, double time);
// The head anchor's height above the base line, in units.
double anchor(MateState state, double time);
// Whether the head only rises and falls with time in a state (it neither turns nor grows, and
// nothing moves with it).
bool headOnlyRises(MateState state);
// Whether the eyes are shut at this time.
bool shut(MateState state, double time);

// What moves with time in a drawing, in the figure's units (degrees for the tilt).
struct Moving {
    Pose pose;
    bool shut = false;
    double pencil = 0;  // the pencil's place across (focus, with a book)
    double flame = 0;   // the flame's rise (focus)
    double bubble = 0;  // the nose bubble's radius (drowsy)
};
Moving moving(MateState state, bool book, double time);

// The layers of a drawing, back to front: what stands behind the head (the chair, the body),
// the head, what stands before it (the desk and its prop, a phone), the props that move (the
// pencil and the flame). Only the head and the props move with time.
enum Layer : unsigned { behind = 1, head = 2, before = 4, props = 8, whole = 15 };

// Draws the figure's `layers` into size (centred, scaled by the smaller side). Indices outside
// their tables are clamped first.
void draw(QPainter& p, const QSizeF& size, const MateLook& look, MateState state, bool book,
          double time, unsigned layers = whole);
// The head around the painter's origin, in units of u.
void drawHead(QPainter& p, double u, const MateLook& look, MateState state, const QColor& skin,
              const QColor& hair, double time);
}  // namespace MateArt

// The view: fills its frame; animated figures redraw at most 12 times a second, only what moved,
// from the layers that stand still drawn once (as device pixels, on the painter's own sub-pixel
// grid) and the head drawn afresh.
class MateFigure : public QWidget {
    Q_OBJECT
public:
    MateFigure(MateLook look, MateState state = MateState::desk, bool book = true,
               bool animated = true, QWidget* parent = nullptr);
    void setLook(const MateLook& look);
    void setState(MateState state);
    void setAnimated(bool on);
    const MateLook& look() const { return look_; }
    MateState state() const { return state_; }
    // Seconds since the reference date now, or 0 for a still figure.
    double time() const;

    // How often an animated figure in `state` looks whether it moved.
    static double rate(MateState state, bool book);
    // What of the drawing moved since it was last painted, by a quarter of a device pixel or
    // more, where it is and where it was; empty while nothing did.
    QRegion moved() const;
    // How often the layers that stand still were drawn.
    int stillDrawn() const { return stillDrawn_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The parts that move, in the widget's coordinates, as drawn with `m`.
    QRect headBox(const MateArt::Moving& m) const;
    QRect eyesBox(const MateArt::Moving& m) const;
    QRect pencilBox(const MateArt::Moving& m) const;
    QRect flameBox(const MateArt::Moving& m) const;
    QRect box(const QRectF& units) const;
    // Paints an animated figure from its kept layers; false where it cannot (the painter turns
    // or stretches, an offline figure fades as one picture).
    bool paintLayered(QPainter& p, const QRegion& region, double t);

    // The layers that stand still, as drawn for a size, pixel ratio, sub-pixel place and look.
    struct Still {
        QImage behind, before;
        std::array<QImage, 4> heads;  // a head that only rises, by the quarter pixel it is on
        QPoint at;  // their top left in device pixels, from the widget's device origin
        QSize size;
        double dpr = 0;
        QPointF phase;
        MateLook look;
        MateState state = MateState::desk;
        bool book = true;
    };
    Still still_;
    int stillDrawn_ = 0;  // how often the still layers were drawn
    QImage frame_;        // what a paint composes before it goes on screen
    MateLook look_;
    MateState state_;
    bool book_;
    bool animated_;
    FrameTicker* frames_;
    MateArt::Moving shown_;  // as the last paint drew it
};

}  // namespace sv::rooms
