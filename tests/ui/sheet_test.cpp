// Sheets: painted in the window's colour from the first frame, above their window when it is
// raised, keeping the keyboard when it is clicked, gone with their window, and heard of once
// however they go.
#include "ui/Ink.h"
#include "ui/Sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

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
