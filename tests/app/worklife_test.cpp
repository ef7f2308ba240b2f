// Work life through the real root: started at launch, refreshed at the unlock, its face
// sightings from the monitor and its wrap-up shown as the root's pill.
#include "worklife/WorkLife.h"
#include "app_fixture.h"
#include "focus/FocusTypes.h"
#include "posture/Monitor.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using WorkLifeWiring = AppTest;

TEST_F(WorkLifeWiring, StartsAtLaunchAndTicksAgainAtTheUnlock) {
    storeBaseline();
    make();
    WorkLife& work = WorkLife::shared();
    EXPECT_FALSE(work.started());
    ASSERT_TRUE(app->monitor().observed);
    app->launch({"sorvelimak", LoginItem::kMarker});
    EXPECT_TRUE(work.started());
    ASSERT_EQ(work.today().spans.size(), 1u);  // the first tick came at once
    const double start = clock().now();

    session.screenLocked();
    time.advance(100);
    EXPECT_EQ(work.today().spans[0].end, start);  // locked: not present
    session.screenUnlocked();
    EXPECT_EQ(work.today().spans[0].end, start + 100);

    app->monitor().observed(true);  // reaches the tracker without harm
    EXPECT_TRUE(work.present());
}

TEST_F(WorkLifeWiring, TheWrapUpBecomesTheRootsSummaryPill) {
    storeBaseline();
    Store::setSittingNudge(false);
    Store::setWorkEndMinutes(0);  // any time of the day is past the work end
    make().launch({"sorvelimak", LoginItem::kMarker});
    time.advance(59 * 60);
    EXPECT_NE(pillTitle(), u"오늘 0시간 59분 앉아 있었어요"_s);
    time.advance(60);
    EXPECT_EQ(pillTitle(), u"오늘 1시간 0분 앉아 있었어요"_s);
    EXPECT_TRUE(Store::workWrapped().has_value());
}

TEST_F(WorkLifeWiring, FocusMinutesAndPresenceReachTheOtherFeatures) {
    focus::FocusRecord r;
    r.start = clock().now() - 3600;
    r.end = clock().now() - 600;
    r.focused = 25 * 60;
    Store::defaults().set("focusRecords", QJsonDocument(QJsonArray{*r.toJson()}).toJson());
    make();
    WorkLife& work = WorkLife::shared();
    EXPECT_DOUBLE_EQ(work.focusMinutesOn(clock().now()), 25);
    ASSERT_TRUE(app->hooks().present);
    EXPECT_EQ(app->hooks().present(), work.present());
    Power::setScreenLocked(true);
    EXPECT_FALSE(app->hooks().present());
}

}  // namespace
}  // namespace sv::test
