/*
 * Shows a moving figure in a widget and keeps pictures of what does not change between frames. A
 * ticker drives the repaints, limited to the area the figure covers now or covered before. Each
 * playing frame stacks a kept still layer, a body picture redrawn only when its pose, breath or
 * geometry changes, and pulsing highlights over a copy of that body. A stopped view holds no
 * pictures and draws the whole figure directly at a representative moment. A separate widget
 * paints the rounded background.
 */
#include "ui/figure/FigureView.h"

#include "ui/Paint.h"
#include "ui/Theme.h"
#include "ui/figure/FigureRenderer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <cmath>
#include <cstring>

namespace sv {

// Without a start the motion begins now, at time 0 on the awake clock.
FigureView::FigureView(Motion motion, Stage stage, std::vector<Focus> focus, bool playing,
                       std::optional<double> start, double fps, QWidget* parent)
    : QWidget(parent),
      motion_(std::move(motion)),
      stage_(stage),
      focus_(std::move(focus)),
      playing_(playing),
      start_(start ? *start : clock().awake()),
      fps_(fps),
      ticks_(new FrameTicker(this, fps, playing)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ticks_->setArea([this] { return tickArea(); });
}

void FigureView::setMotion(Motion motion) {
    motion_ = std::move(motion);
    update();
}

void FigureView::setStage(Stage stage) {
    stage_ = stage;
    update();
}

void FigureView::setFocusParts(std::vector<Focus> focus) {
    focus_ = std::move(focus);
    update();
}

// Stopping frees the kept pictures, which only the playing path uses; they are rebuilt on the next
// playing paint. start_ stays as it was, so resuming jumps to where the motion would be by now.
void FigureView::setPlaying(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    ticks_->setRunning(playing);
    if (!playing) {
        for (Still& st : still_) st.image = QImage();
        body_ = Body{};
        frame_ = QImage();
    }
    update();
}

void FigureView::setStart(double start) {
    start_ = start;
    update();
}

void FigureView::setFps(double fps) {
    fps_ = fps;
    ticks_->setFps(fps);
}

double FigureView::time() const { return playing_ ? clock().awake() - start_ : stillTime(motion_); }

// Picks the middle of the first hold of at least 1.5. With keys of move 1, hold 0.5 and move 1,
// hold 2, the second hold starts at 2.5 and the result is 3.5. Without such a hold it is 0.
double FigureView::stillTime(const Motion& motion) {
    double sum = 0;
    for (const Key& k : motion.keys) {
        sum += k.move;
        if (k.hold >= 1.5) return sum + k.hold / 2;
        sum += k.hold;
    }
    return 0;
}

// Includes the area painted earlier, so that a part which has moved away is erased too.
QRect FigureView::tickArea() const {
    const double t = time();
    const QRect now =
        FigureRenderer::movingBounds(stage_, motion_.pose(t).pose, focus_, t, QSizeF(size()))
            .toAlignedRect();
    return (now | shown_) & rect();
}

// Keeps two pictures, with and without the legs, so a motion that switches between them does not
// redraw either. Each is redrawn when the pixel size, pixel ratio or stage differs.
const QImage& FigureView::stillLayer(bool legs) {
    Still& st = still_[legs ? 1 : 0];
    const double dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (st.image.size() != px || st.image.devicePixelRatio() != dpr || st.stage != stage_) {
        st.stage = stage_;
        st.image = QImage(px, QImage::Format_ARGB32_Premultiplied);
        st.image.setDevicePixelRatio(dpr);
        st.image.fill(Qt::transparent);
        QPainter p(&st.image);
        // Any pose with the same legs flag has the same still parts.
        Pose pose;
        if (!legs) pose.armL = Limb{.upper = 0, .behind = true};
        FigureRenderer(stage_).draw(p, pose, {}, 0, QSizeF(size()), FigureRenderer::Layer::still);
    }
    return st.image;
}

void FigureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const double t = time();
    const Pose pose = motion_.pose(t).pose;
    const FigureRenderer renderer(stage_);
    const QRect moving =
        FigureRenderer::movingBounds(stage_, pose, focus_, t, QSizeF(size())).toAlignedRect();
    // If the repaint covers all that was shown, the new bounds replace the old. Otherwise old
    // pixels may remain outside it, so the area grows to hold both.
    shown_ = QRegion(shown_).subtracted(event->region()).isEmpty() ? moving : shown_ | moving;
    if (!playing_) {
        renderer.draw(painter, pose, focus_, t, QSizeF(size()));
        return;
    }
    painter.drawImage(QPointF(0, 0), stillLayer(FigureRenderer::legsStill(stage_, pose)));
    // The moving parts are drawn on the painting helper in one go, into a picture: the body
    // is kept while the pose and the breathing hold, the pulsing highlights go over a copy.
    const QRect area = moving & rect();
    const double dpr = devicePixelRatioF();
    const QSize px = (QSizeF(area.size()) * dpr).toSize();
    if (px.isEmpty()) return;
    const double breath = FigureRenderer::breathing(t);
    // Comparing breath exactly works because breathing() moves in steps, so the value repeats over
    // several frames.
    const bool bodyKept = body_.pose == pose && body_.breath == breath && body_.area == area &&
                          body_.image.devicePixelRatio() == dpr && body_.size == size() &&
                          body_.stage == stage_ && !body_.image.isNull();
    const bool lit = !focus_.empty();
    const QSize viewSize = size();
    const QSizeF whole(viewSize);
    // The clip is set in the picture's own coordinates, before the shift. The renderer still gets
    // the whole view's size, so the figure keeps its scale and only the part in area lands in the
    // picture.
    auto draw = [&](QImage& into, FigureRenderer::Layer layer) {
        QPainter p(&into);
        p.setClipRect(QRectF(QPointF(0, 0), QSizeF(px) / dpr));
        p.translate(-area.topLeft());
        renderer.draw(p, pose, focus_, t, whole, layer);
    };
    if (!bodyKept || lit) {
        // The work uses locals by reference and its pictures are drawn right below, so it has to
        // be finished when this call returns.
        paint::onHelper([&] {
            if (!bodyKept) {
                body_ = Body{QImage(px, QImage::Format_ARGB32_Premultiplied), pose, breath, area,
                             viewSize, stage_};
                body_.image.setDevicePixelRatio(dpr);
                body_.image.fill(Qt::transparent);
                draw(body_.image, FigureRenderer::Layer::body);
            }
            if (lit) {
                // The copy below needs both pictures to have the same size and format. It
                // overwrites the last frame completely, so no earlier glow remains and no clearing
                // is needed.
                if (frame_.size() != px) frame_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
                std::memcpy(frame_.bits(), body_.image.constBits(),
                            size_t(body_.image.sizeInBytes()));
                frame_.setDevicePixelRatio(dpr);
                draw(frame_, FigureRenderer::Layer::highlights);
            }
        });
    }
    painter.drawImage(area.topLeft(), lit ? frame_ : body_.image);
}

StageBackground::StageBackground(double corner, QWidget* parent)
    : QWidget(parent), corner_(corner) {}

void StageBackground::setCorner(double corner) {
    corner_ = corner;
    update();
}

// Saves and restores the painter so that the antialiasing hint does not reach the caller's later
// drawing.
void StageBackground::paint(QPainter& painter, const QRectF& rect, double corner) {
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, colorHex(0xEEF1F6));
    QPainterPath path;
    path.addRoundedRect(rect, corner, corner);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, g);
    painter.restore();
}

void StageBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), corner_);
}

}  // namespace sv
