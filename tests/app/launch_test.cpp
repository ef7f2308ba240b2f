// Launch: the guide or the first check, the login launch, the guide's close, the tray line,
// a session asked for on the command line.
#include "app_fixture.h"

#include "coach/CoachSession.h"
#include "overlays/PillStage.h"
#include "panel/PanelController.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSystemTrayIcon>

#include <sys/stat.h>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using LaunchTest = AppTest;

// The missing baseline alone brings the guide up; the done flag only picks its first step. With
// the flag false it opens at welcome, with it true it opens again, at learn.
TEST_F(LaunchTest, WithoutBaselineTheGuideOpensAndNothingIsChecked) {
    struct Case {
        bool guideDone;
        GuideStep step;
    };
    for (const Case c : {Case{false, GuideStep::welcome}, Case{true, GuideStep::learn}}) {
        // The flag has to be stored before the launch, which reads it to choose the step. The
        // guide record is cleared too, or the second case would compare against the steps of both.
        Store::setGuideDone(c.guideDone);
        guides = {};
        make().launch({"sorvelimak"});
        EXPECT_EQ(guides.opened, std::vector<GuideStep>{c.step});
        EXPECT_EQ(guides.presents, 1);
        EXPECT_EQ(holds(), std::set<QString>{"guide"});
        EXPECT_FALSE(app->monitor().nextCheck().has_value());
        EXPECT_EQ(app->panel(), nullptr);
        EXPECT_EQ(app->tray()->toolTip(),
                  u"솔벨리막 · 바른 자세를 먼저 알려 주세요 · 눌러서 메뉴 열기"_s);

        // Closed without learning: the hold goes, no window opens, the guide stays undone.
        guides.close();
        // The clock has not moved since the close, so giving up the hold is part of the close
        // itself and not of a later turn.
        EXPECT_TRUE(holds().empty());
        EXPECT_EQ(app->guide(), nullptr);
        EXPECT_EQ(app->panel(), nullptr);
        EXPECT_EQ(Store::guideDone(), c.guideDone);
        // Quitting before the next turn still lets the closed guide go.
        EXPECT_EQ(guides.deleted, 0);
        // The count goes from 0 to 1 here without a turn of the clock: destroying the app must
        // release a closed guide that was still waiting to be let go.
        app.reset();
        EXPECT_EQ(guides.deleted, 1);
    }
}

// The counterpart of closing without learning: a baseline that arrives while the guide is open
// turns its close into a finished first run, with the done flag set and the window on the home
// page.
TEST_F(LaunchTest, FirstRunThatLearnsOpensHomeAndMarksTheGuideDone) {
    make().launch({"sorvelimak"});
    app->openGuide(GuideStep::learn);  // an open guide moves, no second hold
    EXPECT_EQ(guides.moved, std::vector<GuideStep>{GuideStep::learn});
    EXPECT_EQ(guides.opened.size(), 1u);

    // The baseline goes straight into the monitor, in place of a real learning step. It must come
    // before the close, because the close looks at whether there is one.
    Baseline b;
    b.eyeDistance = 50;
    app->monitor().setBaseline(b);
    guides.close();
    EXPECT_TRUE(Store::guideDone());
    ASSERT_NE(app->panel(), nullptr);
    EXPECT_EQ(app->panelModel().page(), panel::Page::home);
    EXPECT_EQ(guides.deleted, 0);
    time.advance(0);  // the closed guide is let go after its own call returned
    EXPECT_EQ(guides.deleted, 1);
}

// Both launches schedule the first check the same way; the login marker decides only whether a
// window opens.
TEST_F(LaunchTest, WithBaselineTheFirstCheckComesEightSecondsLater) {
    struct Case {
        QStringList args;
        bool window;
    };
    for (const Case& c :
         {Case{{"sorvelimak"}, true}, Case{{"sorvelimak", LoginItem::kMarker}, false}}) {
        storeBaseline();
        make().launch(c.args);
        EXPECT_TRUE(guides.opened.empty());
        ASSERT_TRUE(app->monitor().nextCheck().has_value());
        // The clock is the test's own and stands still between the launch and this line, so the
        // due time can be compared exactly: a launch at 100 puts the check at 108.
        EXPECT_DOUBLE_EQ(*app->monitor().nextCheck(), clock().now() + 8);
        EXPECT_EQ(app->panel() != nullptr, c.window) << c.args.join(' ').toStdString();
        // The window and the login flag are opposites in both cases: the plain launch has a window
        // and no flag, the marked one the flag and no window.
        EXPECT_EQ(app->launchedAtLogin(), !c.window);
        EXPECT_EQ(app->tray()->toolTip(), u"솔벨리막 · 자세 확인 켜짐 · 눌러서 메뉴 열기"_s);
        app.reset();
    }
}

// The switch works with and without the login marker. A value that names no session, and a word
// without the leading dashes, must start nothing and leave no hold behind.
TEST_F(LaunchTest, AStartSwitchBeginsThatSessionAfterTheLaunch) {
    struct Case {
        QStringList args;
        bool stretch, watch;
        std::set<QString> holds;
    };
    const QString login = LoginItem::kMarker;
    // Each started session shows up in its own hold, "watch" or "coach". The last two rows expect
    // an empty set, so a misread switch would be noticed even if no session object appeared.
    for (const Case& c : {Case{{"sorvelimak", login, "--start=watch"}, false, true, {"watch"}},
                          Case{{"sorvelimak", "--start=stretch"}, true, false, {"coach"}},
                          Case{{"sorvelimak", login, "--start=nothing"}, false, false, {}},
                          Case{{"sorvelimak", login, "start=watch"}, false, false, {}}}) {
        storeBaseline();
        make().launch(c.args);
        const std::string name = c.args.join(' ').toStdString();
        EXPECT_EQ(app->panelModel().session() != nullptr, c.stretch) << name;
        EXPECT_EQ(app->panelModel().watcher.active(), c.watch) << name;
        EXPECT_EQ(holds(), c.holds) << name;
        // A stretch session needs the window, on its stretch page. The cast then reaches the
        // session's phase, since the model hands out only a more general type.
        if (c.stretch) {
            ASSERT_NE(app->panel(), nullptr);
            EXPECT_EQ(app->panelModel().page(), panel::Page::stretch);
            // Past its introduction, as if its start button had been pressed.
            const auto* s = dynamic_cast<coach::CoachSession*>(app->panelModel().session());
            ASSERT_NE(s, nullptr);
            EXPECT_NE(s->phase().kind, coach::CoachSession::Phase::intro);
        }
        // All three are stopped in every case, including those where nothing ran, so stopping an
        // idle one has to be harmless. It happens while the app still exists, before the reset
        // below.
        app->panelModel().watcher.stop();
        app->panelModel().focus.stop();
        app->panelModel().stopSession();
        app.reset();
    }
}

// The bench's look through the window: a few pages in turn, then the window closed.
TEST_F(LaunchTest, TheStartSwitchForPagesVisitsThemAndClosesTheWindow) {
    // The marker keeps the launch from opening a window, so the window seen after the first turn
    // comes from the switch alone.
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker, "--start=pages"});
    std::vector<panel::Page> seen;
    // The listener is connected after the launch but before the clock moves, so it hears each page
    // change of the tour. Home is not in the expected list: the model reports only pages that
    // follow it.
    QObject::connect(&app->panelModel(), &PanelModel::pageChanged, &app->panelModel(),
                     [&](panel::Page p) { seen.push_back(p); });
    time.advance(0);
    ASSERT_NE(app->panel(), nullptr);
    EXPECT_TRUE(app->panel()->window()->isVisible());
    EXPECT_EQ(app->panelModel().page(), panel::Page::home);
    // The tour is timed. After 4.5 seconds the four pages have been visited and the window is
    // still up; one second later, at 5.5, it is closed.
    time.advance(4.5);
    EXPECT_EQ(seen, (std::vector<panel::Page>{panel::Page::focus, panel::Page::groups,
                                              panel::Page::history, panel::Page::settings}));
    EXPECT_TRUE(app->panel()->window()->isVisible());
    time.advance(1);
    EXPECT_FALSE(app->panel()->window()->isVisible());
    EXPECT_FALSE(app->panelModel().visible());
}

TEST_F(LaunchTest, LaunchIntoALockedSessionHoldsUntilTheUnlock) {
    storeBaseline();
    // The lock is in place before the app is built, so no lock signal is ever sent here: the
    // launch has to ask for the state itself.
    power.locked = true;
    make().launch({"sorvelimak", LoginItem::kMarker});
    EXPECT_TRUE(Power::screenLocked());
    EXPECT_EQ(holds(), std::set<QString>{"lock"});
    // A baseline is stored, so a check would be due in eight seconds; the lock hold is what keeps
    // it from being scheduled.
    EXPECT_FALSE(app->monitor().nextCheck().has_value());
    EXPECT_EQ(app->tray()->toolTip(),
              u"솔벨리막 · 자세 확인 켜짐 · 잠시 쉬는 중 · 눌러서 메뉴 열기"_s);

    // The number returns in the pill's detail below, which speaks of two records. It is set before
    // the unlock because the pill is made during that signal.
    unseen = 2;
    Q_EMIT session.screenUnlocked();
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(pillTitle(), u"자리를 비운 사이 카메라가 켜졌어요"_s);
    EXPECT_EQ(pill()->detail, u"기록 2건 · 눌러서 확인"_s);
}

// The overlays stand above every window, a screen locker's too: the pill on screen leaves at
// once when the screen locks, nothing asked for meanwhile shows, and pills show again after
// the unlock.
TEST_F(LaunchTest, NoPillShowsWhileTheScreenIsLocked) {
    // Each toggle flips the setting, also while the screen is locked: off before the lock, on
    // during it, off again after the unlock. That is why the first and the last pill have the same
    // title.
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    app->toggle();
    time.advance(0.5);
    ASSERT_EQ(pillTitle(), u"자세 확인 꺼짐"_s);
    // The pointer is kept so that the same stage can be looked at before, during and after the
    // lock.
    PillStage* stage = PillCenter::shared().panel();
    ASSERT_TRUE(stage && stage->isVisible());

    Q_EMIT session.screenLocked();
    // Checked with no time passed since the signal: the pill may not fade out over a locked
    // screen, it has to be gone at once.
    EXPECT_FALSE(pill());
    EXPECT_FALSE(stage->isVisible());
    // This switches checking back on. Half a second was enough for a pill before the lock, so its
    // absence after the same wait is due to the lock.
    app->toggle();
    time.advance(0.5);
    EXPECT_FALSE(pill());
    EXPECT_FALSE(stage->isVisible());

    Q_EMIT session.screenUnlocked();
    app->toggle();
    time.advance(0.5);
    EXPECT_EQ(pillTitle(), u"자세 확인 꺼짐"_s);
    EXPECT_TRUE(stage->isVisible());
}

TEST_F(LaunchTest, TrayMenuIsCurrentWithoutBeingOpened) {
    storeBaseline();
    make().launch({"sorvelimak", LoginItem::kMarker});
    // Reads the actions straight from the menu object, which is never shown here. A menu filled
    // only on opening would give an outdated list.
    const auto texts = [&] {
        QStringList t;
        for (QAction* a : app->quickMenu().actions()) t << a->text();
        return t;
    };
    EXPECT_TRUE(texts().contains(u"자세 확인"_s));
    // Switching off from elsewhere: the menu is rebuilt, the icon dims, the window hears of it.
    int panelChanges = 0;
    QObject::connect(&app->panelModel(), &PanelModel::changed, [&] { ++panelChanges; });
    // The change goes to the monitor directly, not through the app's toggle, so the menu, icon and
    // window can learn of it only from the monitor's own notice.
    app->monitor().setEnabled(false);
    // At least one, since a single switch may be reported more than once.
    EXPECT_GE(panelChanges, 1);
    EXPECT_EQ(texts().first(), u"자세 확인 꺼짐"_s);
    EXPECT_EQ(app->iconEyes(), StatusIcon::Eyes::closed);
}

// The look depends on the three arguments alone, so no app or fixture is needed.
TEST(IconLook, EyesTintAndDimming) {
    using P = Monitor::Phase;
    using E = StatusIcon::Eyes;
    struct Case {
        bool enabled;
        P phase;
        int unseen;
        IconLook look;
    };
    // While checking is on, the phase sets the eyes, and red for an alert wins over orange for
    // unseen records. When it is off the eyes are closed and the icon dimmed, yet unseen records
    // still tint it orange.
    const Case cases[] = {
        {true, P::idle, 0, {E::open, IconTint::none, false}},
        {true, P::sampling, 0, {E::looking, IconTint::accent, false}},
        {true, P::relearning, 0, {E::looking, IconTint::accent, false}},
        {true, P::alerting, 3, {E::looking, IconTint::red, false}},  // red beats orange
        {true, P::watching, 1, {E::looking, IconTint::orange, false}},
        {false, P::idle, 0, {E::closed, IconTint::none, true}},
        {false, P::idle, 1, {E::closed, IconTint::orange, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iconLook(c.enabled, c.phase, c.unseen), c.look)
            << c.enabled << int(c.phase) << c.unseen;
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST_F(LaunchTest, TheRealGuideOpensAndItsCloseLetsChecksResume) {
    // The app is built by hand here. The reader returns an empty reading and the source factory a
    // null pointer, so no camera is opened.
    AppDelegate::Options o;
    o.reader = [](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; };
    o.sources = [] { return std::unique_ptr<platform::FrameSource>(); };
    // Only a pointer is passed, so the fixture's session has to outlive the app.
    o.session = &session;
    o.reopenService = false;
    app = std::make_unique<AppDelegate>(Lockdown::notEngaged(), nullptr, std::move(o));
    app->launch({"sorvelimak"});
    ASSERT_NE(app->guide(), nullptr);
    EXPECT_EQ(holds(), std::set<QString>{"guide"});
    app->openGuide(GuideStep::privacy);  // moves the open guide
    EXPECT_EQ(holds(), std::set<QString>{"guide"});
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST_F(AppTest, AnUnreadableSettingsFileIsToldOnceAtStart) {
    {
        // The JSON breaks off after its first key. The inner block closes the file, which puts the
        // bytes on disk before the store reads them again.
        QFile f(store.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"baseline\": ");
    }
    store.reopen();
    make().launch({});
    EXPECT_EQ(pillTitle(), u"설정을 읽지 못했어요"_s);
    EXPECT_EQ(pill()->detail, u"읽지 못한 설정은 따로 보관하고 처음부터 시작해요"_s);
    EXPECT_EQ(guides.opened, std::vector<GuideStep>{GuideStep::welcome});
    // A clean start says nothing.
    app.reset();
    // The pill centre is shared and outlives the app, so the first start's pill would otherwise
    // still be there to be read after the second.
    PillCenter::shared().hide();
    store.reopen();
    make().launch({});
    EXPECT_NE(pillTitle(), u"설정을 읽지 못했어요"_s);
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

// Replaces the whole content; the file is closed on return, so a store reopened afterwards sees
// all the bytes.
void putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// What became of a settings file the start could not read or write is said once, each way
// in its own words.
TEST_F(AppTest, TheSettingsPillSaysWhatBecameOfTheFile) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        bool fullDisk;
        const char* title;
        const char* detail;
    } rows[] = {
        {"damaged, kept aside", [](const QString& p) { putFile(p, "{\"baseline\": "); }, false,
         "설정을 읽지 못했어요", "읽지 못한 설정은 따로 보관하고 처음부터 시작해요"},
        {"a fifo", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         false, "설정을 읽지 못했어요", "설정 파일은 그대로 두고 처음부터 시작해요"},
        {"a folder", [](const QString& p) { QDir().mkpath(p); }, false, "설정을 읽지 못했어요",
         "설정 파일은 그대로 두고 처음부터 시작해요"},
        {"damaged on a full disk",
         [](const QString& p) { putFile(p, "{\"baseline\": {\"$data\": \"e30="); }, true,
         "설정을 저장하지 못했어요", "바꾼 설정은 앱을 끝내면 사라져요"},
        {"in conflict",
         [](const QString& p) {
             // A merge left open: this side has the guide done, the other is empty. The file
             // cannot be parsed as it stands, but it is not damaged, hence a message of its own.
             putFile(p, "<<<<<<< HEAD\n{\"guideDone\": true}\n=======\n{}\n>>>>>>> laptop\n");
         },
         false, "설정 파일이 병합 충돌 상태예요",
         "이 컴퓨터 쪽 설정으로 시작해요 · 파일은 그대로 두고 충돌이 풀리면 합쳐요"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app.reset();
        PillCenter::shared().hide();
        // The path has to be free before the row makes its own thing there: mkfifo fails on a name
        // that exists.
        QFile::remove(store.path());
        row.make(store.path());
        store.reopen();
        {
            // The limit lasts only as long as this block, so it covers the launch and not the
            // reading and clearing up further down.
            std::optional<FileSizeLimit> full;
            if (row.fullDisk) full.emplace(16);
            make().launch({});
        }
        EXPECT_EQ(pillTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(pill()->detail, QString::fromUtf8(row.detail));
        if (row.fullDisk) {
            QFile file(store.path());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "{\"baseline\": {\"$data\": \"e30=") << "not written over";
        }
        // The folder row leaves a directory, which QFile::remove does not delete, so it needs the
        // recursive call.
        QFileInfo(store.path()).isDir() ? (void)QDir(store.path()).removeRecursively()
                                        : (void)QFile::remove(store.path());
    }
}

// The program's store writes on a thread of its own from before the launch: the pill waits for
// the start's writes to come back, and then says what became of the file.
TEST_F(AppTest, TheSettingsPillSaysWhatTheStartsWritesDidInTheBackground) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool fullDisk;
        const char* title;
    } rows[] = {
        {"damaged, kept aside", "{\"baseline\": ", false, "설정을 읽지 못했어요"},
        {"damaged on a full disk", "{\"baseline\": {\"$data\": \"e30=", true,
         "설정을 저장하지 못했어요"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        app.reset();
        PillCenter::shared().hide();
        QFile::remove(store.path());
        putFile(store.path(), row.bytes);
        store.reopen();
        // Called before the launch, so that the start's own writes already go to the other thread.
        store.defaults().writeInBackground();
        {
            std::optional<FileSizeLimit> full;
            if (row.fullDisk) full.emplace(16);
            make().launch({});
            // The wait belongs inside the block. The writes run on another thread, and once the
            // limit is lifted a late one could succeed and the full-disk row would prove nothing.
            ASSERT_TRUE(store.defaults().finishWrites(30));
        }
        EXPECT_EQ(pillTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(store.defaults().writeFailing(), row.fullDisk);
        if (row.fullDisk) {
            QFile file(store.path());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), row.bytes) << "not written over";
        } else {
            // The unreadable content was moved or copied to a neighbour with this suffix before a
            // new file took its place.
            EXPECT_TRUE(QFileInfo::exists(store.path() + ".unreadable")) << "kept before it";
        }
        QFile::remove(store.path());
        // The first row leaves this second file behind; both go, so the next row starts from an
        // empty place.
        QFile::remove(store.path() + ".unreadable");
    }
}

}  // namespace
}  // namespace sv::test
