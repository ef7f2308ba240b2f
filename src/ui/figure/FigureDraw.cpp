// The figure drawing's outer steps and the small functions every body part is built from:
// materials, organic outlines, soft shadows, blobs, local frames, arms and highlights.
#include "ui/figure/FigureMath.h"
#include "ui/figure/FigurePaint.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sv {

using namespace figmath;

// Builds a fresh FigurePainter for this one frame, so nothing carries over from one call to the
// next. The save and restore give the caller back its pen, hints and transform.
void FigureRenderer::draw(QPainter& painter, const Pose& pose, const std::vector<Focus>& focus,
                          double time, QSizeF size, Layer layer) const {
    // The negated comparisons also turn away NaN, which a plain `<= 0` test would let through into
    // the scale.
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    if (!std::isfinite(time)) time = 0;
    painter.save();
    figpaint::FigurePainter(painter, stage, size, pose, time, layer).paint(focus);
    painter.restore();
}

// Moves the origin to the rectangle's corner and hands on to the size-based overload, which knows
// nothing of positions.
void FigureRenderer::draw(QPainter& painter, const Pose& pose, const std::vector<Focus>& focus,
                          double time, const QRectF& rect) const {
    painter.save();
    painter.translate(rect.topLeft());
    draw(painter, pose, focus, time, rect.size());
    painter.restore();
}

namespace figpaint {

// The brushes are made in the body because material() reads stage_ and projects its end points, so
// the initialisers must have run first. Scale and breath are fixed here once, which keeps all
// parts of a frame in step.
FigurePainter::FigurePainter(QPainter& painter, Stage stage, QSizeF size, const Pose& pose,
                             double time, FigureRenderer::Layer layer)
    : p_(painter),
      stage_(stage),
      size_(size),
      pose_(pose),
      time_(time),
      layer_(layer),
      s_(FigureRenderer::scale(size)),
      breath_(FigureRenderer::breathing(time)) {
    skin_ = material(Tone::skin());
    skinFar_ = material(Tone::skinFar());
    shirt_ = material(Tone::shirt());
    shirtFar_ = material(Tone::shirtFar());
    pants_ = material(Tone::pants());
    pantsFar_ = material(Tone::pantsFar());
}

// Paints back to front: the floor shadow, the body, then the highlights on top. With
// Layer::highlights the first two are skipped.
void FigurePainter::paint(const std::vector<Focus>& focus) {
    p_.setRenderHint(QPainter::Antialiasing);
    p_.setPen(Qt::NoPen);
    if (layer_ != Layer::highlights) {
        if (still()) floorShadow();
        if (stage_ == Stage::front)
            front();
        else
            side();
    }
    if (lit()) highlights(FigureRenderer::spots(stage_, pose_, focus, breath_));
}

QBrush FigurePainter::material(const Tone& tone) const {
    // One gradient across the whole figure, lit from the upper left (front) or from the side
    // the profile faces, so every part of one material shades continuously.
    const bool front = stage_ == Stage::front;
    // The end points are in view coordinates, which suits paths that went through pr(). Inside
    // local() the painter works in figure units, and the same gradient would fall far outside the
    // shape.
    QLinearGradient g(front ? pr(-0.42, 1.08) : pr(0.42, 1.08),
                      front ? pr(0.4, 0.02) : pr(-0.34, 0.02));
    g.setColorAt(0, tone.light);
    g.setColorAt(0.48, tone.base);
    g.setColorAt(1, tone.shade);
    return QBrush(g);
}

QPen FigurePainter::pen(double figureWidth, const QBrush& brush) const {
    QPen pen(brush, figureWidth * s_, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    // Qt counts the mitre from the join point, half of the diagonal-to-width ratio of 10.
    pen.setMiterLimit(5);
    return pen;
}

// Wraps an outline around a spine of points, where each width is the distance from the spine to
// either edge, so half the thickness. Two points of width w give six outline points: a start cap,
// two on the left, an end cap and two on the right. Fewer than two points, or too few widths, give
// an empty path.
QPainterPath FigurePainter::organic(const Points& pts, const Widths& widths) const {
    const size_t n = pts.size();
    if (n < 2 || widths.size() < n) return {};
    // Coinciding points have no direction; the fixed fallback avoids a division by zero and keeps
    // the outline finite.
    auto unit = [](QPointF v) {
        const double len = length(v);
        return len <= 1e-6 ? QPointF(0, -1) : v / len;
    };
    auto tangent = [&](size_t i) {
        if (i == 0) return unit(pts[1] - pts[0]);
        if (i == n - 1) return unit(pts[n - 1] - pts[n - 2]);
        // An inner point takes its direction from both neighbours, so the edges turn gradually
        // through a bend such as the elbow.
        return unit(pts[i + 1] - pts[i - 1]);
    };
    Points left, right;
    for (size_t i = 0; i < n; ++i) {
        const QPointF t = tangent(i);
        const QPointF normal(-t.y(), t.x());
        left.push_back(pts[i] + widths[i] * normal);
        right.push_back(pts[i] - widths[i] * normal);
    }
    Points outline;
    outline.push_back(pts[0] - 0.95 * widths[0] * unit(pts[1] - pts[0]));
    outline.insert(outline.end(), left.begin(), left.end());
    outline.push_back(pts[n - 1] + 0.95 * widths[n - 1] * tangent(n - 1));
    // The right edge is added backwards, from the end cap to the start, so the outline runs once
    // around the shape instead of crossing itself.
    outline.insert(outline.end(), right.rbegin(), right.rend());
    return curve(outline);
}

QPainterPath FigurePainter::curve(const Points& figurePts) const {
    Points view;
    view.reserve(figurePts.size());
    for (const QPointF& q : figurePts) view.push_back(pr(q));
    return FigureRenderer::smooth(view);
}

// Lets the body draw into an offscreen image, blurs that and puts it back in place. Bounds and
// radius are in the painter's current units, and the body draws in those same coordinates. The
// body must not call this method again: both calls would use the same pixel buffer.
void FigurePainter::blurredLayer(const QRectF& bounds, double radius,
                                 const std::function<void(QPainter&)>& body) {
    if (bounds.isEmpty()) return;
    // The blur spreads past the drawn shape; three radii on each side leave it room to fade out
    // before the image ends.
    const QRectF area = bounds.adjusted(-3 * radius, -3 * radius, 3 * radius, 3 * radius);
    // Render at the device's resolution so the layer is as sharp as the rest of the picture.
    const QTransform t = p_.combinedTransform();
    // The determinant is the factor by which areas grow, so its root is the scale along one axis,
    // whatever the rotation.
    double m = std::sqrt(std::abs(t.determinant()));
    if (p_.device()) m *= p_.device()->devicePixelRatioF();
    if (!(m > 0) || !std::isfinite(m)) m = 1;
    // A wide blur leaves no detail finer than a few of its own pixels: the layer is drawn and
    // blurred at up to a quarter of the resolution (the blur still at least 3 layer pixels
    // wide) and scaled back smoothly, which costs up to a sixteenth of the full-size work.
    const double down = std::clamp(std::floor(radius * m / 1.5), 1.0, 4.0);
    // From here m is layer pixels per unit. With a radius of 6 and m of 1, down is 4, m becomes
    // 0.25 and the blur radius is 1.5 layer pixels.
    m /= down;
    const QSize px(std::max(1, int(std::ceil(area.width() * m))),
                   std::max(1, int(std::ceil(area.height() * m))));
    // The product is taken in 64 bits, since two large int sides could overflow before the
    // comparison.
    if (qint64(px.width()) * px.height() > 16'000'000) return;  // absurd sizes draw no glow
    // The layer's pixels live in one buffer reused across frames: a fresh image each time
    // costs page faults and unmaps at 60 frames a second.
    thread_local std::vector<uint32_t> pixels;
    const size_t count = size_t(px.width()) * size_t(px.height());
    if (pixels.size() < count) pixels.resize(count);
    // The image only borrows the buffer, so it must not outlive this call or a later resize of the
    // vector.
    QImage layer(reinterpret_cast<uchar*>(pixels.data()), px.width(), px.height(),
                 qsizetype(px.width()) * 4, QImage::Format_ARGB32_Premultiplied);
    // The buffer still holds the pixels of the previous layer, so it has to be cleared before
    // drawing.
    layer.fill(Qt::transparent);
    {
        // The enclosing braces end this painter before blur() reads and rewrites the pixels.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setPen(Qt::NoPen);
        lp.scale(m, m);
        lp.translate(-area.topLeft());
        body(lp);
    }
    blur(layer, radius * m);
    if (down == 1) {
        layer.setDevicePixelRatio(m);
        p_.drawImage(area.topLeft(), layer);
        return;
    }
    p_.save();
    p_.setRenderHint(QPainter::SmoothPixmapTransform);
    // The target is the pixel size divided by m, not the area's own size, because the pixel counts
    // were rounded up. A width of 10.3 at m = 0.25 takes 3 pixels and so covers 12 units;
    // squeezing it into 10.3 would shift the glow.
    p_.drawImage(QRectF(area.topLeft(), QSizeF(px) / m), layer, QRectF(layer.rect()));
    p_.restore();
}

// The path is already in view coordinates, while the offset is in figure units with y upwards,
// hence the changed sign. At a scale of 200, (0.006, -0.01) moves the shadow 1.2 right and 2 down.
void FigurePainter::softShadow(const QPainterPath& path, QPointF offset) {
    const QPointF d(offset.x() * s_, -offset.y() * s_);
    blurredLayer(path.boundingRect().translated(d), 0.012 * s_, [&](QPainter& lp) {
        lp.translate(d);
        lp.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.13f));
    });
}

void FigurePainter::blob(const Points& pts, const QColor& color) { p_.fillPath(curve(pts), color); }

// Runs the body with the origin at the given point, one unit equal to one figure unit and y
// upwards. Shapes drawn there must not go through pr() or be multiplied by s_ again.
void FigurePainter::local(QPointF at, double degrees, const std::function<void()>& body) {
    p_.save();
    p_.translate(pr(at));
    // The rotation has to come before the scale: the negative y factor mirrors what follows it,
    // and a rotation after it would turn the other way.
    p_.rotate(degrees);  // clockwise on screen, as the angles are given
    p_.scale(s_, -s_);
    body();
    p_.restore();
}

// The point given is the upper left corner: pr() turns y over, and the height then runs down the
// screen.
void FigurePainter::roundRect(double x, double y, double w, double h, double r,
                              const QBrush& brush) {
    QPainterPath path;
    path.addRoundedRect(QRectF(pr(x, y), QSizeF(w * s_, h * s_)), r * s_, r * s_);
    p_.fillPath(path, brush);
}

void FigurePainter::circle(QPointF centre, double diameter, const QBrush& brush) {
    const double rr = diameter / 2 * s_;
    QPainterPath path;
    path.addEllipse(pr(centre), rr, rr);
    p_.fillPath(path, brush);
}

void FigurePainter::strokeQuad(QPointF from, QPointF control, QPointF to, double width,
                               const QBrush& brush) {
    QPainterPath path(pr(from));
    path.quadTo(pr(control), pr(to));
    p_.strokePath(path, pen(width, brush));
}

void FigurePainter::strokeLine(QPointF from, QPointF to, double width, const QBrush& brush) {
    QPainterPath path(pr(from));
    path.lineTo(pr(to));
    p_.strokePath(path, pen(width, brush));
}

void FigurePainter::floorShadow() {
    // The gradient is a circle of radius 0.34 while the ellipse is only 0.06 high, so the shadow
    // fades towards its left and right ends.
    QRadialGradient g(pr(0, 0), 0.34 * s_);
    g.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.14f));
    g.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    QPainterPath path;
    path.addEllipse(QRectF(pr(-0.34, 0.03), pr(0.34, -0.03)));
    p_.fillPath(path, g);
}

// Draws one arm from the bottom up: optional shadow, skin, a small shape beside the wrist, sleeve
// and hem. The side, -1 or 1, mirrors the arm on the front stage and is ignored in profile. The
// joints are returned for the caller's further use.
FigureRenderer::ArmJoints FigurePainter::arm(QPointF shoulder, const Limb& limb, bool near,
                                             double side, bool shadow) {
    const bool frontStage = stage_ == Stage::front;
    const double m = frontStage ? side : 1.0;
    // Angles are measured from hanging straight down: 0 gives (0, -1) and 90 gives (m, 0).
    auto D = [m](double a) { return QPointF(m * std::sin(rad(a)), -std::cos(rad(a))); };
    const auto j = FigureRenderer::armJoints(shoulder, limb, stage_, side);
    const QPointF E = j.elbow, W = j.wrist, T = j.tip;
    const double h = frontStage ? limb.fore : limb.fore + limb.hand;

    // The spine starts 14% down the upper arm, 0.021 from the shoulder, but its cap reaches back
    // 0.95 * 0.032, about 0.03, so the skin still covers the joint.
    const QPainterPath armPath =
        organic({shoulder + 0.14 * (E - shoulder), shoulder + 0.45 * (E - shoulder), E,
                 E + 0.38 * (W - E), W, W + 0.5 * (T - W), T},
                {0.032, 0.031, 0.022, 0.024, 0.0155, 0.021, 0.014});
    const QPointF M = shoulder + 0.5 * (E - shoulder);
    const QPointF o = frontStage ? QPointF(-0.014 * m, 0) : QPointF(-0.004, -0.01);
    // The sleeve runs on to 0.115 from the shoulder, past the hem at 0.075, so that the clip below
    // cuts it straight instead of showing its rounded end.
    const QPainterPath sleeve =
        organic({shoulder + o, shoulder + 0.24 * (E - shoulder), M + 0.04 * D(limb.upper)},
                {0.041, 0.04, 0.036});

    if (shadow) {
        // Arm and sleeve cast one shadow together; two separate ones would darken where they
        // overlap. The copy keeps the winding fill from smooth(), so the overlap stays filled.
        QPainterPath both = armPath;
        both.addPath(sleeve);
        softShadow(both, {0.006, -0.01});
    }
    const QBrush& skin = near ? skin_ : skinFar_;
    p_.fillPath(armPath, skin);

    const QPointF H = D(h);
    // A unit vector across the hand. For a hanging hand it is (-1, 0) at side 1 and (1, 0) at side
    // -1, so on the front stage the small shape sits on the inner side.
    QPointF Q;
    if (frontStage)
        Q = QPointF(std::cos(rad(h)), m * std::sin(rad(h))) * (m > 0 ? -1.0 : 1.0);
    else
        Q = -QPointF(std::cos(rad(h)), std::sin(rad(h)));
    p_.fillPath(organic({W + 0.008 * H + 0.012 * Q, W + 0.028 * H + 0.022 * Q}, {0.008, 0.0065}),
                skin);

    // The sleeve ends in a straight hem across the middle of the upper arm.
    const QPointF A = D(limb.upper);
    const QPointF V(std::cos(rad(limb.upper)), m * std::sin(rad(limb.upper)));
    QPainterPath clip;
    // The clip is a box from the middle of the upper arm back past the shoulder, 0.2 to either
    // side, so its only edge that touches the sleeve is the hem.
    clip.moveTo(pr(M + 0.2 * V));
    clip.lineTo(pr(M + 0.2 * V - 0.4 * A));
    clip.lineTo(pr(M - 0.2 * V - 0.4 * A));
    clip.lineTo(pr(M - 0.2 * V));
    clip.closeSubpath();
    p_.save();
    // Intersecting keeps a clip the caller may have set; the restore then removes only this one.
    p_.setClipPath(clip, Qt::IntersectClip);
    p_.fillPath(sleeve, near ? shirt_ : shirtFar_);
    p_.restore();

    QColor hem = (near ? Tone::shirt() : Tone::shirtFar()).shade;
    hem.setAlphaF(0.7f);
    strokeLine(M + 0.036 * V, M - 0.036 * V, 0.005, hem);
    return j;
}

// Draws each spot twice along the same line: a wide blurred glow, with all spots sharing one layer
// and one blur, and a sharp narrow core above it.
void FigurePainter::highlights(const std::vector<FigureRenderer::Spot>& spots) {
    if (spots.empty()) return;
    const double p = FigureRenderer::pulse(time_);
    std::vector<QLineF> lines;
    QRectF bounds;
    for (const auto& spot : spots) {
        const QLineF line(pr(spot.a), pr(spot.b));
        lines.push_back(line);
        const double r = spot.width * s_ / 2;
        // Each line is widened before it is united, because a level or upright line has a
        // rectangle without area.
        bounds |= QRectF(line.p1(), line.p2()).normalized().adjusted(-r, -r, r, r);
    }
    QColor glow = Palette::glow();
    glow.setAlphaF(float(p));
    blurredLayer(bounds, 0.02 * s_, [&](QPainter& lp) {
        for (size_t i = 0; i < spots.size(); ++i) {
            lp.setPen(pen(spots[i].width, glow));
            lp.drawLine(lines[i]);
        }
    });
    QColor core = Palette::glow();
    // The pulse runs from 0.2 to 0.8, so the core's opacity stays between 0.43 and 0.67 and never
    // goes out.
    core.setAlphaF(float(0.35 + 0.4 * p));
    for (size_t i = 0; i < spots.size(); ++i) {
        const auto st = FigureRenderer::spotStroke(spots[i], s_, time_);
        // The core width is already in view units, with a lower limit of 2, and pen() multiplies
        // by s_; dividing first cancels that.
        p_.setPen(pen(st.coreWidth / s_, core));
        p_.drawLine(lines[i]);
    }
    p_.setPen(Qt::NoPen);
}

// For use inside local(): the width stays in figure units because the painter's own scale enlarges
// it.
void FigurePainter::localStroke(const QPainterPath& path, double width, const QColor& color) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(5);
    p_.strokePath(path, pen);
}

void FigurePainter::localQuad(QPointF from, QPointF control, QPointF to, double width,
                              const QColor& color) {
    QPainterPath path(from);
    path.quadTo(control, to);
    localStroke(path, width, color);
}

void FigurePainter::localLine(QPointF from, QPointF to, double width, const QColor& color) {
    QPainterPath path(from);
    path.lineTo(to);
    localStroke(path, width, color);
}

// Three box passes of widths near the Gaussian's; premultiplied channels blur independently.
void blur(QImage& image, double sigma) {
    if (!(sigma >= 0.5) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A box of radius r has the variance r(r + 1) / 3, so three passes add up to r(r + 1). Setting
    // that equal to sigma squared and solving for r gives this formula. A sigma of 3 gives 2.54,
    // rounded to 3, and a window of 7 pixels.
    const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int w = image.width(), h = image.height();
    const int win = 2 * radius + 1;
    std::vector<uint32_t> line(std::max(w, h)), out(std::max(w, h));

    // Slides a window along each line, adding the pixel that enters and subtracting the one that
    // leaves, so the cost does not grow with the radius. Pixels beyond the ends count as
    // transparent.
    auto pass = [&](int count, auto get, auto put) {
        for (int c = 0; c < count; ++c) {
            const int len = get(c, line.data());
            uint32_t sum[4] = {0, 0, 0, 0};
            // Loads the right half of the first window except its last pixel, which the loop adds.
            // With radius 1: line[0] is loaded, i = 0 adds line[1], and i = 2 adds line[3] and
            // drops line[0].
            for (int i = 0; i < std::min(radius, len); ++i)
                for (int ch = 0; ch < 4; ++ch) sum[ch] += (line[i] >> (8 * ch)) & 0xFF;
            for (int i = 0; i < len; ++i) {
                if (i + radius < len)
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += (line[i + radius] >> (8 * ch)) & 0xFF;
                if (i - radius - 1 >= 0)
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] -= (line[i - radius - 1] >> (8 * ch)) & 0xFF;
                uint32_t px = 0;
                // Adding half the window rounds to nearest. A sum is at most 255 * win, so the
                // result fits its byte and cannot spill into the next channel.
                for (int ch = 0; ch < 4; ++ch) px |= ((sum[ch] + win / 2) / win) << (8 * ch);
                out[i] = px;
            }
            put(c, out.data(), len);
        }
    };
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(bits + y * stride) + x; };
    auto row = [&](int y, uint32_t* buf) {
        std::copy(at(0, y), at(0, y) + w, buf);
        return w;
    };
    auto putRow = [&](int y, const uint32_t* buf, int len) { std::copy(buf, buf + len, at(0, y)); };
    auto col = [&](int x, uint32_t* buf) {
        for (int y = 0; y < h; ++y) buf[y] = *at(x, y);
        return h;
    };
    auto putCol = [&](int x, const uint32_t* buf, int len) {
        for (int y = 0; y < len; ++y) *at(x, y) = buf[y];
    };
    // A Gaussian can be split by axis, so rows and columns are blurred separately. Each pass
    // writes its result back before the next one reads it.
    for (int i = 0; i < 3; ++i) pass(h, row, putRow);
    for (int i = 0; i < 3; ++i) pass(w, col, putCol);
}

}  // namespace figpaint
}  // namespace sv
