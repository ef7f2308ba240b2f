#pragma once
// The live camera picture as a mirror of the user: frames from the shared capture, drawn
// aspect-fill and flipped left to right. Its window is registered with the capture shield
// while the view lives in it.
#include "vision/Capture.h"

#include <QPointer>
#include <functional>
#include <QWidget>
#include <QWindow>

namespace sv {

class CameraPreview : public QWidget, public PreviewSink {
    Q_OBJECT
public:
    explicit CameraPreview(Capture& capture, QWidget* parent = nullptr);
    ~CameraPreview() override;

    void showFrame(const QImage& frame) override;
    const QImage& frame() const { return frame_; }
    // Why the camera file stopped being read, shown in place of the picture; empty otherwise.
    const QString& endingText() const { return ending_; }
    // How a new frame asks for its repaint (update() unless set): a view with a running
    // animation lets the picture wait for that animation's next frame.
    void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }
    // The window currently registered with the shield.
    QWindow* shieldedWindow() const { return shielded_.data(); }

    // Where an image of `imageSize` lands in `view` when it fills the view (cropped). With a
    // subject (a fraction of the image's width and height from its top-left corner, as the
    // camera sees it) the crop keeps it in view instead of the centre.
    static QRectF aspectFill(const QSizeF& imageSize, const QRectF& view,
                             std::optional<QPointF> subject = std::nullopt);
    // The face of a measurement as a subject, when it has one: a fraction of the frame, since
    // a preview's pictures come smaller than the frames measured.
    static std::optional<QPointF> subjectOf(const std::optional<Measurement>& m);
    void setSubject(std::optional<QPointF> subject);
    // The picture as the view shows it: the part of `frame` that fills a view of `view` points,
    // mirrored and scaled to device pixels.
    static QImage shownImage(const QImage& frame, QSize view, double dpr,
                             std::optional<QPointF> subject = std::nullopt);

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    void windowChanged();
    Capture& capture_;
    QImage frame_;
    QString ending_;
    QImage shown_;  // frame_ scaled for the view, made at the first paint after a change
    std::optional<QPointF> subject_;
    QPointer<QWindow> shielded_;
    std::function<void()> repaint_;
};

}  // namespace sv
