/*
 * Exercises the floating card window as its users meet it: made hidden, filled with content,
 * centred, dragged and shaped. Each test owns its card on the stack, while content widgets are
 * made with new and handed over through setContent. Mouse presses go to the child widgets, and the
 * card starts a drag for those it is left to handle. The last test switches a global setting for
 * blending, which it has to restore.
 */
#include "platform/overlay/X11Overlay.h"
#include "ui/CardWindow.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

using namespace sv;

namespace {

// The window manager is not there offscreen: count the drags that would be handed to it.
class MovableCard : public CardWindow {
public:
    using CardWindow::CardWindow;

protected:
    // Reports the move as begun without asking a window system for it, so the count of drags can
    // be checked offscreen.
    bool startMove() override { return true; }
};

}  // namespace

TEST(CardWindow, IsAFramelessFloatingSeeThroughCardMadeHidden) {
    CardWindow card(QSize(520, 680));
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.size(), QSize(520, 680));
    const Qt::WindowFlags f = card.windowFlags();
    EXPECT_TRUE(f & Qt::FramelessWindowHint);
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(card.isWindow());
    EXPECT_TRUE(card.testAttribute(Qt::WA_TranslucentBackground));
    // The card lives on the stack here, so a close that deleted it would free memory that was not
    // allocated with new.
    EXPECT_FALSE(card.testAttribute(Qt::WA_DeleteOnClose));
    // Closing only hides it: it can be shown again.
    card.show();
    card.close();
    EXPECT_FALSE(card.isVisible());
    card.show();
    EXPECT_TRUE(card.isVisible());
}

TEST(CardWindow, ContentFillsTheWindowAndIsReplacedWhole) {
    CardWindow card(QSize(300, 200));
    auto* first = new QWidget;
    card.setContent(first);
    EXPECT_EQ(first->geometry(), QRect(0, 0, 300, 200));
    QPointer<QWidget> gone(first);
    card.setContent(new QWidget);
    // No event loop runs in between, so the old content must be deleted at once and not by
    // deleteLater.
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(card.content()->geometry(), QRect(0, 0, 300, 200));
}

TEST(CardWindow, BringToFrontCentresOnTheScreenEveryTime) {
    CardWindow card(QSize(520, 680));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    card.bringToFront();
    EXPECT_TRUE(card.isVisible());
    // One pixel of slack covers the rounding of integer centres.
    EXPECT_LE(std::abs(card.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(card.geometry().center().y() - area.center().y()), 1);
    // Moves the card away first, so the second check cannot pass merely because the card was still
    // in the centre.
    card.move(area.topLeft());
    card.bringToFront();
    EXPECT_LE(std::abs(card.geometry().center().x() - area.center().x()), 1);
}

TEST(CardWindow, DragsFromTheBackgroundButNotFromControls) {
    MovableCard card(QSize(300, 200));
    auto* content = new QWidget;
    auto* label = new QLabel(QStringLiteral("text"), content);
    label->setGeometry(10, 10, 100, 20);
    int clicks = 0;
    auto* button = new PillButton(QStringLiteral("b"), {}, content);
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    button->setGeometry(10, 100, 200, 50);
    card.setContent(content);
    card.show();

    // This point lies outside both the label and the button, so it is bare background.
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(250, 180));
    EXPECT_EQ(card.dragsStarted(), 1);
    // A plain QLabel ignores mouse presses, so the event passes up through its parents and can
    // start a drag.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(card.dragsStarted(), 2);
    // The button accepts the press itself, so the click counts and no drag begins.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(100, 25));
    EXPECT_EQ(card.dragsStarted(), 2);
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(content, Qt::RightButton, {}, QPoint(250, 180));
    EXPECT_EQ(card.dragsStarted(), 2);
}

// Where nothing blends, the window is shaped to its rounded card: the corners outside it would
// come out black. A compositor coming or going is followed at the next show.
TEST(CardWindow, ShapedToItsCardOnlyWhereNothingBlends) {
    CardWindow card(QSize(520, 680));
    card.setCorner(36);
    // Going back to false at the end shows that a shape removed for a blending screen is also put
    // on again.
    for (const bool blends : {false, true, false}) {
        SCOPED_TRACE(blends);
        platform::setBlendsForTest(blends);
        // The shape is brought up to date on show, so the card must be hidden first for the next
        // call to count as one.
        card.hide();
        card.show();
        const QRegion shape = card.mask();
        EXPECT_EQ(shape.isEmpty(), blends);
        if (!blends) {
            // With a corner radius of 36, the point (2, 2) is about 48 pixels from the corner's
            // centre at (36, 36) and so lies outside; (517, 677) is its mirror image at the
            // opposite corner.
            EXPECT_FALSE(shape.contains(QPoint(2, 2)));
            EXPECT_FALSE(shape.contains(QPoint(517, 677)));
            EXPECT_TRUE(shape.contains(QPoint(260, 2)));
            EXPECT_TRUE(shape.contains(QPoint(260, 340)));
        }
    }
    // The override is shared by the whole process and would otherwise carry over into later tests.
    platform::setBlendsForTest(std::nullopt);
}
