/*
 * Paints the newest camera frame mirrored and cropped to fill the widget. The view is a sink of
 * the capture from construction to destruction, so the capture must outlive it; each frame is kept
 * and triggers a repaint. An optional subject point shifts the crop towards the face. Show, hide
 * and parent changes move the capture shield to the window the view is now in.
 */
#include "vision/CameraPreview.h"

#include "system/CaptureShield.h"
#include "system/Math.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>

namespace sv {

CameraPreview::CameraPreview(Capture& capture, QWidget* parent)
    : QWidget(parent), capture_(capture) {
    // Qt no longer clears the background, so paintEvent must cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    capture_.attach(this);
}

CameraPreview::~CameraPreview() {
    capture_.detach(this);
    if (shielded_) CaptureShield::detach(shielded_);
}

void CameraPreview::showFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

QRectF CameraPreview::aspectFill(const QSizeF& image, const QRectF& view,
                                 std::optional<QPointF> subject) {
    if (image.isEmpty() || view.isEmpty()) return view;
    // The larger ratio leaves no gap: 640x480 in a 320x320 view takes 0.667 rather than 0.5,
    // giving about 427x320 with the sides cut off.
    const double scale = std::max(view.width() / image.width(), view.height() / image.height());
    const QSizeF s(image.width() * scale, image.height() * scale);
    QRectF out(view.center().x() - s.width() / 2, view.center().y() - s.height() / 2, s.width(),
               s.height());
    if (subject && finite(*subject)) {
        // The face a little above the middle, as long as the picture still covers the view.
        const double x = view.center().x() - subject->x() * scale;
        const double y = view.top() + 0.42 * view.height() - subject->y() * scale;
        // The limits keep both edges covered: in that example the left edge may lie between about
        // -107 and 0.
        out.moveLeft(std::clamp(x, view.right() - s.width(), view.left()));
        out.moveTop(std::clamp(y, view.bottom() - s.height(), view.top()));
    }
    return out;
}

std::optional<QPointF> CameraPreview::subjectOf(const std::optional<Measurement>& m) {
    if (!m || !m->readable()) return std::nullopt;
    const QPointF eyes = m->eyeMid();
    // Turns y over, from counting up from the bottom edge to counting down from the top as the
    // painter does.
    return QPointF(eyes.x(), m->size.height() - eyes.y());
}

void CameraPreview::setSubject(std::optional<QPointF> subject) {
    if (subject == subject_) return;
    // Small moves of the face would only make the picture jitter.
    const double still = 0.05 * std::max(frame_.width(), frame_.height());
    // The distance is taken from the last accepted point, so a slow drift still gets through once
    // it adds up to 5% of the longer side, 32 pixels at 640. Gaining or losing the subject takes
    // effect at once.
    if (subject && subject_ && distance(*subject, *subject_) < still) return;
    subject_ = subject;
    update();
}

void CameraPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);  // what shows while there is no picture
    if (frame_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    // Mirror about the view's centre: frames arrive as the camera sees them.
    p.translate(width(), 0);
    // Together with the shift, x lands at width - x. The centre stays put, so aspectFill can work
    // in unmirrored coordinates.
    p.scale(-1, 1);
    p.drawImage(aspectFill(frame_.size(), rect(), subject_), frame_);
}

bool CameraPreview::event(QEvent* e) {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == QEvent::Hide)
        windowChanged();
    return r;
}

void CameraPreview::windowChanged() {
    // A hidden view counts as having no window, so hiding it releases the shield.
    QWindow* now = isVisible() && window() ? window()->windowHandle() : nullptr;
    // The old window is let go before the new one is taken, which pairs each attach with one
    // detach.
    if (shielded_ && shielded_ != now) {
        CaptureShield::detach(shielded_);
        shielded_ = nullptr;
    }
    if (now && !shielded_) {
        CaptureShield::attach(now);
        shielded_ = now;
    }
}

}  // namespace sv
