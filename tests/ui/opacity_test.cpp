// Widgets drawn at an opacity: a see-through part holding a part with an effect of its own
// draws whole at every opacity, and a fade-in ends with the widget drawn directly. The shared
// test main fails a test on any painter warning, which is how a second painter on the window
// shows itself.
#include "support/ManualTime.h"
#include "support/Wait.h"
#include "ui/Fade.h"
#include "ui/Opacity.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace sv;

namespace {

constexpr double kFrame = 1.0 / 60;

class Fill : public QWidget {
public:
    Fill(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
    QColor color_;
};

// A window: black, a blue part, and inside it a red part with a shadow.
struct Scene {
    Scene() {
        window.resize(200, 140);
        outer->setGeometry(20, 20, 160, 100);
        inner->setGeometry(40, 30, 60, 40);
        auto* shadow = new QGraphicsDropShadowEffect(inner);
        shadow->setBlurRadius(8);
        inner->setGraphicsEffect(shadow);
        window.show();
        // Only an exposed window paints into its backing store.
        EXPECT_TRUE(test::waitUntil([this] { return window.windowHandle()->isExposed(); }));
    }
    // What the window shows, painted the way the screen gets it (through the backing store).
    QImage shown() {
        window.repaint();
        return window.screen()->grabWindow(window.winId()).toImage();
    }
    // The middle of the red part, in the window.
    QPoint middle() const { return outer->geometry().topLeft() + inner->geometry().center(); }
    Fill window{Qt::black};
    Fill* outer = new Fill(Qt::blue, &window);
    Fill* inner = new Fill(Qt::red, outer);
};

// Whether no opacity effect sits on `w` at full opacity.
bool noWholeEffect(const QWidget* w) {
    const auto* e = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
    return !e || e->opacity() < 1;
}

}  // namespace

TEST(Opacity, APartWithItsOwnEffectDrawsInsideAFadedPartAtEveryOpacity) {
    struct Case {
        double opacity;
        int red;  // the inner part's red over black, roughly
    };
    const Case cases[] = {{0.0, 0}, {0.4, 102}, {0.9995, 255}, {1.0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        Scene s;
        setOpacity(s.outer, c.opacity);
        const QImage img = s.shown();
        const QColor middle = img.pixelColor(s.middle());
        EXPECT_NEAR(middle.red(), c.red, 8);
        EXPECT_LE(middle.blue(), 8);
        EXPECT_NEAR(opacityOf(s.outer), c.opacity < 0.999 ? c.opacity : 1.0, 1e-9);
        EXPECT_TRUE(noWholeEffect(s.outer));
        // Back to see-through and whole again on the same widget.
        setOpacity(s.outer, 0.5);
        EXPECT_NEAR(opacityOf(s.outer), 0.5, 1e-9);
        setOpacity(s.outer, 1);
        EXPECT_EQ(s.outer->graphicsEffect(), nullptr);
        EXPECT_EQ(s.shown().pixelColor(s.middle()), QColor(Qt::red));
    }
}

TEST(Opacity, FadeInNeverLeavesAWholeEffectAndEndsWithout) {
    struct Case {
        const char* name;
        Anim anim;
        double offset;
    };
    const Case cases[] = {
        {"critically damped", Anim::spring(0.25, 1.0), 0},
        {"bouncy: passes full opacity on the way", Anim::spring(0.32, 0.5), 30},
        {"ease", Anim::easeOut(0.2), -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualTime vt;
        Scene s;
        const QMargins rest = s.outer->contentsMargins();
        fadeIn(s.outer, c.anim, c.offset);
        EXPECT_EQ(opacityOf(s.outer), 0.0);
        bool passedWhole = false;
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) {
            vt.advance(kFrame);
            // Painted on every frame: a whole effect over the shadowed part would warn.
            s.shown();
            EXPECT_TRUE(noWholeEffect(s.outer));
            passedWhole = passedWhole || (Moving::anyRunning() && opacityOf(s.outer) >= 1);
        }
        EXPECT_EQ(s.outer->graphicsEffect(), nullptr);  // whole, in the frame it arrived
        EXPECT_EQ(s.outer->contentsMargins(), rest);
        if (c.anim.damping < 1) {
            EXPECT_TRUE(passedWhole);
        }
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_EQ(vt.scheduler.pending(), 0u);
        // The inner part keeps its own effect throughout.
        EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(s.inner->graphicsEffect()), nullptr);
    }
}

TEST(Opacity, AWidgetDeletedMidFadeTakesItsFadeWithIt) {
    test::VirtualTime vt;
    Scene s;
    auto* part = new Fill(Qt::green, &s.window);
    fadeIn(part, Anim::spring(0.25, 1.0));
    vt.advance(kFrame);
    EXPECT_GT(opacityOf(part), 0.0);
    delete part;
    vt.advance(1);
    EXPECT_FALSE(Moving::anyRunning());
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}
