// The stretching coach as the shell reaches it: the tray's routine item opens a real session
// that holds posture checks until it closes, and a finished routine lands in the history.
#include "app_fixture.h"

#include "coach/CoachSession.h"
#include "coach/SessionView.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"

namespace sv::test {
namespace {

using CoachWiringTest = AppTest;

MenuEntry routineItem() {
    MenuEntry e;
    e.action = MenuAction::startRoutine;
    return e;
}

TEST_F(CoachWiringTest, RoutineItemRunsARoutineToItsRecordUnderTheCoachHold) {
    Capture::setPermissionProbe([] { return platform::Permission::denied; });
    storeBaseline();
    make().launch({"sorvelimak"});
    app->run(routineItem());
    ASSERT_NE(app->panel(), nullptr);
    EXPECT_EQ(app->panelModel().page(), panel::Page::stretch);
    auto* session = dynamic_cast<coach::CoachSession*>(app->panelModel().session());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(coach::StretchLibrary::ids(session->items()),
              (QStringList{"chinTuck", "chest", "neckSide", "catCow"}));
    EXPECT_TRUE(holds().count("coach"));
    auto* view = qobject_cast<coach::SessionView*>(app->panel()->view()->sessionView());
    ASSERT_NE(view, nullptr);

    // A second start while one runs does nothing.
    app->run(routineItem());
    EXPECT_EQ(app->panelModel().session(), session);

    view->startButton()->click();
    // Without a camera every side runs by its clock; side-view stretches wait for a skip.
    for (int i = 0; i < 20000 && session->phase().kind != coach::CoachSession::Phase::done; ++i) {
        if (session->phase().kind == coach::CoachSession::Phase::turn) session->skipTurn();
        time.advance(0.1);
        EXPECT_TRUE(holds().count("coach"));
    }
    ASSERT_EQ(session->phase().kind, coach::CoachSession::Phase::done);
    const auto& log = PostureLog::shared().stretches();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ids, (QStringList{"chinTuck", "chest", "neckSide", "catCow"}));
    EXPECT_EQ(rests, std::vector<RestKind>{RestKind::stretch});

    view->doneButton()->click();
    EXPECT_EQ(app->panelModel().session(), nullptr);
    EXPECT_FALSE(holds().count("coach"));
    Capture::setPermissionProbe(nullptr);
}

TEST_F(CoachWiringTest, ClosingTheWindowMidStretchReleasesTheHold) {
    Capture::setPermissionProbe([] { return platform::Permission::denied; });
    storeBaseline();
    make().launch({"sorvelimak"});
    app->run(routineItem());
    auto* session = dynamic_cast<coach::CoachSession*>(app->panelModel().session());
    ASSERT_NE(session, nullptr);
    session->begin();
    time.advance(5);
    app->panel()->windowWillClose();
    EXPECT_EQ(app->panelModel().session(), nullptr);
    EXPECT_FALSE(holds().count("coach"));
    time.advance(5);  // the dropped session's clock reaches nothing
    EXPECT_TRUE(PostureLog::shared().stretches().empty());
    Capture::setPermissionProbe(nullptr);
}

}  // namespace
}  // namespace sv::test
