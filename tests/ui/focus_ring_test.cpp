// The ring around the control that has the keyboard shows when the keyboard brought it there.
#include "ui/Controls.h"
#include "ui/FocusRing.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace sv {
namespace {

// Whether the ring's colour shows at `at` in a picture of the window (on its light grey).
bool ringAt(QWidget& window, QPoint at) {
    const QColor c = window.grab().toImage().pixelColor(at);
    return c.blue() > c.red() + 60;
}

void tab(bool back = false) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_TRUE(to);
    QTest::keyClick(to, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::processEvents();
}

TEST(FocusRing, ShowsAfterTabAndNotAfterAClick) {
    ui::keyboardFocusRings();
    QWidget window;
    window.resize(320, 220);
    window.setStyleSheet(QStringLiteral("background:#e0e0e0"));
    auto* first = pillButton(QStringLiteral("하나"), QColor(90, 90, 90), 120, 40, &window);
    first->move(40, 30);
    // The second lies in a row of its own height: the ring reaches past the row.
    QHBoxLayout* r = nullptr;
    QWidget* line = row(&window, 0, &r);
    auto* second = pillButton(QStringLiteral("둘"), QColor(90, 90, 90), 120, 40, line);
    r->addWidget(second);
    line->setGeometry(40, 120, 120, 40);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(window.isActiveWindow());
    const auto above = [](QWidget* w) {
        return w->mapTo(w->window(), QPoint(w->width() / 2, 0)) -
               QPoint(0, int(ui::kRingGap + ui::kRingWidth / 2));
    };

    QTest::mouseClick(first, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(first->hasFocus());
    EXPECT_EQ(ui::focusRingTarget(), nullptr);
    EXPECT_FALSE(ringAt(window, above(first)));

    tab();
    ASSERT_TRUE(second->hasFocus());
    EXPECT_EQ(ui::focusRingTarget(), second);
    EXPECT_TRUE(ringAt(window, above(second)));
    EXPECT_FALSE(ringAt(window, above(first)));
    // Not over the control itself.
    EXPECT_FALSE(ringAt(window, second->mapTo(&window, QPoint(60, 20))));

    // Back with Shift+Tab: the ring follows.
    tab(true);
    EXPECT_EQ(ui::focusRingTarget(), first);
    EXPECT_TRUE(ringAt(window, above(first)));
    EXPECT_FALSE(ringAt(window, above(second)));

    // A click takes it away, also on the control that has it.
    QTest::mouseClick(first, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(ui::focusRingTarget(), nullptr);
    EXPECT_FALSE(ringAt(window, above(first)));
    QTest::mouseClick(second, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(ui::focusRingTarget(), nullptr);

    // A clicked control that goes away hands the keyboard on (Qt says Tab): no ring.
    QTest::mouseClick(first, Qt::LeftButton);
    QApplication::processEvents();
    first->hide();
    QApplication::processEvents();
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(ui::focusRingTarget(), nullptr);
    first->show();
    QApplication::processEvents();

    // The ring follows its control when the layout moves it, and leaves with it when hidden
    // (Qt hands the keyboard on to the next control).
    tab(true);
    ASSERT_EQ(ui::focusRingTarget(), first);
    first->move(40, 60);
    QApplication::processEvents();
    EXPECT_TRUE(ringAt(window, above(first)));
    const QPoint stood = above(first);
    first->hide();
    QApplication::processEvents();
    EXPECT_NE(ui::focusRingTarget(), first);
    EXPECT_FALSE(ringAt(window, stood));
    ui::keyboardFocusRings(false);
}

}  // namespace
}  // namespace sv
