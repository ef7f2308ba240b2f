// The account and study rooms through the real root: pages, the character sheet and the
// account link registered, the study-room tick started at launch.
#include "app_fixture.h"
#include "cloud/Install.h"
#include "panel/PanelModel.h"

namespace sv::test {
namespace {

using RoomsWiring = AppTest;

TEST_F(RoomsWiring, PagesSheetAndTickAreWired) {
    storeBaseline();
    make();
    PanelModel& panel = app->panelModel();
    for (panel::Page p : {panel::Page::groups, panel::Page::ranking, panel::Page::calendar})
        EXPECT_TRUE(panel.views.hasPage(p)) << int(p);
    EXPECT_TRUE(bool(panel.account.meSheet));
    EXPECT_FALSE(app->hooks().woke.empty());  // the status goes out again after a sleep
    cloud::Kit* kit = cloud::kit();
    ASSERT_TRUE(kit);
    // Signed out here: the account link says so, and nothing is published.
    EXPECT_EQ(panel.account.user().has_value(), kit->auth.signedIn());
    // A sign-in that lapses is told on the desktop and on the pages.
    EXPECT_TRUE(bool(kit->auth.onLapsed));
    EXPECT_EQ(panel.account.lapsed(), kit->auth.lapsed());
    app->launch({"sorvelimak", LoginItem::kMarker});
    // The tick runs every 10 seconds from launch and remembers no reminders without groups.
    time.advance(10);
    EXPECT_TRUE(kit->together.reminded().empty());
    QWidget* sheet = panel.account.meSheet([] {}, nullptr);
    ASSERT_TRUE(sheet);
    delete sheet;
}

}  // namespace
}  // namespace sv::test
