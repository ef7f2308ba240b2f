// The focus coach through the application root: habit and goal pills, mode reactions, the
// tray's mode items, the 10-second focus tick and a watch run on frames read from a photo.
#include "app_fixture.h"
#include "focus/FocusCenter.h"
#include "focus/FocusPage.h"
#include "focus/FocusWidgets.h"
#include "focus/Install.h"
#include "focus/WatchEngine.h"
#include "panel/ModeBar.h"
#include "panel/PanelController.h"
#include "platform/vision/ModelRequests.h"
#include "support/Wait.h"
#include "system/Fmt.h"
#include "system/LoginItem.h"
#include "vision/PoseReader.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <QDir>
#include <opencv2/imgcodecs.hpp>

namespace sv::test {
namespace {

using focus::FocusCenter;
using focus::FocusPreset;
using focus::UseMode;
using focus::WatchHabit;

class FocusAppTest : public AppTest {
protected:
    FocusCenter& center() { return FocusCenter::shared(); }
    focus::WatchEngine& watch() { return *focus::watcher(); }
    void runWatch(std::vector<WatchHabit> habits = {}) {
        watch().beginSetup();
        watch().calibrate(habits, false);
    }
};

TEST_F(FocusAppTest, HabitPillsAndTheirCounts) {
    make();
    center().tick(MateState::focus, true);
    watch().onHabit(WatchHabit::drowsy);
    EXPECT_EQ(pillTitle(), u"졸리면 일어나서 기지개 한 번 켜요"_s);
    EXPECT_EQ(pill()->detail, u"나의 집중코치 · 꾸벅꾸벅 졸기"_s);
    EXPECT_EQ(pill()->art, Pill::Art::say(Mood::sleepy));
    watch().onHabit(WatchHabit::away);
    EXPECT_EQ(pillTitle(), u"다시 왔네요. 이어서 해요"_s);
    EXPECT_FALSE(pill()->detail);
    EXPECT_EQ(pill()->art, Pill::Art::say(Mood::happy));

    // During a posture alert the habit counts but shows nothing.
    app->alert(Issue{IssueKind::slouch, 2, u"등"_s}, false);
    const auto alertPill = pill();
    watch().onHabit(WatchHabit::phone);
    EXPECT_EQ(pill(), alertPill);
    EXPECT_EQ(center().session()->habits.at("phone"), 1);
    EXPECT_EQ(center().session()->habits.at("drowsy"), 1);

    // The goal pill, also suppressed while the screen is locked.
    app->alert(std::nullopt, true);
    center().onGoal(50);
    EXPECT_EQ(pillTitle(), u"50분 집중했어요!"_s);
    EXPECT_EQ(pill()->detail, u"잠깐 일어나 몸을 풀고 와요"_s);
    PillCenter::shared().hide();
    Power::setScreenLocked(true);
    center().onGoal(25);
    EXPECT_FALSE(pill());
}

TEST_F(FocusAppTest, SwitchingModesReconfiguresWatchAndChecking) {
    struct Case {
        bool baseline;
        bool laptopPosture;
        bool enabledAfter;
    };
    for (const Case& c :
         std::vector<Case>{{true, false, false}, {true, true, true}, {false, false, true}}) {
        TempStore fresh;  // each case its own store, focus centre and root
        if (c.baseline) storeBaseline();
        make();
        FocusPreset laptop = center().presets()[0];
        laptop.posture = c.laptopPosture;
        center().save(laptop);
        center().activate(center().presets()[1]);
        EXPECT_EQ(pillTitle(), u"나의 집중코치"_s) << "the new mode's pill";
        EXPECT_FALSE(watch().active()) << "a watch preset starts nothing by itself";
        runWatch();
        center().tick(MateState::focus, true);
        PillCenter::shared().hide();
        center().activate(laptop);
        EXPECT_FALSE(watch().active());
        EXPECT_FALSE(center().session());
        EXPECT_EQ(app->monitor().enabled(), c.enabledAfter) << c.baseline << c.laptopPosture;
        EXPECT_EQ(pillTitle(), u"자세만 확인"_s);
        EXPECT_EQ(pill()->detail, u"노트북을 쓰는 동안 자세만 살피고, 흐트러지면 알려 줘요"_s);
        app.reset();
        // The shared focus centre outlives the root: its reactions stay quiet then.
        PillCenter::shared().hide();
        center().activate(center().presets()[1]);
        center().onGoal(50);
        EXPECT_FALSE(pill());
    }

    // An edit of the running watch preset goes to the watch without a pill.
    make();
    center().activate(center().presets()[1]);
    runWatch({WatchHabit::phone});
    PillCenter::shared().hide();
    FocusPreset w = center().active();
    w.habits = {WatchHabit::away};
    w.posture = false;
    center().save(w);
    EXPECT_EQ(watch().habits(), std::vector{WatchHabit::away});
    EXPECT_FALSE(watch().posture());
    EXPECT_FALSE(pill());
    // The stand-up reminder follows the active preset.
    w.stretch = false;
    center().save(w);
    EXPECT_FALSE(app->hooks().standReminders());
}

TEST_F(FocusAppTest, TrayModeItemsAndTheFocusTick) {
    make();
    MenuFacts f = app->menuFacts();
    ASSERT_EQ(f.presets.size(), 2u);
    EXPECT_EQ(f.activeID, focus::uuidText(center().presets()[0].id));
    MenuEntry pick;
    pick.action = MenuAction::pickMode;
    pick.data = f.presets[1].id;
    app->run(pick);
    EXPECT_EQ(center().active().mode, UseMode::watch);
    EXPECT_TRUE(app->panelModel().watchSetupOpen());
    app->panelModel().setWatchSetupOpen(false);
    runWatch();
    EXPECT_TRUE(app->menuFacts().watchActive);
    MenuEntry toggle;
    toggle.action = MenuAction::toggleWatch;
    app->run(toggle);
    EXPECT_FALSE(watch().active());
    pick.data = QStringLiteral("no such id");
    app->run(pick);
    EXPECT_EQ(center().active().mode, UseMode::watch);

    // From launch on, the study-room tick advances the focus clock every 10 s.
    ASSERT_TRUE(app->hooks().present) << "the work-life tracker answers presence";
    app->launch({});
    time.advance(10);
    ASSERT_TRUE(center().session());
    time.advance(20);
    EXPECT_DOUBLE_EQ(center().session()->focused, 20);
}

// The mode bar's focus clock never cuts or shrinks its text when the minutes grow wider
// ("9분째" → "10분째", "59분째" → "1시간 0분째"): the pill widens at once, keeps room for the
// outgoing text while the two cross-fade, then takes the new text's width.
TEST_F(FocusAppTest, TheModeBarsClockKeepsItsMinutesWhole) {
    make().launch({});
    ModeBar bar(app->panelModel());
    bar.resize(900, int(ModeBar::kHeight));
    bar.show();
    QWidget* pill = bar.statusPill();
    ASSERT_TRUE(pill);
    auto* clock = qobject_cast<focus::FocusStatusPill*>(pill);
    ASSERT_TRUE(clock);
    const QFontMetricsF fm(Theme::system(13, QFont::DemiBold));
    const auto room = [&](const QString& text) { return 42 + fm.horizontalAdvance(text); };
    const auto whole = [&] {
        QApplication::sendPostedEvents();  // the pill's request for another width
        const auto& fade = clock->textFade();
        if (pill->width() < room(fade.current()) - 0.5) return false;
        return fade.fromOpacity() <= 0 || pill->width() >= room(fade.from()) - 0.5;
    };
    center().tick(MateState::focus, true);
    for (const double minute : {10.0, 60.0}) {
        SCOPED_TRACE(minute);
        // The study-room tick advances the clock every 10 s: up to a few seconds before the
        // shown minutes turn (at the half minute), then across it frame by frame.
        time.advance(std::max(0.0, (minute - 0.5) * 60 - 5 - center().session()->focused));
        EXPECT_TRUE(whole()) << clock->text().toStdString();
        for (int frame = 0; frame < 60 * 15; ++frame) {
            time.advance(1.0 / 60);
            ASSERT_TRUE(whole()) << clock->textFade().from().toStdString() << " → "
                                 << clock->textFade().current().toStdString() << " at "
                                 << pill->width();
        }
        EXPECT_EQ(clock->text(), u"재는 중 · "_s + hm(minute) + u"째"_s);
        EXPECT_EQ(pill->width(), int(std::ceil(room(clock->text()))));
    }
}

// The study watch holds the checks while it runs: the tray's header then says what the watch
// does, in the words of the mode bar and the home headline, and no longer shows the last check
// from before it. The menu follows without being opened.
TEST_F(FocusAppTest, TrayHeaderFollowsTheStudyWatch) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    // A check before the watch: skipped while the session is locked.
    power.locked = true;
    app->monitor().checkNow();
    power.locked = false;
    ASSERT_TRUE(app->monitor().report());
    const QString before = u"자세 확인 켜짐"_s;
    const QString report = Fmt::clock(app->monitor().report()->time) + u" · "_s +
                           app->monitor().report()->outcome.text();
    // The lines above the first separator.
    const auto header = [&] {
        QStringList t;
        for (QAction* a : app->quickMenu().actions()) {
            if (a->isSeparator()) break;
            t << a->text();
        }
        return t;
    };
    EXPECT_EQ(header(), QStringList({before, report}));

    center().activate(center().presets()[1]);
    app->panelModel().setWatchSetupOpen(false);
    PanelModel& panel = app->panelModel();
    // A machine with a camera the user may use.
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    Capture::clearPermissionCache();
    struct Restore {
        ~Restore() {
            Capture::setPermissionProbe(nullptr);
            Capture::clearPermissionCache();
        }
    } restore;
    watch().beginSetup();
    EXPECT_EQ(header(), QStringList{u"화면을 맞추는 중"_s});
    watch().calibrate({}, false);
    // No picture yet: said so, and no state of the user's.
    EXPECT_EQ(header(), QStringList{u"카메라 화면을 받지 못하는 중"_s});
    EXPECT_EQ(header().first(), ModeBar::watchDetail(panel.watcher));
    Measurement face;
    face.size = QSizeF(640, 480);
    face.eyeL = QPointF(360, 288);
    face.eyeR = QPointF(280, 288);
    time.advance(0.5);
    app->feed().handleMeasurement(face);
    EXPECT_EQ(header(), QStringList{u"지켜보는 중 · 집중하는 중"_s});
    EXPECT_EQ(header().first(), ModeBar::watchDetail(panel.watcher));
    EXPECT_EQ(app->tray()->toolTip(), trayTooltip(u"지켜보는 중 · 집중하는 중"_s));
    // Ten minutes on, whatever the watch now sees.
    time.advance(600);
    EXPECT_EQ(header(), QStringList{ModeBar::watchDetail(panel.watcher)});

    watch().stop();
    EXPECT_EQ(header(), QStringList({before, report}));
}

// The focus clock moves every 10 s, and every change the window hears refreshes all of its
// views: the window hears of the clock only when something it shows changed.
TEST_F(FocusAppTest, TheWindowHearsTheFocusTickOnlyWhenWhatItShowsChanges) {
    make();
    int heard = 0;
    PanelModel& panel = app->panelModel();
    QObject::connect(&panel, &PanelModel::changed, &panel, [&] { ++heard; });
    const auto present = [&] {
        time.advance(10);
        center().tick(MateState::focus, true);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool heard;
    };
    const Step steps[] = {
        {"a session begins", present, true},
        {"10 s", present, false},
        {"20 s", present, false},
        {"30 s", present, false},
        {"40 s", present, false},
        {"50 s", present, false},
        {"the first whole minute", present, true},
        {"70 s", present, false},
        {"away", [&] { time.advance(10), center().tick(MateState::focus, false); }, true},
        {"back", present, true},
        {"a habit counted", [&] { center().count(WatchHabit::phone); }, true},
        {"stopped", [&] { center().stop(); }, true},
        {"another mode", [&] { center().activate(center().presets()[1]); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        heard = 0;
        s.act();
        EXPECT_EQ(heard > 0, s.heard);
    }
}

// A session that is running when the application ends is kept as stopping it would keep it,
// whichever way the application ends: the menus' 종료 (Ctrl+Q, the tray's item), a stop
// signal, or the login session closing. A killed process keeps what its last checkpoint saw.
TEST_F(FocusAppTest, ARunningSessionOutlivesTheProcess) {
    struct Case {
        const char* name;
        std::function<void()> end;  // runs inside the event loop
    };
    const std::vector<Case> cases = {
        {"Ctrl+Q",
         [this] {
             QAction* quit = nullptr;
             for (QAction* a : app->menuBar()->findChildren<QAction*>())
                 if (a->shortcut() == QKeySequence(u"Ctrl+Q"_s)) quit = a;
             ASSERT_TRUE(quit);
             quit->trigger();
         }},
        {"SIGTERM", [] { ::raise(SIGTERM); }},
        {"logout", [this] { Q_EMIT session.sessionEnding(); }},
    };
    const double sevenMinutes = 7 * 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempStore fresh;
        make().launch({"sorvelimak"});
        time.advance(sevenMinutes);
        ASSERT_TRUE(center().session());
        const double focused = center().session()->focused;
        EXPECT_GE(focused, sevenMinutes - 30);
        EXPECT_NEAR(center().todayMinutes(), focused / 60, 1e-9);

        bool stuck = false;
        QObject guard;
        QTimer::singleShot(0, app.get(), c.end);
        QTimer::singleShot(kEventBound, &guard, [&] {
            stuck = true;
            QCoreApplication::quit();
        });
        QApplication::exec();
        ASSERT_FALSE(stuck) << "the application did not end";
        EXPECT_FALSE(center().session());
        ASSERT_EQ(center().records().size(), 1u);
        EXPECT_DOUBLE_EQ(center().records()[0].focused, focused);
        EXPECT_DOUBLE_EQ(center().records()[0].end, clock().now());

        // The next start reads it back, once.
        app.reset();
        fresh.reopen();
        make();
        ASSERT_EQ(center().records().size(), 1u);
        EXPECT_DOUBLE_EQ(center().records()[0].focused, focused);
        EXPECT_NEAR(center().todayMinutes(), focused / 60, 1e-9);
    }

    // Killed: nothing runs at the end. The next start keeps the session up to its last
    // checkpoint, at most a minute behind.
    TempStore fresh;
    make().launch({"sorvelimak"});
    time.advance(sevenMinutes + 50);
    const double focused = center().session()->focused;
    const double killedAt = clock().now();
    app.reset();
    fresh.reopen();
    time.advance(3600);
    make();
    EXPECT_FALSE(center().session());
    ASSERT_EQ(center().records().size(), 1u);
    const focus::FocusRecord kept = center().records()[0];
    EXPECT_GE(kept.focused, focused - FocusCenter::checkpointSeconds);
    EXPECT_LE(kept.focused, focused);
    EXPECT_GE(kept.end, killedAt - FocusCenter::checkpointSeconds);
    EXPECT_LE(kept.end, killedAt);
    EXPECT_FALSE(Store::defaults().contains(u"focusSession"_s)) << "recovered once";
    app.reset();
    fresh.reopen();
    make();
    EXPECT_EQ(center().records().size(), 1u);
}

TEST_F(FocusAppTest, PhotoRunReportsTheReturnAfterAnAbsence) {
    const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    ASSERT_FALSE(photo.empty()) << "needs the astronaut photo";
    auto requests = std::make_unique<vision::ModelRequests>();
    ASSERT_TRUE(requests->preload()) << "needs the models (scripts/setup)";
    PoseReader reader(std::move(requests));
    const auto face = reader.read(photo, true, false, false).measurement;
    ASSERT_TRUE(face);
    const cv::Mat empty(photo.size(), photo.type(), cv::Scalar(40, 40, 40));
    const auto nobody = reader.read(empty, true, false, false).measurement;
    ASSERT_FALSE(nobody);

    make();
    center().activate(center().presets()[1]);
    runWatch({WatchHabit::away});
    PillCenter::shared().hide();
    const auto feed = [&](double seconds, const std::optional<Measurement>& m) {
        for (double t = 0; t < seconds; t += 0.5) {
            time.advance(0.5);
            app->feed().handleMeasurement(m);
        }
    };
    feed(5, face);
    EXPECT_EQ(watch().state(), MateState::focus);
    feed(25, nobody);
    EXPECT_EQ(watch().state(), MateState::away);
    EXPECT_EQ(watch().note(), u"자리를 비웠어요"_s);
    EXPECT_FALSE(pill()) << "not back yet";
    feed(45, nobody);
    feed(1, face);
    EXPECT_EQ(watch().state(), MateState::focus);
    EXPECT_EQ(pillTitle(), u"다시 왔네요. 이어서 해요"_s);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST_F(FocusAppTest, TheMainWindowShowsTheFocusPage) {
    make();
    app->present(panel::Page::focus);
    QWidget* window = app->panel()->window();
    ASSERT_TRUE(window);
    window->resize(1100, 820);
    time.advance(1);
    QApplication::processEvents();
    EXPECT_EQ(window->findChildren<focus::FocusPage*>().size(), 1);
    QImage shot(window->size(), QImage::Format_ARGB32);
    window->render(&shot);
    QDir().mkpath(u"/tmp/shots-focus"_s);
    shot.save(u"/tmp/shots-focus/window-focus.png"_s);
}

}  // namespace
}  // namespace sv::test
