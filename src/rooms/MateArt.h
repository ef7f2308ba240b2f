#pragma once
// The seated room character: a person on a chair behind a desk, dressed by the member's look,
// posed by the member's state. Vector art drawn afresh from (look, state, book, time).
#include "cloud/Mate.h"
#include "ui/FrameTicker.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPainter>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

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
// Whether the eyes are shut at this time.
bool shut(MateState state, double time);

// Draws the whole figure into size (centred, scaled by the smaller side). Indices outside
// their tables are clamped first.
void draw(QPainter& p, const QSizeF& size, const MateLook& look, MateState state, bool book,
          double time);
// The head around the painter's origin, in units of u.
void drawHead(QPainter& p, double u, const MateLook& look, MateState state, const QColor& skin,
              const QColor& hair, double time);
}  // namespace MateArt

// The view: fills its frame; animated figures redraw at most 24 times a second.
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

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MateLook look_;
    MateState state_;
    bool book_;
    bool animated_;
    FrameTicker* frames_;
};

}  // namespace sv::rooms
