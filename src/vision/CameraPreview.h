#pragma once
// The live camera picture as a mirror of the user: frames from the shared capture, drawn
// aspect-fill and flipped left to right. Its window is registered with the capture shield
// while the view lives in it.
#include "vision/Capture.h"

#include <QPointer>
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
    // The window currently registered with the shield.
    QWindow* shieldedWindow() const { return shielded_.data(); }

    // Where an image of `imageSize` lands in `view` when it fills the view (cropped).
    static QRectF aspectFill(const QSizeF& imageSize, const QRectF& view);

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    void windowChanged();
    Capture& capture_;
    QImage frame_;
    QPointer<QWindow> shielded_;
};

}  // namespace sv
