// The desk tool through the real root: its page, the place links and the glow, and a record
// edited on the page that is back after a restart.
#include "app_fixture.h"

#include "desk/DeskPage.h"
#include "desk/DeskSetup.h"
#include "desk/Places.h"
#include "panel/PanelController.h"

namespace sv::test {
namespace {

using DeskWiring = AppTest;

TEST_F(DeskWiring, PageLinksAndRecordAcrossRestart) {
    storeBaseline();
    make().launch({"sorvelimak"});
    PanelModel& panel = app->panelModel();
    EXPECT_TRUE(panel.views.hasPage(panel::Page::desk));
    EXPECT_TRUE(bool(panel.views.placeGlow));
    EXPECT_EQ(panel.account.placeNames(), QStringList{u"기본 자리"_s});
    EXPECT_EQ(panel.account.currentPlace(), u"기본 자리"_s);
    ASSERT_TRUE(Places::existing());

    app->present(panel::Page::desk);
    ASSERT_TRUE(app->panel());
    auto* page = app->panel()->window()->findChild<DeskPage*>();
    ASSERT_TRUE(page);
    page->model().edit([](DeskSetup& s) { s.seat = 51; });
    const QString key = page->model().key();
    EXPECT_TRUE(key.startsWith("deskSetup."));
    app.reset();
    EXPECT_FALSE(Places::existing());
    EXPECT_EQ(DeskSetup::read(key)->seat, 51);

    make().launch({"sorvelimak"});
    app->present(panel::Page::desk);
    auto* again = app->panel()->window()->findChild<DeskPage*>();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->model().setup().seat, 51);
}

}  // namespace
}  // namespace sv::test
