#include "overlays/Alerts.h"
#include "character/FixIcon.h"
#include "overlays/PillContent.h"
#include "support/ManualTime.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cmath>

namespace sv {
namespace {

std::vector<ScreenInfo> twoScreens() {
    ScreenInfo a, b;
    a.name = "eDP-1";
    a.frame = a.available = QRect(0, 0, 1280, 800);
    a.builtIn = a.main = true;
    b.name = "HDMI-1";
    b.frame = b.available = QRect(1280, 0, 1920, 1080);
    return {a, b};
}

class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screens::setProvider([this] { return screens; });
    }
    void TearDown() override { Screens::setProvider({}); }
    // Ticks at exactly 1/60 s until the easing stops; returns how many ran.
    int ticksUntilIdle(BlurAlert& blur) {
        int n = 0;
        while (blur.easing() && n < 1000) {
            time.advance(1.0 / 60);
            ++n;
        }
        return n;
    }
    test::VirtualTime time;
    std::vector<ScreenInfo> screens = twoScreens();
};

TEST_F(AlertsTest, BorderOneWindowPerScreenUntilHidden) {
    BorderAlert border;
    border.show();
    ASSERT_EQ(border.windows().size(), 2u);
    EXPECT_EQ(border.windows()[1]->geometry(), QRect(1280, 0, 1920, 1080));
    EXPECT_TRUE(border.windows()[0]->isVisible());
    EXPECT_TRUE(border.windows()[0]->windowFlags().testFlag(Qt::WindowTransparentForInput));
    screens.push_back(screens.back());  // a screen attached while shown gets nothing yet
    border.show();
    EXPECT_EQ(border.windows().size(), 2u);
    border.hide();
    EXPECT_TRUE(border.windows().empty());
    border.show();
    EXPECT_EQ(border.windows().size(), 3u);

    screens.clear();
    BorderAlert none;
    none.show();
    EXPECT_TRUE(none.windows().empty());
}

TEST_F(AlertsTest, BorderBlinksOncePerSecond) {
    const struct {
        double t, alpha;
    } cases[]{{0, 1}, {0.25, 0.54}, {0.5, 0.08}, {0.75, 0.54}, {1, 1}, {3.5, 0.08}};
    for (const auto& c : cases) EXPECT_NEAR(BorderAlert::blink(c.t), c.alpha, 1e-9) << c.t;
}

TEST_F(AlertsTest, BlurRisesIn150TicksAndFallsIn60) {
    BlurAlert blur;
    EXPECT_FALSE(BlurAlert::selfTest());  // no blur-behind here: the veil stands in
    EXPECT_TRUE(blur.fallback());
    blur.show(1);
    EXPECT_EQ(blur.windows().size(), 2u);
    EXPECT_EQ(ticksUntilIdle(blur), 150);
    EXPECT_EQ(blur.level(), 1);
    EXPECT_NEAR(blur.windows()[0]->windowOpacity(), 1, 1e-6);
    blur.hide();
    EXPECT_EQ(ticksUntilIdle(blur), 60);
    EXPECT_EQ(blur.level(), 0);
    EXPECT_TRUE(blur.windows().empty());
}

TEST_F(AlertsTest, BlurLevelsAndMapping) {
    EXPECT_DOUBLE_EQ(BlurAlert::strength(0.5), 0.5);
    EXPECT_EQ(BlurAlert::radius(BlurAlert::strength(0.5)), 20);
    EXPECT_DOUBLE_EQ(BlurAlert::tint(BlurAlert::strength(0.5)), 0.1);
    EXPECT_EQ(BlurAlert::radius(BlurAlert::strength(1)), 40);
    EXPECT_DOUBLE_EQ(BlurAlert::tint(1), 0.18);
    // A frame gap longer than 0.1 s moves the level as if 0.1 s had passed.
    EXPECT_DOUBLE_EQ(BlurAlert::step(0, 1, 5), BlurAlert::step(0, 1, 0.1));
    EXPECT_DOUBLE_EQ(BlurAlert::step(0.3, 0.3, 1), 0.3);
    EXPECT_TRUE(std::isfinite(BlurAlert::step(0.5, 0, NAN)));

    BlurAlert blur;
    blur.show(7);
    EXPECT_EQ(blur.target(), 1);
    blur.show(-2);
    EXPECT_EQ(blur.target(), 0);
    blur.show(std::nan(""));
    EXPECT_EQ(blur.target(), 0);
    ticksUntilIdle(blur);

    // Level 0 without windows makes none; the easing ends at the first tick.
    BlurAlert quiet;
    quiet.show(0);
    EXPECT_TRUE(quiet.windows().empty());
    EXPECT_EQ(ticksUntilIdle(quiet), 1);
}

TEST_F(AlertsTest, NewTargetContinuesAndHideThenShowKeepsWindows) {
    BlurAlert blur;
    blur.show(1);
    for (int i = 0; i < 30; ++i) time.advance(1.0 / 60);
    const double mid = blur.level();
    EXPECT_GT(mid, 0.4);
    EXPECT_LT(mid, 0.8);
    blur.show(0.5);  // continues from the current level, same timer
    EXPECT_TRUE(blur.easing());
    time.advance(1.0 / 60);
    EXPECT_LT(std::abs(blur.level() - 0.5), std::abs(mid - 0.5));
    blur.hide();
    time.advance(0.2);
    ASSERT_GT(blur.level(), 0);
    auto* first = blur.windows().front();
    blur.show(0.8);
    EXPECT_EQ(blur.windows().front(), first);
    EXPECT_EQ(blur.windows().size(), 2u);
}

TEST_F(AlertsTest, WithoutCompositorNoOpaqueVeilButTheShapedBorder) {
    OverlayWindow::setTranslucentForTest(false);
    BlurAlert blur;
    blur.show(1);
    EXPECT_TRUE(blur.windows().empty());   // a veil would black out the whole desktop
    EXPECT_EQ(ticksUntilIdle(blur), 150);  // the level still follows the alert
    BorderAlert border;
    border.show();
    ASSERT_EQ(border.windows().size(), 2u);
    const QRegion band = border.windows()[0]->mask();
    EXPECT_TRUE(band.contains(QPoint(5, 400)));
    EXPECT_FALSE(band.contains(QPoint(12, 400)));  // only the 10-point solid band
    EXPECT_FALSE(band.contains(QPoint(640, 400)));
    OverlayWindow::setTranslucentForTest(std::nullopt);
}

// The overlays that stay up follow the compositor: the border turns to its shaped band when
// blending goes away, and the veil, which needs blending, goes down rather than black out the
// desktop.
TEST_F(AlertsTest, AlertsFollowTheCompositorWhileUp) {
    OverlayWindow::setTranslucentForTest(true);
    BorderAlert border;
    border.show();
    BlurAlert blur;
    blur.show(1);
    time.advance(0.5);
    ASSERT_EQ(border.windows().size(), 2u);
    ASSERT_EQ(blur.windows().size(), 2u);
    EXPECT_TRUE(border.windows()[0]->mask().isEmpty());

    OverlayWindow::setTranslucentForTest(false);
    time.advance(1.1);
    for (OverlayWindow* w : border.windows()) {
        EXPECT_FALSE(w->composited());
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(w->mask().contains(QPoint(5, 400)));
        EXPECT_FALSE(w->mask().contains(QPoint(640, 400)));
    }
    for (OverlayWindow* w : blur.windows()) EXPECT_FALSE(w->isVisible());

    OverlayWindow::setTranslucentForTest(true);
    time.advance(1.1);
    for (OverlayWindow* w : border.windows()) {
        EXPECT_TRUE(w->composited());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->mask().isEmpty());
    }
    OverlayWindow::setTranslucentForTest(std::nullopt);
}

TEST_F(AlertsTest, PreviewStepsDown) {
    BlurAlert blur;
    blur.preview();
    const struct {
        double at, target;
    } steps[]{{0, 1}, {1.2, 0.75}, {1.7, 0.5}, {2.2, 0.3}, {2.7, 0.12}, {3.4, 0}};
    double now = 0;
    for (const auto& s : steps) {
        time.advance(s.at - now);
        now = s.at;
        EXPECT_DOUBLE_EQ(blur.target(), s.target) << s.at;
    }
    time.advance(2);
    EXPECT_TRUE(blur.windows().empty());
}

TEST(CountdownRing, TextAndArc) {
    const double start = 1000;
    const struct {
        double t;
        int seconds;
        const char* label;
        double frac;
    } cases[]{
        {0, 5, "5", 1},        {1.2, 5, "4", 0.76}, {2.5, 5, "3", 0.5},
        {4.99, 5, "1", 0.002}, {5, 5, "0", 0},      {9, 5, "0", 0},
        {0, 0, "0", 0},        {3, 0, "0", 0},      {1, -3, "0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountdownRing::label(start, c.seconds, start + c.t), c.label) << c.t;
        const double f = CountdownRing::fraction(start, c.seconds, start + c.t);
        EXPECT_FALSE(std::isnan(f));
        EXPECT_NEAR(f, c.frac, 1e-9) << c.t;
    }
}

TEST(BreatheRow, InhaleFourOutSix) {
    auto ss = [](double x) { return x * x * (3 - 2 * x); };
    const struct {
        double e;
        bool in;
        double scale;
        const char* count;
    } cases[]{
        {0, true, 0.45, "1분 호흡 · 60초"},
        {2, true, 0.725, "1분 호흡 · 58초"},
        {4, false, 1, "1분 호흡 · 56초"},
        {7, false, 0.725, "1분 호흡 · 53초"},
        {10, true, 0.45, "1분 호흡 · 50초"},
        {59.9, false, 1 - 0.55 * ss(5.9 / 6), "1분 호흡 · 1초"},
        {60, true, 0.45, "1분 호흡 · 0초"},
        {75, false, 1 - 0.55 * ss(1.0 / 6), "1분 호흡 · 0초"},
    };
    for (const auto& c : cases) {
        const BreatheRow::State s = BreatheRow::state(c.e, 60);
        EXPECT_EQ(s.inhaling, c.in) << c.e;
        EXPECT_EQ(s.instruction, c.in ? "천천히 들이쉬고" : "길게 내쉬어요") << c.e;
        EXPECT_EQ(s.count, QString::fromUtf8(c.count)) << c.e;
        EXPECT_NEAR(s.scale, c.scale, 1e-6) << c.e;
    }
}

TEST(BreatheRow, TheInstructionCrossFadesAtEachTurnButNotAtTheFirstBreath) {
    const struct {
        double e;
        const char* fadingOut;  // empty: nothing fades
        double lowFade, highFade;
    } cases[]{
        {0.1, "", 1, 1},                         // the first breath just shows its text
        {4, "천천히 들이쉬고", 0, 0},            // the turn to breathing out starts
        {4.175, "천천히 들이쉬고", 0.45, 0.55},  // half way, easing in and out
        {4.4, "", 1, 1},                         // done
        {10.05, "길게 내쉬어요", 0.001, 0.1},    // and back, slow at first
        {13, "", 1, 1},
    };
    for (const auto& c : cases) {
        const BreatheRow::State s = BreatheRow::state(c.e, 60);
        EXPECT_EQ(s.fadingOut, QString::fromUtf8(c.fadingOut)) << c.e;
        EXPECT_GE(s.fade, c.lowFade) << c.e;
        EXPECT_LE(s.fade, c.highFade) << c.e;
    }
    // To look at: the turn half way, as drawn.
    if (const QString dir = qEnvironmentVariable("SV_FRAMES_DIR"); !dir.isEmpty()) {
        Pill pill(QStringLiteral("wind"), Theme::blue(), QStringLiteral("x"));
        pill.started = 0;
        QImage img((BreatheRow::size() * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(2);
        img.fill(Qt::black);
        QPainter p(&img);
        BreatheRow::paint(p, {0, 0}, pill, 60, 4.175);
        p.end();
        QDir().mkpath(dir);
        img.save(dir + QStringLiteral("/breathe-turn.png"));
    }
}

TEST(BubbleShape, CornersAndTail) {
    // Lower than 36: fully round ends; taller: radius 18.
    const QPainterPath low = BubbleShape::path(QRectF(0, 0, 120, 30));
    EXPECT_FALSE(low.contains(QPointF(4, 4)));
    EXPECT_TRUE(low.contains(QPointF(15, 4)));
    const QPainterPath tall = BubbleShape::path(QRectF(0, 0, 120, 60));
    EXPECT_TRUE(tall.contains(QPointF(6, 6)));
    EXPECT_FALSE(tall.contains(QPointF(2, 2)));
    // The tail points left at the pill, its tip 9 outside and 2 below the middle.
    EXPECT_TRUE(tall.contains(QPointF(-7, 31.5)));
    EXPECT_FALSE(tall.contains(QPointF(-7, 22)));
    EXPECT_NEAR(tall.boundingRect().left(), -9, 0.01);
}

TEST(FixIcon, LoopTimingInStep) {
    const double loops = 4000 * FixIcon::kLoop;
    auto at = [&](double p) {
        return FixIcon::phaseAt(fromReferenceDate(loops + p * FixIcon::kLoop));
    };
    EXPECT_NEAR(at(0.1).u, 0, 1e-9);
    EXPECT_NEAR(at(0.1).fade, 1, 1e-9);
    EXPECT_NEAR(at(0.45).u, 0.5, 1e-6);
    const QColor mid = FixIcon::frameColor(0.5);
    EXPECT_NEAR(mid.redF(), 0.57, 0.005);
    EXPECT_NEAR(mid.greenF(), 0.555, 0.005);
    EXPECT_NEAR(mid.blueF(), 0.415, 0.005);
    EXPECT_NEAR(at(0.8).u, 1, 1e-9);
    EXPECT_NEAR(at(0.96).fade, 0.5, 1e-6);
    EXPECT_NEAR(at(0.96).u, 1, 1e-9);
    EXPECT_NEAR(at(1.001).u, 0, 1e-9);  // the next loop starts in the bad pose
}

QImage figure(FixIcon::Figure f, double u, double fade, QSize size = {40, 40}) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    FixIcon::draw(p, size, f, u, fade);
    return img;
}

TEST(FixIcon, FiguresAndTheirEnds) {
    // Forward head and leaning end in the same pose.
    EXPECT_EQ(figure(FixIcon::Figure::forwardHead, 1, 1), figure(FixIcon::Figure::leaning, 1, 1));
    EXPECT_NE(figure(FixIcon::Figure::forwardHead, 0, 1), figure(FixIcon::Figure::leaning, 0, 1));
    // The frame is red at first and green at the end, and it does not fade.
    const QImage bad = figure(FixIcon::Figure::lean, 0, 1);
    const QImage good = figure(FixIcon::Figure::lean, 1, 0.5);
    EXPECT_GT(bad.pixelColor(3, 8).red(), 200);
    EXPECT_GT(good.pixelColor(3, 8).green(), 180);
    EXPECT_EQ(good.pixelColor(3, 8).alpha(), 255);
    // In a 60 × 30 surface the figure fills the left 30 × 30 square.
    for (auto f : {FixIcon::Figure::slouch, FixIcon::Figure::tooClose, FixIcon::Figure::headTilt}) {
        const QImage wide = figure(f, 0.5, 1, {60, 30});
        int right = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 31; x < 60; ++x) right += qAlpha(wide.pixel(x, y)) > 0;
        EXPECT_EQ(right, 0);
        EXPECT_GT(qAlpha(wide.pixel(2, 5)), 100);  // the top-left corner mark at 0.75 scale
    }
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

TEST(FixIcon, EveryIssueKindHasItsFigure) {
    // Each kind draws its own figure: no two kinds look the same at the bad pose.
    std::vector<QImage> seen;
    for (IssueKind k : kIssueKinds) {
        QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        FixIcon::draw(p, QSizeF(40, 40), k, FixIcon::Phase{0, 1});
        p.end();
        for (const QImage& other : seen) EXPECT_NE(img, other) << rawValue(k).toStdString();
        seen.push_back(img);
    }
    // A fix pill carries the kind and compares by it.
    EXPECT_EQ(Pill::Art::fix(IssueKind::slouch), Pill::Art::fix(IssueKind::slouch));
    EXPECT_FALSE(Pill::Art::fix(IssueKind::slouch) == Pill::Art::fix(IssueKind::lean));
    EXPECT_GE(PillContent::size(Pill(Pill::Art::fix(IssueKind::lean), Qt::red,
                                     title(IssueKind::lean), fix(IssueKind::lean)))
                  .height(),
              58);
}

}  // namespace
}  // namespace sv
