#include "support/ManualTime.h"
#include "ui/Motion.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <optional>

using namespace sv;

namespace {

constexpr double kFrame = 1.0 / 60;

// Steps virtual time frame by frame for `seconds`.
void run(test::VirtualTime& vt, double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += kFrame) vt.advance(kFrame);
}

// Steps until nothing moves (bounded), returning the seconds it took.
double settle(test::VirtualTime& vt, double bound = 10) {
    double t = 0;
    while (Moving::anyRunning() && t < bound) {
        vt.advance(kFrame);
        t += kFrame;
    }
    return t;
}

struct Case {
    const char* name;
    Anim anim;
    double lowMid, highMid;  // where the value lies half way through (from 0 toward 1)
    bool overshoots;
};

}  // namespace

TEST(Motion, ValueStartsMovesAndComesToRestOnTheTarget) {
    const Case cases[] = {
        // A critically damped spring covers ~82 % in half its response.
        {"critically damped spring", Anim::spring(0.3, 1.0), 0.75, 0.88, false},
        {"bouncy spring", Anim::spring(0.3, 0.5), 0.9, 1.3, true},
        {"ease in", Anim::easeIn(0.3), 0.05, 0.45, false},
        {"ease out", Anim::easeOut(0.3), 0.55, 0.95, false},
        {"ease in-out", Anim::easeInOut(0.3), 0.45, 0.55, false},
        {"linear", Anim::linear(0.3), 0.49, 0.51, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualTime vt;
        int frames = 0;
        MotionValue<double> v(0, [&] { ++frames; });
        v.to(1, c.anim);
        EXPECT_DOUBLE_EQ(v.value(), 0);
        EXPECT_TRUE(Moving::anyRunning());
        run(vt, 0.15);
        EXPECT_GT(v.value(), c.lowMid);
        EXPECT_LT(v.value(), c.highMid);
        double peak = v.value();
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) {
            vt.advance(kFrame);
            peak = std::max(peak, v.value());
        }
        EXPECT_EQ(peak > 1 + 1e-3, c.overshoots);
        EXPECT_DOUBLE_EQ(v.value(), 1);
        EXPECT_FALSE(v.moving());
        // At rest: no frame timer left and no more frames.
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_EQ(vt.scheduler.pending(), 0u);
        const int atRest = frames;
        vt.advance(1);
        EXPECT_EQ(frames, atRest);
    }
}

TEST(Motion, NewTargetMidFlightContinuesFromValueAndSpeed) {
    struct Retarget {
        const char* name;
        Anim first, second;
    };
    const Retarget cases[] = {
        {"spring to spring", Anim::spring(0.4, 0.8), Anim::spring(0.3, 1.0)},
        {"ease to ease", Anim::easeInOut(0.5), Anim::easeInOut(0.5)},
        {"ease to spring", Anim::easeOut(0.5), Anim::spring(0.3, 0.9)},
        // Eases that start slowly add no speed of their own at the switch.
        {"spring to ease", Anim::spring(0.4, 0.8), Anim::easeInOut(0.4)},
        {"linear to ease in", Anim::linear(0.5), Anim::easeIn(0.4)},
    };
    for (const Retarget& c : cases) {
        SCOPED_TRACE(c.name);
        // Sampled a millisecond apart around the switch, the speed carries over.
        const double h = 1e-3, t = 0.15;
        Animated v(0);
        v.set(100, c.first, 0);
        const double before = v.value(t - h);
        const double at = v.value(t);
        const double speed = (at - before) / h;
        ASSERT_GT(speed, 50);  // well under way toward 100
        v.set(-50, c.second, t);
        EXPECT_DOUBLE_EQ(v.value(t), at);  // no jump at the switch
        const double next = (v.value(t + h) - at) / h;
        EXPECT_GT(next, 0.7 * speed);
        EXPECT_LT(next, 1.3 * speed);
        EXPECT_NEAR(v.value(t + 5), -50, 1e-9);
        EXPECT_FALSE(v.moving(t + 5));
    }
    // Driven by the frame timer, a retargeted value ends on the new target and stops.
    test::VirtualTime vt;
    MotionValue<double> v(0);
    v.to(100, Anim::spring(0.4, 0.8));
    run(vt, 0.15);
    v.to(-50, Anim::easeOut(0.3));
    settle(vt);
    EXPECT_DOUBLE_EQ(v.value(), -50);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

TEST(Motion, HeldBackEaseWaitsItsDelayThenRunsItsWholeDuration) {
    test::VirtualTime vt;
    MotionValue<double> v(0);
    v.to(1, Anim::easeOut(0.2).after(0.1));
    run(vt, 0.05);
    EXPECT_DOUBLE_EQ(v.value(), 0);  // still waiting, yet the motion is under way
    EXPECT_TRUE(v.moving());
    run(vt, 0.15);  // half of the ease itself
    EXPECT_GT(v.value(), 0.6);
    EXPECT_LT(v.value(), 0.95);
    settle(vt);
    EXPECT_DOUBLE_EQ(v.value(), 1);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

TEST(Motion, ColoursAndRectanglesMoveEveryChannelAndLandExactly) {
    test::VirtualTime vt;
    MotionValue<QColor> colour(QColor(255, 0, 0));
    MotionValue<QRectF> rect(QRectF(0, 0, 10, 10));
    colour.to(QColor(0, 0, 255, 0), Anim::easeInOut(0.4));
    rect.to(QRectF(100, 50, 200, 30), Anim::spring(0.3, 0.6));
    run(vt, 0.2);
    EXPECT_NEAR(colour.value().redF(), 0.5, 0.05);
    EXPECT_NEAR(colour.value().blueF(), 0.5, 0.05);
    EXPECT_NEAR(colour.value().alphaF(), 0.5, 0.05);
    EXPECT_GT(rect.value().x(), 10);
    EXPECT_GT(rect.value().width(), 10);
    // A bouncy spring on a colour never leaves the colour's range.
    MotionValue<QColor> bouncy(QColor(0, 0, 0));
    bouncy.to(QColor(255, 255, 255), Anim::spring(0.3, 0.3));
    for (int i = 0; i < 120; ++i) {
        vt.advance(kFrame);
        EXPECT_LE(bouncy.value().redF(), 1.0);
    }
    settle(vt);
    EXPECT_EQ(colour.value(), QColor(0, 0, 255, 0));
    EXPECT_EQ(rect.value(), QRectF(100, 50, 200, 30));
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

TEST(Motion, OneFrameTimerServesAllAndGoesWhenTheLastStopsOrIsDestroyed) {
    test::VirtualTime vt;
    MotionValue<double> quick(0), slow(0);
    auto doomed = std::make_unique<MotionValue<double>>(0);
    quick.to(1, Anim::easeOut(0.1));
    slow.to(1, Anim::linear(0.5));
    doomed->to(1, Anim::linear(5));
    EXPECT_EQ(vt.scheduler.pending(), 1u);
    run(vt, 0.2);
    EXPECT_FALSE(quick.moving());
    EXPECT_TRUE(Moving::anyRunning());
    doomed.reset();  // a view closed mid-motion
    run(vt, 0.4);
    EXPECT_DOUBLE_EQ(slow.value(), 1);
    EXPECT_FALSE(Moving::anyRunning());
    EXPECT_EQ(vt.scheduler.pending(), 0u);
    // An instant change moves nothing and starts no timer.
    quick.to(5, Anim::none());
    EXPECT_DOUBLE_EQ(quick.value(), 5);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
    // The only motion goes with its view mid-flight: its frame timer goes at once.
    auto last = std::make_unique<MotionValue<double>>(0);
    last->to(1, Anim::linear(5));
    EXPECT_EQ(vt.scheduler.pending(), 1u);
    last.reset();
    EXPECT_EQ(vt.scheduler.pending(), 0u);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST(Motion, CrossFadeSwapsAndAnInterruptionKeepsWhatShows) {
    test::VirtualTime vt;
    CrossFade<QString> symbol(u"sun"_qs);
    EXPECT_DOUBLE_EQ(symbol.currentOpacity(), 1);
    EXPECT_DOUBLE_EQ(symbol.fromOpacity(), 0);
    symbol.set(u"moon"_qs, Anim::linear(0.4));
    EXPECT_EQ(symbol.from(), u"sun"_qs);
    EXPECT_DOUBLE_EQ(symbol.fromOpacity(), 1);
    EXPECT_DOUBLE_EQ(symbol.currentOpacity(), 0);
    run(vt, 0.1);
    const double sunShows = symbol.fromOpacity();
    EXPECT_NEAR(sunShows, 0.75, 0.05);
    // The sun shows most: it stays at its opacity while a cloud replaces the half-come moon.
    symbol.set(u"cloud"_qs, Anim::linear(0.4));
    EXPECT_EQ(symbol.from(), u"sun"_qs);
    EXPECT_EQ(symbol.current(), u"cloud"_qs);
    EXPECT_NEAR(symbol.fromOpacity(), sunShows, 1e-9);
    settle(vt);
    EXPECT_DOUBLE_EQ(symbol.currentOpacity(), 1);
    EXPECT_DOUBLE_EQ(symbol.fromOpacity(), 0);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

namespace {
QImage draw(const std::function<void(QPainter&)>& fn) {
    QImage img(120, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f;
    f.setPixelSize(24);
    p.setFont(f);
    p.setPen(Qt::black);
    fn(p);
    return img;
}
QImage crop(const QImage& img, double from, double to) {
    return img.copy(QRect(int(from), 0, int(to - from), img.height()));
}
}  // namespace

TEST(Motion, RollingDigitsMoveOnlyTheCharactersThatChange) {
    test::VirtualTime vt;
    const QRectF box(0, 0, 120, 40);
    RollingText digits(u"128"_qs);
    digits.set(u"129"_qs, true, Anim::spring(0.35, 1.0));
    run(vt, 0.1);
    const QImage mid = draw([&](QPainter& p) { digits.paint(p, box); });
    const QImage still = draw([&](QPainter& p) { RollingText(u"129"_qs).paint(p, box); });
    const QImage before = draw([&](QPainter& p) { RollingText(u"128"_qs).paint(p, box); });
    QFont f;
    f.setPixelSize(24);
    const QFontMetricsF fm(f);
    const double lead = fm.horizontalAdvance(u"12"_qs);
    // "12" stays put; the last digit is neither the old nor the new one at rest.
    EXPECT_EQ(crop(mid, 0, lead), crop(still, 0, lead));
    EXPECT_NE(crop(mid, lead, 120), crop(still, lead, 120));
    EXPECT_NE(crop(mid, lead, 120), crop(before, lead, 120));
    settle(vt);
    EXPECT_EQ(draw([&](QPainter& p) { digits.paint(p, box); }), still);
    EXPECT_EQ(vt.scheduler.pending(), 0u);

    // A shorter text ("11" → "0", right-aligned): the leading "1" with no place left rolls
    // away beside the new digit rather than vanishing on the first frame.
    RollingText shrink(u"11"_qs);
    shrink.set(u"0"_qs, false, Anim::spring(0.35, 1.0));
    auto right = [&](const RollingText& r) {
        return draw([&](QPainter& p) { r.paint(p, box, Qt::AlignRight); });
    };
    const QImage alone = right(RollingText(u"0"_qs));
    const double rest = box.right() - fm.horizontalAdvance(u"0"_qs);
    EXPECT_NE(crop(right(shrink), 0, rest), crop(alone, 0, rest));
    settle(vt);
    EXPECT_EQ(right(shrink), alone);
}
