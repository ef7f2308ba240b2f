#include "vision/CameraPreview.h"

#include "system/CaptureShield.h"

#include <QEvent>
#include <QPainter>

namespace sv {

CameraPreview::CameraPreview(Capture& capture, QWidget* parent)
    : QWidget(parent), capture_(capture) {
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

QRectF CameraPreview::aspectFill(const QSizeF& image, const QRectF& view) {
    if (image.isEmpty() || view.isEmpty()) return view;
    const double scale = std::max(view.width() / image.width(), view.height() / image.height());
    const QSizeF s(image.width() * scale, image.height() * scale);
    return QRectF(view.center().x() - s.width() / 2, view.center().y() - s.height() / 2,
                  s.width(), s.height());
}

void CameraPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);  // what shows while there is no picture
    if (frame_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    // Mirror about the view's centre: frames arrive as the camera sees them.
    p.translate(width(), 0);
    p.scale(-1, 1);
    p.drawImage(aspectFill(frame_.size(), rect()), frame_);
}

bool CameraPreview::event(QEvent* e) {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show ||
        e->type() == QEvent::Hide)
        windowChanged();
    return r;
}

void CameraPreview::windowChanged() {
    QWindow* now = isVisible() && window() ? window()->windowHandle() : nullptr;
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
