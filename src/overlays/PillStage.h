#pragma once
// The strip across the top of the screen that draws the pill: the capsule grown out of the
// camera dot, its content, the character's decorations and the speech bubble. It follows the
// presenter's model and animates each change the way the model says.
#include "ui/Motion.h"
#include "overlays/OverlayWindow.h"
#include "overlays/PillCenter.h"

namespace sv {

class PillStage : public OverlayWindow {
    Q_OBJECT
public:
    explicit PillStage(PillModel& model, QWidget* parent = nullptr);

    // The state drawn at `now` (for tests and painting).
    struct Frame {
        QSizeF capsule;       // w × h
        QPointF centre;       // in stage coordinates
        double pillOpacity;   // 0 in phase 0
        double contentShown;  // 0…1: opacity, 6 → 0 blur, 0.9 → 1 scale
        double backDecor;     // 0…1: scale 0.3 → 1 about the bottom edge, opacity
        double frontDecor;    // opacity
        double bubbleShown;   // 0…1: scale 0.6 → 1 about the tail, opacity
        bool character;
    };
    Frame frame(double now);
    // Renders the stage into an image of the widget's size.
    QImage render(double now);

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
    void follow();
    void tick();
    void arm(int fps);
    static bool movesWithTime(const Pill& pill);
    void updateMask(double now);
    std::function<void()> clickAction_;

    PillModel& model_;
    Animated w_{12}, h_{12}, cy_{-8}, opacity_{0}, shown_{0}, back_{0}, front_{0}, bubble_{0};
    Animated oldFade_{0};
    std::optional<Pill> shownPill_, oldPill_;
    bool decorated_ = false;
    int lastPhase_ = 0;
    Timer tick_;
    int fps_ = 0;
    bool wasMoving_ = true;
};

}  // namespace sv
