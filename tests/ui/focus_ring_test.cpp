// The ring around the control that has the keyboard shows when the keyboard brought it there.
#include "ui/Controls.h"
#include "ui/FocusRing.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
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

// A control the keyboard reaches by Tab in a scroller is scrolled, ring and all, clear of a part
// floating over the scroller's foot and whole into its view (Qt alone stops once any of it
// shows); the program handing the keyboard on leaves the scroll where the user put it.
TEST(FocusRing, TabScrollsItsControlClearOfFloatingParts) {
    ui::keyboardFocusRings();
    QWidget window;
    window.resize(300, 300);
    auto* scroller = new QScrollArea(&window);
    scroller->setGeometry(window.rect());
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setSpacing(20);
    // Room below the last control for the part floating there, as the main window's pages have.
    v->setContentsMargins(10, 10, 10, 100);
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < 12; ++i) {
        buttons.push_back(
            pillButton(QStringLiteral("%1").arg(i), QColor(90, 90, 90), 120, 40, page));
        v->addWidget(buttons.back());
    }
    scroller->setWidget(page);
    auto* bar = new QWidget(&window);  // floats over the scroller's lowest 80 points
    bar->setGeometry(0, 220, 300, 80);
    ui::floatsOver(bar);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(window.isActiveWindow());
    const double reach = ui::kRingGap + ui::kRingWidth;
    const auto clear = [&](QWidget* w) {
        const QRectF at = QRectF(QRect(w->mapTo(&window, QPoint()), w->size()))
                              .adjusted(-reach, -reach, reach, reach);
        return at.top() >= 0 && at.bottom() <= bar->y();
    };
    buttons[0]->setFocus(Qt::OtherFocusReason);
    for (size_t i = 1; i < buttons.size(); ++i) {
        tab();
        ASSERT_TRUE(buttons[i]->hasFocus());
        EXPECT_TRUE(clear(buttons[i])) << i;
    }
    // And back up.
    for (size_t i = buttons.size() - 1; i-- > 0;) {
        tab(true);
        EXPECT_TRUE(clear(buttons[i])) << i;
    }
    // The user scrolls away; the program hands the keyboard to another control after a key.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    const int scrolled = scroller->verticalScrollBar()->value();
    QTest::keyClick(&window, Qt::Key_Shift);
    buttons[1]->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(ui::focusRingTarget(), buttons[1]);
    EXPECT_EQ(scroller->verticalScrollBar()->value(), scrolled);
    ui::keyboardFocusRings(false);
}

}  // namespace
}  // namespace sv
