// Sheets: painted in the window's colour from the first frame, above their window when it is
// raised, keeping the keyboard when it is clicked, gone with their window, heard of once
// however they go, and as large as their view within the screen, scrolling where it is taller.
#include "ui/Sheet.h"
#include "ui/Ink.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

using namespace sv;

namespace {

// Counts the events of one type an object receives.
class Count : public QObject {
public:
    Count(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    int n = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++n;
        return false;
    }

private:
    QEvent::Type type_;
};

struct Opened {
    QWidget window;
    QPointer<QDialog> sheet;
    std::function<void()> close;
    int gone = 0;

    Opened() {
        window.resize(600, 400);
        window.show();
        sheet = sheet::open(
            &window,
            [this](std::function<void()> c, QWidget* parent) {
                close = std::move(c);
                auto* view = new QWidget(parent);  // draws nothing of its own
                view->setFixedSize(300, 200);
                return view;
            },
            [this] { ++gone; });
    }
};

TEST(Sheet, FirstFrameIsTheWindowsColour) {
    Opened o;
    ASSERT_NE(o.sheet, nullptr);
    EXPECT_TRUE(o.sheet->isVisible());
    EXPECT_TRUE(o.sheet->isModal() || o.sheet->windowModality() == Qt::WindowModal);
    const QImage frame = o.sheet->grab().toImage();
    EXPECT_EQ(QColor(frame.pixel(150, 100)), Ink::background());
    EXPECT_EQ(QColor(frame.pixel(2, 2)), Ink::background());
}

TEST(Sheet, HeardOfOnceHoweverItGoes) {
    enum class Way { closeAction, escape, windowCloses };
    for (const Way way : {Way::closeAction, Way::escape, Way::windowCloses}) {
        SCOPED_TRACE(int(way));
        auto o = std::make_unique<Opened>();
        ASSERT_NE(o->sheet, nullptr);
        QPointer<QDialog> sheet = o->sheet;
        int* gone = &o->gone;
        switch (way) {
            case Way::closeAction:
                o->close();
                break;
            case Way::escape: {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(sheet, &esc);
                break;
            }
            case Way::windowCloses:
                o->window.close();
                break;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
        EXPECT_EQ(*gone, 1);
    }
}

TEST(Sheet, NothingIsToldToACallerThatHasGone) {
    QWidget window;
    auto* over = new QWidget(&window);
    window.show();
    int gone = 0;
    QPointer<QDialog> sheet = sheet::open(
        over, [](std::function<void()>, QWidget* parent) { return new QWidget(parent); },
        [&] { ++gone; });
    ASSERT_NE(sheet, nullptr);
    delete over;
    sheet->reject();
    EXPECT_EQ(gone, 0);
}

TEST(Sheet, StaysAboveItsWindow) {
    Opened o;
    Count raised(o.sheet, QEvent::ZOrderChange);
    o.window.raise();
    QCoreApplication::processEvents();
    EXPECT_GE(raised.n, 1);
    EXPECT_TRUE(o.sheet->isVisible());
}

TEST(Sheet, KeepsTheKeyboardWhenItsWindowIsClicked) {
    Opened o;
    o.sheet->activateWindow();
    QCoreApplication::processEvents();
    o.window.activateWindow();  // what a click on the blocked window does
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), o.sheet.data());
}

// The window manager names a sheet's window by its view's heading (else it would show the
// program's name), following it when it changes and showing it as written.
TEST(Sheet, ItsWindowIsNamedByItsHeading) {
    QWidget window;
    window.show();
    QWidget* view = nullptr;
    QPointer<QDialog> sheet = sheet::open(&window, [&](std::function<void()>, QWidget* parent) {
        view = new QWidget(parent);
        view->setWindowTitle(QStringLiteral("새 모임"));
        return view;
    });
    ASSERT_TRUE(sheet && sheet->windowHandle());
    EXPECT_EQ(sheet->windowHandle()->title(), QStringLiteral("새 모임"));
    view->setWindowTitle(QStringLiteral("「[*] 모임」 일정"));
    EXPECT_EQ(sheet->windowHandle()->title(), QStringLiteral("「[*] 모임」 일정"));
}

// A view with a button at its foot, `height` tall.
QWidget* tallView(QWidget* parent, int height, QPushButton** button) {
    auto* view = new QWidget(parent);
    view->setFixedWidth(640);
    auto* v = new QVBoxLayout(view);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* body = new QWidget(view);
    body->setObjectName(QStringLiteral("body"));
    body->setFixedHeight(height - 60);
    v->addWidget(body);
    *button = new QPushButton(QStringLiteral("저장"), view);
    (*button)->setFixedSize(110, 60);
    v->addWidget(*button, 0, Qt::AlignRight);
    return view;
}

TEST(Sheet, AsLargeAsItsViewWithinTheScreenAndScrollingToItsButtons) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.resize(1140, 780);
    window.show();
    for (const int height : {400, area.height() + 300}) {
        SCOPED_TRACE(height);
        QPushButton* save = nullptr;
        QPointer<QDialog> sheet = sheet::open(&window, [&](std::function<void()>, QWidget* parent) {
            return tallView(parent, height, &save);
        });
        ASSERT_TRUE(sheet);
        QCoreApplication::processEvents();
        const QRect frame = sheet->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.y() << " " << frame.height();
        auto* scroller = sheet->findChild<QScrollArea*>();
        ASSERT_TRUE(scroller);
        if (height < area.height()) {
            EXPECT_EQ(sheet->size(), QSize(640, height));  // the view's own size, nothing added
            EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
        } else {
            EXPECT_EQ(sheet->height(), area.height() - (frame.height() - sheet->height()));
            // The wheel brings the button in, whole and inside the sheet.
            const auto shown = [&] {
                const QRect b(save->mapTo(sheet, QPoint()), save->size());
                return sheet->rect().contains(b);
            };
            EXPECT_FALSE(shown());
            for (int i = 0; i < 40 && !shown(); ++i) {
                QWheelEvent wheel(QPointF(100, 100), scroller->mapToGlobal(QPointF(100, 100)),
                                  QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(scroller->viewport(), &wheel);
            }
            EXPECT_TRUE(shown());
            // Nothing of the view is cut off sideways by the scroll bar.
            EXPECT_EQ(save->window(), sheet.data());
            EXPECT_GE(scroller->viewport()->width(), 640);
        }
        sheet->close();
    }
}

TEST(Sheet, FollowsItsViewAsItGrowsAndShrinks) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.show();
    QPushButton* save = nullptr;
    QPointer<QDialog> sheet = sheet::open(&window, [&](std::function<void()>, QWidget* parent) {
        return tallView(parent, 300, &save);
    });
    ASSERT_TRUE(sheet);
    auto* body = sheet->findChild<QWidget*>(QStringLiteral("body"));
    // Growing, it reaches down (and moves in at the screen's foot); shrinking, its foot and
    // the button there stay where they were.
    const struct {
        int height;
        bool shrinks;
        bool wasWhole;  // the button showed before (not scrolled away in a sheet too tall)
    } steps[] = {{500, false, true},
                 {area.height() + 100, false, true},
                 {260, true, false},
                 {200, true, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.height);
        const QPoint button = save->mapToGlobal(save->rect().center());
        const int foot = sheet->frameGeometry().bottom();
        body->setFixedHeight(step.height - 60);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->height(),
                  std::min(step.height,
                           area.height() - (sheet->frameGeometry().height() - sheet->height())));
        EXPECT_TRUE(area.contains(sheet->frameGeometry()));
        if (step.shrinks) {
            EXPECT_EQ(sheet->frameGeometry().bottom(), foot);
            if (step.wasWhole) {
                EXPECT_EQ(save->mapToGlobal(save->rect().center()), button);
            }
        }
    }
}

// From its first frame the sheet stands centred over its window with its frame, inside the
// screen, as short or as tall as the screen: its place is the program's, not left to a window
// manager, which may put a sheet as tall as the screen in its corner.
TEST(Sheet, OpensCentredOverItsWindowFromItsFirstFrame) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setGeometry(area.left() + 40, area.top() + 30, 900, 600);  // off the screen's centre
    window.show();
    for (const int height : {300, area.height() + 300}) {
        SCOPED_TRACE(height);
        QPushButton* save = nullptr;
        QPointer<QDialog> sheet = sheet::open(&window, [&](std::function<void()>, QWidget* parent) {
            return tallView(parent, height, &save);
        });
        ASSERT_TRUE(sheet);
        const QRect first = sheet->frameGeometry();  // as it is mapped, before any event is handled
        QCoreApplication::processEvents();
        for (const QRect& frame : {first, sheet->frameGeometry()}) {
            EXPECT_NEAR(frame.center().x(), window.frameGeometry().center().x(), 1);
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
            if (height < area.height()) {
                EXPECT_NEAR(frame.center().y(), window.frameGeometry().center().y(), 1);
            }
        }
        // Given by the program: a window manager keeps it there.
        EXPECT_TRUE(sheet->testAttribute(Qt::WA_Moved));
        sheet->close();
    }
}

TEST(Sheet, NoViewNoDialog) {
    QWidget window;
    int gone = 0;
    QDialog* d = sheet::open(
        &window, [](std::function<void()>, QWidget*) -> QWidget* { return nullptr; },
        [&] { ++gone; });
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
    EXPECT_EQ(gone, 0);
}

}  // namespace

namespace {

// A view with three buttons.
QWidget* buttonsView(QWidget* parent, std::vector<QPushButton*>* buttons) {
    auto* view = new QWidget(parent);
    auto* v = new QVBoxLayout(view);
    for (const char* t : {"하나", "둘", "셋"}) {
        auto* b = new QPushButton(QString::fromUtf8(t), view);
        b->setAutoDefault(false);
        v->addWidget(b);
        if (buttons) buttons->push_back(b);
    }
    return view;
}

// Tabs `n` times from the control with the keyboard; where the keyboard went each time.
std::vector<QWidget*> tabs(int n, bool back = false) {
    std::vector<QWidget*> out;
    for (int i = 0; i < n; ++i) {
        QWidget* from = QApplication::focusWidget();
        if (!from) break;
        QTest::keyClick(from, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::processEvents();
        out.push_back(QApplication::focusWidget());
    }
    return out;
}

}  // namespace

// A sheet lives no longer than the part it was opened over: that part hidden by the program
// (its page left) or deleted, the sheet closes, told to its caller only while the caller lives.
TEST(Sheet, GoesWithThePartItWasOpenedOver) {
    enum class Way { hidden, deleted, takenOut };
    for (const Way way : {Way::hidden, Way::deleted, Way::takenOut}) {
        SCOPED_TRACE(int(way));
        QWidget window;
        window.resize(600, 400);
        auto* area = new QScrollArea(&window);
        area->resize(600, 400);
        auto* page = new QWidget;
        auto* over = new QWidget(page);
        area->setWidget(page);
        window.show();
        int gone = 0;
        QPointer<QDialog> sheet = sheet::open(
            over, [](std::function<void()>, QWidget* parent) { return buttonsView(parent, nullptr); },
            [&] { ++gone; });
        ASSERT_TRUE(sheet && sheet->isVisible());
        switch (way) {
            case Way::hidden:
                over->hide();
                break;
            case Way::deleted:
                delete over;
                break;
            case Way::takenOut:  // how a page is replaced
                delete area->takeWidget();
                break;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
        EXPECT_EQ(gone, way == Way::deleted ? 0 : 1);  // told while the caller lives
        EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
    }
}

// Tab and Shift+Tab go round the sheet's own controls and never stop at its scroller; its
// window behind takes none.
TEST(Sheet, TabGoesRoundItsOwnControls) {
    QWidget window;
    auto* behind = new QPushButton(QStringLiteral("뒤"), &window);
    window.show();
    std::vector<QPushButton*> buttons;
    QPointer<QDialog> sheet = sheet::open(&window, [&](std::function<void()>, QWidget* parent) {
        return buttonsView(parent, &buttons);
    });
    ASSERT_TRUE(sheet);
    sheet->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), buttons[0]);
    const std::vector<QWidget*> forward = tabs(4), back = tabs(4, true);
    EXPECT_EQ(forward, (std::vector<QWidget*>{buttons[1], buttons[2], buttons[0], buttons[1]}));
    EXPECT_EQ(back, (std::vector<QWidget*>{buttons[0], buttons[2], buttons[1], buttons[0]}));
    EXPECT_FALSE(behind->hasFocus());
    sheet->close();
}

// An overlay inside its window holds the keyboard while it is open: the keyboard moves in,
// Tab goes round its controls, a key meant for a control behind goes nowhere, Escape closes
// it, and the keyboard goes back where it was.
TEST(Sheet, AnOverlayHoldsTheKeyboardWhileOpen) {
    QWidget window;
    window.resize(600, 400);
    auto* behind = new QPushButton(QStringLiteral("뒤"), &window);
    int pressedBehind = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressedBehind; });
    auto* overlay = new QWidget(&window);
    overlay->setGeometry(window.rect());
    std::vector<QPushButton*> buttons;
    auto* v = new QVBoxLayout(overlay);
    v->addWidget(buttonsView(overlay, &buttons));
    overlay->hide();
    bool open = false;
    int escaped = 0;
    auto* hold = new sheet::KeyboardHold(overlay, [&] { return open; }, [&] { ++escaped; });
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    behind->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(hold->stops(), (std::vector<QWidget*>{buttons[0], buttons[1], buttons[2]}));

    open = true;
    overlay->show();
    overlay->raise();
    hold->enter();
    EXPECT_EQ(QApplication::focusWidget(), buttons[0]);
    EXPECT_EQ(tabs(3), (std::vector<QWidget*>{buttons[1], buttons[2], buttons[0]}));
    EXPECT_EQ(tabs(1, true), std::vector<QWidget*>{buttons[2]});
    // Space meant for the control behind the dim presses nothing there.
    QTest::keyClick(behind, Qt::Key_Space);
    EXPECT_EQ(pressedBehind, 0);
    EXPECT_TRUE(overlay->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(escaped, 1);
    open = false;
    hold->leave();
    overlay->hide();
    EXPECT_EQ(QApplication::focusWidget(), behind);
    // Closed, it holds nothing.
    QTest::keyClick(behind, Qt::Key_Space);
    EXPECT_EQ(pressedBehind, 1);
}
