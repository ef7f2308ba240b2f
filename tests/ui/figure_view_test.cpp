// The figure view: still frame choice, redraw cadence in virtual time, motion time, and what a
// still view shows.
#include "ui/figure/FigureRenderer.h"
#include "ui/figure/FigureView.h"

#include "support/ManualTime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

using namespace sv;

namespace {

Motion timed(std::initializer_list<std::pair<double, double>> moveHold) {
    Motion m;
    double neck = 0;
    for (auto [move, hold] : moveHold)
        m.keys.push_back(Key{Pose{.neckSide = neck += 10}, move, hold});
    return m;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs `seconds` of virtual time in small steps, letting Qt deliver repaints as it goes.
void run(test::VirtualTime& vt, double seconds, double step = 1.0 / 240) {
    for (double t = 0; t < seconds - 1e-9; t += step) {
        vt.advance(step);
        QApplication::processEvents();
    }
}

// The view's own painting, without the window background.
QImage grabbed(FigureView& v) {
    QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    v.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

QImage drawn(Stage stage, const Pose& pose, const std::vector<Focus>& focus, double t, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    FigureRenderer(stage).draw(p, pose, focus, t, QSizeF(size));
    return img;
}

// The largest difference of any channel of any pixel (the images of one size).
int largestGap(const QImage& a, const QImage& b) {
    int gap = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            gap = std::max({gap, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                            std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return gap;
}

}  // namespace

TEST(FigureView, StillTimeIsTheMiddleOfTheFirstLongHold) {
    struct Case {
        Motion motion;
        double want;
    };
    const Case cases[] = {
        {timed({{1, 1}, {1.2, 3}, {1, 2}}), 4.7},
        {timed({{1, 1}, {1, 1.4}}), 0},
        {timed({{1, 1}, {0.5, 1.5}, {1, 5}}), 2.5 + 0.75},  // exactly 1.5 counts
        {timed({{2, 4}}), 4},
        {Motion{}, 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(FigureView::stillTime(c.motion), c.want);
}

TEST(FigureView, RedrawsOnlyWhilePlayingAtMostAtItsRate) {
    test::VirtualTime vt;
    const Motion m = timed({{1, 1}, {1, 1}});
    struct Case {
        bool playing;
        double fps;
        int atLeast, atMost;
    };
    for (const Case& c : {Case{true, 30, 27, 31}, Case{true, 60, 55, 61}, Case{true, 12, 10, 13},
                          Case{false, 30, 0, 0}, Case{true, 0, 0, 0}}) {
        FigureView view(m, Stage::front, {}, c.playing, std::nullopt, c.fps);
        view.resize(150, 180);
        view.show();
        QApplication::processEvents();
        PaintCounter counter;
        view.installEventFilter(&counter);
        run(vt, 1.0);
        EXPECT_GE(counter.paints, c.atLeast) << c.playing << " " << c.fps;
        EXPECT_LE(counter.paints, c.atMost) << c.playing << " " << c.fps;

        // Hidden, it asks for no redraws at all.
        view.hide();
        EXPECT_EQ(vt.scheduler.pending(), 0u);
    }
}

TEST(FigureView, PlayingRepaintsOnlyWhereTheFigureMoves) {
    test::VirtualTime vt;
    // Only the neck moves: each frame repaints the upper body, never the feet or the corners.
    struct Regions : QObject {
        std::vector<QRegion> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen.push_back(static_cast<QPaintEvent*>(e)->region());
            return false;
        }
    } regions;
    const QSize size(300, 360);
    FigureView view(timed({{1, 1}, {1, 1}}), Stage::front, {}, true, std::nullopt, 60);
    view.resize(size);
    view.show();
    QApplication::processEvents();
    view.installEventFilter(&regions);
    run(vt, 0.5);
    ASSERT_GE(regions.seen.size(), 20u);
    const QPoint foot = FigureRenderer::project({0.104, 0.06}, Stage::front, QSizeF(size)).toPoint();
    const QPoint head = FigureRenderer::project({0, 1.0}, Stage::front, QSizeF(size)).toPoint();
    for (const QRegion& r : regions.seen) {
        EXPECT_FALSE(r.contains(foot));
        EXPECT_FALSE(r.contains(QPoint(1, 1)));
        EXPECT_TRUE(r.contains(head));
    }
}

TEST(FigureView, MotionTimeCountsFromStart) {
    test::VirtualTime vt(5000);
    const Motion m = timed({{1, 1}, {1.2, 3}, {1, 2}});

    // Without a start the motion starts when the view is made.
    FigureView fresh(m, Stage::side);
    EXPECT_DOUBLE_EQ(fresh.time(), 0);
    vt.advance(2.5);
    EXPECT_DOUBLE_EQ(fresh.time(), 2.5);

    // Paused it shows the still time; playing again resumes from the time since start, not 0.
    FigureView view(m, Stage::side, {}, false, 5000.0 - 10);
    EXPECT_DOUBLE_EQ(view.time(), 4.7);
    view.show();
    vt.advance(3);
    EXPECT_DOUBLE_EQ(view.time(), 4.7);
    view.setPlaying(true);
    EXPECT_DOUBLE_EQ(view.time(), 15.5);
    EXPECT_GT(vt.scheduler.pending(), 0u);
    view.setPlaying(false);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

TEST(FigureView, ShowsThePoseOfItsTime) {
    test::VirtualTime vt;
    const QSize size(150, 180);
    const std::vector<Focus> focus{Focus::neckSide(1)};
    // A still view shows the held pose at the still time, highlights frozen there too.
    const Motion m = timed({{1, 1}, {1.2, 3}, {1, 2}});
    FigureView still(m, Stage::front, focus, false);
    still.resize(size);
    EXPECT_EQ(grabbed(still), drawn(Stage::front, m.pose(4.7).pose, focus, 4.7, size));
    EXPECT_NE(grabbed(still), drawn(Stage::front, m.pose(0).pose, focus, 4.7, size));

    // An empty motion shows the front rest pose whatever the time. Playing, the moving parts
    // are composed from a picture of their own, which rounds their edges once more.
    FigureView empty(Motion{}, Stage::front, {}, true, vt.clock.awake() - 7.3);
    empty.resize(size);
    const QImage playing = grabbed(empty);
    EXPECT_LE(largestGap(playing, drawn(Stage::front, Pose::front, {}, 7.3, size)), 2);
    EXPECT_GT(largestGap(playing, drawn(Stage::front, Pose{.neckSide = 20}, {}, 7.3, size)), 2);
}

TEST(StageBackground, FillsItsRoundedRectFromWhiteToPaleGrey) {
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    StageBackground::paint(p, QRectF(0, 0, 200, 100), 24);
    p.end();
    EXPECT_EQ(img.pixel(100, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(100, 99), qRgb(0xEE, 0xF1, 0xF6));
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);  // outside the rounded corner
    EXPECT_EQ(qAlpha(img.pixel(198, 98)), 0);
    EXPECT_EQ(qAlpha(img.pixel(30, 50)), 255);
}
