// The animation clock: it repaints only the rectangle that moves, and only while the drawing
// can be seen — shown, in an exposed window, not covered.
#include "ui/FrameTicker.h"

#include "support/ManualTime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>
#include <QWindow>

using namespace sv;

namespace {

// A drawing that records the rectangles it was asked to repaint.
class Drawing : public QWidget {
public:
    explicit Drawing(QWidget* parent) : QWidget(parent) {}
    std::vector<QRect> painted;

protected:
    void paintEvent(QPaintEvent* e) override { painted.push_back(e->rect()); }
};

// An opaque sheet that can cover the drawing.
class Sheet : public QWidget {
public:
    explicit Sheet(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

struct Rig {
    test::VirtualTime vt;
    QWidget window;
    Drawing* drawing = new Drawing(&window);
    Sheet* sheet = new Sheet(&window);
    FrameTicker* ticker = nullptr;

    Rig() {
        window.resize(200, 200);
        drawing->setGeometry(10, 10, 100, 60);
        sheet->setGeometry(0, 0, 200, 200);
        sheet->hide();
        ticker = new FrameTicker(drawing, 30);
        window.show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Runs `seconds` of virtual time a tick at a time, letting Qt paint between ticks.
    int paintsOver(double seconds) {
        drawing->painted.clear();
        for (double t = 0; t < seconds - 1e-9; t += 1.0 / 30) {
            vt.advance(1.0 / 30);
            settle();
        }
        return int(drawing->painted.size());
    }
};

TEST(FrameTicker, TicksOnlyWhileTheDrawingCanBeSeen) {
    Rig r;
    EXPECT_TRUE(r.ticker->ticking());
    EXPECT_GE(r.paintsOver(1.0), 25);

    // A still drawing asks for nothing.
    r.ticker->setRunning(false);
    EXPECT_FALSE(r.ticker->ticking());
    EXPECT_EQ(r.paintsOver(1.0), 0);
    r.ticker->setRunning(true);
    EXPECT_GE(r.paintsOver(1.0), 25);

    // Hidden (its page, or the window): no timer at all; shown again, it ticks again.
    r.drawing->hide();
    EXPECT_FALSE(r.ticker->ticking());
    EXPECT_EQ(r.vt.scheduler.pending(), 0u);
    r.drawing->show();
    r.settle();
    EXPECT_GE(r.paintsOver(1.0), 25);
    r.window.hide();
    EXPECT_FALSE(r.ticker->ticking());
    r.window.show();
    r.settle();
    EXPECT_TRUE(r.ticker->ticking());

    // Covered by an opaque sheet: one repaint request goes unanswered and the clock parks.
    r.sheet->show();
    r.sheet->raise();
    r.settle();
    EXPECT_EQ(r.paintsOver(1.0), 0);
    EXPECT_FALSE(r.ticker->ticking());
    EXPECT_EQ(r.vt.scheduler.pending(), 0u);
    // Uncovered, the window repaints it and the clock wakes.
    r.sheet->hide();
    r.settle();
    EXPECT_TRUE(r.ticker->ticking());
    EXPECT_GE(r.paintsOver(1.0), 25);
}

// A window wholly under other windows (which Qt, and a compositor, still paint for) or
// minimised parks its tickers: no frame is asked for, only the window's sight is looked at once
// a second, and the ticks come back once it can be seen.
TEST(FrameTicker, AWindowNobodyCanSeeParksItsTickers) {
    bool covered = false;
    int looks = 0;
    WindowSight::setCoverForTest([&](QWindow*) {
        ++looks;
        return std::optional<bool>(covered);
    });
    {
        Rig r;
        ASSERT_TRUE(r.ticker->ticking());
        covered = true;
        r.vt.advance(1.0);  // the look once a second
        r.settle();
        EXPECT_FALSE(r.ticker->ticking());
        EXPECT_TRUE(r.ticker->waitingForSight());
        looks = 0;
        EXPECT_EQ(r.paintsOver(3.0), 0);
        EXPECT_LE(looks, 4);
        EXPECT_EQ(r.vt.scheduler.pending(), 1u);  // the look, nothing else

        covered = false;
        r.vt.advance(1.0);
        r.settle();
        EXPECT_TRUE(r.ticker->ticking());
        EXPECT_GE(r.paintsOver(1.0), 25);

        // Brought to the front (activated), it is looked at at once; so is a ticker that starts.
        covered = true;
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&r.window, &activate);
        r.settle();
        EXPECT_FALSE(r.ticker->ticking());
        covered = false;
        QApplication::sendEvent(&r.window, &activate);
        r.settle();
        EXPECT_TRUE(r.ticker->ticking());
        r.ticker->setRunning(false);
        covered = true;
        r.ticker->setRunning(true);
        EXPECT_FALSE(r.ticker->ticking());
        covered = false;

        // A still drawing in a covered window leaves nothing running, not even the look.
        r.ticker->setRunning(false);
        EXPECT_EQ(r.vt.scheduler.pending(), 0u);
        r.ticker->setRunning(true);
        r.settle();
        EXPECT_TRUE(r.ticker->ticking());

        // Minimised: the same.
        r.window.showMinimized();
        r.settle();
        EXPECT_FALSE(r.ticker->ticking());
        EXPECT_EQ(r.paintsOver(1.0), 0);
        r.window.showNormal();
        r.settle();
        r.vt.advance(1.0);
        r.settle();
        EXPECT_TRUE(r.ticker->ticking());
    }
    WindowSight::setCoverForTest({});
}

TEST(FrameTicker, RepaintsOnlyTheRectangleThatMoves) {
    Rig r;
    r.ticker->setArea([] { return QRect(20, 10, 30, 12); });
    r.paintsOver(0.5);
    ASSERT_FALSE(r.drawing->painted.empty());
    for (const QRect& p : r.drawing->painted) EXPECT_EQ(p, QRect(20, 10, 30, 12));

    // Nothing moving this tick: no repaint, and the clock keeps going.
    r.ticker->setArea([] { return QRect(); });
    EXPECT_EQ(r.paintsOver(0.5), 0);
    EXPECT_TRUE(r.ticker->ticking());
}

}  // namespace
