#pragma once
// One layer of the character's decorations as a view, for stacking behind and in front of a
// capsule drawn by someone else. The view is the capsule's size plus room for the decorations
// (8 left and right, 30 above, 4 below); the capsule sits at (8, 30). It takes no clicks.
#include "character/PillLook.h"

#include <QWidget>

namespace sv {

class PillDecorView : public QWidget {
    Q_OBJECT
public:
    PillDecorView(PillLook look, QSizeF size, bool front = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QRectF capsuleRect() const { return QRectF(QPointF(8, 30), size_); }
    bool front() const { return front_; }
    void setFront(bool f) {
        front_ = f;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PillLook look_;
    QSizeF size_;
    bool front_;
};

}  // namespace sv
