#pragma once
// A drop shadow for a widget whose outline never changes (a bar, a card): the same picture as
// Qt's QGraphicsDropShadowEffect, but the blurred shadow is made once per size and the widget
// then paints itself straight over it. Qt's effect renders the whole widget into a pixmap and
// blurs it again on every repaint of any child, so a ticking label inside a shadowed bar
// cost a full re-render and blur per frame; here it costs its own rectangle.
#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointF>

namespace sv {

class StillShadow : public QGraphicsEffect {
    Q_OBJECT
public:
    StillShadow(QColor color, double blurRadius, QPointF offset, QObject* parent = nullptr);

    QRectF boundingRectFor(const QRectF& rect) const override;
    // How many times the shadow was made (for tests).
    int shadowsMade() const { return made_; }

protected:
    void draw(QPainter* painter) override;

private:
    QColor color_;
    double blur_;
    QPointF offset_;
    QImage shadow_;  // in device pixels, placed at shadowAt_
    QPoint shadowAt_;
    QSize madeFor_;
    qreal madeAt_ = 0;  // device pixel ratio
    int made_ = 0;
};

}  // namespace sv
