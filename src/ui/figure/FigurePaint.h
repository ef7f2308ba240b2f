#pragma once
// One drawing call of the figure (internal): the painter, stage, size and materials that every
// body part's painting shares, and the small drawing functions the parts are built from.
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/Palette.h"

#include <QBrush>
#include <QImage>
#include <QPainter>

#include <functional>
#include <initializer_list>
#include <vector>

namespace sv::figpaint {

// Blurs a premultiplied image in place (a Gaussian of standard deviation sigma, in pixels,
// approximated by three box passes); outside the image counts as clear.
void blur(QImage& image, double sigma);

class FigurePainter {
public:
    FigurePainter(QPainter& painter, Stage stage, QSizeF size, const Pose& pose, double time,
                  FigureRenderer::Layer layer = FigureRenderer::Layer::all);

    void paint(const std::vector<Focus>& focus);

private:
    using Points = std::vector<QPointF>;
    using Widths = std::vector<double>;

    QPointF pr(QPointF figure) const { return FigureRenderer::project(figure, stage_, size_); }
    QPointF pr(double x, double y) const { return pr(QPointF(x, y)); }

    QBrush material(const Tone& tone) const;
    QPen pen(double figureWidth, const QBrush& brush) const;
    QPainterPath organic(const Points& pts, const Widths& widths) const;
    QPainterPath curve(const Points& figurePts) const;  // smooth closed, projected
    void softShadow(const QPainterPath& path, QPointF offset);
    void blob(const Points& pts, const QColor& color);
    void local(QPointF at, double degrees, const std::function<void()>& body);
    // Draws `body` into an offscreen layer over `bounds` (view units), blurs it and composes it.
    void blurredLayer(const QRectF& bounds, double radius,
                      const std::function<void(QPainter&)>& body);
    void roundRect(double x, double y, double w, double h, double r, const QBrush& brush);
    void circle(QPointF centre, double diameter, const QBrush& brush);
    void strokeQuad(QPointF from, QPointF control, QPointF to, double width, const QBrush& brush);
    void strokeLine(QPointF from, QPointF to, double width, const QBrush& brush);
    FigureRenderer::ArmJoints arm(QPointF shoulder, const Limb& limb, bool near, double side,
                                  bool shadow);

    using Layer = FigureRenderer::Layer;
    bool still() const { return layer_ == Layer::all || layer_ == Layer::still; }
    bool moving() const {
        return layer_ == Layer::all || layer_ == Layer::moving || layer_ == Layer::body;
    }
    bool lit() const {
        return layer_ == Layer::all || layer_ == Layer::moving || layer_ == Layer::highlights;
    }
    void floorShadow();
    void front();
    void legs();  // front stage: legs, lap and shoes
    void side();
    void sideChair();
    void frontHead(const FigureRenderer::Front& k);
    void profileHead();
    void highlights(const std::vector<FigureRenderer::Spot>& spots);

    // Local-frame helpers for the heads (figure units, y up, no projection).
    static QRectF ellipseAt(double x, double y, double w, double h) {
        return {x - w / 2, y - h / 2, w, h};
    }
    void localStroke(const QPainterPath& path, double width, const QColor& color);
    void localQuad(QPointF from, QPointF control, QPointF to, double width, const QColor& color);
    void localLine(QPointF from, QPointF to, double width, const QColor& color);

    QPainter& p_;
    Stage stage_;
    QSizeF size_;
    Pose pose_;
    double time_;
    FigureRenderer::Layer layer_;
    double s_;
    double breath_;
    QBrush skin_, skinFar_, shirt_, shirtFar_, pants_, pantsFar_;
};

}  // namespace sv::figpaint
