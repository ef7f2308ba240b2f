// The health consult as the application wires it: its page and its sheet in the main window.
#include "app_fixture.h"

#include "consult/ConsultView.h"
#include "consult/DoctorPage.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"

#include <QAbstractButton>

namespace sv::test {
namespace {

using ConsultAppTest = AppTest;

TEST_F(ConsultAppTest, PageAndSheetShareOneConversation) {
    make();
    MenuEntry e;
    e.action = MenuAction::openPage;
    e.tag = panel::shortcut(panel::Page::doctor);
    app->run(e);
    ASSERT_NE(app->panel(), nullptr);
    PanelView* view = app->panel()->view();
    auto* page = qobject_cast<consult::DoctorPage*>(view->pageView());
    ASSERT_NE(page, nullptr);

    // A look at the page in the window, when asked for.
    auto shot = [&](const QString& name) {
        const QString dir = qEnvironmentVariable("SV_CONSULT_SHOTS");
        if (!dir.isEmpty()) app->panel()->window()->grab().save(dir + "/" + name + ".png");
    };
    time.advance(1);
    shot("window-page");

    page->launcher()->click();
    auto* host = qobject_cast<consult::ConsultHost*>(view->consultView());
    ASSERT_NE(host, nullptr);
    shot("window-opening");
    time.advance(0);
    EXPECT_TRUE(app->panelModel().consultExpanded());
    // Choosing in the sheet moves the conversation the page hands its habits to.
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
        if (b->text() == u"허리"_s) b->click();
    time.advance(1);
    EXPECT_EQ(host->sheet()->current(), 1);
    EXPECT_EQ(host->sheet()->subtitle(), u"내 자세 기록과 이어서 살펴봐요"_s);
    shot("window-sheet");
    app->panelModel().closeConsult();
    time.advance(1);
    EXPECT_FALSE(app->panelModel().consultOpen());
    EXPECT_EQ(view->consultView(), nullptr);
}

}  // namespace
}  // namespace sv::test
