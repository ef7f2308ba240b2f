// The window's chrome: palette, page header, mode bar, sidebar and window controller.
#include "panel/ModeBar.h"
#include "panel/PageTitle.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"
#include "panel/SettingsPage.h"
#include "panel/Sidebar.h"
#include "panel/Widgets.h"
#include "support/Frames.h"
#include "support/ManualTime.h"
#include "support/Settle.h"
#include "support/TempStore.h"
#include "support/Wait.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/Shadow.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QKeyEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

using Page = PanelModel::Page;

TEST(Ink, FixedColoursAndTranslucentWhites) {
    EXPECT_EQ(Ink::background().rgba(), qRgba(0x0E, 0x11, 0x16, 255));
    EXPECT_EQ(Ink::sidebar().rgba(), qRgba(0x14, 0x17, 0x1E, 255));
    EXPECT_EQ(Ink::surface().rgba(), qRgba(0x1B, 0x1E, 0x24, 255));
    EXPECT_NEAR(Ink::sub().alphaF(), 0.58, 0.005);
    EXPECT_NEAR(Ink::faint().alphaF(), 0.38, 0.005);
    // The card fill lightens whatever lies under it.
    QImage img(2, 1, QImage::Format_RGB32);
    img.setPixelColor(0, 0, Ink::background());
    img.setPixelColor(1, 0, Ink::sidebar());
    {
        QPainter p(&img);
        p.fillRect(img.rect(), Ink::card());
    }
    EXPECT_NE(img.pixel(0, 0), img.pixel(1, 0));
    EXPECT_GT(qRed(img.pixel(0, 0)), 0x0E);
}

TEST(PageTitle, SubtitleOnlyWhenGiven) {
    PageTitle plain(u"설정"_s);
    EXPECT_TRUE(plain.subtitleRect().isEmpty());
    EXPECT_EQ(plain.titleRect().top(), 0);
    PageTitle both(u"설정"_s, u"전원 연결"_s);
    EXPECT_EQ(both.subtitleRect().top(), 0);
    EXPECT_NEAR(both.titleRect().top(), both.subtitleRect().bottom() + 4, 0.01);
    EXPECT_GT(both.sizeHint().height(), plain.sizeHint().height());
    EXPECT_NEAR(plain.sizeHint().height(), std::ceil(plain.titleRect().height() + 4), 1);
}

class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModePreset laptop{"a",   u"노트북"_s,        "laptopcomputer",
                          false, colorHex(0x3B82F6), u"자세만"_s};
        ModePreset watch{"b",  u"공부"_s,          "book.fill",
                         true, colorHex(0x21B875), u"공부를 지켜봐요"_s};
        presets = {laptop, watch};
        model.focus.presets = [this] { return presets; };
        model.focus.activeID = [this] { return activeId; };
        model.focus.activate = [this](const QString& id) {
            activeId = id;
            calls << "activate " + id;
        };
        model.focus.stop = [this] { calls << "focus stop"; };
        model.monitor.baseline = [this] { return baseline; };
        model.monitor.isHeld = [this] { return held; };
        model.monitor.enabled = [this] { return enabled; };
        model.monitor.setEnabled = [this](bool on) {
            enabled = on;
            calls << QString("enabled %1").arg(on);
        };
        model.watcher.phase = [this] { return phase; };
        model.watcher.paused = [this] { return paused; };
        model.watcher.stateTitle = [] { return u"집중"_s; };
        model.watcher.stop = [this] {
            phase = WatchPhase::off;
            calls << "watcher stop";
        };
    }
    test::VirtualTime time;
    test::TempStore store;
    PanelModel model;
    std::vector<ModePreset> presets;
    QString activeId = "a";
    std::optional<BaselineFacts> baseline = BaselineFacts{1.0e9, true};
    bool held = false, enabled = true, paused = false;
    WatchPhase phase = WatchPhase::off;
    QStringList calls;
};

TEST_F(ChromeTest, ModeBarStatusLines) {
    ModeBar bar(model);
    bar.resize(860, 62);
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* line;
        bool green;
    };
    const Case cases[] = {
        {"no baseline", [&] { baseline.reset(); }, "자세를 먼저 학습해 주세요", false},
        {"off", [&] { enabled = false; }, "자세 확인 꺼짐", false},
        {"held", [&] { held = true; }, "자세 확인 · 잠시 쉬는 중", true},
        {"live", [&] { Store::setCheckMode(CheckMode::live); }, "자세 확인 · 실시간", true},
        {"on", [] {}, "자세 확인 켜짐", true},
        {"watch off", [&] { activeId = "b"; }, "시작하기를 누르면 지켜봐요", false},
        {"watch running",
         [&] {
             activeId = "b";
             phase = WatchPhase::running;
         },
         "지켜보는 중 · 집중", true},
        {"watch setup",
         [&] {
             activeId = "b";
             phase = WatchPhase::setup;
         },
         "화면을 맞추는 중", true},
        {"watch calibrating",
         [&] {
             activeId = "b";
             phase = WatchPhase::calibrating;
         },
         "화면을 맞추는 중", true},
        {"watch paused",
         [&] {
             activeId = "b";
             phase = WatchPhase::running;
             paused = true;
         },
         "다른 기능이 카메라를 쓰는 중", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        baseline = BaselineFacts{1.0e9, true};
        enabled = true, held = false, paused = false, activeId = "a", phase = WatchPhase::off;
        Store::setCheckMode(CheckMode::interval);
        c.set();
        bar.refresh();
        EXPECT_EQ(bar.detail(bar.active()), QString::fromUtf8(c.line));
        EXPECT_EQ(bar.dotColor(), c.green ? Theme::green() : Ink::faint());
    }
}

// A child's repaint (the status pill's fade) reaches the bar too, which then draws only the
// parts the repaint touches: each part looks as in a whole repaint.
TEST_F(ChromeTest, APartRepaintOfTheModeBarDrawsWhatTheWholeBarDrawsThere) {
    QWidget host;
    host.resize(860, 62);
    ModeBar bar(model, &host);
    bar.resize(860, 62);
    host.show();
    const auto whole = bar.grab();
    const QRectF chips = bar.chipsRect();
    const QRect parts[] = {
        {bar.width() - 190, 8, 170, 46},                        // the status pill's place
        {10, 10, 60, 40},                                       // the icon
        {70, 14, 120, 34},                                      // the name and status line
        chips.toAlignedRect().adjusted(20, 4, -20, -4),         // inside the chips
        {int(bar.dividerRect().left()) - 4, 16, 8, 30},         // the divider
    };
    for (const QRect& part : parts) {
        SCOPED_TRACE(part.x());
        const QPixmap img = bar.grab(part);
        EXPECT_EQ(img.toImage(), whole.copy(part).toImage());
    }
}

TEST_F(ChromeTest, TheSelectedChipSlidesToTheActivatedPresetAndANewLayoutJustPlacesIt) {
    QWidget host;  // the bar's shadow draws into its parent
    host.resize(860, 62);
    ModeBar bar(model, &host);
    bar.resize(860, 62);
    host.show();
    const auto chips = bar.chipRects();
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(bar.highlightRect(), chips[0]);
    EXPECT_FALSE(Moving::anyRunning());
    bar.pickChip(1);
    // The activation's spring: 0.25 s, critically damped.
    auto covered = [&] {
        return (bar.highlightRect().left() - chips[0].left()) / (chips[1].left() - chips[0].left());
    };
    EXPECT_LT(covered(), 0.05);
    for (int i = 0; i < 5; ++i) time.advance(1.0 / 60);
    test::saveFrame(host, u"modebar"_s);
    EXPECT_GT(covered(), 0.57);
    EXPECT_LT(covered(), 0.66);
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    EXPECT_EQ(bar.highlightRect(), chips[1]);
    EXPECT_FALSE(Moving::anyRunning());
    // A wider bar moves the chips: the capsule is simply there.
    bar.resize(960, 62);
    EXPECT_EQ(bar.highlightRect(), bar.chipRects()[1]);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST_F(ChromeTest, ModeBarControlsByMode) {
    baseline.reset();
    ModeBar bar(model);
    bar.resize(860, 62);
    // Laptop mode: the switch, disabled without a baseline; no start button.
    EXPECT_FALSE(bar.checkSwitch()->isHidden());
    EXPECT_FALSE(bar.checkSwitch()->isEnabled());
    EXPECT_TRUE(bar.startButton()->isHidden());
    EXPECT_EQ(bar.checkSwitch()->toolTip(), u"자세 확인 켜고 끄기"_s);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(bar.checkSwitch());
    EXPECT_EQ(read->role(), QAccessible::CheckBox);
    EXPECT_EQ(read->text(QAccessible::Name), u"자세 확인"_s);
    EXPECT_EQ(read->text(QAccessible::Value), u"켬"_s);

    baseline = BaselineFacts{1.0e9, true};
    bar.refresh();
    bar.checkSwitch()->click();
    EXPECT_EQ(calls, QStringList{"enabled 0"});
    EXPECT_EQ(read->text(QAccessible::Value), u"끔"_s);

    // Tapping the watch chip activates it and asks for the setup sheet.
    calls.clear();
    bar.pickChip(1);
    EXPECT_EQ(calls, QStringList{"activate b"});
    EXPECT_TRUE(model.watchSetupOpen());
    EXPECT_TRUE(bar.checkSwitch()->isHidden());
    EXPECT_FALSE(bar.startButton()->isHidden());
    EXPECT_EQ(bar.startButton()->text(), u"시작하기"_s);
    EXPECT_EQ(bar.startButton()->width(), 140);

    // While the watcher runs, tapping the selected chip again does nothing.
    model.setWatchSetupOpen(false);
    phase = WatchPhase::running;
    bar.refresh();
    calls.clear();
    bar.pickChip(1);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(model.watchSetupOpen());
    EXPECT_EQ(bar.startButton()->text(), u"끝내기"_s);
    bar.startButton()->click();
    EXPECT_EQ(calls, (QStringList{"watcher stop", "focus stop"}));
    EXPECT_EQ(bar.startButton()->text(), u"시작하기"_s);
    EXPECT_EQ(bar.startButton()->style().tint, presets[1].color);

    EXPECT_EQ(ModeBar::chipHelp(presets[1], true), u"지금 모드"_s);
    EXPECT_EQ(ModeBar::chipHelp(presets[0], false), u"노트북(으)로 바꾸기 · 자세만"_s);
    // A preset name is the user's own text: shown as written, never as markup.
    const QString tip = plainTip(u"<b>시험</b> & 공부"_s);
    EXPECT_TRUE(tip.contains(u"&lt;b&gt;시험&lt;/b&gt; &amp; 공부"_s));
    EXPECT_FALSE(tip.contains(u"<b>"_s));
}

TEST_F(ChromeTest, ModeBarLayout) {
    ModeBar bar(model);
    bar.resize(860, 62);
    EXPECT_EQ(bar.height(), ModeBar::kHeight);
    EXPECT_EQ(bar.iconRect(), QRectF(14, 14, 34, 34));
    EXPECT_EQ(bar.dotRect().size(), QSizeF(9, 9));
    EXPECT_EQ(bar.dotRect().right(), bar.iconRect().right() + 3);
    EXPECT_EQ(bar.dividerRect(), QRectF(14 + 250 + 14, 16, 1, 30));
    const auto chips = bar.chipRects();
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].height(), 32);
    EXPECT_EQ(chips[1].left(), chips[0].right() + 2);
    EXPECT_EQ(bar.chipsRect().left(), bar.dividerRect().right() + 14);
    EXPECT_EQ(bar.settingsButton()->geometry().left(), int(bar.chipsRect().right() + 14));
    EXPECT_EQ(bar.settingsButton()->toolTip(), u"모드 설정"_s);

    model.openHomeCard(HomeCard::alerts);
    bar.settingsButton()->click();
    EXPECT_EQ(model.homeCard(), std::nullopt);
    EXPECT_EQ(model.page(), Page::focus);
}

TEST_F(ChromeTest, SidebarRowsSelectionBadgesAndHints) {
    Sidebar side(model);
    side.resize(220, 780);
    // Rows in the menu order, top to bottom, 36 high.
    double lastTop = -1;
    for (Page p : panel::ordered()) {
        const QRectF r = side.rowRect(p);
        EXPECT_EQ(r.height(), 36);
        EXPECT_EQ(r.width(), 196);
        EXPECT_GT(r.top(), lastTop);
        lastTop = r.top();
    }
    EXPECT_TRUE(side.rowRect(Page::ranking).isEmpty());
    EXPECT_EQ(side.rowRect(Page::settings).bottom(), 780 - 12);
    EXPECT_EQ(side.pageAt(side.rowRect(Page::desk).center()), Page::desk);

    for (Page p : {Page::groups, Page::ranking, Page::calendar}) {
        model.setPage(p);
        for (Page q : panel::ordered())
            EXPECT_EQ(side.rowState(q).selected, q == Page::groups)
                << panel::rawValue(q).toStdString();
    }

    model.setPage(Page::home);
    side.setHovered(Page::camera);
    EXPECT_EQ(side.rowState(Page::camera).hint, "Ctrl+9");
    side.setHovered(Page::settings);
    EXPECT_EQ(side.rowState(Page::settings).hint, "");  // tenth: no key
    side.setHovered(Page::home);
    EXPECT_EQ(side.rowState(Page::home).hint, "");  // selected
    side.setHovered(std::nullopt);
    EXPECT_EQ(side.rowState(Page::focus).hint, "");

    int unseen = 1;
    bool news = true;
    model.watch.unseen = [&] { return unseen; };
    model.mascot.hasNews = [&] { return news; };
    side.setHovered(Page::camera);
    EXPECT_TRUE(side.rowState(Page::camera).badge);
    EXPECT_EQ(side.rowState(Page::camera).hint, "");  // the dot, never the hint
    EXPECT_TRUE(side.rowState(Page::pomiro).badge);
    EXPECT_FALSE(side.rowState(Page::home).badge);
    unseen = 0, news = false;
    EXPECT_FALSE(side.rowState(Page::camera).badge);
    EXPECT_FALSE(side.rowState(Page::pomiro).badge);

    EXPECT_EQ(Sidebar::tooltip(Page::camera), u"카메라 감시 · 카메라 쓴 앱 기록"_s);
}

// The pointer's fill and shortcut hint ease in and out over 0.08 s; a row the pointer leaves
// keeps its hint while it fades, and nothing ticks at rest.
TEST_F(ChromeTest, SidebarHoverEasesInAndOut) {
    Sidebar side(model);
    side.resize(220, 780);
    model.setPage(Page::home);
    const Anim ease = Anim::easeOut(0.08);
    struct Case {
        const char* name;
        std::optional<Page> to;
        Page row;
        bool in;  // the row's hover rises (or falls)
    };
    const Case cases[] = {
        {"onto a row", Page::camera, Page::camera, true},
        {"to the next row: the first fades out", Page::focus, Page::camera, false},
        {"off the rows", std::nullopt, Page::focus, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Animated ref(c.in ? 0 : 1);
        ref.set(c.in ? 1 : 0, ease, time.clock.now());
        side.setHovered(c.to);
        EXPECT_DOUBLE_EQ(side.rowState(c.row).hover, c.in ? 0.0 : 1.0);
        EXPECT_TRUE(Moving::anyRunning());
        test::runFrames(time, 3.0 / 60);
        test::saveFrame(side, u"sidebar_hover"_s, side.rowRect(c.row).toAlignedRect());
        const Sidebar::RowState mid = side.rowState(c.row);
        EXPECT_NEAR(mid.hover, ref.value(time.clock.now()), 1e-6);
        EXPECT_GT(mid.hover, 0.1);
        EXPECT_LT(mid.hover, 0.9);
        EXPECT_EQ(mid.hint, Sidebar::shortcutHint(c.row));  // shown while it fades either way
        test::settleMotion(time);
        EXPECT_FALSE(Moving::anyRunning());
        const Sidebar::RowState rest = side.rowState(c.row);
        EXPECT_DOUBLE_EQ(rest.hover, c.in ? 1.0 : 0.0);
        EXPECT_EQ(rest.hint, c.in ? Sidebar::shortcutHint(c.row) : QString());
    }
    // Painted: a fading row's fill lies between none and the full hover fill.
    auto fill = [&](Page p) {
        QImage img(side.size(), QImage::Format_ARGB32);
        side.render(&img);
        const QRectF r = side.rowRect(p);  // beyond the hint, inside the rounded fill
        return qRed(img.pixel(int(r.right()) - 4, int(r.center().y())));
    };
    const int none = fill(Page::desk);
    side.setHovered(Page::desk);
    test::settleMotion(time);
    const int full = fill(Page::desk);
    side.setHovered(std::nullopt);
    test::runFrames(time, 3.0 / 60);
    const int fading = fill(Page::desk);
    EXPECT_GT(full, none);
    EXPECT_GT(fading, none);
    EXPECT_LT(fading, full);
    test::settleMotion(time);
    EXPECT_EQ(fill(Page::desk), none);
}

TEST_F(ChromeTest, SidebarMascotFigureFollowsEarsAndChecking) {
    Store::defaults().set("pillEars", 99);  // no such ears: cat
    std::optional<std::pair<PillEars, bool>> drawn;
    model.mascot.drawMini = [&](QPainter&, const QRectF& r, PillEars e, bool awake) {
        EXPECT_EQ(r.size(), QSizeF(16, 12.5));
        drawn = {e, awake};
    };
    enabled = false;
    Sidebar side(model);
    side.resize(220, 780);
    QImage img(side.size(), QImage::Format_ARGB32);
    side.render(&img);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->first, PillEars::cat);
    EXPECT_FALSE(drawn->second);  // asleep while checking is off
}

TEST_F(ChromeTest, ClickingARowClosesOverlaysAndShowsItsPage) {
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    const QRect placed = view.modeBar()->geometry();
    model.openHomeCard(HomeCard::alerts);
    model.expandHomeCard();
    EXPECT_FALSE(view.modeBarShown());
    time.advance(1.0);  // slid out below
    EXPECT_TRUE(view.modeBar()->isHidden());
    model.navigate(Page::home);
    EXPECT_EQ(model.homeCard(), std::nullopt);
    EXPECT_TRUE(view.modeBarShown());
    time.advance(1.0);
    EXPECT_FALSE(view.modeBar()->isHidden());
    EXPECT_EQ(view.modeBar()->geometry(), placed);
    model.openConsult();
    EXPECT_FALSE(view.modeBarShown());
    model.navigate(Page::history);
    EXPECT_TRUE(view.modeBarShown());
    EXPECT_EQ(model.page(), Page::history);
}

// The window by keyboard: Tab goes from the sidebar into the page before the mode bar (the page
// is made after the bar); in the sidebar the arrows walk its rows, ringed, and Enter opens one;
// a window too short for the rows scrolls them, and a page asked for by a shortcut or the tray
// takes the overlays of the one left away with it.
TEST_F(ChromeTest, TheSidebarAndThePageAreReachedByKeyboard) {
    model.views.addPage(Page::history, [](QWidget* parent) {
        auto* page = new QWidget(parent);
        auto* v = new QVBoxLayout(page);
        auto* field = new QLineEdit(page);
        field->setObjectName(QStringLiteral("pageField"));
        v->addWidget(field);
        return page;
    });
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    view.activateWindow();
    QApplication::processEvents();
    model.navigate(Page::history);
    time.advance(1.0);
    QApplication::processEvents();
    auto* field = view.findChild<QLineEdit*>(QStringLiteral("pageField"));
    ASSERT_TRUE(field);
    Sidebar* side = view.sidebar();
    field->setFocus(Qt::OtherFocusReason);
    side->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(side->keyRow(), Page::history);
    const auto key = [](QWidget* to, int k) {
        QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(to, &down);
        QApplication::processEvents();
    };
    // Tab from the sidebar reaches the page before any control of the mode bar.
    for (int i = 0; i < 6 && QApplication::focusWidget() != field; ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        EXPECT_FALSE(view.modeBar()->isAncestorOf(at)) << at->metaObject()->className();
        key(at, Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), field);

    side->setFocus(Qt::BacktabFocusReason);
    key(side, Qt::Key_Up);
    key(side, Qt::Key_Up);
    const auto order = panel::ordered();
    const auto at = std::find(order.begin(), order.end(), Page::history) - order.begin();
    ASSERT_GE(at, 2);
    EXPECT_EQ(side->keyRow(), order[size_t(at - 2)]);
    // The row is ringed in the focus ring's colour.
    const QImage look = side->grab().toImage();
    const QRectF row = side->rowRect(*side->keyRow());
    const QColor edge = look.pixelColor(int(row.center().x()), int(row.top()) + 1);
    EXPECT_GT(edge.blue(), edge.red() + 60);
    key(side, Qt::Key_Return);
    EXPECT_EQ(model.page(), order[size_t(at - 2)]);

    // Too short for its rows: they scroll, the keyboard's row whole above the foot.
    view.resize(1140, 430);
    QApplication::processEvents();
    side->setFocus(Qt::TabFocusReason);
    key(side, Qt::Key_Home);
    for (size_t i = 0; i + 1 < order.size() - panel::footer().size(); ++i)
        key(side, Qt::Key_Down);
    const Page low = *side->keyRow();
    EXPECT_EQ(low, panel::sections().back().pages.back());
    EXPECT_GT(side->scrolled(), 0);
    EXPECT_LE(side->rowRect(low).bottom(), side->dividerRect().top());
    EXPECT_EQ(side->pageAt(side->rowRect(low).center()), low);

    // Another page by a shortcut or the tray: the overlays of the one left go with it.
    model.navigate(Page::home);
    model.openHomeCard(HomeCard::alerts);
    model.expandHomeCard();
    model.setPage(Page::history);
    EXPECT_EQ(model.homeCard(), std::nullopt);
    model.navigate(Page::doctor);
    model.openConsult();
    model.setPage(Page::home);
    EXPECT_FALSE(model.consultOpen());
}

// A session view stand-in that is just a widget.
class FakeSession : public CoachSessionLink {
public:
    void close() override {
        if (onClose) onClose();
    }
};

TEST_F(ChromeTest, MainViewPagesSessionAndInsets) {
    std::vector<Page> built;
    for (Page p : {Page::history, Page::focus})
        model.views.addPage(p, [&built, p](QWidget* parent) -> QWidget* {
            built.push_back(p);
            return p == Page::history ? new QWidget(parent) : nullptr;
        });
    model.views.session = [](CoachSessionLink&, QWidget* parent) { return new QWidget(parent); };
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    EXPECT_EQ(view.sidebar()->geometry(), QRect(0, 0, 220, 780));
    EXPECT_EQ(view.mainArea()->geometry(), QRect(220, 0, 920, 780));
    EXPECT_EQ(view.modeBar()->geometry(), QRect(24, 780 - 18 - 62, 920 - 48, 62));
    auto* title = qobject_cast<PageTitle*>(view.pageView()->findChild<PageTitle*>());
    ASSERT_NE(title, nullptr);  // home is not wired: its header only
    EXPECT_EQ(title->title(), u"홈"_s);
    const QMargins inset = view.scroller()->widget()->layout()->contentsMargins();
    EXPECT_EQ(inset, QMargins(34, 44, 34, 114));

    QWidget* before = view.pageView();
    model.setPage(Page::history);
    EXPECT_NE(view.pageView(), before);
    model.setPage(Page::home);
    model.setPage(Page::history);
    EXPECT_EQ(built, (std::vector<Page>{Page::history, Page::history}));  // home has no view

    auto session = std::make_shared<FakeSession>();
    model.start([&] { return session; });
    ASSERT_NE(view.sessionView(), nullptr);
    time.advance(1);  // the columns fade out under the session, then hide
    EXPECT_TRUE(view.sidebar()->isHidden());
    EXPECT_TRUE(view.mainArea()->isHidden());
    session->close();
    EXPECT_FALSE(view.sidebar()->isHidden());
    EXPECT_FALSE(view.mainArea()->isHidden());
}

TEST_F(ChromeTest, SessionsPagesOverlaysAndTheModeBarArriveAndLeaveWithTheirMotions) {
    model.views.addPage(Page::history, [](QWidget* parent) { return new QWidget(parent); });
    model.views.session = [](CoachSessionLink&, QWidget* parent) { return new QWidget(parent); };
    model.views.addHomeCard(HomeCard::alerts, [](QWidget* parent) { return new QWidget(parent); });
    model.views.consult = [](QWidget* parent) { return new QWidget(parent); };
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    auto session = std::make_shared<FakeSession>();
    QPointer<QWidget> sessionView, cardView, consultView;
    const double barTop = view.modeBar()->y();
    struct Case {
        const char* name;
        std::function<void()> act;
        // How far the motion has come (0 at its start, 1 at rest).
        std::function<double()> covered;
        double low, high;  // five frames in
        std::function<void()> atRest;
    };
    const std::vector<Case> cases{
        // A page switch: a fade of 0.13 s, easing out.
        {"a page", [&] { model.setPage(Page::history); }, [&] { return view.pageArrival(); }, 0.8,
         0.95, [&] { EXPECT_EQ(view.scroller()->viewport()->graphicsEffect(), nullptr); }},
        // The settings page's buttons: the standard spring at 1.56 times its speed.
        {"a page from the settings page", [&] { model.navigate(Page::home, Anim::standard(1.56)); },
         [&] { return view.pageArrival(); }, 0.42, 0.56,
         [&] { EXPECT_EQ(view.scroller()->viewport()->graphicsEffect(), nullptr); }},
        // A session: in with a spring of 0.29 s and damping 0.86, over the fading columns.
        {"a session arriving",
         [&] {
             model.start([&] { return session; });
             sessionView = view.sessionView();
         },
         [&] { return PanelView::arrival(sessionView); }, 0.4, 0.6,
         [&] {
             EXPECT_TRUE(view.mainArea()->isHidden());
             EXPECT_TRUE(view.sidebar()->isHidden());
         }},
        {"the columns coming back", [&] { session->close(); },
         [&] { return PanelView::arrival(view.mainArea()); }, 0.4, 0.6,
         [&] {
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_FALSE(sessionView) << "the session view fades out, then goes";
             EXPECT_FALSE(view.mainArea()->isHidden());
         }},
        // An overlay: the mode bar slides out and fades with a spring of 0.21 s.
        {"the mode bar leaving",
         [&] {
             model.openHomeCard(HomeCard::alerts);
             cardView = view.homeCardView();
         },
         [&] { return (view.modeBar()->y() - barTop) / (62.0 + 18 + 12); }, 0.6, 0.8,
         [&] { EXPECT_TRUE(view.modeBar()->isHidden()); }},
        // The overlay leaves with a fade of 0.13 s.
        {"the overlay leaving", [&] { model.navigate(Page::history); },
         [&] {
             // Once it has gone the effect goes too.
             return cardView && cardView->graphicsEffect() ? 1 - PanelView::arrival(cardView) : 1.0;
         },
         0.8, 0.95,
         [&] {
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_FALSE(cardView);
             EXPECT_EQ(view.modeBar()->y(), barTop);
             // In place the bar casts its shadow again.
             EXPECT_TRUE(
                 qobject_cast<StillShadow*>(view.modeBar()->graphicsEffect()));
         }},
        // The consult closed: once it has shrunk back, its host fades out in 0.1 s.
        {"the consult leaving",
         [&] {
             model.openConsult();
             consultView = view.consultView();
             model.expandConsult();
             time.advance(1);
             model.closeConsult();
             time.advance(PanelModel::kCloseSpring);
             ASSERT_FALSE(model.consultOpen());
         },
         [&] {
             return consultView && consultView->graphicsEffect() ? 1 - PanelView::arrival(consultView)
                                                                 : 1.0;
         },
         0.93, 0.97,
         [&] {
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_FALSE(consultView);
         }},
        // A card closed from within: once it has shrunk back, its host fades out in 0.09 s.
        {"a closed card leaving",
         [&] {
             model.openHomeCard(HomeCard::alerts);
             cardView = view.homeCardView();
             model.expandHomeCard();
             time.advance(1);
             model.closeHomeCard();
             time.advance(PanelModel::kCloseSpring);
             ASSERT_FALSE(model.homeCard());
         },
         [&] {
             return cardView && cardView->graphicsEffect() ? 1 - PanelView::arrival(cardView) : 1.0;
         },
         0.97, 0.999,
         [&] {
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_FALSE(cardView);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_LT(c.covered(), 0.05);
        EXPECT_TRUE(Moving::anyRunning());
        for (int i = 0; i < 5; ++i) time.advance(1.0 / 60);
        test::saveFrame(view, u"panel"_s);
        EXPECT_GT(c.covered(), c.low);
        EXPECT_LT(c.covered(), c.high);
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        time.advance(0);  // what waits for the last frame to return
        EXPECT_NEAR(c.covered(), 1, 1e-9);
        EXPECT_FALSE(Moving::anyRunning());
        c.atRest();
    }
}

// A page switch dissolves: the old page, as it stood in view, fades out on the switch's motion
// while the new one fades in beneath it, under the mode bar; the picture goes at rest.
TEST_F(ChromeTest, APageSwitchFadesTheOldPageOutOverTheNewOne) {
    model.views.addPage(Page::history, [](QWidget* parent) { return new QWidget(parent); });
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    auto ghosts = [&] {
        return view.scroller()->findChildren<Ghost*>(Qt::FindDirectChildrenOnly);
    };
    for (Anim motion : {Anim::easeOut(0.13), Anim::standard(1.56)}) {
        SCOPED_TRACE(motion.response);
        model.navigate(model.page() == Page::home ? Page::history : Page::home, motion);
        ASSERT_EQ(ghosts().size(), 1);
        Ghost* old = ghosts().front();
        EXPECT_EQ(old->geometry(), view.scroller()->viewport()->geometry());
        EXPECT_DOUBLE_EQ(old->opacity(), 1.0);
        test::runFrames(time, 5.0 / 60);
        const double in = view.pageArrival();
        EXPECT_GT(old->opacity(), 0.05);
        EXPECT_LT(old->opacity(), 0.6);
        EXPECT_NEAR(old->opacity(), 1 - in, 1e-6);  // one motion, both ways
        test::settleMotion(time);
        EXPECT_TRUE(ghosts().isEmpty());
        EXPECT_FALSE(Moving::anyRunning());
    }
}

// The window coming back from a session fades its sidebar and main area in; the mode bar inside
// casts a shadow, an effect of its own. Painted on every frame, as the screen would be, right
// after the frame's motion: no painter warning (the test main fails on one), and once arrived
// both parts draw directly.
TEST_F(ChromeTest, TheWindowComingBackFromASessionPaintsCleanlyOnEveryFrame) {
    model.views.session = [](CoachSessionLink&, QWidget* parent) { return new QWidget(parent); };
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.windowHandle()->isExposed(); }));
    for (int round = 0; round < 2; ++round) {
        auto session = std::make_shared<FakeSession>();
        model.start([&] { return session; });
        ASSERT_NE(view.sessionView(), nullptr);
        time.advance(1);
        session->close();
        ASSERT_FALSE(view.mainArea()->isHidden());
        ASSERT_NE(view.modeBar()->graphicsEffect(), nullptr);
        // Frames on the same beat as the motion's, each after the motion has stepped, with
        // something in the page moving (which drops what the fade kept of the last frame).
        Timer painter = scheduler().every(1.0 / 60, &view, [&] {
            view.pageView()->update();
            view.repaint();
        });
        for (int i = 0; i < 120; ++i) time.advance(1.0 / 60);
        painter.cancel();
        EXPECT_EQ(view.mainArea()->graphicsEffect(), nullptr);
        EXPECT_EQ(view.sidebar()->graphicsEffect(), nullptr);
        EXPECT_NE(view.modeBar()->graphicsEffect(), nullptr);
    }
}

TEST_F(ChromeTest, WatchSetupSheetStopsAHalfSetWatcher) {
    model.views.watchSetup = [](std::function<void()> close, QWidget* parent) {
        auto* w = new PillButton("x", PillButtonStyle(), parent);
        QObject::connect(w, &QAbstractButton::clicked, w, [close] { close(); });
        return w;
    };
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    // However the sheet goes away, the model hears it once: the bar stops saying the screen
    // is being set up, and a watcher still in its setup stops. A sheet whose window closes goes
    // with it.
    enum class Way { closeAction, escape, windowCloses };
    for (const Way way : {Way::closeAction, Way::escape, Way::windowCloses}) {
        for (WatchPhase at : {WatchPhase::setup, WatchPhase::running}) {
            SCOPED_TRACE(int(way) * 10 + int(at));
            view.show();
            calls.clear();
            phase = WatchPhase::off;
            model.requestWatchSetup();
            ASSERT_NE(view.watchSetupSheet(), nullptr);
            QPointer<QDialog> sheet = view.watchSetupSheet();
            phase = at;
            switch (way) {
                case Way::closeAction:
                    sheet->findChild<PillButton*>()->click();
                    break;
                case Way::escape: {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(sheet, &esc);
                    break;
                }
                case Way::windowCloses:
                    view.close();
                    break;
            }
            EXPECT_FALSE(model.watchSetupOpen());
            EXPECT_EQ(calls.count("watcher stop"), at == WatchPhase::setup ? 1 : 0);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(sheet.isNull());
            EXPECT_EQ(view.watchSetupSheet(), nullptr);
        }
    }
}

TEST_F(ChromeTest, ASheetThatChangesThePanelWhileBeingMadeIsMadeOnce) {
    int made = 0;
    model.views.watchSetup = [&](std::function<void()>, QWidget* parent) {
        ++made;
        model.notifyLinksChanged();  // the sheet's content holds the camera, say
        return new QWidget(parent);
    };
    PanelView view(model);
    view.show();
    model.requestWatchSetup();
    EXPECT_EQ(made, 1);
    EXPECT_NE(view.watchSetupSheet(), nullptr);
}

TEST_F(ChromeTest, ControllerRemembersTheFrameAndEndsTheSessionOnClose) {
    {
        PanelController c(model);
        c.present();
        // No stored frame: centred on the screen.
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((c.window()->geometry().center() - screenCentre).manhattanLength(), 10);  // frame
        c.window()->setGeometry(100, 60, 1200, 800);
        auto session = std::make_shared<FakeSession>();
        model.start([&] { return session; });
        c.window()->close();
        EXPECT_EQ(model.session(), nullptr);
        EXPECT_TRUE(Store::defaults().typedData(keys::panelFrame).has_value());
    }
    PanelController again(model);
    again.present();
    EXPECT_EQ(again.window()->size(), QSize(1200, 800));
    EXPECT_EQ(again.window()->geometry().topLeft(), QPoint(100, 60));  // restored, not centred
    again.window()->resize(500, 300);
    EXPECT_GE(again.window()->width(), 1040);
    EXPECT_GE(again.window()->height(), 700);
}

TEST_F(ChromeTest, TheWindowAndAStoredFrameStayInsideTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A frame stored on a larger screen, or one moved off this one since: restored inside it,
    // frame and all, and no larger than it.
    for (const QRect stored : {QRect(300, 200, 1700, 1200), QRect(-500, 700, 1100, 720),
                               QRect(area.right() - 40, area.bottom() - 30, 1140, 780)}) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4")
                         .arg(stored.x())
                         .arg(stored.y())
                         .arg(stored.width())
                         .arg(stored.height())
                         .toStdString());
        {
            PanelController c(model);
            c.present();
            c.window()->setGeometry(stored);
            c.window()->close();
        }
        PanelController again(model);
        again.present();
        QCoreApplication::processEvents();
        const QRect frame = again.window()->frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_GE(again.window()->width(), std::min(stored.width(), PanelController::kMinWidth));
        EXPECT_GE(again.window()->height(), PanelController::kMinHeight);
    }
}

TEST_F(ChromeTest, StartRoutineShowsStretchAndKeepsARunningSession) {
    int made = 0;
    model.routine = [&] {
        ++made;
        return std::make_shared<FakeSession>();
    };
    PanelController c(model);
    c.startRoutine();
    EXPECT_EQ(model.page(), Page::stretch);
    EXPECT_EQ(made, 1);
    model.setPage(Page::home);
    c.startRoutine();
    EXPECT_EQ(model.page(), Page::stretch);
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

TEST(SettingsScroll, EndsJustPastTheLastRow) {
    test::VirtualTime time;
    test::TempStore store;
    PanelModel model;
    model.setPage(panel::Page::settings);
    PanelView view(model);
    view.resize(1140, 780);
    view.show();
    QApplication::processEvents();
    QWidget* holder = view.scroller()->widget();
    auto* page = qobject_cast<SettingsPage*>(view.pageView());
    ASSERT_NE(page, nullptr);
    QWidget* quit = page->quitButton();
    const int quitBottom = quit->mapTo(holder, QPoint(0, quit->height())).y();
    const int bottomInset = holder->layout()->contentsMargins().bottom();
    // Scrolled to the end, the quit button sits above the bottom inset, not 1,700 px higher.
    EXPECT_LE(holder->height() - quitBottom, bottomInset + 40)
        << "holder " << holder->height() << " quit bottom " << quitBottom;
}

}  // namespace
}  // namespace sv
