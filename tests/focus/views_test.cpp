/*
 * Renders the focus widgets off screen and checks their texts, colours, callbacks and motions
 * against a virtual clock and made-up camera measurements. Most tests build a PageRig, which joins
 * a FocusCenter and a PanelModel to the watch rig's store, clock and engine: ticks move a focus
 * session on, frames move the watch on. Motion tests first cause a change, then hand runWays a
 * list of progress functions, which it samples at the start, five frames in and at rest. The live
 * picture test instead builds its own objects around a Capture that plays an image file. Pictures
 * are saved along the way for a person to look at and are not compared with stored ones.
 */
#include "focus/FocusPage.h"
#include "focus/FocusWidgets.h"
#include "focus/ModeCard.h"
#include "focus/PresetEditor.h"
#include "focus/WatchSetup.h"
#include "panel/CameraPreview.h"
#include "panel/PanelModel.h"
#include "panel/Widgets.h"
#include "platform/camera/FrameSource.h"
#include "rooms/MateArt.h"
#include "support/Frames.h"
#include "support/Settle.h"
#include "support/Wait.h"
#include "ui/Controls.h"
#include "ui/Fade.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "ui/Theme.h"
#include "watch_rig.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace sv::focus {
namespace {

using test::watchFace;
using test::WatchRig;

// Lays a widget out at its width, renders it and keeps the picture for a look.
QImage render(QWidget& w, const QString& name, int width = 0) {
    // A width of 0 leaves the width to adjustSize. A given width is fixed first, so that wrapping
    // labels work out their height for it.
    if (width) w.setFixedWidth(width);
    // Must be set before show(): the widget then gets its layout, visibility and show events
    // without a window appearing on the screen.
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    w.adjustSize();
    // Pending layout work has to finish before the size is read for the image below.
    QApplication::processEvents();
    QImage img(w.size(), QImage::Format_ARGB32);
    // DrawChildren alone leaves out the window background, so the image is filled with it first.
    // Code that looks for ink in the picture compares against this same colour.
    img.fill(Ink::background());
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    QDir().mkpath("/tmp/shots-focus");
    img.save("/tmp/shots-focus/" + name + ".png");
    return img;
}

// Collects the words a reader would see. isVisibleTo asks about visibility relative to w, so
// hidden children are skipped whether or not w itself is on show. Labels come first and named
// widgets after them, so the order is not that of the page and callers should test with contains.
// Buttons are left out even when they carry an accessible name.
QStringList texts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) && !l->text().isEmpty()) out << l->text();
    // Figures that roll are drawn, not labels; they name their text.
    for (const QWidget* c : w.findChildren<QWidget*>())
        if (c->isVisibleTo(&w) && !qobject_cast<const QLabel*>(c) &&
            !qobject_cast<const QAbstractButton*>(c) && !c->accessibleName().isEmpty())
            out << c->accessibleName();
    return out;
}

// The point is in w's own coordinates and the events go to w itself, even where a child covers
// that point.
void click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at); }

// A motion seen as the share of its way it has covered (0 at the start, 1 at rest).
struct Way {
    const char* name;
    // Called again on every check, so whatever it captures must outlive the runWays call.
    std::function<double()> covered;
    // Exclusive bounds. They fit a critically damped spring, whose share after t seconds is 1 - (1
    // + x)e^-x with x = 2πt/T. For T = 0.21 s and t = 5/60 s, x is 2.49 and the share 0.71, which
    // lies inside the 0.66 to 0.78 used below. Changing a spring's duration means working out its
    // bounds again.
    double low, high;  // five frames in
};

// Starts nothing itself: checks that every motion starts, is under way five frames later and
// comes to rest, and that no frame timer is left.
void runWays(test::VirtualTime& time, const std::vector<Way>& ways, QWidget& film,
             const QString& strip = u"focus"_s) {
    // Checked before any time passes, so a value that jumps straight to its end fails here. The
    // caller must have caused the change already without letting the clock run on.
    for (const Way& w : ways) EXPECT_LT(w.covered(), 0.05) << w.name;
    EXPECT_TRUE(Moving::anyRunning());
    test::saveFrame(film, strip);
    for (int i = 0; i < 5; ++i) {
        time.advance(1.0 / 60);
        test::saveFrame(film, strip);
    }
    for (const Way& w : ways) {
        EXPECT_GT(w.covered(), w.low) << w.name;
        EXPECT_LT(w.covered(), w.high) << w.name;
    }
    // Ten virtual seconds at most, so a motion that never rests fails the checks below instead of
    // hanging the test.
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) {
        time.advance(1.0 / 60);
        // Only every fourth frame is kept here, 15 pictures for a virtual second.
        if (i % 4 == 0) test::saveFrame(film, strip);
    }
    test::saveFrame(film, strip);
    for (const Way& w : ways) EXPECT_NEAR(w.covered(), 1, 1e-9) << w.name;
    // Asks about all motions and not just the listed ones, so a forgotten one that is still
    // running is caught too.
    EXPECT_FALSE(Moving::anyRunning());
}

struct PageRig : WatchRig {
    // The base class is built before the members, so the store already exists when the center
    // takes its defaults.
    FocusCenter center{store.defaults()};
    PanelModel panel;
    PageRig() {
        center.firstWeekday = Qt::Monday;
        // The panel learns through this function whether the watch is on. It reports setup for any
        // active engine, also one that is past its setup. It captures this, so a rig must stay
        // where it was built.
        panel.watcher.phase = [this] {
            return engine->active() ? WatchPhase::setup : WatchPhase::off;
        };
    }
    // Opens a session, or goes on with the open one, and feeds it in steps of ten seconds. The
    // time is rounded up to whole steps: 25 gives three steps and so 30 seconds. With 0 the
    // session is opened and no time is added.
    void session(double focusedSeconds) {
        center.tick(MateState::focus, true);
        for (double s = 0; s < focusedSeconds; s += 10) {
            time.advance(10);
            center.tick(MateState::focus, true);
        }
    }
};

TEST(FocusViews, StatusPillFollowsTheSession) {
    PageRig r;
    FocusStatusPill pill(r.center, 36);
    EXPECT_EQ(pill.text(), u"앉으면 저절로 재요"_s);
    EXPECT_EQ(pill.dotColor(), Ink::faint());
    EXPECT_EQ(pill.textColor(), Ink::sub());
    EXPECT_EQ(pill.toolTip(),
              u"앉아 있는 동안 저절로 재요. 자리를 비우면 멈추고, 3분 안에 돌아오면 이어서 재요"_s);
    // The first tick opens the session with nothing counted yet, hence minute 0.
    r.center.tick(MateState::focus, true);
    EXPECT_EQ(pill.text(), u"재는 중 · 0분째"_s);
    EXPECT_EQ(pill.dotColor(), Theme::green());
    // The tick that session() begins with comes at the same clock time as the one above, so it
    // adds nothing. The 360 steps of ten seconds then make exactly one hour.
    r.session(3600);
    EXPECT_EQ(pill.text(), u"재는 중 · 1시간 0분째"_s);
    render(pill, "pill-measuring");
    r.time.advance(10);
    // A single away tick is enough to pause: text and both colours change at once.
    r.center.tick(MateState::away, false);
    EXPECT_EQ(pill.text(), u"자리를 비워 멈췄어요"_s);
    EXPECT_EQ(pill.dotColor(), Theme::orange());
    EXPECT_EQ(pill.textColor(), QColor(Qt::white));
    render(pill, "pill-paused");
}

TEST(FocusViews, ModeCardClicksAndTag) {
    const FocusPreset watch = FocusPreset::defaults()[1];
    int taps = 0, settings = 0;
    // The first callback belongs to the card, the second to its settings button. The counters tell
    // which of them ran.
    ModeCard on(
        watch, true, [&] { ++taps; }, [&] { ++settings; });
    // Rendering also lays the card out, and the click positions below depend on its real size.
    render(on, "mode-card-on", 360);
    ASSERT_TRUE(on.onTag());
    EXPECT_EQ(on.settingsButton()->toolTip().contains(u"나의 집중코치 설정"_s), true);
    click(on.settingsButton(), on.settingsButton()->rect().center());
    EXPECT_EQ(settings, 1);
    // A click on the button must stop there. If it also reached the card, opening the settings
    // would switch the mode as well.
    EXPECT_EQ(taps, 0);
    click(&on, QPoint(on.width() - 60, on.height() - 10));  // between the texts and the button
    EXPECT_EQ(taps, 1);
    ModeCard off(
        FocusPreset::defaults()[0], false, [&] { ++taps; }, [] {});
    render(off, "mode-card-off", 360);
    EXPECT_FALSE(off.onTag());
    EXPECT_GT(off.height(), 96) << "the detail wraps and the card grows";
}

TEST(FocusViews, PresetEditorEditsACopy) {
    FocusPreset laptop = FocusPreset::defaults()[0];
    // Stays empty until a save, and is shared by both editors, so each check reads the latest
    // save.
    std::optional<FocusPreset> saved;
    int cancels = 0;
    PresetEditor l(
        laptop, [&](const FocusPreset& p) { saved = p; }, [&] { ++cancels; });
    render(l, "editor-laptop");
    EXPECT_TRUE(l.habitChips().empty());
    EXPECT_TRUE(l.findChildren<BatteryNotice*>().isEmpty());
    EXPECT_EQ(l.switchTexts()[0],
              std::make_pair(u"자세 확인"_s, u"정해 둔 간격마다 자세를 살펴요"_s));
    l.pressSave();
    // An empty optional equals no preset, so this also proves that the save callback ran.
    EXPECT_EQ(saved, laptop) << "saved right after opening: unchanged";

    FocusPreset watch = FocusPreset::defaults()[1];
    // A doubled habit and a goal without a chip of its own: stored data may hold what the editor
    // does not offer, and opening it must not alter it.
    watch.habits = {WatchHabit::posture, WatchHabit::mouth, WatchHabit::mouth};
    watch.goal = 37;
    PresetEditor w(
        watch, [&](const FocusPreset& p) { saved = p; }, [&] { ++cancels; });
    render(w, "editor-watch");
    EXPECT_TRUE(texts(w).contains(u"나의 집중코치 설정"_s));
    EXPECT_EQ(w.findChildren<BatteryNotice*>().size(), 1);
    EXPECT_EQ(w.switchTexts()[0].first, u"자세도 살피기"_s);
    ASSERT_EQ(w.habitChips().size(), 5u);
    EXPECT_EQ(w.habitChips()[0]->text(), u"휴대폰 보기"_s);
    EXPECT_EQ(w.habitChips()[4]->text(), u"자리 자주 비우기"_s);
    EXPECT_TRUE(w.habitChips()[3]->isOn());
    for (Capsule* g : w.goalChips()) EXPECT_FALSE(g->isOn()) << "37 is no choice";
    // The list keeps the order of choosing, not that of the chips. From posture, mouth, mouth the
    // first click leaves posture; the next two append away and then phone.
    w.habitChips()[3]->click();  // both copies of the mouth habit go
    w.habitChips()[4]->click();
    w.habitChips()[0]->click();
    EXPECT_EQ(w.copy().habits,
              (std::vector{WatchHabit::posture, WatchHabit::away, WatchHabit::phone}));
    w.pressSave();
    // No goal chip has been touched, so the unusual 37 is saved as it came.
    EXPECT_EQ(saved->goal, 37);
    // Goals work as a choice of one: the second click on the same chip leaves it on instead of
    // clearing the goal.
    w.goalChips()[2]->click();
    w.goalChips()[2]->click();
    EXPECT_TRUE(w.goalChips()[2]->isOn());
    EXPECT_EQ(w.copy().goal, 50);
    EXPECT_EQ(PresetEditor::goalLabel(0), u"없음"_s);
    EXPECT_EQ(PresetEditor::goalLabel(25), u"25분"_s);
    w.pressCancel();
    EXPECT_EQ(cancels, 1);
    // The copy stands at 50 by now, but cancelling hands nothing over, so the last saved preset
    // still has 37.
    EXPECT_EQ(saved->goal, 37);
}

TEST(FocusViews, AHabitChipTurnsWithAShortSpringAndAGoalAtOnce) {
    // No page is built here; the rig is needed for its virtual clock, which runWays advances.
    PageRig r;
    PresetEditor w(
        FocusPreset::defaults()[1], [](const FocusPreset&) {}, [] {});
    struct Case {
        const char* name;
        Capsule* chip;
        bool moves;
    };
    // The cases build on each other: the second clicks the chip the first turned on, so the spring
    // is also seen on its way back.
    for (const Case& c : {Case{"a habit", w.habitChips()[0], true},
                          Case{"the same habit back", w.habitChips()[0], true},
                          Case{"a goal", w.goalChips()[1], false}}) {
        SCOPED_TRACE(c.name);
        c.chip->click();
        const bool on = c.chip->isOn();
        // isOn changes with the click while onLevel follows it. Turning the level round for a chip
        // going off makes both directions read from 0 to 1.
        auto covered = [&] { return on ? c.chip->onLevel() : 1 - c.chip->onLevel(); };
        if (!c.moves) {
            EXPECT_DOUBLE_EQ(covered(), 1);
            EXPECT_FALSE(Moving::anyRunning());
            continue;
        }
        // For T = 0.17 s, x is 3.08 after five frames and the share 0.81.
        runWays(r.time, {{"chip", covered, 0.74, 0.88}}, w);  // a spring of 0.17 s
    }
}

TEST(FocusViews, HeroFactsFollowSessionWatcherAndCoach) {
    struct Case {
        const char* name;
        int goal;
        double focused;  // seconds; negative: no session
        bool coach;
        double ring;
        const char* value;
        const char* status;
        MateState figure;
    };
    // The ring is the focused time over the goal, capped at 1: 1500 s of 3000 s is 0.5, and 3600 s
    // of 3000 s stays at 1. Without a goal an hour takes its place, so 600 s gives 10/60. With no
    // session it rests at 0.001 rather than 0. An open coach changes status and figure only when
    // there is a session too.
    const std::vector<Case> cases = {
        {"idle laptop", 0, -1, false, 0.001, "대기", "집중을 시작하면 시간을 재요",
         MateState::desk},
        {"half of a 50-minute goal", 50, 1500, false, 0.5, "25분", "집중하는 중", MateState::focus},
        {"goal reached stays full", 50, 3600, false, 1.0, "1시간 0분", "집중하는 중",
         MateState::focus},
        {"no goal: an hour fills it", 0, 1800, false, 0.5, "30분", "집중하는 중", MateState::focus},
        {"coach open with a session", 0, 600, true, 10.0 / 60, "10분", "스트레칭 중",
         MateState::stretch},
        {"coach open, no session", 0, -1, true, 0.001, "대기", "집중을 시작하면 시간을 재요",
         MateState::desk},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so no session or saved goal carries over into the next.
        PageRig r;
        FocusPreset p = r.center.presets()[0];
        // The copy keeps the identity of the stored preset, so saving it changes that preset's
        // goal. This happens before the session starts.
        p.goal = c.goal;
        r.center.save(p);
        // 0 would still open a session, which is why only a negative number can stand for none.
        if (c.focused >= 0) r.session(c.focused);
        const HeroFacts f = HeroFacts::of(r.center, r.e(), c.coach);
        EXPECT_NEAR(f.ring, c.ring, 1e-9) << c.name;
        EXPECT_EQ(f.value, QString::fromUtf8(c.value)) << c.name;
        EXPECT_EQ(f.status, QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(f.figure, c.figure) << c.name;
    }
    // The watch running, no session yet: "준비"; before its first picture it says the camera
    // gives none, then its state in the state's tint; a pause wins.
    PageRig r;
    r.running({});
    HeroFacts f = HeroFacts::of(r.center, r.e(), false);
    EXPECT_EQ(f.value, u"준비"_s);
    EXPECT_EQ(f.status, u"카메라 화면을 받지 못하는 중"_s);
    EXPECT_TRUE(f.blind.isEmpty()) << "no why before the feed tells one";
    r.frames(0.5, test::watchFace());
    f = HeroFacts::of(r.center, r.e(), false);
    EXPECT_EQ(f.status, u"집중하는 중"_s);
    EXPECT_EQ(f.statusColor, Theme::green());
    // nullopt stands for frames in which nobody is found. Seven seconds of them are enough for the
    // status to change.
    r.frames(7, std::nullopt);
    EXPECT_EQ(HeroFacts::of(r.center, r.e(), false).status, u"얼굴이 잘 안 보여요"_s);
    // The face is still missing at this point, so the check shows that the pause outranks that
    // message.
    r.monitor.hold("coach");
    f = HeroFacts::of(r.center, r.e(), false);
    EXPECT_EQ(f.status, u"다른 기능이 카메라를 쓰는 중"_s);
}

TEST(FocusViews, ChipsAndTodayCard) {
    FocusPreset p = FocusPreset::defaults()[0];
    // With stretching off and sharing off, the chips shrink to the posture one and a note that the
    // session is hidden from friends.
    p.stretch = false;
    p.share = false;
    auto chips = presetChips(p);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].second, u"자세도 살펴요"_s);
    EXPECT_EQ(chips[1].second, u"친구에게 숨겨요"_s);
    chips = presetChips(FocusPreset::defaults()[1]);
    EXPECT_EQ(chips[1].second, u"습관 3가지"_s);
    EXPECT_EQ(chips.back().second, u"목표 50분"_s);

    PageRig r;
    TodayFacts t = TodayFacts::of(r.center);
    EXPECT_EQ(t.habits, u"0번"_s);
    EXPECT_FALSE(t.habitsCaught);
    EXPECT_EQ(
        t.placeholder,
        u"아직 오늘 집중한 기록이 없어요. 자리에 앉아 있으면 저절로 재고, 자리를 비우거나 휴대폰을 본 시간은 빼요."_s);
    QJsonArray a;
    const QTimeZone seoul("Asia/Seoul");
    // The day has to be taken in Seoul time: 1.7e9 seconds is 22:13 in UTC but 07:13 of the next
    // day in Seoul, so a UTC date would put the records on the day before.
    const QDate today = QDateTime::fromSecsSinceEpoch(qint64(1.7e9), seoul).date();
    // The hours are out of order on purpose. The rows must come back newest first: 13, 10, 9.
    for (int h : {9, 13, 10}) {
        FocusRecord x;
        x.start = QDateTime(today, QTime(h, 0), seoul).toSecsSinceEpoch();
        x.end = x.start + 1500;
        x.focused = 1500;
        x.preset = u"자세만 확인"_s;
        // The row adds the counts up, 2 + 1 = 3, while the day's figure is expected to be 2. The
        // two are not computed the same way, so one can't stand in for the other.
        if (h == 13) x.habits = {{"phone", 2}, {"away", 1}};
        a.append(*x.toJson());
    }
    r.store.defaults().set("focusRecords", QJsonDocument(a).toJson());
    // A new center is built after the records are written, so it reads them from the store.
    FocusCenter center(r.store.defaults());
    t = TodayFacts::of(center);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_TRUE(t.rows[0].time.startsWith(u"오후 1:00 \u2013 "_s));
    EXPECT_TRUE(t.rows[2].time.startsWith(u"오전 9:00"_s));
    EXPECT_EQ(t.rows[0].habits, u"습관 3번"_s);
    // A session without habits carries no habit text at all, unlike the day's figure, which reads
    // 0번 when empty.
    EXPECT_FALSE(t.rows[1].habits);
    EXPECT_EQ(t.habits, u"2번"_s);
    EXPECT_TRUE(t.habitsCaught);
    EXPECT_EQ(t.sessions, u"3번"_s);
    // Three sessions of 1500 s make 4500 s, or 75 minutes.
    EXPECT_EQ(t.minutes, u"1시간 15분"_s);
}

TEST(FocusViews, TheHeroTheCardsAndTodaysFiguresMoveWithTheirSprings) {
    PageRig r;
    FocusPage page(r.panel, r.center, r.e());
    page.resize(900, 900);
    r.session(1440);
    // Advancing by nothing lets work that is already due run without moving the clock. The loop
    // after it brings the first motions to rest, so the later ones start from a settled page.
    r.time.advance(0);
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) r.time.advance(1.0 / 60);
    auto* pill = qobject_cast<FocusStatusPill*>(page.controlButton());
    ASSERT_TRUE(pill);
    EXPECT_EQ(page.heroValue().text(), u"24분"_s);

    // Half a minute more of focus turns 24 into 25 minutes: the ring, the hero's minutes,
    // today's minutes and the status pill's text move, each with its own motion.
    const double ringFrom = page.heroRing().value();
    // Sets the clock directly instead of calling advance, so no motion is stepped by these 30
    // seconds. The session then stands at 1470 s, 24.5 minutes, which is shown as 25.
    r.time.clock.set(r.time.clock.now() + 30);
    r.center.tick(MateState::focus, true);
    r.time.advance(0);  // the page builds again
    const double ringTo = page.heroRing().target();
    // The ring's share is divided by this distance, so it must not be zero.
    ASSERT_GT(ringTo, ringFrom);
    EXPECT_EQ(page.heroValue().text(), u"25분"_s);
    EXPECT_EQ(page.todayFigure(0).text(), u"25분"_s);
    // The pill moved into the new build with its fade.
    EXPECT_EQ(page.controlButton(), pill);
    // After five frames a 0.33 s spring has covered 0.47, a 0.5 s one 0.28 and a 0.21 s one 0.71.
    runWays(r.time,
            {// springs of 0.33 s and 0.21 s; figures roll with the standard half-second one
             {"ring", [&] { return (page.heroRing().value() - ringFrom) / (ringTo - ringFrom); },
              0.42, 0.54},
             {"hero minutes", [&] { return page.heroValue().progress(); }, 0.22, 0.36},
             {"today's minutes", [&] { return page.todayFigure(0).progress(); }, 0.22, 0.36},
             {"pill text", [&] { return pill->textFade().currentOpacity(); }, 0.66, 0.78}},
            page);

    // Another mode: the hero takes its colour and the cards swap their look.
    const QColor from = page.heroTint().value();
    const QUuid laptop = r.center.presets()[0].id, watch = r.center.presets()[1].id;
    click(page.cards()[1], QPoint(80, 80));
    r.time.advance(0);
    const QColor to = page.heroTint().target();
    ASSERT_NE(from, to);
    auto share = [&](double a, double b, double v) { return (v - a) / (b - a); };
    // Looks the card up again on every call, because the page builds itself anew during the test
    // and an earlier pointer might no longer be the card on show.
    auto card = [&](int i) { return static_cast<ModeCard*>(page.cards()[size_t(i)]); };
    const QColor detailOn = colorHex(0xFFFFFF, 0.88), detailOff = Ink::sub();
    // The detail's progress is read from its opacity alone, so the two ends must lie far enough
    // apart for the share to mean anything.
    ASSERT_GT(std::abs(detailOn.alphaF() - detailOff.alphaF()), 0.2);
    runWays(r.time,
            {// springs of 0.25 s and 0.21 s
             {"hero colour",
              [&] {
                  // Red is used unless its two ends are within 0.05 of each other; then blue is,
                  // since dividing by a tiny distance would blow up rounding errors.
                  const QColor c = page.heroTint().value();
                  return std::abs(to.redF() - from.redF()) > 0.05
                             ? share(from.redF(), to.redF(), c.redF())
                             : share(from.blueF(), to.blueF(), c.blueF());
              },
              0.57, 0.66},
             {"watch card on", [&] { return page.cardOn(watch); }, 0.66, 0.78},
             {"laptop card off", [&] { return 1 - page.cardOn(laptop); }, 0.66, 0.78},
             // the tag and the colours move with their card
             {"watch card's tag", [&] { return card(1)->tagShown(); }, 0.66, 0.78},
             {"laptop card's tag", [&] { return 1 - card(0)->tagShown(); }, 0.66, 0.78},
             {"laptop card's detail",
              [&] {
                  return share(detailOn.alphaF(), detailOff.alphaF(),
                               card(0)->detailColor().alphaF());
              },
              0.66, 0.78}},
            page, u"focus-mode-cards"_s);
    EXPECT_FALSE(card(0)->onTag());
    EXPECT_TRUE(card(1)->onTag());

    // The watch runs, then another feature takes the camera: the hero's status line
    // cross-fades to the pause with the pause's spring (in the state's tint, as before).
    r.running({});
    r.time.advance(0);
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) r.time.advance(1.0 / 60);
    r.monitor.hold("coach");
    r.time.advance(0);
    ASSERT_EQ(page.heroStatus().current(), u"다른 기능이 카메라를 쓰는 중"_s);
    runWays(r.time,
            {// springs of 0.21 s
             {"status words", [&] { return page.heroStatus().currentOpacity(); }, 0.6, 0.8}},
            page, u"focus-hero-status"_s);
    // Stopping the watch while paused clears the pause with the phase: the longer spring.
    r.e().stop();
    r.time.advance(0);
    ASSERT_NE(page.heroStatus().current(), u"다른 기능이 카메라를 쓰는 중"_s);
    runWays(r.time,
            {// springs of 0.25 s
             {"status words", [&] { return page.heroStatus().currentOpacity(); }, 0.57, 0.66}},
            page, u"focus-hero-stop"_s);
    r.monitor.release("coach");
}

// The hero's character moves while it is seen: its disc repaints at most 24 times a second,
// each time drawn at the new time, and not at all while the page is hidden.
TEST(FocusViews, TheHerosCharacterMovesOnlyWhileSeen) {
    PageRig r;
    std::vector<double> drawnAt;
    bool filming = false;  // frames written for a look are not the page's own repaints
    // The drawing hook is global, so it is cleared even when an ASSERT leaves the test early. The
    // guard is declared before the page and so destroyed after it, but before the variables the
    // hook refers to.
    struct ArtGuard {
        ~ArtGuard() { figureArt() = nullptr; }
    } guard;
    figureArt() = [&](QPainter& p, const QRectF& art, MateState state, bool book) {
        if (!filming) drawnAt.push_back(clock().now());
        p.save();
        // MateArt::draw gets a size and no position, so the painter is moved to the art's corner
        // and restored afterwards.
        p.translate(art.topLeft());
        rooms::MateArt::draw(p, art.size(), cloud::MateLook{}, state, book,
                             toReferenceDate(clock().now()));
        p.restore();
    };
    FocusPage page(r.panel, r.center, r.e());
    page.resize(900, 900);
    page.show();
    QApplication::processEvents();
    ASSERT_TRUE(page.heroFrames());
    ASSERT_TRUE(page.heroFrames()->running());
    // Plays one virtual second. Events are handled after every step, as repaint requests left
    // waiting would merge into one. The times are returned as a copy, because the next call clears
    // the list.
    auto oneSecond = [&] {
        drawnAt.clear();
        for (int i = 0; i < 60; ++i) {
            r.time.advance(1.0 / 60);
            QApplication::processEvents();
            if (i % 5 == 0 && page.isVisible()) {
                filming = true;
                test::saveFrame(*page.heroDisc(), u"focus-hero-character"_s);
                filming = false;
            }
        }
        return drawnAt;
    };
    const auto seen = oneSecond();
    // At 24 a second a repaint is due every 2.5 steps. Waiting for every third step gives 60 / 3 =
    // 20, the lowest count accepted; 25 leaves room for one repaint beyond the limit.
    EXPECT_GE(seen.size(), 20u);
    EXPECT_LE(seen.size(), 25u);
    // Two equal neighbours would mean that the disc was painted twice for the same moment.
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());  // new times

    page.hide();
    QApplication::processEvents();
    EXPECT_FALSE(page.heroFrames()->ticking());
    EXPECT_TRUE(oneSecond().empty());

    page.show();
    QApplication::processEvents();
    EXPECT_GE(oneSecond().size(), 20u);
}

TEST(FocusViews, PageActions) {
    PageRig r;
    PanelModel& panel = r.panel;
    FocusPage page(panel, r.center, r.e());
    r.session(1500);
    // Builds the page at once, so the 25 minutes show without the clock having to move.
    page.rebuild();
    render(page, "page-laptop", 900);
    QStringList shown = texts(page);
    EXPECT_TRUE(shown.contains(u"자세만 확인"_s));
    EXPECT_TRUE(shown.contains(u"25분"_s));
    EXPECT_TRUE(shown.contains(u"오늘 집중"_s));
    EXPECT_TRUE(qobject_cast<FocusStatusPill*>(page.controlButton()));

    // A tap on the active card changes nothing; on the inactive watch card it activates it
    // and asks for the setup.
    ASSERT_EQ(page.cards().size(), 2u);
    auto* laptopCard = static_cast<ModeCard*>(page.cards()[0]);
    click(laptopCard, QPoint(80, 80));
    EXPECT_FALSE(panel.watchSetupOpen());
    EXPECT_TRUE(r.center.session());
    auto* watchCard = static_cast<ModeCard*>(page.cards()[1]);
    click(watchCard, QPoint(80, 80));
    EXPECT_EQ(r.center.active().mode, UseMode::watch);
    EXPECT_TRUE(panel.watchSetupOpen());
    EXPECT_FALSE(r.center.session()) << "activation closed the session";
    // Closing the session by switching modes must keep it: the 25 minutes end up as a record.
    EXPECT_EQ(r.center.records().size(), 1u);
    // Lets the rebuild asked for by the activation run. The card pointers above are not used past
    // this point, since a rebuild may replace the cards.
    r.time.advance(0);
    QApplication::processEvents();
    page.rebuild();
    auto* start = qobject_cast<PillButton*>(page.controlButton());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text(), u"집중코치 시작"_s);

    // Running: "집중코치 끝내기" stops the watch, then the session.
    r.running({WatchHabit::phone});
    r.center.tick(MateState::focus, true);
    page.rebuild();
    render(page, "page-watch", 900);
    auto* end = qobject_cast<PillButton*>(page.controlButton());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text(), u"집중코치 끝내기"_s);
    bool watchWasOff = false;
    // Runs whenever the center reports a change and keeps the latest answer, so after the click it
    // tells whether the engine was already off when the session closed.
    QObject::connect(&r.center, &FocusCenter::changed, [&] { watchWasOff = !r.e().active(); });
    end->click();
    EXPECT_FALSE(r.e().active());
    EXPECT_FALSE(r.center.session());
    EXPECT_TRUE(watchWasOff) << "the watch stops before the session closes";

    // "설정" opens the editor; cancel stores nothing, save stores and closes.
    page.rebuild();
    static_cast<QAbstractButton*>(page.settingsButton())->click();
    ASSERT_TRUE(page.editing());
    auto* editor = static_cast<PresetEditor*>(page.editor());
    ASSERT_TRUE(editor);
    // Its window is named by its heading.
    ASSERT_TRUE(editor->window()->windowHandle());
    EXPECT_EQ(editor->window()->windowHandle()->title(), r.center.active().name + u" 설정"_s);
    render(*editor, "page-editor");
    editor->goalChips()[1]->click();
    editor->pressCancel();
    EXPECT_FALSE(page.editing());
    // The editor works on its own copy, so the 25 chosen before cancelling never reaches the
    // center.
    EXPECT_EQ(r.center.active().goal, 50);
    QApplication::processEvents();
    // Opens the editor directly this time; the first round went through the settings button.
    page.edit(r.center.active());
    editor = static_cast<PresetEditor*>(page.editor());
    ASSERT_TRUE(editor);
    editor->goalChips()[1]->click();
    editor->pressSave();
    EXPECT_EQ(r.center.active().goal, 25);
    EXPECT_FALSE(page.editing());
}

TEST(FocusViews, WatchSetupWalksThroughItsScreens) {
    PageRig r;
    FocusPreset watch = r.center.presets()[1];
    r.center.activate(watch);
    int closes = 0;
    std::vector<QString> order;
    // Notes for each change whether the engine was still in setup. It is connected after
    // activate(), so the activation itself is not in the list and the front entry is the first
    // save made by the sheet.
    QObject::connect(&r.center, &FocusCenter::changed, [&] {
        order.push_back(r.e().phase().kind == WatchEngine::PhaseKind::setup ? "saved in setup"
                                                                            : "saved later");
    });
    WatchSetup sheet(r.e(), r.center, r.center.active(), r.feed, [&] { ++closes; });
    EXPECT_EQ(sheet.windowTitle(), u"나의 집중코치 준비"_s) << "what its window is named";
    EXPECT_FALSE(r.e().active()) << "nothing starts before the sheet shows";
    // Showing the sheet is what puts the engine into setup.
    render(sheet, "setup-empty");
    EXPECT_EQ(r.e().phase().kind, WatchEngine::PhaseKind::setup);
    EXPECT_EQ(sheet.status()->text(), u"카메라 앞에 앉아 주세요"_s);
    EXPECT_FALSE(sheet.mainButton()->isEnabled());
    Measurement m = watchFace();
    r.frames(2, m, 0.25);
    EXPECT_EQ(sheet.status()->text(), u"손과 책상이 보이게 화면을 조금 더 내려 주세요"_s);
    EXPECT_TRUE(sheet.mainButton()->isEnabled()) << "face and shoulders are enough";
    m.arms = Arms{};
    // One wrist is enough for the hands to count as visible.
    m.arms->wristR = QPointF(200, 40);
    r.frames(1, m, 0.25);
    EXPECT_EQ(sheet.status()->text(), u"공부하는 모습이 잘 보여요"_s);
    render(sheet, "setup-framing");
    EXPECT_EQ(WatchSetup::lidHint(108), QString());
    // The limit lies at 108: exactly 108 gives no hint, and 108.5 does although it is printed as
    // 108.
    EXPECT_EQ(WatchSetup::lidHint(108.5),
              u"덮개를 지금 108도에서 100도쯤으로 내리면 책상까지 보여요"_s);

    sheet.next();
    EXPECT_EQ(sheet.step(), 1);
    ASSERT_EQ(sheet.chips().size(), 5u);
    EXPECT_EQ(sheet.chips()[2]->text(), u"턱 괴기"_s);
    EXPECT_TRUE(sheet.chips()[0]->isOn());
    sheet.chips()[0]->click();  // phone off, then on again: it moves to the end
    sheet.chips()[0]->click();
    EXPECT_EQ(sheet.habits(),
              (std::vector{WatchHabit::drowsy, WatchHabit::chinRest, WatchHabit::phone}));
    EXPECT_EQ(sheet.mainButton()->text(), u"다음"_s);
    render(sheet, "setup-choice");
    sheet.next();
    EXPECT_EQ(sheet.step(), 2);
    EXPECT_EQ(order.front(), "saved in setup") << "saved before the calibration starts";
    EXPECT_EQ(r.center.active().habits, sheet.habits());
    EXPECT_EQ(r.e().phase(), WatchEngine::Phase::calibrating(0));
    r.frames(1, m, 0.25);
    render(sheet, "setup-calibrating");
    EXPECT_EQ(closes, 0);
    // The first second of frames left the calibration unfinished with the sheet still open; these
    // two more complete it.
    r.frames(2, m, 0.25);
    EXPECT_TRUE(r.e().running());
    EXPECT_EQ(closes, 1) << "closes once the watch runs";

    // Without the posture check the start button reads 시작 and the sheet closes at once.
    r.e().stop();
    // The sheets share the closes counter, so the expected count goes up by one with each.
    WatchSetup quick(r.e(), r.center, r.center.active(), r.feed, [&] { ++closes; });
    render(quick, "setup-quick");
    r.frames(1, m, 0.25);
    quick.next();
    quick.postureSwitch()->click();
    EXPECT_EQ(quick.mainButton()->text(), u"시작"_s);
    // With no posture check there is nothing to calibrate, so the sheet closes from step 1 and
    // never gets to step 2.
    quick.next();
    EXPECT_EQ(quick.step(), 1);
    EXPECT_EQ(closes, 2);
    EXPECT_FALSE(r.center.active().posture);

    // Stopped from elsewhere during the calibration: the sheet closes too.
    r.e().stop();
    WatchSetup third(r.e(), r.center, r.center.active(), r.feed, [&] { ++closes; });
    render(third, "setup-third");
    r.frames(1, m, 0.25);
    third.next();
    // The sheet before this one saved the preset with posture off, so the click here turns it on
    // again. Without it there would be no calibration to interrupt.
    third.postureSwitch()->click();
    third.next();
    ASSERT_EQ(r.e().phase().kind, WatchEngine::PhaseKind::calibrating);
    r.e().stop();
    EXPECT_EQ(closes, 3);
}

// Each line under the readiness checks is a symbol before a text that may wrap: the symbol
// sits on the middle of the text's first line, whatever the text and however tall its box.
TEST(FocusViews, WatchSetupSymbolsSitOnTheirTextsFirstLine) {
    PageRig r;
    r.center.activate(r.center.presets()[1]);
    WatchSetup sheet(r.e(), r.center, r.center.active(), r.feed, [] {});
    render(sheet, "setup-lines-empty");
    QLabel* text = sheet.status();
    // The row's symbol has no accessor of its own; it is found as the other label beside the
    // status text.
    QLabel* icon = nullptr;
    for (QLabel* l : text->parentWidget()->findChildren<QLabel*>())
        if (l != text) icon = l;
    ASSERT_TRUE(icon);
    // The rows of a widget's area that carry ink, as runs of [first, last].
    const auto inkRuns = [](const QImage& img, const QRect& area) {
        const QColor bg = Ink::background();
        std::vector<std::pair<int, int>> runs;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            bool ink = false;
            for (int x = area.left(); x <= area.right() && !ink; ++x) {
                const QColor c = img.pixelColor(x, y);
                ink = std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                          std::abs(c.blue() - bg.blue()) >
                      90;
            }
            if (!ink) continue;
            if (!runs.empty() && runs.back().second == y - 1)
                runs.back().second = y;
            else
                runs.push_back({y, y});
        }
        return runs;
    };
    Measurement ok = watchFace();
    ok.arms = Arms{};
    ok.arms->wristR = QPointF(200, 40);
    struct Case {
        const char* name;
        std::optional<Measurement> m;
    };
    const Case cases[] = {
        {"nobody", std::nullopt},
        {"a hint that wraps", watchFace()},
        {"framed", ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.frames(1, c.m, 0.25);
        test::settleMotion(r.time);
        // processEvents does not deliver deferred deletes posted at the same event loop level, so
        // they are sent by hand. Old words still lying over the new ones would add ink to the
        // measurement.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the faded words
        SCOPED_TRACE(text->text().toStdString());
        const QImage img = render(sheet, u"setup-lines-"_s + QString::fromUtf8(c.name));
        // Label positions are relative to their parents, while the picture has the sheet's
        // coordinates.
        const auto lines = inkRuns(img, QRect(text->mapTo(&sheet, QPoint()), text->size()));
        const auto symbol = inkRuns(img, QRect(icon->mapTo(&sheet, QPoint()), icon->size()));
        ASSERT_FALSE(lines.empty());
        ASSERT_FALSE(symbol.empty());
        const double first = (lines.front().first + lines.front().second) / 2.0;
        // Spans from the first run to the last, because a symbol can consist of separate parts.
        // For the text only the first run counts: text rows 10 to 20 have their middle at 15, and
        // a symbol with runs 8 to 14 and 17 to 21 has its at 14.5, well within the 3 pixels
        // allowed.
        const double mid = (symbol.front().first + symbol.back().second) / 2.0;
        EXPECT_NEAR(mid, first, 3) << "text box " << text->height() << " high";
    }
    r.e().stop();
}

// The sheet springs when the framing turns good (border, main button, status line) and when
// the step changes (step marks, screens and subtitle fading over each other).
TEST(FocusViews, WatchSetupMovesWithTheFramingAndTheStep) {
    PageRig r;
    r.center.activate(r.center.presets()[1]);
    WatchSetup sheet(r.e(), r.center, r.center.active(), r.feed, [] {});
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    sheet.adjustSize();
    QApplication::processEvents();
    EXPECT_EQ(sheet.framingShown(), 0);

    // face and shoulders: good enough, with a hint about the hands
    r.frames(0.25, watchFace(), 0.25);
    QApplication::processEvents();  // the status line's new words are laid out
    sheet.adjustSize();
    ASSERT_TRUE(r.e().framing().ok());
    // the hint about the hands wraps, and shows both its lines
    EXPECT_GE(sheet.status()->height(), sheet.status()->heightForWidth(sheet.status()->width()));
    // A QPointer turns null when its ghost is deleted. The progress functions below rely on that
    // and count a ghost that is gone as fully faded.
    auto ghost = [&] { return QPointer<Ghost>(sheet.findChild<Ghost*>()); };
    QPointer<Ghost> statusGoing = ghost();
    ASSERT_TRUE(statusGoing) << "the old status line fades out over the new one";
    runWays(r.time,
            {// springs of 0.21 s
             {"border and button", [&] { return sheet.framingShown(); }, 0.6, 0.8},
             {"status line", [&] { return statusGoing ? 1 - statusGoing->opacity() : 1.0; },
              0.6, 0.8}},
            sheet, u"focus-setup-framing"_s);

    sheet.next();
    QApplication::processEvents();
    ASSERT_EQ(sheet.step(), 1);
    QPointer<Ghost> screenGoing = ghost();
    ASSERT_TRUE(screenGoing) << "the framing screen fades out over the habit choice";
    // A 0.25 s spring has covered 0.62 after five frames.
    runWays(r.time,
            {// springs of 0.25 s
             {"step marks", [&] { return sheet.stepShown(); }, 0.5, 0.72},
             {"screen", [&] { return screenGoing ? 1 - screenGoing->opacity() : 1.0; }, 0.5,
              0.72}},
            sheet, u"focus-setup-step"_s);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the ghosts go once clear
    EXPECT_EQ(ghost(), nullptr);
    r.e().stop();
}

// The framing screen over a camera that plays a recorded photo: the picture must show inside
// the 320×240 box, under the dashed guides, soon after the sheet opens.
TEST(FocusViews, WatchSetupShowsTheLivePictureUnderItsGuides) {
    QTemporaryDir dir;
    const QString still = dir.filePath(u"photo.jpg"_s);
    QImage photo(u"/usr/lib/python3/dist-packages/skimage/data/astronaut.png"_s);
    if (photo.isNull()) {  // any lit picture will do
        photo = QImage(512, 512, QImage::Format_RGB32);
        // Green is 160 everywhere, so qGray is at least 160 * 16 / 32 = 80 at any point, well
        // above the 24 that counts as lit below.
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x / 2, 160, y / 2));
    }
    ASSERT_TRUE(photo.save(still, "JPG"));
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    // The probe is global, so it is put back even when an ASSERT ends the test early. The same
    // goes for the installed power source further down.
    struct Permission {
        ~Permission() { Capture::setPermissionProbe(nullptr); }
    } restore;

    test::VirtualTime time{1.7e9};
    test::TempStore store;
    test::WatchPower power;
    Power::install(&power);
    struct PowerBack {
        ~PowerBack() { Power::install(nullptr); }
    } powerBack;
    // The reader returns an empty Reading for every frame, so the preview has to show the picture
    // without anything being recognised in it.
    Capture capture([](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; },
                    [still] { return platform::makeFileSource(still.toStdString(), 15); });
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(100); })};
    // Each of these objects refers to ones declared above it, so the order matters for building
    // and, in reverse, for destroying them.
    LiveFeed feed{capture, lid};
    CaptureLink link{capture};
    Monitor monitor{link, lid};
    WatchEngine engine(feed, monitor);
    FocusCenter center{store.defaults()};
    {
        WatchSetup sheet(engine, center, center.presets()[1], feed, [] {});
        sheet.setAttribute(Qt::WA_DontShowOnScreen);
        sheet.show();
        QWidget* box = sheet.findChild<QWidget*>(u"framingBox"_s);
        ASSERT_TRUE(box);
        auto* preview = box->findChild<CameraPreview*>();
        ASSERT_TRUE(preview);
        // Frames come from the capture and not from the virtual clock, so the test has to wait for
        // the first one.
        ASSERT_TRUE(test::waitUntil([&] { return !preview->frame().isNull(); }))
            << "no frame reached the preview";
        QApplication::processEvents();  // the status line that came with the frame settles
        const QImage img = render(sheet, "setup-photo");
        const QRect r(box->mapTo(&sheet, QPoint()), box->size());
        int lit = 0, seen = 0;
        // Samples every sixth pixel and keeps 30 away from the edges. In a 320×240 box that is 44
        // × 30 = 1320 points, of which more than 990 must be lit; the rest allows for guides and
        // dark parts of the photo.
        for (int y = r.top() + 30; y < r.bottom() - 30; y += 6)
            for (int x = r.left() + 30; x < r.right() - 30; x += 6, ++seen)
                if (qGray(img.pixel(x, y)) > 24) ++lit;
        EXPECT_GT(lit, seen * 3 / 4) << lit << " of " << seen << " points of the box are lit";
        engine.stop();
    }
    // The sheet and its preview are gone by now, so nothing on show depends on the capture when it
    // stops.
    capture.stop();
    capture.drainSession();
}

TEST(FocusViews, BatteryNoticeHeadlineFollowsThePower) {
    WatchRig r;
    BatteryNotice n(
        u"나의 집중코치는 켜 둔 동안 카메라와 사람 인식을 계속 돌려서 배터리를 평소보다 많이 써요."_s);
    render(n, "battery-mains", 500);
    EXPECT_TRUE(texts(n).contains(u"배터리를 더 써요"_s));
    // Only the power source changes; the notice is the same object and must have the new headline
    // by the time it is rendered again.
    r.power.battery = true;
    render(n, "battery-on-battery", 500);
    EXPECT_TRUE(texts(n).contains(u"배터리를 더 써요 · 지금 배터리로 쓰는 중이에요"_s));
}

}  // namespace
}  // namespace sv::focus
