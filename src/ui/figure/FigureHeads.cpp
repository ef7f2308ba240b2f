// The figure's heads, drawn in a local frame of their own (figure units, y up, origin at the
// head's centre): a front face that turns, nods and pushes forward, and a fixed profile.
#include "ui/Theme.h"
#include "ui/figure/FigureMath.h"
#include "ui/figure/FigurePaint.h"

#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace sv::figpaint {

using namespace figmath;

namespace {

const QColor& hairShine() {
    static const QColor c(87, 70, 58);
    return c;
}

const QColor& nostril() {
    static const QColor c(156, 94, 72);
    return c;
}

// Runs the points through the closed smoothing curve as they stand, in the head's local units and
// with no projection, unlike curve(), which projects into the view. The result is empty for fewer
// than three points.
QPainterPath shape(std::initializer_list<QPointF> pts) {
    return FigureRenderer::smooth(std::vector<QPointF>(pts));
}

// Light at the centre, base tone halfway out and shade from the radius onward, since a gradient
// repeats its last colour beyond its end.
QRadialGradient skinGradient(QPointF centre, double radius) {
    QRadialGradient g(centre, radius);
    g.setColorAt(0, Tone::skin().light);
    g.setColorAt(0.5, Tone::skin().base);
    g.setColorAt(1, Tone::skin().shade);
    return g;
}

}  // namespace

// Fakes depth in a flat drawing by shifting each feature by its own multiple of tx: ears -0.3,
// hair 0.25, eyes and mouth 1, nose 1.2 to 1.3. Painting runs from back to front, so the face
// covers the inner halves of the ears and the features lie over the skin. front() calls this
// inside local(); the scale set here stays on the painter and applies to every part below.
void FigurePainter::frontHead(const FigureRenderer::Front& k) {
    // A head pushed forward looks larger.
    p_.scale(k.k, k.k);
    const double turn = pose_.headTurn;
    // Sideways shift of the features: a turn of 30 degrees gives 0.015, which puts the eyes at
    // -0.007 and 0.037.
    const double tx = 0.03 * std::sin(rad(turn));
    // Vertical shift of the features, from 0.03 at a full tip up to -0.05 at a full nod.
    const double yo = 0.03 * k.up - 0.05 * k.down;
    // Shortens the vertical distances between features as the head nods: at down = 1 they shrink
    // to 70 %, so the mouth's ends sit 0.0301 below yo instead of 0.043.
    const double q = 1 - 0.3 * k.down;
    const double hv = 0.026 * k.up - 0.04 * k.down;

    // Ears move against the turn; the far one hides beyond 25 degrees.
    auto ear = [&](double x) {
        QPainterPath e;
        e.addEllipse(ellipseAt(x - 0.3 * tx, 0.5 * yo - 0.004, 0.024, 0.036));
        p_.fillPath(e, Palette::skinShade());
    };
    // A positive turn shifts the features toward +x, so the ear on that side is the far one. At
    // exactly 25 degrees both are still drawn.
    if (!(turn < -25)) ear(-0.058);
    if (!(turn > 25)) ear(0.058);

    const QPainterPath face = shape({{0, 0.074},
                                     {0.042, 0.066},
                                     {0.06, 0.035},
                                     {0.061, -0.005},
                                     {0.052, -0.042},
                                     {0.032, -0.068},
                                     {0, -0.078},
                                     {-0.032, -0.068},
                                     {-0.052, -0.042},
                                     {-0.061, -0.005},
                                     {-0.06, 0.035},
                                     {-0.042, 0.066}});
    // The light spot sits up and to the left of the face's middle and drifts half as far as the
    // features.
    p_.fillPath(face, skinGradient({0.5 * tx - 0.02, 0.5 * yo + 0.02}, 0.1));

    // The chin crease of a head pulled back.
    if (k.f < -0.2)
        localQuad({-0.026, -0.071}, {0, -0.086}, {0.026, -0.071}, 0.0045,
                  withAlpha(Palette::skinShade(), 0.9 * std::min(-k.f, 1.0)));

    for (double cx : {-0.036, 0.036}) {
        QPainterPath cheek;
        cheek.addEllipse(ellipseAt(tx + cx, yo - 0.03 * q, 0.024, 0.014));
        p_.fillPath(cheek, Palette::blush());
    }

    // Hair: points low on the head follow the nod fully, the crown hardly at all.
    static const QPointF hairPts[] = {
        {-0.064, 0},    {-0.066, 0.036}, {-0.05, 0.07},  {-0.02, 0.088},  {0.022, 0.09},
        {0.053, 0.073}, {0.066, 0.04},   {0.064, 0.004}, {0.057, 0.022},  {0.047, 0.044},
        {0.018, 0.05},  {-0.006, 0.043}, {-0.032, 0.05}, {-0.052, 0.036}, {-0.058, 0.014}};
    // The points run up the outside of the hair from the left temple, over the crown to the right
    // one, then back along the fringe, so their order is the outline.
    std::vector<QPointF> hair;
    for (const QPointF& h : hairPts) {
        // Share of hv a point takes: 1 at y = 0, about 0.02 at y = 0.09. In a full nod hv is
        // -0.04, so the point at y = 0.04 gets 0.57 of it and drops about 0.023.
        const double c = clamp((0.092 - h.y()) / 0.092, 0, 1);
        hair.push_back({h.x() + 0.25 * tx, h.y() + hv * c});
    }
    p_.fillPath(FigureRenderer::smooth(hair), Palette::hair());
    // The shine's low end takes 0.2 of hv, close to what a hair point at y = 0.07 gets, so the
    // streak stays on the hair as it moves.
    localQuad({0.25 * tx - 0.04, 0.07 + 0.2 * hv}, {0.25 * tx - 0.018, 0.086},
              {0.25 * tx + 0.012, 0.084}, 0.006, hairShine());

    for (double dx : {-0.022, 0.022}) {
        const double ex = tx + dx;
        const double ey = yo + 0.004 * q;
        // Beyond this nod the open eye gives way to a lowered lid, a short stroke sagging in the
        // middle.
        if (k.down > 0.45) {
            localQuad({ex - 0.008, ey + 0.001}, {ex, ey - 0.006}, {ex + 0.008, ey + 0.001}, 0.0045,
                      Palette::hair());
        } else {
            QPainterPath eye;
            eye.addEllipse(ellipseAt(ex, ey, 0.011, 0.013));
            p_.fillPath(eye, Palette::hair());
            QPainterPath glint;
            // Placed by its corner, not its centre, which leaves the glint slightly left of the
            // eye's middle. It climbs as the head tips up.
            glint.addEllipse(QRectF(ex - 0.003, ey + 0.002 + 0.003 * k.up, 0.0035, 0.0035));
            p_.fillPath(glint, QColor::fromRgbF(1, 1, 1, 0.9f));
        }
        localLine({ex - 0.011, yo + 0.021 * q + 0.004 * k.up},
                  {ex + 0.011, yo + 0.023 * q + 0.004 * k.up}, 0.0055, Palette::hair());
    }

    // The tip shifts more than the bridge, so the nose slants into the turn.
    localQuad({1.2 * tx, yo - 0.006 * q}, {1.3 * tx + 0.006, yo - 0.024 * q},
              {1.3 * tx - 0.004, yo - 0.026 * q}, 0.0045, Palette::skinShade());

    // Nostrils appear already at 0.48 opacity just above the threshold and are fully opaque from
    // up = 0.625.
    if (k.up > 0.3) {
        const QColor c = withAlpha(nostril(), std::min(1.6 * k.up, 1.0));
        for (double dx : {-0.006, 0.006}) {
            QPainterPath n;
            n.addEllipse(ellipseAt(1.3 * tx + dx, yo - 0.0283, 0.0056, 0.0034));
            p_.fillPath(n, c);
        }
    }

    localQuad({tx - 0.012, yo - 0.043 * q}, {tx, yo - 0.05 * q}, {tx + 0.012, yo - 0.043 * q},
              0.0045, Palette::lip());
}

// Reads nothing from the pose: all coordinates are constants, facing +x, and side() tilts the
// whole head by the pitch through local(). The outline climbs the back of the skull, crosses the
// crown and comes down the face, with the nose tip at x = 0.083, then returns along the jaw.
void FigurePainter::profileHead() {
    p_.fillPath(shape({{-0.066, 0.005},
                       {-0.062, 0.045},
                       {-0.035, 0.074},
                       {0.01, 0.082},
                       {0.048, 0.064},
                       {0.064, 0.03},
                       {0.063, 0.012},
                       {0.071, -0.002},
                       {0.083, -0.018},
                       {0.069, -0.026},
                       {0.071, -0.038},
                       {0.066, -0.048},
                       {0.067, -0.06},
                       {0.05, -0.076},
                       {0.015, -0.072},
                       {-0.02, -0.052},
                       {-0.05, -0.04},
                       {-0.064, -0.02}}),
                skinGradient({0.03, 0.025}, 0.11));
    {
        QPainterPath cheek;
        cheek.addEllipse(ellipseAt(0.042, -0.029, 0.024, 0.014));
        p_.fillPath(cheek, Palette::blush());
    }
    // Runs about 0.01 outside the skull at the back and crown, then returns along the hairline
    // inside the face, covering the skin's upper edge.
    p_.fillPath(shape({{-0.072, -0.03},
                       {-0.073, 0.02},
                       {-0.06, 0.062},
                       {-0.03, 0.089},
                       {0.015, 0.095},
                       {0.052, 0.076},
                       {0.066, 0.05},
                       {0.046, 0.053},
                       {0.016, 0.049},
                       {-0.004, 0.036},
                       {-0.014, 0.016},
                       {-0.032, 0.004},
                       {-0.05, -0.012},
                       {-0.06, -0.038}}),
                Palette::hair());
    localQuad({-0.045, 0.07}, {-0.015, 0.092}, {0.02, 0.088}, 0.006, hairShine());

    // Painted after the hair, which would otherwise cover it.
    QPainterPath ear;
    ear.addEllipse(ellipseAt(-0.012, -0.0055, 0.024, 0.037));
    p_.fillPath(ear, Tone::skin().shade);
    QPainterPath inner;
    inner.addEllipse(ellipseAt(-0.013, -0.006, 0.012, 0.022));
    p_.fillPath(inner, withAlpha(Tone::skinFar().shade, 0.6));

    QPainterPath eye;
    eye.addEllipse(ellipseAt(0.048, 0.008, 0.009, 0.012));
    p_.fillPath(eye, Palette::hair());
    QPainterPath glint;
    glint.addEllipse(ellipseAt(0.048, 0.0095, 0.003, 0.003));
    p_.fillPath(glint, QColor::fromRgbF(1, 1, 1, 0.9f));

    // The brow, then the mouth, which stops just inside the lips' outline so that its round end
    // does not stick out of the profile.
    localLine({0.037, 0.024}, {0.058, 0.022}, 0.0055, Palette::hair());
    localLine({0.058, -0.041}, {0.068, -0.04}, 0.0045, Palette::lip());
}

}  // namespace sv::figpaint
