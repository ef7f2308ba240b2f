// The home page as the shell shows it: the page and the report page come from the home
// feature, a tile opens its card over the page area and the card goes again after closing.
#include "app_fixture.h"

#include "home/HistoryPage.h"
#include "home/HomeCards.h"
#include "home/HomePage.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"
#include "posture/PostureLog.h"

#include <QApplication>
#include <QLabel>

namespace sv::test {
namespace {

using HomeWiringTest = AppTest;

TEST_F(HomeWiringTest, HomePageTilesOpenTheirCardsOverThePageArea) {
    Capture::setPermissionProbe([] { return platform::Permission::denied; });
    storeBaseline();
    make().launch({"sorvelimak"});
    ASSERT_NE(app->panel(), nullptr);
    PanelModel& model = app->panelModel();
    EXPECT_EQ(model.page(), panel::Page::home);
    QApplication::processEvents();
    auto* page = app->panel()->view()->findChild<home::HomePage*>();
    ASSERT_NE(page, nullptr);

    PostureLog::shared().record(PostureEntry::Kind::alert, {IssueKind::slouch}, std::nullopt);
    QApplication::processEvents();
    QStringList texts;
    for (auto* l : page->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(u"1회"_qs));

    model.openHomeCard(HomeCard::alerts);
    QApplication::processEvents();
    auto* host = app->panel()->view()->findChild<home::HomeCardHost*>();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->parentWidget()->objectName(), u"home.stage"_qs);
    time.advance(1);
    EXPECT_TRUE(model.homeCardOpen());
    model.closeHomeCard();
    time.advance(1);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(model.homeCard());
    EXPECT_EQ(app->panel()->view()->findChild<home::HomeCardHost*>(), nullptr);

    model.navigate(panel::Page::history);
    QApplication::processEvents();
    EXPECT_NE(app->panel()->view()->findChild<home::HistoryPage*>(), nullptr);
    Capture::setPermissionProbe(nullptr);
}

}  // namespace
}  // namespace sv::test
