#include "panel/CameraPreview.h"

#include "system/CaptureShield.h"
#include "system/Math.h"
#include "ui/Theme.h"

#include <algorithm>

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace sv {

CameraPreview::CameraPreview(Capture& capture, QWidget* parent)
    : QWidget(parent), capture_(capture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    capture_.attach(this);
    // A camera file that stopped being read is said where the user looks for their picture.
    connect(&capture_, &Capture::sourceStopped, this, [this] {
        ending_ = capture_.sourceEndingText();
        update();
    });
    ending_ = capture_.sourceEndingText();
}

CameraPreview::~CameraPreview() {
    capture_.detach(this);
    if (shielded_) CaptureShield::detach(shielded_);
}

void CameraPreview::showFrame(const QImage& frame) {
    frame_ = frame;
    ending_.clear();
    shown_ = QImage();
    if (repaint_)
        repaint_();
    else
        update();
}

QRectF CameraPreview::aspectFill(const QSizeF& image, const QRectF& view,
                                 std::optional<QPointF> subject) {
    if (image.isEmpty() || view.isEmpty()) return view;
    const double scale = std::max(view.width() / image.width(), view.height() / image.height());
    const QSizeF s(image.width() * scale, image.height() * scale);
    QRectF out(view.center().x() - s.width() / 2, view.center().y() - s.height() / 2, s.width(),
               s.height());
    if (subject && finite(*subject)) {
        // The face a little above the middle, as long as the picture still covers the view.
        const double x = view.center().x() - subject->x() * s.width();
        const double y = view.top() + 0.42 * view.height() - subject->y() * s.height();
        out.moveLeft(std::clamp(x, view.right() - s.width(), view.left()));
        out.moveTop(std::clamp(y, view.bottom() - s.height(), view.top()));
    }
    return out;
}

std::optional<QPointF> CameraPreview::subjectOf(const std::optional<Measurement>& m) {
    if (!m || !m->readable()) return std::nullopt;
    const QPointF eyes = m->eyeMid();
    // Measured from the lower-left corner, y upward.
    return QPointF(eyes.x() / m->size.width(), 1 - eyes.y() / m->size.height());
}

void CameraPreview::setSubject(std::optional<QPointF> subject) {
    if (subject == subject_) return;
    // Small moves of the face would only make the picture jitter.
    if (subject && subject_ && distance(*subject, *subject_) < 0.05) return;
    subject_ = subject;
    shown_ = QImage();
    update();
}

QImage CameraPreview::shownImage(const QImage& frame, QSize view, double dpr,
                                 std::optional<QPointF> subject) {
    const QSize px = (QSizeF(view) * dpr).toSize();
    if (frame.isNull() || px.isEmpty()) return {};
    // The part of the frame the view shows, cut out first so only it is scaled.
    const QRectF fill = aspectFill(frame.size(), QRectF(QPointF(), QSizeF(view)), subject);
    const double k = fill.width() / frame.width();
    const QRect cut = QRectF(-fill.left() / k, -fill.top() / k, view.width() / k, view.height() / k)
                          .toAlignedRect() &
                      frame.rect();
    // Mirrored: frames arrive as the camera sees them.
    QImage out = frame.copy(cut)
                     .scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .mirrored(true, false)
                     .convertToFormat(QImage::Format_RGB32);
    out.setDevicePixelRatio(dpr);
    return out;
}

void CameraPreview::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    if (!ending_.isEmpty()) {
        p.fillRect(rect(), Qt::black);
        p.setPen(QColor(255, 255, 255, 220));
        p.setFont(Theme::system(std::clamp(width() / 34.0, 10.0, 13.0)));
        const int margin = std::min(16, width() / 12);
        p.drawText(rect().adjusted(margin, margin, -margin, -margin),
                   Qt::AlignCenter | Qt::TextWrapAnywhere, ending_);
        return;
    }
    if (frame_.isNull()) {
        p.fillRect(e->rect(), Qt::black);  // what shows while there is no picture
        return;
    }
    // Scaled once per frame (and per size), however often the view repaints in between.
    const double dpr = devicePixelRatioF();
    if (shown_.isNull() || shown_.devicePixelRatio() != dpr ||
        shown_.size() != (QSizeF(size()) * dpr).toSize())
        shown_ = shownImage(frame_, size(), dpr, subject_);
    p.drawImage(QPointF(0, 0), shown_);
}

bool CameraPreview::event(QEvent* e) {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == QEvent::Hide)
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
