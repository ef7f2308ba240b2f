// The mascot through the real root: recounted after each check, its real level celebrated
// once, its page, news dot and sidebar figure on the panel.
#include "app_fixture.h"
#include "mascot/Pomiro.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"

#include <QImage>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using MascotWiring = AppTest;
using Phase = Monitor::Phase;
using Outcome = Monitor::Outcome;

TEST_F(MascotWiring, AFinishedCheckRecountsAndANewLevelIsCelebratedOnce) {
    storeBaseline();
    make();
    Pomiro& mascot = Pomiro::shared();
    EXPECT_EQ(Store::pomiroCelebrated(), 1);  // the level at creation is never celebrated
    ASSERT_TRUE(app->hooks().mascotLevel);
    EXPECT_EQ(app->hooks().mascotLevel(), 1);

    // 30 good checks and 10 corrections: 40 points, level 2, known only after the recount.
    for (int i = 0; i < 40; ++i)
        PostureLog::shared().record(
            i < 30 ? PostureEntry::Kind::good : PostureEntry::Kind::corrected, {}, std::nullopt);
    EXPECT_EQ(mascot.total(), 0);
    app->phaseChanged(Phase::sampling, std::nullopt);  // the mascot peeks
    app->phaseChanged(Phase::idle, Outcome::of(Outcome::Kind::good));
    EXPECT_EQ(mascot.total(), 40);
    EXPECT_EQ(Store::pomiroCelebrated(), 2);
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::love));

    PillCenter::shared().hide();
    time.advance(1000);
    app->phaseChanged(Phase::sampling, std::nullopt);
    app->phaseChanged(Phase::idle, Outcome::of(Outcome::Kind::good));
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::happy));  // the same level again: no party
}

TEST_F(MascotWiring, ThePanelGetsThePageTheNewsDotAndTheSidebarFigure) {
    make();
    PanelModel& panel = app->panelModel();
    EXPECT_TRUE(panel.views.hasPage(panel::Page::pomiro));
    ASSERT_TRUE(panel.mascot.hasNews);
    EXPECT_TRUE(panel.mascot.hasNews());  // never seen on a fresh machine
    Pomiro::shared().markSeen();
    EXPECT_FALSE(panel.mascot.hasNews());

    ASSERT_TRUE(panel.mascot.drawMini);
    QImage img(32, 25, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(2, 2);
    panel.mascot.drawMini(p, QRectF(0, 0, 16, 12.5), PillEars::cat, true);
    p.end();
    EXPECT_GT(qAlpha(img.pixel(16, 20)), 200);  // the capsule
}

}  // namespace
}  // namespace sv::test
