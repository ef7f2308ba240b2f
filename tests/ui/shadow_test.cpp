// The still shadow: the same picture as Qt's drop shadow, blurred once per size, with a
// child's repaint drawn straight over it. The shared test main fails a test on any painter
// warning, which is how a second painter on the window would show itself.
#include "support/Wait.h"
#include "ui/Shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace sv;

namespace {

class Fill : public QWidget {
public:
    Fill(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}
    void setColor(QColor c) {
        color_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
    QColor color_;
};

// A rounded bar, as the mode bar is.
class Bar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 44, 52));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    }
};

// A grey window with a shadowed bar holding a small coloured part.
struct Scene {
    explicit Scene(QGraphicsEffect* (*shadow)(QWidget*)) {
        window.resize(360, 220);
        bar->setGeometry(60, 50, 240, 62);
        part->setGeometry(150, 15, 60, 32);
        bar->setGraphicsEffect(shadow(bar));
        window.show();
        EXPECT_TRUE(test::waitUntil([this] { return window.windowHandle()->isExposed(); }));
    }
    // What the window shows, painted the way the screen gets it (through the backing store).
    QImage shown() {
        window.repaint();
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(
            QImage::Format_ARGB32);
    }
    Fill window{QColor(150, 150, 150)};
    Bar* bar = new Bar(&window);
    Fill* part = new Fill(Qt::red, bar);
};

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

struct Look {
    QColor color;
    double blur;
    QPointF offset;
};
Look gLook;

QGraphicsEffect* qtShadow(QWidget* w) {
    auto* e = new QGraphicsDropShadowEffect(w);
    e->setColor(gLook.color);
    e->setBlurRadius(gLook.blur);
    e->setOffset(gLook.offset);
    return e;
}

QGraphicsEffect* stillShadow(QWidget* w) {
    return new StillShadow(gLook.color, gLook.blur, gLook.offset, w);
}

}  // namespace

TEST(StillShadow, DrawsQtsDropShadowAndBlursOnlyWhenTheSizeChanges) {
    const Look looks[] = {
        {QColor(0, 0, 0, 115), 44, {0, 10}},  // the mode bar's
        {QColor(20, 0, 80, 200), 8, {3, -2}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.blur);
        gLook = look;
        Scene qt(qtShadow), still(stillShadow);
        auto* effect = qobject_cast<StillShadow*>(still.bar->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        const QImage expected = qt.shown();
        // Far from the bar the window is plain grey: the shadow reaches out, not everywhere.
        EXPECT_EQ(expected.pixel(5, 215), QColor(150, 150, 150).rgb());
        EXPECT_NE(expected.pixel(60 + 120, 50 + 62 + int(look.offset.y()) + 2),
                  QColor(150, 150, 150).rgb());
        EXPECT_LE(largestDifference(still.shown(), expected), 2);
        EXPECT_EQ(effect->shadowsMade(), 1);

        // A part inside repaints: same picture, no new blur.
        qt.part->setColor(Qt::green);
        still.part->setColor(Qt::green);
        EXPECT_LE(largestDifference(still.shown(), qt.shown()), 2);
        EXPECT_EQ(effect->shadowsMade(), 1);

        // A new size needs a new shadow.
        qt.bar->resize(200, 62);
        still.bar->resize(200, 62);
        EXPECT_LE(largestDifference(still.shown(), qt.shown()), 2);
        EXPECT_EQ(effect->shadowsMade(), 2);
    }
}
