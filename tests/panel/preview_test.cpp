/*
 * Checks two duties of the camera preview: shielding the window it is shown in, and drawing the
 * picture mirrored and cropped. The shield tests move, hide and delete a preview and count the
 * shields on each window. The picture tests feed it painted frames, render it into an image and
 * read single pixels. The capture's source factory returns null, so frames come only from
 * showFrame.
 */
#include "panel/CameraPreview.h"
#include "system/CaptureShield.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

using namespace sv;

TEST(CameraPreview, ShieldFollowsTheWindowItLivesIn) {
    Capture capture({}, [] { return std::unique_ptr<platform::FrameSource>(); });
    QWidget a, b;
    a.show();
    b.show();
    auto* preview = new CameraPreview(capture, &a);
    preview->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(preview->shieldedWindow(), a.windowHandle());
    EXPECT_EQ(CaptureShield::count(a.windowHandle()), 1);

    // Changing the parent hides a widget in Qt, so it must be shown again. The shield has to move
    // along: a's count drops to 0 as b's rises to 1.
    preview->setParent(&b);
    preview->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(CaptureShield::count(a.windowHandle()), 0);
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 1);

    preview->hide();
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 0);
    preview->show();
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 1);
    // Deleted while visible, so the destructor must take the shield off as well.
    delete preview;
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 0);
}

TEST(CameraPreview, PictureIsMirroredAndFillsTheView) {
    Capture capture({}, [] { return std::unique_ptr<platform::FrameSource>(); });
    CameraPreview preview(capture);
    preview.resize(100, 100);
    QImage frame(200, 100, QImage::Format_RGB888);
    frame.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x) frame.setPixelColor(x, y, Qt::blue);  // right half blue
    preview.showFrame(frame);
    QImage out(100, 100, QImage::Format_ARGB32);
    preview.render(&out);
    // The frame fills the height at scale 1, with 50 pixels cropped on each side. View x 10
    // mirrors to about 90, which is frame x 140, in the blue half; view x 90 leads to about 60, in
    // the red half.
    EXPECT_GT(qBlue(out.pixel(10, 50)), 200);  // mirrored: the right half shows on the left
    EXPECT_GT(qRed(out.pixel(90, 50)), 200);
    // The larger of the scales 0.5 and 1 wins, giving a width of 200 and a left edge of (100 -
    // 200) / 2 = -50.
    EXPECT_EQ(CameraPreview::aspectFill(QSizeF(200, 100), QRectF(0, 0, 100, 100)),
              QRectF(-50, 0, 200, 100));
}

// The learning circle with a 16:9 camera: the capture hands previews its frames at 640 pixels
// wide while the face is measured on the camera's own 1280×720. The circle's crop centres the
// face as far as the picture reaches, mirrored as the user sees themselves.
TEST(CameraPreview, TheCircleHoldsAFaceOffCentre) {
    Capture capture({}, [] { return std::unique_ptr<platform::FrameSource>(); });
    const struct {
        const char* where;
        QPointF face;  // camera pixels, top-left origin
    } cases[] = {{"a little left", {470, 300}},
                 {"a little right", {800, 240}},
                 {"far right, the crop at the picture's edge", {1150, 200}},
                 {"far left and low", {150, 560}}};
    const double k = 236.0 / 720;  // the picture's height fills the circle
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        QImage camera(1280, 720, QImage::Format_RGB888);
        camera.fill(Qt::darkGray);
        QPainter p(&camera);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::blue);
        p.drawEllipse(c.face, 60, 60);
        p.end();
        Measurement m;
        m.size = QSizeF(camera.size());
        // Measured points count y from the bottom, so 300 from the top becomes 420. The eyes lie
        // 30 pixels either side, which puts their midpoint on the face.
        m.eyeL = QPointF(c.face.x() + 30, 720 - c.face.y());
        m.eyeR = QPointF(c.face.x() - 30, 720 - c.face.y());

        CameraPreview preview(capture);
        preview.resize(236, 236);
        // The frame is half the size the face was measured on, so the preview has to place the
        // subject by proportion, not by raw pixels.
        preview.showFrame(camera.scaledToWidth(640, Qt::SmoothTransformation));
        preview.setSubject(CameraPreview::subjectOf(m));
        QImage shown(236, 236, QImage::Format_ARGB32);
        preview.render(&shown);
        // Left edge of the scaled picture before mirroring, limited so that no gap opens. For x
        // 470 it is 118 - 154 = -36, and the face lands on 118. For x 1150 it would be -259 but
        // stops at about -184, so the face lands at 43 after mirroring.
        const double left = std::clamp(118 - c.face.x() * k, 236 - 1280 * k, 0.0);
        const QPoint face(int(std::lround(236 - (left + c.face.x() * k))),
                          int(std::lround(c.face.y() * k)));
        EXPECT_GT(qBlue(shown.pixel(face)), 200) << face.x() << "," << face.y();
        // The grey background has 128 in every channel, so it would fail both colour checks.
        EXPECT_LT(qRed(shown.pixel(face)), 60);
        if (left < 0 && left > 236 - 1280 * k) {
            EXPECT_EQ(face.x(), 118);  // centred where the crop is free
        }
    }
}
