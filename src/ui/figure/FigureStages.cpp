// The two stages of the figure, back to front: the chair, the lower body, the trunk, the head
// and the arms in the order that keeps each part in front of what it hides.
#include "ui/Theme.h"
#include "ui/figure/FigureMath.h"
#include "ui/figure/FigurePaint.h"

#include <QLinearGradient>

namespace sv::figpaint {

using namespace figmath;

// Uses only constants, never the pose, which lets front() put the legs in the kept still picture.
// The order matters: legs first, the lap over their upper ends, then the shoes over the ankles.
void FigurePainter::legs() {
    // One width for each of the five centreline points below, from thigh to ankle; a point added
    // there needs a width here.
    const Widths legW{0.05, 0.054, 0.049, 0.038, 0.031};
    // The sign mirrors the same leg to the other side of the picture.
    for (double sx : {1.0, -1.0}) {
        p_.fillPath(organic({{-0.09 * sx, 0.44},
                             {-0.1 * sx, 0.385},
                             {-0.104 * sx, 0.31},
                             {-0.104 * sx, 0.2},
                             {-0.104 * sx, 0.1}},
                            legW),
                    pants_);
    }
    // Reaches from y = 0.464 down to about 0.36, so it hides the tops of the legs, which start at
    // 0.44, and joins them into one shape.
    p_.fillPath(curve({{-0.108, 0.464},
                       {0.108, 0.464},
                       {0.152, 0.395},
                       {0.12, 0.36},
                       {0.05, 0.362},
                       {0, 0.378},
                       {-0.05, 0.362},
                       {-0.12, 0.36},
                       {-0.152, 0.395}}),
                pants_);
    strokeQuad({0, 0.43}, {0.004, 0.405}, {0, 0.382}, 0.006, withAlpha(Tone::pants().shade, 0.8));

    for (double c : {-0.104, 0.104}) {
        // The gradient's ends go through pr() because curve() returns a path already in view
        // coordinates. Each shoe is lit from its own upper left.
        QLinearGradient g(pr(c - 0.05, 0.095), pr(c + 0.05, 0.055));
        g.setColorAt(0, Tone::shoe().light);
        g.setColorAt(0.45, Tone::shoe().base);
        g.setColorAt(1, Tone::shoe().shade);
        p_.fillPath(curve({{c - 0.045, 0.05},
                           {c - 0.04, 0.085},
                           {c, 0.099},
                           {c + 0.04, 0.085},
                           {c + 0.045, 0.05}}),
                    g);
        roundRect(c - 0.048, 0.047, 0.096, 0.012, 0.006, Palette::sole());
    }
}

// Computes the skeleton once and paints in strict back-to-front order. The layer decides how much
// runs: the still layer ends after the chair and possibly the legs, the moving ones skip the
// chair. Each arm falls into exactly one of three groups, behind and low, behind and high, or not
// behind, and is painted at that group's place in the order.
void FigurePainter::front() {
    const auto k = FigureRenderer::frontSkeleton(pose_, breath_);
    // u runs along the spine and p across it; pa is the same for the waist, which takes 45 % of
    // the tilt. With a spine angle of 20 degrees the waist leans 9.
    const QPointF u = U(k.ss), p = P(k.ss), pa = P(0.45 * k.ss);

    // Chair, its back showing behind the body.
    if (still()) {
        // Fixed numbers only, since a picture of this layer is reused over many poses.
        roundRect(-0.2, 0.12, 0.4, 0.03, 0.015, Palette::chairShade());
        for (double x : {-0.2, 0.0, 0.2}) circle({x, 0.05}, 0.064, Palette::chairShade());
        roundRect(-0.016, 0.4, 0.032, 0.28, 0.01, Palette::chairLight());
        roundRect(-0.17, 0.98, 0.34, 0.48, 0.07, Palette::chair());
        roundRect(-0.14, 0.95, 0.28, 0.42, 0.055, withAlpha(Palette::chairLight(), 0.5));
        roundRect(-0.23, 0.45, 0.46, 0.06, 0.03, Palette::chair());
    }

    // Arms behind the trunk, in the far materials, covered by the trunk that follows.
    auto behindLow = [](const Limb& l) { return l.behind && l.upper <= 80; };
    // Together with behindLow this covers every arm marked behind once: an upper angle of exactly
    // 80 counts as low, 81 as high.
    auto behindHigh = [](const Limb& l) { return l.behind && l.upper > 80; };
    if (moving()) {
        if (behindLow(pose_.armL)) arm(k.SL, pose_.armL, false, -1, false);
        if (behindLow(pose_.armR)) arm(k.SR, pose_.armR, false, 1, false);
    }

    // Legs hanging toward the viewer, the lap over them: still unless an arm hangs behind them.
    const bool legsStill = FigureRenderer::legsStill(stage_, pose_);
    // Full drawing needs its own test, because still() and moving() are both true there. Otherwise
    // the legs go to the still layer when legsStill is true and to the moving or body layer when
    // it is false, so the two layers laid over each other hold them once.
    if (layer_ == FigureRenderer::Layer::all || legsStill == still()) legs();
    if (!moving()) return;

    // The neck starts slightly below the chest point, so the trunk painted next hides its lower
    // end.
    p_.fillPath(organic({k.C - 0.012 * u, k.N}, {0.027, 0.025}), material(Tone::neck()));

    // Trunk: hips and lap fixed, waist, shoulders and neckline following bend, twist and shrugs.
    const Points trunk{
        {-0.1, 0.448},
        k.lo - 0.09 * pa,
        k.SL - 0.055 * u + 0.004 * p,
        k.SL - 0.02 * p + 0.014 * u,
        k.C - 0.044 * p + 0.024 * u,
        k.C - 0.022 * p + 0.026 * u,
        k.C + 0.022 * p + 0.026 * u,
        k.C + 0.044 * p + 0.024 * u,
        k.SR + 0.02 * p + 0.014 * u,
        k.SR - 0.055 * u - 0.004 * p,
        k.lo + 0.09 * pa,
        {0.1, 0.448},
        {0, 0.43},
    };
    // Kept in a variable because the shirt's crease is clipped to the same outline.
    const QPainterPath trunkPath = curve(trunk);
    p_.fillPath(trunkPath, shirt_);

    const double a = 0.45 * k.ss;
    // The clip must be undone before the head and front arms, or they would be cut off at the
    // shirt's edge. Intersecting keeps a clip the caller has set.
    p_.save();
    p_.setClipPath(trunkPath, Qt::IntersectClip);
    strokeQuad(k.lo - 0.05 * P(a) + 0.02 * U(a), k.lo - 0.01 * P(a),
               k.lo + 0.03 * P(a) - 0.03 * U(a), 0.005, withAlpha(Tone::shirt().shade, 0.5));
    p_.restore();

    // Points 5 and 6 of the trunk are the inner ends of the neckline. Inserting a point before
    // them in the list moves the collar stroke unless these indices change too.
    strokeQuad(trunk[5], k.C + 0.002 * u, trunk[6], 0.008, Palette::shirtShade());
    roundRect(-0.1, 0.455, 0.2, 0.025, 0.008, Tone::pants().base);

    // An arm raised overhead behind the head goes over the trunk but under the head.
    if (behindHigh(pose_.armL)) arm(k.SL, pose_.armL, true, -1, false);
    if (behindHigh(pose_.armR)) arm(k.SR, pose_.armR, true, 1, false);

    // The head is drawn in its own frame, centred at Hd and tilted by ha, after the overhead arms
    // and before the front ones, so a hand can pass before the face.
    local(k.Hd, k.ha, [&] { frontHead(k); });

    if (!pose_.armL.behind) arm(k.SL, pose_.armL, true, -1, true);
    if (!pose_.armR.behind) arm(k.SR, pose_.armR, true, 1, true);
}

void FigurePainter::sideChair() {
    roundRect(-0.2, 0.12, 0.44, 0.03, 0.015, Palette::chairShade());
    for (double x : {-0.2, 0.02, 0.24}) circle({x, 0.05}, 0.064, Palette::chairShade());
    roundRect(0, 0.4, 0.032, 0.28, 0.01, Palette::chairLight());
    {
        // A slanted bar 0.05 wide whose top lies 0.02 further toward +x than its foot, which an
        // upright roundRect cannot give. The seat painted last covers the foot.
        QPainterPath back(pr(-0.17, 0.47));
        back.lineTo(pr(-0.12, 0.47));
        back.lineTo(pr(-0.1, 0.98));
        back.lineTo(pr(-0.15, 0.98));
        back.closeSubpath();
        p_.fillPath(back, Palette::chair());
    }
    roundRect(-0.16, 0.45, 0.37, 0.06, 0.028, Palette::chair());
}

// Paints from the far side to the near one: leg, shoe and arm, then the near leg, neck, trunk,
// head and near arm. armL is the far arm and armR the near one. The far arm lies between the two
// legs, so the legs belong to the moving part here, and only the chair is still.
void FigurePainter::side() {
    const auto k = FigureRenderer::sideSkeleton(pose_, breath_);
    const QColor farGrey(181, 188, 199);

    if (still()) sideChair();
    if (!moving()) return;

    const Widths legW{0.066, 0.058, 0.047, 0.046, 0.036, 0.03};
    // Adds a point halfway along the thigh, making six points for the six widths. With the pelvis
    // at y = 0.46 both thighs start level with their knees, the near one at 0.455.
    auto leg = [&](QPointF a, QPointF knee, QPointF p3, QPointF p4, QPointF ankle,
                   const Tone& tone) {
        // A leg in the near tone gets the near material, any other the far one.
        const QBrush& brush = tone.light == Tone::pants().light ? pants_ : pantsFar_;
        p_.fillPath(organic({a, a + 0.5 * (knee - a), knee, p3, p4, ankle}, legW), brush);
    };

    // Far leg, shoe and arm.
    leg(k.pelvis + QPointF(0.008, 0.003), {0.228, 0.463}, {0.2316, 0.352}, {0.237, 0.1855},
        {0.24, 0.093}, Tone::pantsFar());
    {
        // The far leg and shoe repeat the near ones shifted by (-0.022, 0.008), except that the
        // sole keeps its height. A change to one set of points needs the same change in the other.
        QLinearGradient g(pr(0.24, 0.123), pr(0.26, 0.053));
        g.setColorAt(0, Palette::sole());
        g.setColorAt(0.45, Palette::sole());
        g.setColorAt(1, farGrey);
        p_.fillPath(curve({{0.208, 0.058},
                           {0.206, 0.101},
                           {0.24, 0.113},
                           {0.29, 0.097},
                           {0.332, 0.077},
                           {0.336, 0.058}}),
                    g);
    }
    roundRect(0.206, 0.047, 0.132, 0.012, 0.006, Palette::sole());
    strokeLine({0.252, 0.105}, {0.285, 0.093}, 0.005, farGrey);
    arm(k.shoulder + QPointF(-0.012, 0.006), pose_.armL, false, 1, false);

    // Near leg and shoe.
    leg(k.pelvis + QPointF(0.03, -0.005), {0.25, 0.455}, {0.2536, 0.344}, {0.259, 0.1775},
        {0.262, 0.085}, Tone::pants());
    {
        QLinearGradient g(pr(0.262, 0.115), pr(0.282, 0.045));
        g.setColorAt(0, Tone::shoe().light);
        g.setColorAt(0.45, Tone::shoe().base);
        g.setColorAt(1, Tone::shoe().shade);
        p_.fillPath(curve({{0.23, 0.05},
                           {0.228, 0.093},
                           {0.262, 0.105},
                           {0.312, 0.089},
                           {0.354, 0.069},
                           {0.358, 0.05}}),
                    g);
    }
    roundRect(0.228, 0.047, 0.132, 0.012, 0.006, Palette::sole());
    strokeLine({0.274, 0.097}, {0.307, 0.085}, 0.005, Tone::shoe().shade);

    // Starts below the neck's base along the upper spine, so the shirt painted next covers the
    // end.
    p_.fillPath(organic({k.neckBase - 0.014 * U(k.upperA), k.neckTop}, {0.027, 0.025}),
                material(Tone::neck()));

    // Squeezing the shoulders back pushes the chest and belly forward.
    const double cr = 0.064 + 0.02 * pose_.retract;
    const double cb = 0.066 + 0.01 * pose_.retract;
    // Points at m use the lower spine's axes and points at n the upper's, so the shirt bends at
    // the waist when the two tilts differ.
    const QPointF pu = P(k.upperA), uu = U(k.upperA), pl = P(k.lowerA), ul = U(k.lowerA);
    p_.fillPath(curve({
                    k.pelvis + QPointF(-0.08, -0.004),
                    k.m - 0.07 * pl,
                    k.n - 0.062 * pu - 0.03 * uu,
                    k.n - 0.032 * pu + 0.02 * uu,
                    k.n + 0.018 * pu + 0.024 * uu,
                    k.n + cr * pu - 0.045 * uu,
                    k.m + cb * pl + 0.02 * ul,
                    k.pelvis + QPointF(0.072, -0.012),
                    k.pelvis + QPointF(0, -0.034),
                }),
                shirt_);
    // Follows the pelvis alone and lies over the shirt's hem, which keeps the seat in place while
    // the trunk leans.
    blob({k.pelvis + QPointF(-0.082, 0.005), k.pelvis + QPointF(0.074, -0.002),
          k.pelvis + QPointF(0.07, -0.03), k.pelvis + QPointF(-0.075, -0.024)},
         Tone::pants().base);

    local(k.head, k.pitch, [&] { profileHead(); });
    // Last, so the near arm with its shadow lies over trunk, head and legs.
    arm(k.shoulder, pose_.armR, true, 1, true);
}

}  // namespace sv::figpaint
