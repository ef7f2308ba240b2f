#pragma once
// The pill on a strip across the top of the screen: the capsule grown out of the camera dot,
// its content, the character's decorations and the speech bubble. It follows the presenter's
// model and animates each change the way the model says. The pill is laid out on the strip,
// but the window covers only the room the pill takes on it and moves with the pill: a
// compositor that shadows the window anyway darkens nothing but the pill's own room.
#include "overlays/OverlayWindow.h"
#include "overlays/PillCenter.h"
#include "ui/Motion.h"

#include <QTransform>
#include <array>
#include <optional>

namespace sv {

class PillStage : public OverlayWindow {
    Q_OBJECT
public:
    explicit PillStage(PillModel& model, QWidget* parent = nullptr);

    // Lays the pill out on `strip` (screen coordinates) on `screen`.
    void setStrip(const QRect& strip, QScreen* screen);
    QRect strip() const { return strip_; }
    // The part of the strip the window covers now (strip coordinates).
    QRect room() const { return room_; }

    // The state drawn at `now` (for tests and painting).
    struct Frame {
        QSizeF capsule;       // w × h
        QPointF centre;       // in strip coordinates
        double pillOpacity;   // 0 in phase 0
        double contentShown;  // 0…1: opacity, 6 → 0 blur, 0.9 → 1 scale
        double backDecor;     // 0…1: scale 0.3 → 1 about the bottom edge, opacity
        double frontDecor;    // opacity
        double bubbleShown;   // 0…1: scale 0.6 → 1 about the tail, opacity
        bool character;
    };
    Frame frame(double now);
    // Where a frame's parts lie on the strip: painting and the window's room both take them
    // from here, and each part says itself how far it draws around its rectangle.
    struct Layout {
        QRectF capsule;
        bool back = false, front = false;  // the character's decoration layers are drawn
        QTransform backGrowth;             // the back layer grows up from the bottom edge
        std::optional<QRectF> bubble;      // the speech bubble's rectangle at full size
        QTransform bubbleGrowth;           // the bubble grows out from its tail
        // Everything the frame draws: the capsule, the decorations, the bubble with its tail
        // and shadow. Empty while the pill is invisible.
        QRectF drawn;
    };
    Layout layout(const Frame& f) const;
    // Renders `area` of the strip (the whole strip when null) into an image of its size.
    QImage render(double now, QRect area = {});

    // Without a compositor there is no invisible catcher window: the stage, shaped to the
    // pill, takes the click itself. None disarms it.
    void setClickAction(std::function<void()> action) { clickAction_ = std::move(action); }
    bool clickArmed() const { return bool(clickAction_); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void compositingChanged() override;

private:
    // The values that move the pill; copied to look ahead without moving the stage's own.
    struct Motion {
        Animated w{12}, h{12}, cy{-8}, opacity{0}, shown{0}, back{0}, front{0}, bubble{0};
        std::array<Animated*, 8> all() {
            return {&w, &h, &cy, &opacity, &shown, &back, &front, &bubble};
        }
    };
    Frame frameOf(Motion& m, double now) const;
    // The room the pill takes from `now` until its motion has settled (springs overshoot),
    // or only at `now`.
    QRect roomAhead(double now);
    QRect roomNow(double now);
    QRect fit(const QRectF& drawn) const;
    // Moves the window over `room` of the strip.
    void cover(const QRect& room);
    void paint(QPainter& p, double now);

    void follow();
    void tick();
    void arm(int fps);
    static bool movesWithTime(const Pill& pill);
    void updateMask(double now);
    std::function<void()> clickAction_;

    PillModel& model_;
    Motion m_;
    Animated oldFade_{0};
    QRect strip_, room_;
    std::optional<Pill> shownPill_, oldPill_;
    bool decorated_ = false;
    int lastPhase_ = 0;
    Timer tick_;
    int fps_ = 0;
    bool wasMoving_ = true;
};

}  // namespace sv
