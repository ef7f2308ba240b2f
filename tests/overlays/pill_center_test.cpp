#include "character/PillDecor.h"
#include "overlays/PillCenter.h"
#include "overlays/PillContent.h"
#include "overlays/PillStage.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace sv {
namespace {

ScreenInfo screen(QString name, QRect frame, int bar, bool builtIn, bool main) {
    ScreenInfo s;
    s.name = name;
    s.frame = frame;
    s.available = frame.adjusted(0, bar, 0, 0);
    s.builtIn = builtIn;
    s.main = main;
    return s;
}

class PillCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screens::setProvider([this] { return screens; });
    }
    void TearDown() override { Screens::setProvider({}); }

    Pill symbolPill(std::optional<QString> title = QStringLiteral("바른 자세")) {
        return Pill(Pill::Art::symbol("checkmark"), Theme::green(), title);
    }

    test::TempStore store;
    test::VirtualTime time;
    std::vector<ScreenInfo> screens{screen("HDMI-1", {-1920, 0, 1920, 1080}, 30, false, true),
                                    screen("eDP-1", {0, 0, 1440, 900}, 27, true, false)};
    PillCenter center;
};

TEST_F(PillCenterTest, OpensInStepsAndHidesAfterThreeSeconds) {
    const Pill pill = symbolPill();
    center.show(pill);
    EXPECT_EQ(center.current(), pill);
    EXPECT_EQ(center.model().phase, 0);
    EXPECT_EQ(center.model().pill, pill);
    // Phase after each point in time: opens at the next turn, 0.13 s and 0.26 s; closes 3 s
    // after the show in steps at +0, +0.07, +0.22, and is cleared at +0.41.
    const struct {
        double at;
        int phase;
        bool hasPill;
    } steps[]{
        {0, 1, true},    {0.12, 1, true}, {0.13, 2, true},  {0.25, 2, true},
        {0.26, 3, true}, {2.99, 3, true}, {3.0, 2, true},   {3.069, 2, true},
        {3.07, 1, true}, {3.22, 0, true}, {3.409, 0, true}, {3.41, 0, false},
    };
    double now = 0;
    for (const auto& s : steps) {
        time.advance(s.at - now);
        now = s.at;
        EXPECT_EQ(center.model().phase, s.phase) << "at " << s.at;
        EXPECT_EQ(center.model().pill.has_value(), s.hasPill) << "at " << s.at;
    }
    EXPECT_FALSE(center.current());
    EXPECT_FALSE(center.panel()->isVisible());
}

TEST_F(PillCenterTest, ReplacesInPlaceAndDropsTheOldAutoHide) {
    const Pill first = symbolPill();
    center.show(first);
    time.advance(1);
    ASSERT_EQ(center.model().phase, 3);
    const Pill second(Pill::Art::countdown(5), Theme::blue(), QStringLiteral("곧 시작"));
    EXPECT_FALSE(second == first);
    center.show(second, std::nullopt);
    EXPECT_EQ(center.model().phase, 3);  // no closing in between
    EXPECT_EQ(center.model().pill, second);
    EXPECT_EQ(center.model().anim, Anim::spring(0.27, 0.8));
    EXPECT_EQ(center.model().size, PillContent::size(second));
    time.advance(10);
    EXPECT_EQ(center.current(), second);  // stays: no seconds given
    EXPECT_EQ(center.model().phase, 3);
    center.hide();
    time.advance(1);
    EXPECT_FALSE(center.model().pill);
}

TEST_F(PillCenterTest, ShowDuringHideDropsTheHideSteps) {
    center.show(symbolPill(), std::nullopt);
    time.advance(1);
    center.hide();
    time.advance(0.1);  // the hide has reached phase 1
    ASSERT_EQ(center.model().phase, 1);
    const Pill next = symbolPill(QStringLiteral("다시"));
    center.show(next, std::nullopt);
    EXPECT_EQ(center.model().phase, 2);  // from 1: two steps
    time.advance(0.13);
    EXPECT_EQ(center.model().phase, 3);
    time.advance(1);  // the hide's later steps (+0.22, +0.41) are stale
    EXPECT_EQ(center.model().phase, 3);
    EXPECT_EQ(center.model().pill, next);

    // From fully closed a show takes three steps again, even right after a hide finished.
    center.hide();
    time.advance(1);
    center.show(next, std::nullopt);
    time.advance(0);
    EXPECT_EQ(center.model().phase, 1);
}

TEST_F(PillCenterTest, OddDurations) {
    center.show(symbolPill(), std::nan(""));
    time.advance(60);
    EXPECT_TRUE(center.current());  // not timed: stays
    center.show(symbolPill(), -5);
    time.advance(0);
    EXPECT_FALSE(center.current());  // already over
}

TEST(Screens, BuiltInAndPreferred) {
    for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "DSI-1", "edp-2"})
        EXPECT_TRUE(Screens::isBuiltInName(name)) << name;
    for (const char* name : {"HDMI-1", "DP-1", "VGA-1", "screen", ""})
        EXPECT_FALSE(Screens::isBuiltInName(name)) << name;
    ScreenInfo a, b, c;
    a.name = "DP-1";
    b.name = "HDMI-1";
    b.main = true;
    c.name = "eDP-1";
    c.builtIn = true;
    EXPECT_EQ(Screens::preferred({a, b, c})->name, "eDP-1");
    EXPECT_EQ(Screens::preferred({a, b})->name, "HDMI-1");
    EXPECT_EQ(Screens::preferred({a})->name, "DP-1");
    EXPECT_FALSE(Screens::preferred({}));
    EXPECT_EQ(Screens::main({c, b})->name, "HDMI-1");
}

TEST(OverlayWindowFlags, FloatingAndNeverFocused) {
    OverlayWindow through(OverlayWindow::Level::border, OverlayWindow::Input::passThrough);
    const Qt::WindowFlags f = through.windowFlags();
    for (Qt::WindowType t : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                             Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(f.testFlag(t)) << int(t);
    EXPECT_TRUE(through.testAttribute(Qt::WA_ShowWithoutActivating));
    OverlayWindow catcher(OverlayWindow::Level::tapCatcher, OverlayWindow::Input::take);
    EXPECT_FALSE(catcher.windowFlags().testFlag(Qt::WindowTransparentForInput));
}

TEST_F(PillCenterTest, HideWhenClosedOnlyClears) {
    center.hide();
    center.hide();
    EXPECT_EQ(center.model().phase, 0);
    EXPECT_FALSE(center.model().pill);
    const quint64 g = center.generation();
    center.hide();
    EXPECT_EQ(center.generation(), g + 1);
}

TEST_F(PillCenterTest, ClickHidesThenRunsTheAction) {
    int phaseAtAction = -1;
    bool ran = false;
    center.show(symbolPill(), PillCenter::kDefaultSeconds, [&] {
        ran = true;
        phaseAtAction = center.model().phase;
        EXPECT_FALSE(center.current());
    });
    time.advance(0.28);
    EXPECT_FALSE(center.catcherShown());  // an early click falls through
    time.advance(0.01);
    ASSERT_TRUE(center.catcherShown());
    QWidget* view = center.catcher()->childAt(2, 2);
    ASSERT_NE(view, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(ran);
    EXPECT_EQ(phaseAtAction, 2);  // the hide had begun
    EXPECT_FALSE(center.catcherShown());

    // A pill shown without an action takes no clicks.
    center.show(symbolPill());
    time.advance(1);
    EXPECT_FALSE(center.catcherShown());
}

TEST_F(PillCenterTest, WithoutCompositorTheShapedStageTakesTheClick) {
    OverlayWindow::setTranslucentForTest(false);
    PillCenter plain;
    bool ran = false;
    plain.show(symbolPill(), std::nullopt, [&] { ran = true; });
    ASSERT_NE(plain.panel(), nullptr);
    EXPECT_FALSE(plain.panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    time.advance(0.28);
    EXPECT_FALSE(plain.panel()->clickArmed());
    time.advance(0.5);
    EXPECT_EQ(plain.catcher(), nullptr);  // an invisible window would come out black
    ASSERT_TRUE(plain.panel()->clickArmed());
    // Shaped to the pill: the strip is not covered.
    const QPoint at = plain.panel()->room().topLeft();  // the window on the strip
    const QRegion mask = plain.panel()->mask().translated(at);
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_TRUE(mask.contains(QPoint(720, 35 + 26)));
    EXPECT_FALSE(mask.contains(QPoint(100, 100)));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(720, 60) - at, QPointF(720, 60),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(plain.panel(), &press);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(plain.current());
    EXPECT_FALSE(plain.panel()->clickArmed());
    OverlayWindow::setTranslucentForTest(std::nullopt);
}

// The stage's visual, its input and its shape are one decision: a stage made while nothing
// blended, shown again under a compositor, would stay an opaque strip with a stale shape (black
// around and behind the pill); the other way round, a see-through stage would come out black
// and take no clicks. Each pill finds the stage made for the desktop as it is, and a stage that
// stays up follows within a second.
TEST_F(PillCenterTest, TheStageIsMadeForTheCompositorAsItIsNow) {
    const auto madeFor = [](PillStage* s, bool blended) {
        EXPECT_EQ(s->composited(), blended);
        EXPECT_EQ(s->testAttribute(Qt::WA_TranslucentBackground), blended);
        EXPECT_EQ(s->windowFlags().testFlag(Qt::WindowTransparentForInput), blended);
        // Blending, nothing is shaped; opaque, it is shaped to the pill alone.
        EXPECT_EQ(s->mask().isEmpty(), blended);
        if (!blended) {
            EXPECT_FALSE(s->mask().contains(QPoint(100, 100)));
        }
    };
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "made blended" : "made shaped");
        OverlayWindow::setTranslucentForTest(first);
        PillCenter c;
        c.show(symbolPill(), 1);
        time.advance(0.5);
        ASSERT_NE(c.panel(), nullptr);
        madeFor(c.panel(), first);
        time.advance(2);
        ASSERT_FALSE(c.panel()->isVisible());

        OverlayWindow::setTranslucentForTest(!first);
        c.show(symbolPill(), 3);
        time.advance(0.5);
        ASSERT_TRUE(c.panel()->isVisible());
        madeFor(c.panel(), !first);

        // Changed while the pill is up: followed within a second, still on screen.
        OverlayWindow::setTranslucentForTest(first);
        time.advance(1.1);
        EXPECT_TRUE(c.panel()->isVisible());
        madeFor(c.panel(), first);
        c.hide();
        time.advance(1);
    }
    OverlayWindow::setTranslucentForTest(std::nullopt);
}

TEST_F(PillCenterTest, CatcherCoversPillGapAndBubble) {
    Store::setPillEars(PillEars::none);
    const Pill say(Pill::Art::say(Mood::happy), Theme::pink(), QStringLiteral("안녕하세요"),
                   QStringLiteral("오늘도 바른 자세"));
    center.show(say, std::nullopt, [] {});
    const QSizeF bubble = SayBubble::size(*say.title, say.detail);
    EXPECT_EQ(center.model().bubble, bubble);
    const double h = std::max(44.0, bubble.height());
    const double topY = 27 + 8;  // no ears, no trim: no extra room
    EXPECT_EQ(center.model().topY, topY);
    EXPECT_EQ(center.catcherFrame(),
              QRectF(720 - 43, topY + 22 - h / 2, 86 + bubble.width() + 14, h).toAlignedRect());
    // A say pill without a title keeps the bubble's room in the catcher (an empty bubble).
    const Pill quiet(Pill::Art::say(Mood::happy), Theme::pink());
    center.show(quiet, std::nullopt, [] {});
    EXPECT_GT(center.catcherFrame().width(), 86 + 14);
}

TEST_F(PillCenterTest, PlacementOnTheBuiltInScreen) {
    // Built-in screen wins over the main one; the pill is laid out on a 170-point strip along
    // its top.
    center.show(symbolPill(std::nullopt));
    EXPECT_EQ(center.panel()->strip(), QRect(0, 0, 1440, 170));
    EXPECT_EQ(center.model().topY, 27 + 8);
    EXPECT_EQ(center.model().cameraY, -8);

    // Menu bar hidden: at least 24 + 8. A character with ears sits 12 lower.
    screens = {screen("HDMI-1", {0, 0, 1920, 1080}, 0, false, false),
               screen("DP-2", {1920, 0, 1920, 1080}, 0, false, true)};
    center.show(Pill(Pill::Art::buddy(Mood::looking), Theme::blue()));
    EXPECT_EQ(center.panel()->strip(), QRect(1920, 0, 1920, 170));  // the main screen
    time.advance(1);
    EXPECT_TRUE(center.panel()->strip().contains(center.panel()->geometry()));
    EXPECT_EQ(center.model().topY, 24 + 8 + 12);
    Store::setPillEars(PillEars::none);
    center.show(Pill(Pill::Art::buddy(Mood::looking), Theme::blue()));
    EXPECT_EQ(center.model().topY, 32);
    Store::setPillTrim(PillTrim::crown);
    center.show(Pill(Pill::Art::buddy(Mood::looking), Theme::blue()));
    EXPECT_EQ(center.model().topY, 44);
    EXPECT_EQ(center.model().look.trim, PillTrim::crown);  // read afresh at every show

    // No screens at all: the pill is still current and hides as usual, nothing is placed.
    screens.clear();
    PillCenter bare;
    bare.show(symbolPill());
    EXPECT_TRUE(bare.current());
    EXPECT_EQ(bare.panel(), nullptr);
    time.advance(4);
    EXPECT_FALSE(bare.current());
    EXPECT_EQ(bare.model().phase, 0);
}

// Each part of a pill says how far it draws around its rectangle, and the stage's window is
// sized from that: the decorations of every look, and the speech bubble with its tail and
// shadow at the scales it grows through, at one and two device pixels per point.
TEST(PillParts, DrawWithinTheBoundsTheyGive) {
    test::TempStore store;
    const QRectF capsule(40, 60, 86, 44);
    for (const double dpr : {1.0, 2.0}) {
        const auto check = [&](const QRectF& bounds, const auto& draw, const std::string& what) {
            QImage img(QSize(480, 200) * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                draw(p);
            }
            QRect ink;
            for (int y = 0; y < img.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(row[x]) > 0) ink |= QRect(x, y, 1, 1);
            }
            // A device pixel more for the antialiased edges, as the stage's window gets.
            const QRect allowed = QRectF(bounds.topLeft() * dpr, bounds.bottomRight() * dpr)
                                      .toAlignedRect()
                                      .adjusted(-1, -1, 1, 1);
            EXPECT_FALSE(ink.isEmpty()) << what;
            EXPECT_TRUE(allowed.contains(ink))
                << what << " at " << dpr << "x: drew " << ink.x() << "," << ink.y() << " "
                << ink.width() << "x" << ink.height() << ", bounds " << allowed.x() << ","
                << allowed.y() << " " << allowed.width() << "x" << allowed.height();
        };
        const auto decor = [&](const PillLook& look, const std::string& what) {
            check(
                PillDecor::bounds(capsule),
                [&](QPainter& p) {
                    PillDecor::draw(p, look, capsule, false);
                    p.fillRect(capsule, Qt::black);  // something to find with no decoration
                    PillDecor::draw(p, look, capsule, true);
                },
                what);
        };
        for (const PillEars ears : allCases(PillEars{}))
            for (const PillTrim trim : allCases(PillTrim{})) {
                PillLook look;
                look.ears = ears;
                look.trim = trim;
                decor(look,
                      "ears " + std::to_string(int(ears)) + " trim " + std::to_string(int(trim)));
            }
        for (const PillFace face : allCases(PillFace{})) {
            PillLook look;
            look.face = face;
            decor(look, "face " + std::to_string(int(face)));
        }
        for (const PillPattern pattern : allCases(PillPattern{})) {
            PillLook look;
            look.pattern = pattern;
            decor(look, "pattern " + std::to_string(int(pattern)));
        }

        const QString title = QStringLiteral("오늘도 바른 자세"),
                      detail = QStringLiteral("잘했어요");
        const QRectF bubble = SayBubble::beside(capsule, SayBubble::size(title, detail));
        EXPECT_DOUBLE_EQ(bubble.left(), capsule.right() + 14);
        EXPECT_DOUBLE_EQ(bubble.center().y(), capsule.center().y());
        for (const double scale : {0.6, 1.0, 1.15}) {
            const QPointF tail(bubble.left(), bubble.center().y());
            const QTransform grown = QTransform::fromTranslate(tail.x(), tail.y())
                                         .scale(scale, scale)
                                         .translate(-tail.x(), -tail.y());
            check(
                grown.mapRect(SayBubble::bounds(bubble, scale)),
                [&](QPainter& p) {
                    p.setTransform(grown, true);
                    SayBubble::paint(p, bubble, title, detail);
                },
                "bubble at " + std::to_string(scale));
        }
    }
}

// The camera warning with a long program name on the narrowest screen (1280×720 at 150 %,
// 853×480 points): the pill stays on the screen with its icon, its whole title and its note;
// the name is cut in its middle. So with 64 users of 256 bytes each.
TEST_F(PillCenterTest, ALongNameNeverPushesTheWarningOffTheScreen) {
    screens = {screen("eDP-1", {0, 0, 853, 480}, 27, true, true)};
    const QString title = QStringLiteral("주의: 카메라가 켜졌어요");
    const QString note = QStringLiteral(" · 설치 폴더 밖 프로그램");
    QStringList names;
    for (const int n : {120, 170, 255}) {
        QString name;
        for (int i = 0; name.size() < n; ++i) name += QChar(u'a' + i % 26);
        names << name << QStringLiteral("/home/me/Downloads/") + name.left(n - 19);
    }
    QStringList users;
    for (int i = 0; i < 64; ++i) users << QString(85, QChar(0xac00 + i));  // 255 bytes each
    names << users.join(QStringLiteral(", "));
    for (const QString& name : names) {
        SCOPED_TRACE(name.size());
        const Pill pill(QStringLiteral("exclamationmark.triangle.fill"), Theme::orange(), title,
                        name + note);
        center.show(pill);
        time.advance(1);
        const QSizeF size = center.model().size;
        EXPECT_EQ(size, PillContent::size(pill));
        EXPECT_LE(size.width(), 853 - 2 * 100) << "the capsule leaves little of the screen";
        EXPECT_EQ(PillContent::shownTitle(pill), title);
        const QString shown = PillContent::shownDetail(pill).value_or(QString());
        EXPECT_TRUE(shown.endsWith(note)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(name.left(8))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(QFontMetricsF(PillContent::detailFont()).horizontalAdvance(shown),
                  PillContent::kTextWidth);
    }
    // A short name is shown whole.
    const Pill plain(QStringLiteral("video.fill"), Theme::blue(), title, QStringLiteral("cam"));
    EXPECT_EQ(PillContent::shownDetail(plain), QStringLiteral("cam"));
}

TEST(PillContent, Sizes) {
    test::TempStore store;
    EXPECT_EQ(PillContent::size(Pill(Pill::Art::symbol("bell"), Qt::red)), QSizeF(65, 52));
    EXPECT_EQ(
        PillContent::size(Pill(Pill::Art::buddy(Mood::happy), Qt::red, QStringLiteral("무시"))),
        QSizeF(86, 44));
    EXPECT_EQ(PillContent::size(Pill(Pill::Art::say(Mood::love), Qt::red)), QSizeF(86, 44));
    const Pill titled(Pill::Art::symbol("bell"), Qt::red, QStringLiteral("알림"),
                      QStringLiteral("자세를 확인해요"));
    QFontMetricsF title(PillContent::titleFont()), detail(PillContent::detailFont());
    const double textW = std::ceil(
        std::max(title.horizontalAdvance("알림"), detail.horizontalAdvance("자세를 확인해요")));
    const QSizeF s = PillContent::size(titled);
    EXPECT_DOUBLE_EQ(s.width(), 9 + 34 + 12 + textW + 22);
    EXPECT_DOUBLE_EQ(s.height(), std::max(34.0, title.height() + 2 + detail.height()) + 18);
    EXPECT_GE(PillContent::size(Pill(Pill::Art::countdown(5), Qt::red)).height(), 54);
    EXPECT_GE(PillContent::size(Pill(Pill::Art::breathe(60), Qt::red)).width(),
              9 + 44 + 14 + 130 + 20);
}

TEST(PillValue, EqualityByCopyNotByContent) {
    test::VirtualTime time;
    const Pill a(Pill::Art::symbol("bell"), Qt::red, QStringLiteral("같음"));
    const Pill b(Pill::Art::symbol("bell"), Qt::red, QStringLiteral("같음"));  // same instant
    const Pill copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.art, b.art);
    EXPECT_FALSE(Pill::Art::buddy(Mood::happy) == Pill::Art::say(Mood::happy));
    EXPECT_FALSE(Pill::Art::countdown(3) == Pill::Art::countdown(4));
    EXPECT_TRUE(Pill(Pill::Art::say(Mood::pout), Qt::red).isBuddy());
    EXPECT_TRUE(Pill(Pill::Art::say(Mood::pout), Qt::red).isSay());
    EXPECT_FALSE(Pill(Pill::Art::buddy(Mood::pout), Qt::red).isSay());
    EXPECT_FALSE(Pill(Pill::Art::countdown(3), Qt::red).isBuddy());
    EXPECT_EQ(qHash(copy), qHash(a));
}

TEST_F(PillCenterTest, StageGrowsFromTheDotAboutItsTopEdge) {
    center.show(symbolPill(std::nullopt), std::nullopt);
    PillStage* stage = center.panel();
    ASSERT_NE(stage, nullptr);
    PillStage::Frame f = stage->frame(time.clock.awake());
    EXPECT_EQ(f.capsule, QSizeF(12, 12));
    EXPECT_EQ(f.pillOpacity, 0);
    EXPECT_EQ(f.centre.y(), -8);
    time.advance(2);
    f = stage->frame(time.clock.awake());
    EXPECT_NEAR(f.capsule.width(), 65, 1e-3);
    EXPECT_NEAR(f.capsule.height(), 52, 1e-3);
    EXPECT_NEAR(f.centre.y() - f.capsule.height() / 2, 35, 1e-3);  // top edge at topY
    EXPECT_EQ(f.centre.x(), 720);
    EXPECT_NEAR(f.contentShown, 1, 1e-6);
    EXPECT_FALSE(f.character);
    // The capsule is black and opaque; the stage around it is clear.
    const QImage img = stage->render(time.clock.awake());
    EXPECT_EQ(img.pixelColor(720 - 30, 35 + 26), QColor(0, 0, 0));
    EXPECT_EQ(qAlpha(img.pixel(720 - 40, 35 + 26)), 0);
    EXPECT_EQ(qAlpha(img.pixel(10, 100)), 0);

    // A character pill takes the body colour and its decorations in phase 3.
    Store::setPillBody(PillBody::berry);
    center.show(Pill(Pill::Art::buddy(Mood::happy), Theme::blue()), std::nullopt);
    time.advance(1);
    f = stage->frame(time.clock.awake());
    EXPECT_TRUE(f.character);
    EXPECT_NEAR(f.backDecor, 1, 1e-3);
    const QImage ch = stage->render(time.clock.awake());
    EXPECT_EQ(ch.pixelColor(720 - 38, int(center.model().topY) + 22), color(PillBody::berry));
    // Cat ears stand above the capsule.
    EXPECT_GT(qAlpha(ch.pixel(int(720 - 15.72), int(center.model().topY) - 4)), 200);
}

// The stage's window covers only the room the pill takes on the strip, frame by frame as the
// pill opens, changes and closes: a compositor that shadows the window whole (xcompmgr -c does)
// darkens nothing around the pill. At rest it fits the pill.
TEST_F(PillCenterTest, TheStageWindowCoversOnlyThePill) {
    Store::setPillBody(PillBody::berry);  // cat ears, the default, stand above the capsule
    const Pill say(Pill::Art::say(Mood::happy), Theme::pink(), QStringLiteral("안녕하세요"),
                   QStringLiteral("오늘도 바른 자세"));
    const struct {
        Pill pill;
        QSize most;  // the window at rest is no larger
    } cases[]{{symbolPill(std::nullopt), {65 + 4, 52 + 4}},
              {Pill(Pill::Art::buddy(Mood::happy), Theme::blue()), {86 + 16 + 4, 44 + 34 + 4}},
              {say, {86 + 14 + int(SayBubble::size(*say.title, say.detail).width()) + 50, 120}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.pill.art.kind));
        center.show(c.pill, 2);
        PillStage* stage = center.panel();
        ASSERT_NE(stage, nullptr);
        // Opening, at rest, closing: everything drawn lies inside the window.
        for (int i = 0; i < 180 && stage->isVisible(); ++i) {
            time.advance(1.0 / 60);
            const QImage strip = stage->render(time.clock.awake());
            QRect inked;
            for (int y = 0; y < strip.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
                for (int x = 0; x < strip.width(); ++x)
                    if (qAlpha(row[x]) > 0) inked |= QRect(x, y, 1, 1);
            }
            EXPECT_TRUE(inked.isEmpty() || stage->room().contains(inked))
                << i << ": " << inked.x() << "," << inked.y() << " " << inked.width() << "x"
                << inked.height();
            EXPECT_EQ(stage->geometry(), stage->room().translated(stage->strip().topLeft()));
            if (i == 99) {  // at rest: the pill's own room
                EXPECT_LE(stage->room().width(), c.most.width());
                EXPECT_LE(stage->room().height(), c.most.height());
            }
        }
        EXPECT_FALSE(stage->isVisible());
    }
}

TEST_F(PillCenterTest, NoTimerKeepsRunningOnceThePillIsGone) {
    // Between checks nothing is on screen: the stage's frame ticks must stop, whatever the
    // pill was (a character's decorations spring back as it closes).
    Store::setPillBody(PillBody::berry);
    for (const Pill& pill : {symbolPill(), Pill(Pill::Art::buddy(Mood::happy), Theme::blue())}) {
        center.show(pill, 2.0);
        time.advance(1);
        EXPECT_GT(time.scheduler.pending(), 0u);  // the open pill redraws
        time.advance(3);                          // hidden at 2 s, cleared by 2.41 s
        ASSERT_FALSE(center.model().pill);
        EXPECT_EQ(time.scheduler.pending(), 0u);
        EXPECT_LT(time.scheduler.nextDue(), 0);
    }
}

// A pill at rest redraws only for what moves with time: the eyes at 30 frames a second, a
// symbol and its text not at all (the stage still looks for a compositor once a second); a
// change moves at 60 again.
TEST_F(PillCenterTest, APillAtRestRedrawsOnlyWhatMovesWithTime) {
    const struct {
        Pill pill;
        double next;  // seconds to the stage's next tick at rest
    } cases[]{{symbolPill(), 1}, {Pill(Pill::Art::buddy(Mood::happy), Theme::blue()), 1.0 / 30}};
    for (const auto& c : cases) {
        center.show(c.pill, std::nullopt);
        ASSERT_NE(center.panel(), nullptr);
        center.panel()->show();
        time.advance(2);
        time.advance(time.scheduler.nextDue());  // onto a tick: the next is a period away
        EXPECT_NEAR(time.scheduler.nextDue(), c.next, 1e-3) << int(c.pill.art.kind);
        center.show(symbolPill(QStringLiteral("다른 말")), std::nullopt);
        time.advance(0.001);
        EXPECT_NEAR(time.scheduler.nextDue(), 1.0 / 60, 2e-3);
        center.hide();
        time.advance(2);
    }
}

}  // namespace
}  // namespace sv
