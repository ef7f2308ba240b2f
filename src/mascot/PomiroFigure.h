#pragma once
// The mascot drawn large: a breathing capsule over a soft shadow in the user's look, eyes that
// follow the pointer or the user's face, a wobble and a short reaction when poked, floating
// "z" letters asleep. Every frame is a function of the clock, so the view keeps no state but
// its inputs. Also the speech bubble's outline and the sidebar's one-colour silhouette.
#include "character/PillEyes.h"
#include "character/PillLook.h"
#include "system/Clock.h"
#include "system/Store.h"

#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>
#include "ui/FrameTicker.h"

namespace sv {

// Where the mouse is and where the figure lies, both in the page's coordinates. Shared by the
// page (which writes it) and the figure (which reads it every frame).
struct Pointer {
    std::optional<QPointF> point;
    QRectF stage;
    // The gaze toward the pointer in −1…1 (positive: right, down); none without a point or
    // with an empty stage.
    std::optional<QPointF> gaze() const;
};

class PomiroFigure : public QWidget {
    Q_OBJECT
public:
    // The design box every length is given in.
    static constexpr double kWidth = 130, kHeight = 110;

    struct Inputs {
        PillLook look;
        Mood mood = Mood::looking;
        double start = 0;  // Unix seconds: origin of the idle animation
        std::shared_ptr<Pointer> pointer;
        double poked = Store::kDistantPast;
        Mood pokeMood = Mood::happy;
        bool face = false;  // the camera's view of the face goes first
    };

    explicit PomiroFigure(Inputs in, QWidget* parent = nullptr);
    const Inputs& inputs() const { return in_; }
    void setInputs(Inputs in);

    // The gaze at time `when`: the fresh face first (when asked), else the pointer's.
    std::optional<QPointF> gazeAt(double when) const;

    // How long a poke's eyes last.
    static double reactionWindow(Mood pokeMood);
    // The body's capsule at t seconds of idle and `poke` seconds after a poke, in the design box.
    static QRectF body(Mood mood, double t, double poke);
    // Draws the whole figure fitted into `size`.
    static void draw(QPainter& p, QSizeF size, const PillLook& look, Mood mood, double t,
                     double poke, std::optional<QPointF> gaze, Mood pokeMood = Mood::happy);
    // The scale and offset that fit the design box into `size`.
    static QTransform fit(QSizeF size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Inputs in_;
    FrameTicker* tick_;
};

// The bubble around the mascot's line: a rounded rectangle with a tail pointing left.
QPainterPath speechBubble(const QRectF& r);

// The sidebar's still silhouette of the mascot (capsule, ears, eye holes) filling `r`.
void drawMiniPomiro(QPainter& p, const QRectF& r, PillEars ears, bool awake);

}  // namespace sv
