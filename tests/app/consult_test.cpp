// The health consult as the application wires it: its page and its sheet in the main window.
#include "app_fixture.h"

#include "consult/ConsultView.h"
#include "consult/DoctorPage.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>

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

// Clicks the visible button with this text under a widget.
bool click(QWidget* under, const QString& text) {
    for (QAbstractButton* b : under->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(under)) {
            b->click();
            return true;
        }
    return false;
}

TEST_F(ConsultAppTest, StretchesStartCoachingSessions) {
    // Twelve checks with the head well forward: the forward habit.
    QJsonArray checks;
    for (int i = 0; i < 12; ++i) {
        Snapshot m;
        m.forward = 4.5f;
        checks.append(
            PostureEntry{clock().now() - 3600.0 * (i + 1), PostureEntry::Kind::good, {}, m}
                .toJson());
    }
    store.defaults().set("postureLog", QJsonDocument(checks).toJson(QJsonDocument::Compact));
    make();
    MenuEntry e;
    e.action = MenuAction::openPage;
    e.tag = panel::shortcut(panel::Page::doctor);
    app->run(e);
    PanelView* view = app->panel()->view();
    auto* page = qobject_cast<consult::DoctorPage*>(view->pageView());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->report().habits.size(), 1u);

    ASSERT_TRUE(click(page, u"맞춤 스트레칭 시작"_s));
    ASSERT_NE(app->panelModel().session(), nullptr);
    app->panelModel().stopSession();
    EXPECT_EQ(app->panelModel().session(), nullptr);
    time.advance(1);

    // From the answer: the sheet closes first, then the session starts.
    page = qobject_cast<consult::DoctorPage*>(view->pageView());
    page->launcher()->click();
    time.advance(1);
    auto* host = qobject_cast<consult::ConsultHost*>(view->consultView());
    ASSERT_NE(host, nullptr);
    for (const QString& choice :
         {u"목 뒤·뒤통수"_s, u"뻐근하고 뭉쳐요"_s, u"오래 앉아 있을 때"_s}) {
        ASSERT_TRUE(click(host, choice)) << choice.toStdString();
        time.advance(1);
    }
    const QString dir = qEnvironmentVariable("SV_CONSULT_SHOTS");
    if (!dir.isEmpty()) app->panel()->window()->grab().save(dir + "/window-result.png");
    ASSERT_TRUE(click(host, u"모두 이어서 하기"_s));
    EXPECT_EQ(app->panelModel().session(), nullptr);
    time.advance(1);
    EXPECT_FALSE(app->panelModel().consultOpen());
    EXPECT_NE(app->panelModel().session(), nullptr);
    app->panelModel().stopSession();
}

}  // namespace
}  // namespace sv::test
