#include "ui/figure/FigureView.h"

#include "ui/Theme.h"
#include "ui/figure/FigureRenderer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace sv {

FigureView::FigureView(Motion motion, Stage stage, std::vector<Focus> focus, bool playing,
                       std::optional<double> start, double fps, QWidget* parent)
    : QWidget(parent),
      motion_(std::move(motion)),
      stage_(stage),
      focus_(std::move(focus)),
      playing_(playing),
      start_(start ? *start : clock().now()),
      fps_(fps),
      ticks_(new FrameTicker(this, fps, playing)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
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

void FigureView::setPlaying(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    ticks_->setRunning(playing);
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

double FigureView::time() const { return playing_ ? clock().now() - start_ : stillTime(motion_); }

double FigureView::stillTime(const Motion& motion) {
    double sum = 0;
    for (const Key& k : motion.keys) {
        sum += k.move;
        if (k.hold >= 1.5) return sum + k.hold / 2;
        sum += k.hold;
    }
    return 0;
}

void FigureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double t = time();
    FigureRenderer(stage_).draw(painter, motion_.pose(t).pose, focus_, t, QSizeF(size()));
}

StageBackground::StageBackground(double corner, QWidget* parent)
    : QWidget(parent), corner_(corner) {}

void StageBackground::setCorner(double corner) {
    corner_ = corner;
    update();
}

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
