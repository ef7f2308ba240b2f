// The figure's pure geometry: scale, projection, skeletons, anchors, outline curve, spots.
#include "ui/figure/FigureMath.h"
#include "ui/figure/FigureRenderer.h"

#include <algorithm>
#include <cmath>

namespace sv {

using namespace figmath;

// The figure is fitted whole into the view, 1 unit wide and 1.2 high: a view of 300 by 240 gives
// min(300, 200) = 200.
double FigureRenderer::scale(QSizeF size) { return std::min(size.width(), size.height() / 1.2); }

// Turns figure coordinates, y upwards from the floor, into view coordinates, y downwards. In a 200
// by 240 view the scale is 200 and the front stage's origin lands at (100, 228); the side stage's
// lies 12 further left.
QPointF FigureRenderer::project(QPointF p, Stage stage, QSizeF size) {
    const double s = scale(size);
    const double x = size.width() / 2 + (stage == Stage::side ? -0.06 * s : 0.0) + s * p.x();
    const double y = size.height() - (size.height() - 1.12 * s) / 2 - 0.02 * s - s * p.y();
    return {x, y};
}

// Builds the profile from the pelvis up, each joint from the one below, so a bend low in the spine
// carries everything above it. The order of the assignments matters for that reason.
FigureRenderer::Side FigureRenderer::sideSkeleton(const Pose& pose, double breath) {
    const double F = pose.spineFlex;
    const double N = pose.neckFlex;
    const double H = pose.headForward;
    const double R = pose.retract;
    Side k;
    k.pelvis = {-0.02, 0.46};
    // The lower part of the spine takes 0.45 of the flexion and the upper part all of it: 40
    // degrees give 18 and 40.
    k.lowerA = 0.45 * F;
    k.m = k.pelvis + 0.15 * U(k.lowerA);
    k.upperA = F;
    // Breath enters here, so the shoulder, neck and head rise with it while the pelvis and k.m
    // stay still.
    k.n = k.m + 0.18 * U(F) + QPointF(0, breath);
    // The profile has a single shoulder point, so the stronger of the two shrugs lifts it.
    k.shoulder = k.n - 0.03 * U(F) + (0.004 - 0.03 * R) * P(F) +
                 0.04 * std::max(pose.shrugL, pose.shrugR) * U(F);
    k.neckBase = k.n + 0.012 * P(F) + 0.012 * U(F);
    // Pushing the head forward tilts the neck by 28 per unit, while the pitch below goes back by
    // 12, so the face does not tip down with the neck.
    k.neckA = 0.6 * F + 0.35 * N + 28 * H;
    k.neckTop = k.neckBase + 0.056 * U(k.neckA) + QPointF(0.022 * H, 0);
    k.pitch = 0.3 * F + 0.75 * N - 12 * H;
    k.head = k.neckTop + 0.066 * U(k.pitch) + 0.01 * P(k.pitch);
    return k;
}

// The front counterpart of sideSkeleton(), again built upwards. Here each shoulder has its own
// shrug, and the head takes the full sideways bend of the neck while the neck itself takes 0.6 of
// it.
FigureRenderer::Front FigureRenderer::frontSkeleton(const Pose& pose, double breath) {
    Front k;
    const double ss = pose.spineSide;
    const double tw = rad(pose.twist);
    k.ss = ss;
    k.lo = QPointF(0, 0.46) + 0.15 * U(0.45 * ss);
    k.C = k.lo + 0.18 * U(ss) + QPointF(0.02 * std::sin(tw), breath);
    // Turning the trunk narrows the shoulders: half the width is 0.118 facing forward, 0.0944 at
    // 60 degrees and still 0.0708 at 90.
    k.hw = 0.118 * (0.6 + 0.4 * std::cos(tw));
    const QPointF base = k.C - 0.03 * U(ss);
    k.SL = base - k.hw * P(ss) + 0.04 * pose.shrugL * U(ss);
    k.SR = base + k.hw * P(ss) + 0.04 * pose.shrugR * U(ss);
    k.na = ss + 0.6 * pose.neckSide;
    k.N = k.C + 0.058 * U(k.na);
    k.ha = ss + pose.neckSide;
    const double nod = std::sin(rad(pose.neckFlex));
    // The nod is split into two amounts that are never negative, and at most one of them is above
    // zero.
    k.down = std::max(nod, 0.0);
    k.up = std::max(-nod, 0.0);
    // The clamp keeps the head's size factor k.k between 0.895 and 1.105, however far forward the
    // pose asks.
    k.f = clamp(pose.headForward, -1.5, 1.5);
    k.Hd = k.N + (0.07 - 0.03 * k.down + 0.01 * k.up - 0.01 * k.f) * U(k.ha);
    k.k = 1 + 0.07 * k.f;
    return k;
}

// Gives a point in figure units on the side skeleton, with breath at zero so that the point
// depends on the pose alone and does not drift with time.
QPointF FigureRenderer::anchor(Anchor a, const Pose& pose) {
    const Side k = sideSkeleton(pose, 0);
    switch (a) {
        case Anchor::ear:
            return k.head - 0.012 * P(k.pitch) - 0.004 * U(k.pitch);
        case Anchor::shoulder:
            return k.shoulder;
        case Anchor::back:
            return k.m - 0.07 * P(k.lowerA);
        case Anchor::elbow: {
            const double u = rad(pose.armR.upper);
            // The same length and direction as the elbow in armJoints() for the side stage; a
            // change to one needs the other.
            return k.shoulder + 0.15 * QPointF(std::sin(u), -std::cos(u));
        }
        case Anchor::toe:
            return {0.34, 0.05};
    }
    return {};
}

// Draws a closed Catmull-Rom curve as cubic Béziers, passing through each point. Fewer than three
// points give an empty path. The winding fill keeps areas filled where a strongly bent outline
// overlaps itself.
QPainterPath FigureRenderer::smooth(const std::vector<QPointF>& pts) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const size_t n = pts.size();
    if (n < 3) return path;
    path.moveTo(pts[0]);
    for (size_t i = 0; i < n; ++i) {
        // Adding n before subtracting keeps the unsigned index from wrapping at i = 0.
        const QPointF& p0 = pts[(i + n - 1) % n];
        const QPointF& p1 = pts[i];
        const QPointF& p2 = pts[(i + 1) % n];
        const QPointF& p3 = pts[(i + 2) % n];
        // The control points lie a sixth of the way along the chord between a point's neighbours,
        // so the curve enters and leaves each point in one direction. For the square (0,0), (6,0),
        // (6,6), (0,6) the first controls are (1,-1) and (5,-1).
        path.cubicTo(p1 + (p2 - p0) / 6, p2 - (p3 - p1) / 6, p2);
    }
    path.closeSubpath();
    return path;
}

// Both the drawing and the wrist spots take their joints from here, so a highlight stays on the
// arm. Upper and fore are each measured from hanging down, not from one another: upper 0 and fore
// 90 give a right angle at the elbow.
FigureRenderer::ArmJoints FigureRenderer::armJoints(QPointF shoulder, const Limb& limb, Stage stage,
                                                    double side) {
    const double m = stage == Stage::front ? side : 1.0;
    auto D = [m](double a) { return QPointF(m * std::sin(rad(a)), -std::cos(rad(a))); };
    ArmJoints j;
    j.elbow = shoulder + 0.15 * D(limb.upper);
    j.wrist = j.elbow + 0.13 * D(limb.fore);
    // Only the profile shows the wrist bending; from the front the hand continues the forearm.
    const double h = stage == Stage::side ? limb.fore + limb.hand : limb.fore;
    j.tip = j.wrist + 0.06 * D(h);
    return j;
}

// The amplitude of 0.0035 is 7 steps, so a breath of 4.2 seconds passes through 15 distinct
// heights. At a scale of 200 one step is 0.1 pixel.
double FigureRenderer::breathing(double time) {
    // In steps of 1/2000 of the figure, a fraction of a pixel at the sizes it is shown: a held
    // pose then gives the same picture for a while, which a playing view keeps.
    return std::round(0.0035 * std::sin(2 * std::numbers::pi * time / 4.2) * 2000) / 2000;
}

double FigureRenderer::pulse(double time) {
    return 0.5 + 0.3 * std::sin(2 * std::numbers::pi * time / 1.6);
}

// The core is 0.4 of the spot's width but at least 2 view units, so it stays visible on small
// figures: width 0.036 at scale 100 would give 1.44 and becomes 2.
FigureRenderer::SpotStroke FigureRenderer::spotStroke(const Spot& spot, double s, double time) {
    const double p = pulse(time);
    return {spot.width * s, p, std::max(0.4 * spot.width * s, 2.0), 0.35 + 0.4 * p};
}

namespace {

using Spot = FigureRenderer::Spot;

// Appends the strokes for one focus area in figure units. Kinds that look alike from the front,
// such as the neck's back and front, share a case.
void frontSpots(const FigureRenderer::Front& k, const Pose& pose, const Focus& f,
                std::vector<Spot>& out) {
    const QPointF u = U(k.ss), p = P(k.ss), pa = P(0.45 * k.ss);
    const QPointF uh = U(k.ha), ph = P(k.ha);
    // The sign of the amount picks the shoulder, with zero going to k.SR; its size also scales the
    // sideways offsets below.
    const QPointF sd = f.amount < 0 ? k.SL : k.SR;
    const double d = f.amount;
    using K = Focus::Kind;
    switch (f.kind) {
        case K::neckSide:
            out.push_back(
                {k.C + 0.045 * u + 0.018 * d * p, k.C + 0.62 * (sd - k.C) + 0.018 * u, 0.04});
            break;
        case K::neckBack:
        case K::neckFront:
            out.push_back({k.C + 0.012 * u, k.N, 0.045});
            break;
        case K::chest:
        case K::upperBack:
            out.push_back({k.SL - 0.06 * u + 0.035 * p, k.SR - 0.06 * u - 0.035 * p, 0.055});
            break;
        case K::lowerBack:
            out.push_back({k.lo - 0.07 * pa, k.lo + 0.07 * pa, 0.045});
            break;
        case K::shoulders:
            // The two strokes meet in one point above k.C, so their round ends join into one band
            // that follows uneven shoulders.
            out.push_back({k.SL + 0.02 * u, k.C + 0.03 * u, 0.042});
            out.push_back({k.C + 0.03 * u, k.SR + 0.02 * u, 0.042});
            break;
        case K::side:
            out.push_back({QPointF(0.092 * d, 0.49), sd - 0.07 * u + 0.004 * d * p, 0.036});
            break;
        case K::wrists: {
            const auto l = FigureRenderer::armJoints(k.SL, pose.armL, Stage::front, -1);
            const auto r = FigureRenderer::armJoints(k.SR, pose.armR, Stage::front, 1);
            // Covers the last 30% of the forearm, 0.039 long, ending at the wrist.
            out.push_back({l.elbow + 0.7 * (l.wrist - l.elbow), l.wrist, 0.035});
            out.push_back({r.elbow + 0.7 * (r.wrist - r.elbow), r.wrist, 0.035});
            break;
        }
        case K::eyes:
            out.push_back({k.Hd - 0.026 * ph, k.Hd + 0.026 * ph, 0.028});
            break;
        case K::head:
            for (double g : {-1.0, 1.0})
                out.push_back(
                    {k.Hd + 0.05 * g * ph + 0.035 * uh, k.Hd + 0.055 * g * ph - 0.005 * uh, 0.026});
            break;
        case K::jaw:
            out.push_back({k.Hd - 0.05 * uh - 0.04 * ph, k.Hd - 0.05 * uh + 0.04 * ph, 0.028});
            break;
    }
}

// The profile counterpart of frontSpots(). The amount is not read here, as a profile cannot tell
// left from right.
void sideSpots(const FigureRenderer::Side& k, const Pose& pose, const Focus& f,
               std::vector<Spot>& out) {
    const QPointF pn = P(k.neckA), un = U(k.neckA);
    const QPointF pu = P(k.upperA), uu = U(k.upperA);
    const QPointF pl = P(k.lowerA), ul = U(k.lowerA);
    const QPointF pp = P(k.pitch), up = U(k.pitch);
    // Retracting the shoulders moves the upper end of the chest stroke outwards, from 0.064 to
    // 0.084 at full retraction, before the 0.012 inset.
    const double cr = 0.064 + 0.02 * pose.retract;
    using K = Focus::Kind;
    switch (f.kind) {
        case K::neckSide:
        case K::neckFront:
            out.push_back({k.neckBase + 0.018 * pn, k.neckTop + 0.018 * pn, 0.036});
            break;
        case K::neckBack:
            out.push_back({k.neckBase - 0.02 * pn, k.neckTop - 0.02 * pn + 0.02 * un, 0.036});
            break;
        case K::chest:
            out.push_back(
                {k.n + (cr - 0.012) * pu - 0.03 * uu, k.m + 0.064 * pl + 0.07 * ul, 0.045});
            break;
        case K::upperBack:
            out.push_back({k.n - 0.05 * pu - 0.02 * uu, k.m - 0.058 * pl + 0.03 * ul, 0.045});
            break;
        case K::lowerBack:
            out.push_back({k.m - 0.058 * pl, k.pelvis + QPointF(-0.07, 0.03), 0.045});
            break;
        case K::shoulders:
            out.push_back({k.shoulder + 0.025 * uu, k.shoulder - 0.025 * uu, 0.055});
            break;
        case K::side:
            out.push_back({k.m - 0.03 * pl, k.n - 0.02 * pu - 0.04 * uu, 0.045});
            break;
        case K::wrists: {
            const auto j = FigureRenderer::armJoints(k.shoulder, pose.armR, Stage::side, 1);
            // Unlike on the front stage, this stroke runs from the wrist to the fingertips, and
            // only for armR.
            out.push_back({j.wrist, j.tip, 0.04});
            break;
        }
        case K::eyes:
            out.push_back(
                {k.head + 0.04 * pp + 0.008 * up, k.head + 0.052 * pp + 0.008 * up, 0.026});
            break;
        case K::head:
            out.push_back({k.head - 0.06 * pp + 0.04 * up, k.head - 0.05 * pp - 0.025 * up, 0.04});
            break;
        case K::jaw:
            out.push_back(
                {k.head + 0.01 * pp - 0.05 * up, k.head + 0.055 * pp - 0.058 * up, 0.026});
            break;
    }
}

}  // namespace

// Builds the skeleton once and lets each focus add its strokes in the order given. The breath must
// be the one the body is drawn with, or the highlights would slide against it.
std::vector<FigureRenderer::Spot> FigureRenderer::spots(Stage stage, const Pose& pose,
                                                        const std::vector<Focus>& focus,
                                                        double breath) {
    std::vector<Spot> out;
    if (focus.empty()) return out;
    if (stage == Stage::front) {
        const Front k = frontSkeleton(pose, breath);
        for (const Focus& f : focus) frontSpots(k, pose, f, out);
    } else {
        const Side k = sideSkeleton(pose, breath);
        for (const Focus& f : focus) sideSpots(k, pose, f, out);
    }
    return out;
}

}  // namespace sv

namespace sv {

bool FigureRenderer::legsStill(Stage stage, const Pose& pose) {
    // The front stage draws an arm hanging behind the trunk before the legs, which cover it.
    auto behindLow = [](const Limb& l) { return l.behind && l.upper <= 80; };
    // An arm behind the back counts up to and including 80 degrees; raised further, it no longer
    // affects the legs. The side stage always answers false.
    return stage == Stage::front && !behindLow(pose.armL) && !behindLow(pose.armR);
}

// Collects everything that may change between frames of this pose in one figure-space box, then
// projects it. The margins follow the widths and blurs in the drawing code, so enlarging something
// there may need a larger margin here.
QRectF FigureRenderer::movingBounds(Stage stage, const Pose& pose, const std::vector<Focus>& focus,
                                    double time, QSizeF size) {
    if (!(size.width() > 0) || !(size.height() > 0)) return {};
    if (!std::isfinite(time)) time = 0;
    const double breath = breathing(time);
    // Figure-space boxes, each grown by what is drawn around it: limb widths, the arms' soft
    // shadows (offset and blur), and the head's hair and ears.
    QRectF box;
    auto add = [&box](QPointF c, double r) { box |= QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r); };
    auto arm = [&](QPointF shoulder, const Limb& limb, double side) {
        const ArmJoints j = armJoints(shoulder, limb, stage, side);
        // The widest sleeve reaches 0.041 from the spine, the shadow shifts by at most 0.01 and
        // its blur spreads 3 * 0.012: together 0.087, within the 0.1.
        for (QPointF q : {shoulder, j.elbow, j.wrist, j.tip}) add(q, 0.1);
    };
    if (stage == Stage::front) {
        const Front k = frontSkeleton(pose, breath);
        for (QPointF q : {k.lo, k.C, k.SL, k.SR, k.N}) add(q, 0.12);
        add(k.Hd, 0.2 * k.k);
        // The hips and the belt stay on the lap.
        box |= QRectF(QPointF(-0.2, 0.34), QPointF(0.2, 0.52));
        arm(k.SL, pose.armL, -1);
        arm(k.SR, pose.armR, 1);
        // When an arm is drawn behind the legs, its movement means repainting them too, so the box
        // goes down to the floor.
        if (!legsStill(stage, pose)) box |= QRectF(QPointF(-0.26, -0.02), QPointF(0.26, 0.52));
    } else {
        const Side k = sideSkeleton(pose, breath);
        for (QPointF q : {k.pelvis, k.m, k.n, k.shoulder, k.neckBase, k.neckTop}) add(q, 0.12);
        add(k.head, 0.2);
        arm(k.shoulder + QPointF(-0.012, 0.006), pose.armL, 1);
        arm(k.shoulder, pose.armR, 1);
        // Both legs and shoes, from the seat to the floor.
        box |= QRectF(QPointF(-0.2, -0.02), QPointF(0.42, k.pelvis.y() + 0.1));
    }
    for (const Spot& sp : spots(stage, pose, focus, breath)) {
        // Three radii of 0.02 make 0.06, which leaves 0.02 to spare.
        const double r = sp.width / 2 + 0.08;  // the glow's blur reaches three radii out
        add(sp.a, r);
        add(sp.b, r);
    }
    // Projection turns y over, so the box's top left lands below its bottom right; normalized()
    // puts the corners in order before the result is cut to the view.
    const QPointF a = project(box.topLeft(), stage, size), b = project(box.bottomRight(), stage, size);
    // A pixel for the edges' antialiasing.
    return QRectF(a, b).normalized().adjusted(-1, -1, 1, 1) & QRectF(QPointF(), size);
}

}  // namespace sv
