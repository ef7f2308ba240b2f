// The mascot's figure: fitting, reactions, gaze and the sidebar silhouette, probed in pixels.
#include "character/BuddySight.h"
#include "mascot/PomiroFigure.h"
#include "support/ManualTime.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QPainter>

namespace sv::test {
namespace {

PillLook bare() {
    PillLook l;
    l.ears = PillEars::none;
    return l;
}

QImage render(QSize size, Mood mood, double t, double poke, Mood pokeMood = Mood::happy,
              std::optional<QPointF> gaze = std::nullopt, PillLook look = bare()) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    PomiroFigure::draw(p, QSizeF(size), look, mood, t, poke, gaze, pokeMood);
    p.end();
    return img;
}

int alphaIn(const QImage& img, const QRect& r) {
    int most = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            most = std::max(most, qAlpha(img.pixel(x, y)));
    return most;
}

// Pixels of the heart colour (pink) anywhere in a rect.
bool pinkIn(const QImage& img, const QRect& r) {
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x) {
            const QColor c = QColor::fromRgba(img.pixel(x, y));
            if (c.alpha() > 60 && c.red() > 150 && c.green() < 140 && c.blue() > 90) return true;
        }
    return false;
}

TEST(PomiroFigure, FitsTheDesignBoxCentred) {
    struct Case {
        QSizeF size;
        double scale, dx, dy;
    };
    for (const Case& c :
         std::vector<Case>{{{260, 110}, 1, 65, 0}, {{130, 220}, 1, 0, 55}, {{65, 55}, 0.5, 0, 0}}) {
        const QTransform t = PomiroFigure::fit(c.size);
        EXPECT_DOUBLE_EQ(t.m11(), c.scale);
        EXPECT_DOUBLE_EQ(t.dx(), c.dx);
        EXPECT_DOUBLE_EQ(t.dy(), c.dy);
    }
    // Nothing lands in the margins of a wide stage; the body fills its middle.
    const QImage img = render({260, 110}, Mood::looking, 0, 1e9);
    EXPECT_EQ(alphaIn(img, QRect(0, 0, 60, 110)), 0);
    EXPECT_EQ(alphaIn(img, QRect(200, 0, 60, 110)), 0);
    EXPECT_EQ(qAlpha(img.pixel(65 + 30, 70)), 255);
    // A zero-sized stage draws nothing and does not fail.
    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    QPainter p(&none);
    PomiroFigure::draw(p, QSizeF(0, 0), {}, Mood::looking, 0, 0, std::nullopt);
}

TEST(PomiroFigure, PokesWobbleAndReactForTheirWindow) {
    EXPECT_DOUBLE_EQ(PomiroFigure::reactionWindow(Mood::dizzy), 2.4);
    EXPECT_DOUBLE_EQ(PomiroFigure::reactionWindow(Mood::pout), 2.4);
    EXPECT_DOUBLE_EQ(PomiroFigure::reactionWindow(Mood::happy), 1.4);
    // Resting body spans 22…108 × 38…82 at t = 0.
    EXPECT_EQ(PomiroFigure::body(Mood::looking, 0, 1e9), QRectF(22, 38, 86, 44));
    EXPECT_NE(PomiroFigure::body(Mood::looking, 0, 0.05), QRectF(22, 38, 86, 44));
    EXPECT_EQ(PomiroFigure::body(Mood::looking, 0, 1.2), QRectF(22, 38, 86, 44));

    // Hearts rise above the head's right end: a happy poke shows them, a surprised one not,
    // the love mood brings them back on the idle clock.
    const QRect hearts(85, 0, 45, 34);
    EXPECT_TRUE(pinkIn(render({130, 110}, Mood::looking, 0, 0.4, Mood::happy), hearts));
    EXPECT_FALSE(pinkIn(render({130, 110}, Mood::looking, 0, 0.4, Mood::surprised), hearts));
    EXPECT_FALSE(pinkIn(render({130, 110}, Mood::looking, 0.4, 1e9), hearts));
    EXPECT_TRUE(pinkIn(render({130, 110}, Mood::love, 0.4, 1e9), hearts));
    // Dizzy stars circle above the head until 2.4 s.
    const QRect above(30, 10, 70, 22);
    EXPECT_GT(alphaIn(render({130, 110}, Mood::looking, 0, 2.3, Mood::dizzy), above), 100);
    EXPECT_EQ(alphaIn(render({130, 110}, Mood::looking, 0, 2.5, Mood::dizzy), above), 0);
    // Sleep: "z" letters float up right of the head.
    EXPECT_GT(alphaIn(render({130, 110}, Mood::sleep, 0.3, 1e9), QRect(104, 15, 26, 25)), 60);
    EXPECT_EQ(alphaIn(render({130, 110}, Mood::looking, 0.3, 1e9), QRect(104, 15, 26, 25)), 0);
}

TEST(PomiroFigure, EyesFollowTheFaceFirstThenThePointer) {
    VirtualTime time(1000);
    struct Case {
        QPointF point;
        QRectF stage;
        std::optional<QPointF> gaze;
    };
    const QRectF stage(0, 0, 300, 240);
    const std::vector<Case> cases{
        {{150 + 260, 120 + 180}, stage, QPointF(1, 1)},
        {{150 + 520, 120}, stage, QPointF(1, 0.1)},
        {{150, 100}, stage, QPointF(0, 0)},
        {{150, 120}, QRectF(), std::nullopt},
    };
    for (const Case& c : cases) {
        Pointer ptr{c.point, c.stage};
        EXPECT_EQ(ptr.gaze(), c.gaze);
    }
    auto pointer = std::make_shared<Pointer>(Pointer{QPointF(150 + 260, 120), stage});
    PomiroFigure fig({{}, Mood::looking, 0, pointer, Store::kDistantPast, Mood::happy, true});
    BuddySight::shared().clear();
    EXPECT_EQ(fig.gazeAt(1000), QPointF(1, 0.1));  // no fresh face: the pointer
    BuddySight::shared().set(-0.5, 0.25);
    EXPECT_EQ(fig.gazeAt(1000 + 1), QPointF(-0.5, 0.25));
    EXPECT_EQ(fig.gazeAt(1000 + 2), QPointF(1, 0.1));  // the face went stale
    BuddySight::shared().clear();

    // The gaze moves the pupils: the figure looking far left and far right differs.
    const QImage left = render({130, 110}, Mood::looking, 0.5, 1e9, Mood::happy, QPointF(-1, 0));
    const QImage right = render({130, 110}, Mood::looking, 0.5, 1e9, Mood::happy, QPointF(1, 0));
    EXPECT_NE(left, right);
}

TEST(PomiroFigure, TheSilhouetteHasEarsByKindAndEyeHoles) {
    auto mini = [](PillEars ears, bool awake) {
        QImage img(160, 125 + 80, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(10, 10);
        drawMiniPomiro(p, QRectF(0, 8, 16, 12.5), ears, awake);
        p.end();
        return img;
    };
    // In 10× pixels: the capsule's top is at 80 + 42.5; the centre column is x 80.
    const int top = 80 + 43;
    const QImage unicorn = mini(PillEars::unicorn, true);
    EXPECT_GT(qAlpha(unicorn.pixel(80, top - 30)), 200);  // the horn
    const QImage cat = mini(PillEars::cat, true);
    EXPECT_EQ(qAlpha(cat.pixel(80, top - 30)), 0);
    EXPECT_GT(qAlpha(cat.pixel(80 - 28, top - 20)), 200);  // the left ear
    const QImage antlers = mini(PillEars::antlers, true);
    EXPECT_EQ(alphaIn(antlers, QRect(0, 0, 160, top - 2)), 0);  // nothing above the capsule
    // The eyes are holes; closed ones are thin.
    const int eyeY = 80 + int(0.65 * 125), eyeX = 80 - 28;
    EXPECT_EQ(qAlpha(cat.pixel(eyeX, eyeY - 15)), 0);
    EXPECT_GT(qAlpha(mini(PillEars::cat, false).pixel(eyeX, eyeY - 15)), 200);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST(PomiroFigure, RendersToLookAt) {
    struct Shot {
        Mood mood;
        double t, poke;
        Mood pokeMood;
    };
    const std::vector<Shot> shots{
        {Mood::looking, 0.4, 1e9, Mood::happy}, {Mood::looking, 0, 0.45, Mood::happy},
        {Mood::looking, 0, 0.6, Mood::dizzy},   {Mood::looking, 0, 0.3, Mood::surprised},
        {Mood::love, 0.5, 1e9, Mood::happy},    {Mood::sleep, 0.8, 1e9, Mood::happy}};
    PillLook look;
    look.ears = PillEars::bunny;
    look.trim = PillTrim::crown;
    look.eyes = PillEyeColor::sky;
    QImage strip(int(shots.size()) * 260, 220 + 60, QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(0x56, 0x63, 0x7B));
    QPainter p(&strip);
    for (size_t i = 0; i < shots.size(); ++i) {
        p.save();
        p.translate(double(i) * 260, 0);
        PomiroFigure::draw(p, QSizeF(260, 220), look, shots[i].mood, shots[i].t, shots[i].poke,
                           std::nullopt, shots[i].pokeMood);
        p.restore();
    }
    const std::vector<PillEars> ears{PillEars::cat,     PillEars::bear, PillEars::bunny,
                                     PillEars::mouse,   PillEars::fox,  PillEars::unicorn,
                                     PillEars::antenna, PillEars::horns};
    for (size_t i = 0; i < ears.size(); ++i) {
        p.save();
        p.translate(20 + double(i) * 80, 235);
        p.scale(3, 3);
        drawMiniPomiro(p, QRectF(0, 0, 16, 12.5), ears[i], i % 2 == 0);
        p.restore();
    }
    p.end();
    QDir().mkpath(QStringLiteral("/tmp/shots-mascot"));
    EXPECT_TRUE(strip.save(QStringLiteral("/tmp/shots-mascot/figures.png")));
}

}  // namespace
}  // namespace sv::test
