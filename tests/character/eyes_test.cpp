#include "character/BuddySight.h"
#include "character/PillEyes.h"
#include "support/ManualTime.h"
#include "vision/Records.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <thread>

namespace sv {
namespace {

void expectNear(QPointF got, QPointF want, double eps = 1e-9) {
    EXPECT_NEAR(got.x(), want.x(), eps);
    EXPECT_NEAR(got.y(), want.y(), eps);
}

TEST(BuddySight, FaceTargetFromEyeMidpoint) {
    const QSizeF image(640, 480);
    const struct {
        QPointF mid;
        QPointF want;
    } cases[]{
        {{320, 264}, {0, 0.35}},   // middle, eyes at 0.55 of the height
        {{160, 384}, {1, -0.65}},  // quarter width, 0.8 height (higher in the picture)
        {{0, 0}, {1, 1}},          // clamped
        {{640, 480}, {-1, -1}},
    };
    for (const auto& c : cases) expectNear(BuddySight::face(c.mid, image), c.want);

    // From a frame's reading: the eye midpoint in its own image (y upward).
    Measurement m;
    m.size = QSizeF(1280, 720);
    m.eyeL = QPointF(360, 590);
    m.eyeR = QPointF(280, 562);
    expectNear(BuddySight::face(m), {1, 0.35 - 4 * (576.0 / 720 - 0.55)});
    m.size = QSizeF(0, 0);  // an unreadable frame looks straight ahead
    expectNear(BuddySight::face(m), {0, 0});
}

TEST(BuddySight, FreshForOnePointFiveSecondsAfterASet) {
    test::VirtualTime time;
    BuddySight sight;
    const double t0 = time.clock.awake();
    EXPECT_FALSE(sight.current(t0).has_value());  // no face yet

    sight.set(2, -3);
    ASSERT_TRUE(sight.current(t0 + 1.49).has_value());
    expectNear(*sight.current(t0 + 1.49), {1, -1});  // clamped, glide finished after 0.25 s
    expectNear(*sight.current(t0 + 0.25), {1, -1});
    EXPECT_FALSE(sight.current(t0 + 1.5).has_value());
    EXPECT_FALSE(sight.current(t0 + 9).has_value());

    sight.set(0.5, 0.5);
    sight.clear();
    EXPECT_FALSE(sight.current(t0).has_value());
}

TEST(BuddySight, ANewTargetMidGlideStartsFromWhereTheGazeIs) {
    test::VirtualTime time;
    BuddySight sight;
    const double t0 = time.clock.awake();
    sight.set(1, 0);    // from (0, 0)
    time.advance(0.1);  // p = 0.4, smoothstep 0.352
    sight.set(-1, 1);
    expectNear(*sight.current(t0 + 0.1), {0.352, 0}, 1e-6);
    // Halfway through the second glide: smoothstep(0.5) = 0.5 between the stored start and the
    // target.
    expectNear(*sight.current(t0 + 0.1 + 0.125), {(0.352 - 1) / 2, 0.5}, 1e-6);
    expectNear(*sight.current(t0 + 0.4), {-1, 1});
}

// Run under ThreadSanitizer (SV_TSAN) to check the lock: camera threads write while the
// drawing reads.
TEST(BuddySight, ConcurrentWritersAndReaders) {
    BuddySight sight;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                sight.set((i % 7) / 7.0 - 0.5 * w, (i % 5) / 5.0);
                if (i % 100 == 0) sight.clear();
            }
        });
    threads.emplace_back([&] {
        while (!stop || reads < 2000) {
            const auto g = sight.current(1.0e9);
            if (g) {
                EXPECT_LE(std::abs(g->x()), 1.0);
                EXPECT_LE(std::abs(g->y()), 1.0);
            }
            ++reads;
        }
    });
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    EXPECT_GT(reads.load(), 0);
}

TEST(PillEyes, IdleWanderHoldsGlidesAndRepeats) {
    const struct {
        double t;
        QPointF want;
    } cases[]{
        {0, {0, 0}},         {0.6, {0, 0}}, {0.7, {-0.5, 0.05}}, {0.8, {-1.0, 0.1}},
        {0.95, {-1.0, 0.1}}, {7.2, {0, 0}}, {-3, {0, 0}},
    };
    for (const auto& c : cases) expectNear(PillEyes::look(c.t), c.want, 1e-9);
}

TEST(PillEyes, BlinkTimes) {
    const struct {
        Mood mood;
        double t;
        double want;
    } cases[]{
        {Mood::looking, 3.57, 0.08}, {Mood::looking, 3.4, 1},
        {Mood::looking, 3.7, 1},     {Mood::looking, 3.57 + 3.8, 0.08},
        {Mood::focus, 3.535, 0.5},   {Mood::curious, 3.57, 0.08},
        {Mood::happy, 3.57, 1},      {Mood::love, 3.57, 1},
        {Mood::sleepy, 4.1, 0.1},    {Mood::sleepy, 3.6, 1},
        {Mood::sleepy, 3.85, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PillEyes::openness(c.mood, c.t), c.want, 1e-9) << int(c.mood) << " at " << c.t;
}

// Columns and rows holding nearly opaque pixels, split into the left and right eye.
struct Blobs {
    QRect left, right;
};
Blobs opaqueBlobs(const QImage& img) {
    Blobs b;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 230) {
                QRect& r = x < img.width() / 2 ? b.left : b.right;
                r = r.united(QRect(x, y, 1, 1));
            }
    return b;
}

QImage render(QSize size, Mood mood, double t, std::optional<QPointF> gaze,
              PillEyeColor color = PillEyeColor::sky) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    PillEyes::draw(p, size, t, mood, color, gaze);
    return img;
}

TEST(PillEyes, DrawsAtDesignSizeAndShrinksToFit) {
    // Large surface: design size (eyes 14.5 × 16), centred.
    const Blobs big = opaqueBlobs(render({200, 100}, Mood::looking, 0, QPointF(0, 0)));
    EXPECT_NEAR(big.left.width(), 14.5, 1.5);
    EXPECT_NEAR(big.left.height(), 16, 1.5);
    EXPECT_NEAR(big.left.center().x() + 0.5, 100 - 13, 1);
    EXPECT_NEAR(big.right.center().x() + 0.5, 100 + 13, 1);
    EXPECT_NEAR(big.left.center().y() + 0.5, 50, 1);

    // A 35 × 14 surface: half scale.
    const QImage small = render({35, 14}, Mood::looking, 0, QPointF(0, 0));
    const Blobs half = opaqueBlobs(small);
    EXPECT_NEAR(half.left.width(), 7.25, 1.5);
    EXPECT_NEAR(half.right.center().x() - half.left.center().x(), 13, 1.5);

    // A zero-sized surface draws nothing and does not crash.
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    PillEyes::draw(p, QSizeF(0, 0), 1, Mood::love, PillEyeColor::fire, std::nullopt);
    p.end();
    EXPECT_EQ(opaqueBlobs(img).left, QRect());
}

TEST(PillEyes, GazeMovesAndSizesTheEyes) {
    const Blobs ahead = opaqueBlobs(render({200, 100}, Mood::looking, 0, QPointF(0, 0)));
    const Blobs right = opaqueBlobs(render({200, 100}, Mood::looking, 0, QPointF(1, 0)));
    EXPECT_NEAR(right.left.center().x() - ahead.left.center().x(), 6.5, 1);
    EXPECT_NEAR(right.right.center().x() - ahead.right.center().x(), 6.5, 1);
    EXPECT_NEAR(double(right.right.width()) / right.left.width(), 1.12 / 0.88, 0.12);
}

TEST(PillEyes, MoodsAtTimeZeroAndLater) {
    // Surprised eyes pop in at 1.3 times their size; happy eyes sit 1 unit high at time 0 and
    // lose their lower half once the crescent cut has grown in.
    const Blobs surprised = opaqueBlobs(render({200, 100}, Mood::surprised, 0, std::nullopt));
    EXPECT_NEAR(surprised.left.width(), 14.5 * 1.3, 1.5);
    const Blobs happy0 = opaqueBlobs(render({200, 100}, Mood::happy, 0, std::nullopt));
    EXPECT_NEAR(happy0.left.height(), 16, 1.5);
    EXPECT_NEAR(happy0.left.center().y() + 0.5, 49, 1);
    const Blobs happy1 = opaqueBlobs(render({200, 100}, Mood::happy, 1, std::nullopt));
    EXPECT_LT(happy1.left.height(), 10);
    // A blink at its deepest leaves a slit.
    const Blobs blink = opaqueBlobs(render({200, 100}, Mood::looking, 3.57, QPointF(0, 0)));
    EXPECT_LE(blink.left.height(), 2);
    // Every mood paints something at any time.
    for (Mood m : PillEyes::kMoods)
        for (double t : {0.0, 0.5, 2.0}) {
            const QImage img = render({70, 28}, m, t, std::nullopt, PillEyeColor::rainbow);
            bool any = false;
            for (int y = 0; y < img.height() && !any; ++y)
                for (int x = 0; x < img.width() && !any; ++x) any = qAlpha(img.pixel(x, y)) > 128;
            EXPECT_TRUE(any) << int(m) << " at " << t;
        }
}

TEST(PillEyes, HeartFillsItsRectangle) {
    const QPainterPath h = PillEyes::heart(QRectF(10, 20, 40, 30));
    const QRectF b = h.boundingRect();
    EXPECT_NEAR(b.left(), 10, 0.01);
    EXPECT_NEAR(b.right(), 50, 0.01);
    EXPECT_NEAR(b.bottom(), 50, 0.01);
    EXPECT_NEAR(b.top(), 20 + 0.3 * 30 - 10, 0.01);  // the lobes' tops
    EXPECT_TRUE(h.contains(QPointF(20, 22)));        // over the top of the left lobe
    EXPECT_FALSE(h.contains(QPointF(30, 20.5)));     // the notch between the lobes
}

}  // namespace
}  // namespace sv
