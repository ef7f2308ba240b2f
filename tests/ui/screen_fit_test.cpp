// Windows kept on the screen: a window centred on opening is centred once its frame is settled
// (offscreen, a window manager's frame of its own) or, where it never gets one (a window
// manager that does not frame its windows, or one that draws the frame itself), once it is
// mapped; from then on it keeps the place the user gave it whenever it is shown again.
#include "ui/ScreenFit.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QWidget>

using namespace sv;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(ScreenFit, ACentredWindowIsCentredOnceAndKeepsWhereItWasPut) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool frameless : {false, true}) {
        SCOPED_TRACE(frameless ? "never framed" : "framed");
        QWidget window(nullptr, frameless ? Qt::FramelessWindowHint : Qt::WindowFlags());
        window.resize(600, 400);
        ui::keepOnScreen(&window);
        ui::centreOnScreen(&window);
        window.show();
        settle();
        EXPECT_EQ(window.frameGeometry().center(), area.center());

        const QPoint put = area.topLeft() + QPoint(30, 20);
        for (int shown = 0; shown < 2; ++shown) {
            SCOPED_TRACE(shown);
            window.move(put);
            settle();
            window.hide();
            window.show();
            settle();
            EXPECT_EQ(window.pos(), put);
        }
        // Asked again, it is centred again.
        ui::centreOnScreen(&window);
        settle();
        EXPECT_EQ(window.frameGeometry().center(), area.center());
    }
}

}  // namespace
