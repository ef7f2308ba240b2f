// Menu actions and the panel's demonstrations.
#include "app_fixture.h"

#include "character/BuddySight.h"
#include "panel/PanelController.h"

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using ActionTest = AppTest;

// Builds a menu entry by hand, so a test can pass it to run() without a menu. The tag matters here
// only for openPage, where it picks the page; the other actions leave it at 0.
MenuEntry entry(MenuAction a, int tag = 0) {
    MenuEntry e;
    e.action = a;
    e.tag = tag;
    return e;
}

// The baseline has to be stored before the toggle: without one, the same action opens the guide
// instead, as the next test shows.
TEST_F(ActionTest, ToggleSwitchesCheckingAndSaysSo) {
    storeBaseline();
    make();
    app->run(entry(MenuAction::toggle));
    EXPECT_FALSE(app->monitor().enabled());
    EXPECT_FALSE(Store::enabled());
    EXPECT_EQ(pillTitle(), u"자세 확인 꺼짐"_s);
    EXPECT_EQ(pill()->detail, u"다시 켜기 전까지 카메라를 쓰지 않아요"_s);
    app->run(entry(MenuAction::toggle));
    EXPECT_TRUE(app->monitor().enabled());
    EXPECT_EQ(pillTitle(), u"자세 확인 켜짐"_s);
    time.advance(1.9);
    EXPECT_FALSE(pill());
}

// No baseline is stored, so the toggle opens the guide at its learn step. The second action finds
// that guide open and reaches it through go(), which is why opened keeps one entry and setup lands
// in moved.
TEST_F(ActionTest, WithoutBaselineToggleAndRelearnOpenTheGuide) {
    make();
    app->run(entry(MenuAction::toggle));
    app->run(entry(MenuAction::setupDesk));  // moves the open guide
    EXPECT_EQ(guides.opened, std::vector<GuideStep>{GuideStep::learn});
    EXPECT_EQ(guides.moved, std::vector<GuideStep>{GuideStep::setup});
    EXPECT_FALSE(pill());
    // The guide open: a reopen and a routine start do nothing.
    app->reopen();
    app->run(entry(MenuAction::startRoutine));
    EXPECT_EQ(app->panel(), nullptr);
}

TEST_F(ActionTest, PagesOpenByTheirShortcut) {
    make();
    // Runs before any valid page, while a null panel can still prove that nothing was opened.
    app->run(entry(MenuAction::openPage, 99));  // no such page
    EXPECT_EQ(app->panel(), nullptr);
    struct Case {
        MenuEntry e;
        panel::Page page;
    };
    // The tag is the page's shortcut number: 9 gives the camera page, 4 pomiro. Pomiro must stay
    // last, as the reopen below expects to find it still showing.
    for (const Case& c : {Case{entry(MenuAction::openPage, 9), panel::Page::camera},
                          Case{entry(MenuAction::openHome), panel::Page::home},
                          Case{entry(MenuAction::openSettings), panel::Page::settings},
                          Case{entry(MenuAction::openPage, 4), panel::Page::pomiro}}) {
        app->run(c.e);
        ASSERT_NE(app->panel(), nullptr);
        EXPECT_EQ(app->panelModel().page(), c.page);
    }
    // A reopen keeps the page the window shows; the menu bar went into the window.
    app->reopen();
    EXPECT_EQ(app->panelModel().page(), panel::Page::pomiro);
    EXPECT_EQ(app->menuBar(), nullptr);  // not built before launch
}

TEST_F(ActionTest, PreviewBuddyStopsWhenItsPillIsReplaced) {
    make();
    app->previewBuddy();
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::looking));
    time.advance(3.3);
    EXPECT_EQ(pill()->art, Pill::Art::buddy(Mood::happy));
    time.advance(2);

    app->previewBuddy();
    time.advance(1);
    // Replaces the preview 1 s in, while its happy step is still to come. The next advance reaches
    // 4 s, past the 3.3 s by which the first run had turned happy, so a step left running would
    // have overwritten "x".
    PillCenter::shared().show(Pill(QStringLiteral("wind"), Theme::blue(), u"x"_s), std::nullopt);
    time.advance(3);
    EXPECT_EQ(pillTitle(), u"x"_s);

    // During an alert: nothing.
    PillCenter::shared().hide();
    app->alert(Issue{IssueKind::slouch, 2, "d"}, false);
    app->previewBuddy();
    EXPECT_EQ(pill()->art, Pill::Art::fix(IssueKind::slouch));
}

TEST_F(ActionTest, BorderPreviewLeavesARealAlertsBorderUp) {
    make();
    app->previewAlert(AlertStyle::border);
    EXPECT_FALSE(app->border().windows().empty());
    time.advance(2.3);
    EXPECT_TRUE(app->border().windows().empty());

    // The run above showed that a preview alone clears its border within 2.3 s. Here an alert
    // arrives during the preview, and after the same 2.3 s the border must remain.
    app->previewAlert(AlertStyle::border);
    app->alert(Issue{IssueKind::slouch, 2, "d"}, false);
    time.advance(2.3);
    EXPECT_FALSE(app->border().windows().empty());
}

}  // namespace
}  // namespace sv::test
