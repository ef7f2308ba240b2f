#include "panel/CameraPreview.h"
#include "system/CaptureShield.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QWidget>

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

    preview->setParent(&b);
    preview->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(CaptureShield::count(a.windowHandle()), 0);
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 1);

    preview->hide();
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 0);
    preview->show();
    EXPECT_EQ(CaptureShield::count(b.windowHandle()), 1);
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
    EXPECT_GT(qBlue(out.pixel(10, 50)), 200);  // mirrored: the right half shows on the left
    EXPECT_GT(qRed(out.pixel(90, 50)), 200);
    EXPECT_EQ(CameraPreview::aspectFill(QSizeF(200, 100), QRectF(0, 0, 100, 100)),
              QRectF(-50, 0, 200, 100));
}
