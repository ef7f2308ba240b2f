#pragma once
// A small card that floats over its view's window: chart tooltips and hover popovers may
// reach past the view's own edges (above a chart's plot, above a strip's bars), which a
// widget's own painting cannot. It takes no pointer input and goes with the view it serves.
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace sv {

class Floater : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRectF& card)>;

    // `anchor` is the view the card belongs to; the card is deleted with it. With `animated`
    // the card comes and goes with a quick fade and a scale from 95 % about its bottom edge.
    explicit Floater(QWidget* anchor, bool animated = false);
    ~Floater() override;

    // Shows the card over `rect`, given in the anchor's coordinates, painted by `paint`.
    void present(const QRectF& rect, Paint paint);
    void dismiss();
    bool presented() const { return presented_; }
    // Where the card stands, in the anchor's coordinates (empty when dismissed).
    QRectF rectInAnchor() const { return presented_ ? rect_ : QRectF(); }
    // 0…1: how far the card has come in (1 at once without animation).
    double appearance() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void place();
    QPointer<QWidget> anchor_;
    QRectF rect_;
    Paint paint_;
    bool presented_ = false;
    bool animated_ = false;
    MotionValue<double> appear_;
};

}  // namespace sv
