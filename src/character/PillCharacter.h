#pragma once
// The full-colour character: decorations behind, the capsule in the body colour, the animated
// eyes, decorations in front. It never follows the face.
#include "character/PillEyes.h"
#include "character/PillLook.h"

#include <QWidget>
#include "ui/FrameTicker.h"

namespace sv {

class PillCharacter : public QWidget {
    Q_OBJECT
public:
    explicit PillCharacter(PillLook look, Mood mood = Mood::looking,
                           std::optional<double> start = std::nullopt, bool still = false,
                           QSizeF size = QSizeF(86, 44), QWidget* parent = nullptr);

    const PillLook& look() const { return look_; }
    QSizeF characterSize() const { return size_; }
    // Where the capsule sits in the widget: the widget leaves room around it for the
    // decorations (8 left and right, 30 above, 4 below).
    QRectF capsuleRect() const;
    QSize sizeHint() const override;

    // Paints the whole character around `capsule` at t seconds into the mood. The eyes take
    // the capsule less 8 points on every side and never grow past their design size.
    static void paint(QPainter& p, const QRectF& capsule, const PillLook& look, Mood mood, double t,
                      std::optional<QPointF> gaze = std::nullopt);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PillLook look_;
    Mood mood_;
    double start_;
    bool still_;
    QSizeF size_;
    FrameTicker* tick_;
};

}  // namespace sv
