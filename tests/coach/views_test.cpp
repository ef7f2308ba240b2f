/*
 * Checks the coach's texts, drawing geometry and widgets against sessions moved along by hand. The
 * text and geometry tests compare plain functions with worked values, while the view tests click
 * buttons, feed camera frames and then compare what the widgets show with the session's phase.
 * Time is virtual: a frame is shown first and the following tick lets the session use it. A view
 * borrows the rig's session and feed, so the rig is declared before the view and outlives it. Many
 * tests also save pictures, to be looked at by a person.
 */
#include "coach/Framing.h"
#include "coach/RepViews.h"
#include "coach/SessionView.h"
#include "coach/StretchPage.h"
#include "coach_rig.h"
#include "panel/CameraPreview.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QDir>
#include <QImage>
#include <QPaintEvent>
#include <QPainterPath>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;
namespace T = SessionTexts;

namespace sv::test {
namespace {

// Keeps the order of the overlay but drops lines of other kinds, so an index such as [2] in the
// tests below counts only lines with text.
QStringList texts(const std::vector<OverlayLine>& lines) {
    QStringList out;
    for (const auto& l : lines)
        if (l.kind == OverlayLine::words || l.kind == OverlayLine::label ||
            l.kind == OverlayLine::button)
            out << l.text;
    return out;
}

// Renders a widget offscreen and keeps a copy to look at.
QImage shot(QWidget& w, const QString& name) {
    // Showing the widget and running the event loop lets pending layout and show events take
    // effect before the size is read and the picture drawn.
    w.show();
    QCoreApplication::processEvents();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. One fixed backdrop under translucent parts also makes
    // two shots of the same state comparable pixel by pixel.
    img.fill(Qt::black);
    w.render(&img);
    QDir().mkpath("/tmp/shots-coach");
    img.save("/tmp/shots-coach/" + name + ".png");
    return img;
}

// Pins which message wins when several could apply, and how the counts are rounded and capped.
TEST(RepBar, MessagesAndCounts) {
    struct Row {
        RepBarState st;
        const char* message;
        const char* count;
    };
    // By default the last repetition is ten seconds ago, so its praise does not hide the message a
    // row is about.
    auto st = [](bool eyes, int reps, int target, double reach, double since = 10, bool far = false,
                 double away = 0, std::optional<QString> cue = std::nullopt) {
        RepBarState s;
        s.eyes = eyes;
        s.reps = reps;
        s.target = target;
        s.reach = reach;
        s.sinceRep = since;
        s.lookingFar = far;
        s.awaySeconds = away;
        s.cue = cue;
        return s;
    };
    // Away time is cut to whole seconds and capped: 7.9 shows 7 and 30 shows 12. The praise holds
    // at 0.2 s after a repetition but has gone by 1.3 s. Reach 0.36 already gives the
    // encouragement, while 0.35 lets the cue through, and without a cue the general hint is left.
    // Eight repetitions of six still count as 6/6.
    const Row rows[] = {
        {st(true, 0, 1, 0.3, 10, true, 7.9), "좋아요, 계속 먼 곳을 봐요", "7/12초"},
        {st(true, 0, 1, 0.3, 10, false, 3), "화면에서 눈을 떼고 먼 곳을 봐요", "3/12초"},
        {st(true, 1, 1, 1, 0.1, true, 30), "잘했어요! 눈이 쉬었어요", "12/12초"},
        {st(false, 4, 6, 0.6, 0.2), "잘했어요! 4번째", "4/6"},
        {st(false, 4, 6, 1.0, 1.3), "좋아요, 그대로!", "4/6"},
        {st(false, 4, 6, 0.36), "조금만 더", "4/6"},
        {st(false, 4, 6, 0.35, 10, false, 0, u"천천히 풀어요"_s), "천천히 풀어요", "4/6"},
        {st(false, 0, 6, 0.2), "시범을 따라 해요", "0/6"},
        {st(false, 8, 6, 0.1), "시범을 따라 해요", "6/6"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.st.message(), QString::fromUtf8(r.message));
        EXPECT_EQ(r.st.count(), QString::fromUtf8(r.count));
    }
    // Unlike count(), targetText() is not capped, so the sixteenth of fifteen repetitions is shown
    // as such. Fifteen are too many for dots, twelve are not.
    RepBarState many = st(false, 16, 15, 0);
    EXPECT_FALSE(many.dots());
    EXPECT_EQ(many.targetText(), u"16 / 15번"_s);
    EXPECT_TRUE(st(false, 2, 12, 0).dots());
    // An empty ring still has a tiny arc of 0.001 instead of zero, and at the other end a reach of
    // 1.4 is held at a full circle.
    EXPECT_EQ(st(false, 0, 6, 0).arc(), 0.001);
    EXPECT_EQ(st(false, 0, 6, 0).ringSymbol(), "arrow.up");
    EXPECT_EQ(st(true, 0, 1, 0).ringSymbol(), "eye");
    EXPECT_EQ(st(false, 6, 6, 1.4).ringSymbol(), "checkmark");
    EXPECT_EQ(st(false, 6, 6, 1.4).arc(), 1);
}

// Lengths are rounded to the nearest second, and a two-sided stretch gives the length of one side:
// neckSide moves for 25.6 s a side and reads 26, chinTuck for 30.4 s and reads 30.
TEST(StretchCard, LengthTexts) {
    EXPECT_EQ(lengthText(*StretchLibrary::find("chinTuck")), u"30초"_s);
    EXPECT_EQ(lengthText(*StretchLibrary::find("levator")), u"좌우 각 25초"_s);
    EXPECT_EQ(lengthText(*StretchLibrary::find("neckSide")), u"좌우 각 26초"_s);
}

TEST(Framing, PercentsRingColourAndOutline) {
    EXPECT_EQ(shareText(0.25), "+25%");
    // 12.5 rounds up to 13, so halves do not go to the even neighbour.
    EXPECT_EQ(shareText(0.125), "+13%");
    EXPECT_EQ(shareText(0), "+0%");
    EXPECT_EQ(percentText(1.3), "130%");
    EXPECT_EQ(percentText(0.794), "79%");
    // The text and the colour part ways here: 0.795 is written as 80%, yet the ring stays blue,
    // because the colour compares the unrounded share with 0.8.
    EXPECT_EQ(percentText(0.795), "80%");
    EXPECT_EQ(RecognitionRing::color(0.795), Theme::blue());
    EXPECT_EQ(RecognitionRing::color(0.8), Theme::green());

    // The first subpath is the head. Turning the path into polygons flattens its curves, hence the
    // half-pixel tolerance. The left and right edges add up to 300, so the head is centred across
    // the width.
    const QRectF head =
        BodyGuide::front(QSizeF(300, 400)).toSubpathPolygons().front().boundingRect();
    EXPECT_NEAR(head.left(), 98, 0.5);
    EXPECT_NEAR(head.right(), 202, 0.5);
    EXPECT_NEAR(head.top(), 56, 0.5);
    EXPECT_NEAR(head.bottom(), 192, 0.5);
    // The second subpath is a shoulder line. It starts 4 pixels under the head and ends at (-10,
    // 420), outside the 300 by 400 area, so it runs off the edge without a visible end. Its end
    // points are exact, so the tolerance is tiny.
    const auto shoulder = BodyGuide::front(QSizeF(300, 400)).toSubpathPolygons()[1];
    EXPECT_NEAR(shoulder.front().x(), 120, 1e-9);
    EXPECT_NEAR(shoulder.front().y(), 196, 1e-9);
    EXPECT_NEAR(shoulder.back().x(), -10, 1e-9);
    EXPECT_NEAR(shoulder.back().y(), 420, 1e-9);
    // Scaling 3.9 down with the size would give at most 1.95 for half the width; small guides keep
    // a stronger line than that.
    EXPECT_EQ(BodyGuide::lineWidth(QSizeF(150, 180)), 2.5);
    EXPECT_NEAR(BodyGuide::lineWidth(QSizeF(300, 400)), 3.9, 1e-9);
    // The profile runs from the neck round the head to the nose tip at (0.163, −0.212)·h.
    const QPainterPath profile = BodyGuide::profile(QSizeF(300, 400));
    // QPolygonF::contains looks for an equal vertex, not for a point inside the shape, so the nose
    // tip at (215.2, 115.2) has to be an actual corner of the path.
    const auto first = profile.toSubpathPolygons().front();
    EXPECT_TRUE(first.contains(QPointF(150 + 0.163 * 400, 200 - 0.212 * 400)));
    EXPECT_LT(profile.boundingRect().top(), 200 - 0.37 * 400);  // the crown
}

TEST(SessionTexts, ClockTilesAndIntro) {
    // The flag picks which of the two times is shown, and that time is rounded up: 12.3 gives 13.
    // Rounding up also turns a slightly negative rest of -0.05 into 0.
    EXPECT_EQ(T::clockNumber(false, 0, 28.8), 29);
    EXPECT_EQ(T::clockNumber(true, 12.3, 28.8), 13);
    EXPECT_EQ(T::clockNumber(true, -0.05, 28.8), 0);
    // Minutes are rounded up, so 120 seconds are two minutes and a single second more makes three.
    EXPECT_EQ(T::introCount(4, 120), u"4가지 동작 · 약 2분"_s);
    EXPECT_EQ(T::introCount(4, 121), u"4가지 동작 · 약 3분"_s);
    EXPECT_EQ(T::introCount(4, 126), u"4가지 동작 · 약 3분"_s);
    using Tiles = std::vector<std::pair<QString, QString>>;
    // Seconds are cut, not rounded: 125.7 is 2 minutes 5 seconds. The accuracy is rounded, 87.5 to
    // 88%. Without an accuracy the third tile is left out altogether.
    EXPECT_EQ(T::summaryTiles(3, 125.7, 0.875),
              (Tiles{{"3", u"동작"_s}, {u"2분 5초"_s, u"운동 시간"_s}, {"88%", u"해낸 동작"_s}}));
    EXPECT_EQ(T::summaryTiles(1, 59.99, std::nullopt),
              (Tiles{{"1", u"동작"_s}, {u"0분 59초"_s, u"운동 시간"_s}}));
    // Minutes are not carried into hours: 62 × 60 = 3720, which leaves 5 seconds.
    EXPECT_EQ(T::summaryTiles(2, 3725.2, 0.0)[1].first, u"62분 5초"_s);
    // An accuracy of zero is a result and keeps its tile, unlike a missing one.
    EXPECT_EQ(T::summaryTiles(2, 45, 0.0)[2].first, u"0%"_s);
}

TEST(SessionTexts, OverlayPerPhase) {
    // Without a camera there is no frame phase, so begin() leads straight to ready.
    CoachRig r(false);
    auto& s = r.start({"neckSide", "chinTuck", "chest", "levator"});
    EXPECT_TRUE(T::overlay(s).empty());
    s.begin();
    EXPECT_EQ(texts(T::overlay(s)), (QStringList{u"준비"_s, "3", u"목 옆 늘리기"_s,
                                                 u"화면을 보고 오른쪽부터 시작해요"_s}));
    s.togglePause();  // paused in ready: the ready overlay stays
    EXPECT_EQ(texts(T::overlay(s))[0], u"준비"_s);
    s.togglePause();
    s.skip();
    EXPECT_TRUE(T::overlay(s).empty());  // active
    s.togglePause();
    EXPECT_EQ(texts(T::overlay(s)), QStringList{u"잠시 멈췄어요"_s});
    s.togglePause();
    // Ends the right side only; the stretch is two-sided, so the switch to the left follows.
    s.skip();
    EXPECT_EQ(texts(T::overlay(s)), (QStringList{u"반대쪽으로"_s, "3"}));
    // The first skip ends the switch and starts the left side, the second ends that side and with
    // it the stretch.
    s.skip();
    s.skip();  // rest between two front-view stretches: no sitting label
    EXPECT_EQ(texts(T::overlay(s)),
              (QStringList{u"잘했어요! 다음 동작"_s, u"턱 당기기"_s, u"5초 뒤 시작"_s}));
    // Again two steps: the first starts chinTuck out of the rest, the second ends it. The pair
    // before the levator check works the same way.
    s.skip();
    s.skip();  // before a side-view stretch
    EXPECT_EQ(texts(T::overlay(s))[2], u"다음은 의자를 오른쪽으로 돌려 옆으로 앉아요"_s);
    s.skip();
    s.skip();  // back to the front
    EXPECT_EQ(texts(T::overlay(s))[2], u"다시 화면을 보고 앉아요"_s);
    s.previous();  // the side-view stretch again: a new turn
    ASSERT_EQ(s.phase().kind, K::turn);
    EXPECT_EQ(texts(T::overlay(s)),
              (QStringList{u"의자를 오른쪽으로 돌려 앉아요"_s,
                           u"가슴 열기은 등과 팔이 앞뒤로 움직여 옆모습이 보여야 해요. 고개만 돌려 "
                           "화면을 봐도 괜찮아요."_s,
                           u"그냥 시작"_s}));
    // At 0.1 s a tick, 101 ticks are the first to pass ten seconds, after which the turn counts as
    // slow and the button's wording changes.
    r.ticks(101);
    EXPECT_EQ(texts(T::overlay(s)).back(), u"인식 없이 그냥 시작"_s);
    EXPECT_EQ(T::overlay(s).back().color, withAlpha(Qt::white, 0.9));
    s.skipTurn();
    // The ready overlay has four texts: title, number, stretch name and instruction, so the last
    // one is at index 3.
    EXPECT_EQ(texts(T::overlay(s))[3], u"옆모습 그대로 따라 해요"_s);
}

// The list is kept by hand and includes the symbols the repetition ring returns. A symbol newly
// used by the view is covered only once it is added here.
TEST(SessionView, EverySymbolIsMapped) {
    for (const char* s : {"xmark", "checkmark", "arrow.turn.up.right", "arrow.left.arrow.right",
                          "pause.fill", "play.fill", "backward.fill", "forward.fill",
                          "web.camera.fill", "eye", "arrow.up", "arrow.right", "minus", "hourglass",
                          "checkmark.circle.fill", "arrow.uturn.left", "clock", "figure.cooldown"})
        EXPECT_TRUE(ui::hasIcon(s)) << s;
}

// The camera tile's "나" tag reads the same over any picture: its faint blue lies over the
// window's colour, not over the camera's picture (a bright one left a blue glyph on a clear
// chip).
TEST(SessionView, TheCameraTilesTagReadsOverAnyPicture) {
    CoachRig r;
    r.monitor->setBaseline(frontBaseline());
    auto& s = r.start({"neckSide"});
    SessionView view(s, *r.feed);
    view.resize(1180, 760);
    view.show();
    QWidget* top = view.cameraTileTop();
    ASSERT_TRUE(top);
    // Draws only the children of the tile's top layer, not its own background, onto a plain colour
    // standing in for the camera's picture. An empty region means the whole widget.
    const auto over = [&](QColor picture) {
        QImage img(top->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(picture);
        top->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    const QImage bright = over(Qt::white), dark = over(Qt::black);
    // The chip's own colour beside its glyph, and behind it: dark on both.
    for (const QPoint at : {QPoint(15, 21), QPoint(12 + 8, 14)}) {
        SCOPED_TRACE(at.x());
        // name() without a format leaves out alpha, so this compares the visible red, green and
        // blue. The grey limit of 60 out of 255 then makes sure the shared colour is a dark one,
        // even over white.
        EXPECT_EQ(QColor(bright.pixel(at)).name(), QColor(dark.pixel(at)).name());
        EXPECT_LT(qGray(bright.pixel(at)), 60);
    }
}

TEST(SessionView, CoversAndControls) {
    CoachRig r;
    r.monitor->setBaseline(frontBaseline());
    auto& s = r.start({"neckSide", "chest", "eyes", "wrist"});
    bool closed = false;
    s.onClose = [&] { closed = true; };
    SessionView view(s, *r.feed);
    view.resize(1180, 760);
    // Taking the shot also shows the view, which the visibility checks after it depend on: a child
    // of a window not yet shown never counts as visible.
    shot(view, "intro");
    EXPECT_TRUE(view.introCover()->isVisible());
    EXPECT_FALSE(view.body()->isEnabled());  // nothing under the cover takes focus
    EXPECT_FALSE(view.closeButton()->isEnabled());
    QTest::mouseClick(view.startButton(), Qt::LeftButton);
    EXPECT_EQ(s.phase().kind, K::frame);
    // The phase changes with the click itself, but the cover is expected to be gone only once
    // things have settled.
    r.settle();
    EXPECT_FALSE(view.introCover()->isVisible());
    EXPECT_TRUE(view.body()->isEnabled());
    for (int i = 0; i < 6; ++i) {
        r.show(frontFrame(80, 300, false));
        r.tick();
    }
    EXPECT_EQ(view.framingRows().size(), 4u);
    // Adding up the booleans checks that exactly one row is focused, neither none nor two.
    int focused = 0;
    for (auto* row : view.framingRows()) focused += row->focused();
    EXPECT_EQ(focused, 1);
    shot(view, "frame");
    QTest::mouseClick(view.overlayButton(), Qt::LeftButton);  // "그냥 시작"
    EXPECT_EQ(s.phase(), CoachSession::Phase::of(K::ready, 3));
    r.ticks(12);
    shot(view, "ready");
    r.ticksUntilLeaving(K::ready);
    // Thirty good frames let recognition build up. They take 3 seconds, well within the 25.6 of
    // the right side, so the stretch is still active afterwards.
    for (int i = 0; i < 30; ++i) {
        r.show(frontFrame());
        r.tick();
    }
    ASSERT_EQ(s.phase().kind, K::active);
    EXPECT_TRUE(view.figure()->playing());
    EXPECT_FALSE(view.cameraPreview()->isHidden());  // recognised: the live picture
    shot(view, "active");
    QTest::mouseClick(view.pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(s.paused());
    EXPECT_FALSE(view.figure()->playing());
    shot(view, "paused");
    QTest::mouseClick(view.pauseButton(), Qt::LeftButton);
    QTest::mouseClick(view.skipButton(), Qt::LeftButton);
    EXPECT_EQ(s.phase().kind, K::switching);
    // Going back at the first stretch starts it over, from the ready count-down on the right side.
    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_EQ(s.phase(), CoachSession::Phase::of(K::ready, 3));
    // Four steps from ready to the rest: start the right side, end it, end the switch, end the
    // left side.
    s.skip();
    s.skip();
    s.skip();
    s.skip();
    ASSERT_EQ(s.phase().kind, K::rest);
    shot(view, "rest");
    s.skip();  // chest without calibration
    // With the feed stopped, a tick is needed before the view is checked for having taken the live
    // picture away.
    r.feed->stop();
    r.tick();
    r.settle();
    EXPECT_FALSE(view.cameraPreview()->isVisible());
    shot(view, "no-camera");
    s.skip();
    r.ticksUntilLeaving(K::rest);
    s.skip();
    s.skip();
    s.skipTurn();
    r.tick();
    shot(view, "turn-skipped-ready");
    s.skip();
    s.skip();
    ASSERT_EQ(s.phase().kind, K::done);
    EXPECT_TRUE(view.summaryCover()->isVisible());
    EXPECT_FALSE(view.body()->isEnabled());
    shot(view, "summary");
    // The click must reach the session's onClose, which is what sets the flag.
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_TRUE(closed);
}

// Records the rectangles a widget repaints.
class PaintLog : public QObject {
public:
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override {
        // Each rectangle of the region is kept on its own. Their common bounding box would also
        // span untouched areas between them and fail the checks below.
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) rects.push_back(r);
        // Returning false passes the event on, so the watched widget still paints as usual.
        return false;
    }
};

TEST(SessionView, SessionTicksRepaintOnlyThePartsThatChanged) {
    CoachRig r;
    r.monitor->setBaseline(frontBaseline());
    auto& s = r.start({"neckSide", "chest"});
    SessionView view(s, *r.feed);
    view.resize(1180, 760);
    view.show();
    s.begin();
    s.skipFrame();
    r.ticksUntilLeaving(K::ready);
    for (int i = 0; i < 5; ++i) {
        r.show(frontFrame());
        r.tick();
    }
    ASSERT_EQ(s.phase().kind, K::active);
    // Repaints left over from the change of phase are handled before logging starts; they may
    // cover the whole view and are not what is measured.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    // Two seconds of ticks with the figure playing: the view's own drawing is repainted under
    // the figure (a copy of the backdrop), under the tags and the cue above and below it, and
    // where the clock and the bars move; never whole.
    PaintLog log;
    // The filter sees events sent to the view itself, not those of its child widgets, so the
    // figure's own painting is not logged.
    view.installEventFilter(&log);
    for (int i = 0; i < 20; ++i) {
        r.show(frontFrame());
        r.tick();
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(log.rects.empty());
    const QRect figure = view.figure()->geometry();
    // The panel's rectangle is fractional. It is widened to whole pixels and by two more on each
    // side, to leave room for edges that spill over.
    const QRect panel = view.panelRect().toAlignedRect().adjusted(-2, -2, 2, 2);
    const QRect bars(0, 0, view.width(), 40);
    const QRect stage = view.stageRect().toAlignedRect();
    const QRect above(stage.left(), stage.top(), stage.width(), figure.top() - stage.top());
    // QRect::bottom() is the last row inside, so the strip starts one row further down. With a
    // figure ending at row 79 and a stage ending at 99, it starts at 80 and is 20 rows high.
    const QRect below(stage.left(), figure.bottom() + 1, stage.width(),
                      stage.bottom() - figure.bottom());
    int clock = 0;
    for (const QRect& rect : log.rects) {
        EXPECT_NE(rect, view.rect());
        EXPECT_TRUE(figure.contains(rect) || panel.contains(rect) || bars.contains(rect) ||
                    above.contains(rect) || below.contains(rect))
            << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        clock += panel.contains(rect);
    }
    EXPECT_GT(clock, 0);  // the count-down moved

    // The picture drawn in pieces is the picture drawn whole.
    const QImage pieces = shot(view, "active-pieces");
    // No tick runs between the two shots, so both show the session at the same moment.
    view.update();
    EXPECT_EQ(shot(view, "active-whole"), pieces);
}

TEST(SessionView, TurnPhaseAndEyeRestShots) {
    CoachRig r;
    auto& s = r.start({"chest", "eyes"});
    SessionView view(s, *r.feed);
    view.resize(1180, 760);
    s.begin();
    // Four sideways ticks are too few for calibration, which takes fifteen, so the turn phase is
    // still on for the shot.
    for (int i = 0; i < 4; ++i) {
        r.showSide(sideFrame());
        r.tick();
    }
    ASSERT_EQ(s.phase().kind, K::turn);
    shot(view, "turn");
    // Leads from the turn to the eye rest: ready, chest active, rest, then eyes active at once,
    // because skipping a rest leaves out its count-down.
    s.skipTurn();
    s.skip();
    s.skip();
    s.skip();
    ASSERT_EQ(s.phase().kind, K::active);
    ASSERT_TRUE(s.restsEyes());
    r.ticks(40);  // nobody in front of the camera: looking away
    EXPECT_TRUE(T::showsFollow(s));
    EXPECT_FALSE(view.repBar()->isHidden());
    EXPECT_FALSE(view.cameraPreview()->isHidden());  // the eye rest always shows the picture
    shot(view, "eyes");
}

TEST(StretchPage, FiltersAndStarts) {
    TempStore store;
    std::vector<QStringList> started;
    StretchPage page(PostureLog::shared(), [&](const std::vector<Stretch>& items) {
        started.push_back(StretchLibrary::ids(items));
    });
    // The page is made very tall so that the cards clicked below have room without scrolling.
    page.resize(860, 1800);
    EXPECT_EQ(page.shownIds().size(), 14);
    EXPECT_TRUE(page.chips()[0]->isChecked());
    // Chip 0 stands for everything; the others narrow the list to one body part. Choosing one
    // releases the one before, as the checks after the return to chip 0 show.
    QTest::mouseClick(page.chips()[1], Qt::LeftButton);  // 목
    EXPECT_EQ(page.shownIds(),
              (QStringList{"chinTuck", "neckSide", "levator", "neckFlex", "neckExt"}));
    QTest::mouseClick(page.chips()[1], Qt::LeftButton);  // again: stays chosen
    EXPECT_TRUE(page.chips()[1]->isChecked());
    QTest::mouseClick(page.chips()[3], Qt::LeftButton);  // 등
    EXPECT_EQ(page.shownIds(), (QStringList{"squeeze", "catCow", "twist"}));
    QTest::mouseClick(page.chips()[5], Qt::LeftButton);  // 옆구리
    EXPECT_EQ(page.shownIds(), (QStringList{"sideBend", "reach"}));
    QTest::mouseClick(page.chips()[0], Qt::LeftButton);
    EXPECT_EQ(page.shownIds().size(), 14);
    EXPECT_TRUE(page.chips()[0]->isChecked());
    EXPECT_FALSE(page.chips()[5]->isChecked());
    shot(page, "stretch-page");

    StretchCard* levator = page.cards()[2];
    // Without a position, mouseClick hits the middle of the widget, well inside the rounded shape.
    QTest::mouseClick(levator, Qt::LeftButton);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], QStringList{"levator"});
    // A click outside the rounded corner does nothing.
    QTest::mouseClick(levator, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(started.size(), 1u);
    QTest::mouseClick(page.routineCard()->startButton(), Qt::LeftButton);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (QStringList{"chinTuck", "chest", "neckSide", "catCow"}));
}

TEST(RoutineCard, TitlesAndMinutes) {
    TempStore store;
    RoutineCard card(PostureLog::shared(), nullptr, false);
    EXPECT_EQ(card.title(), u"굳은 목과 등을 깨우는\n3분 루틴"_s);
    EXPECT_EQ(card.lines(), QStringList{u"아직 기록이 적어 가장 효과 좋은 동작으로 골랐어요"_s});
    EXPECT_EQ(card.countLabel(), u"4동작"_s);
    // The same card is asked again after one recorded alert, so its title and lines must follow
    // the log and not stay as they were at construction.
    PostureLog::shared().record(PostureEntry::Kind::alert, {IssueKind::slouch}, std::nullopt);
    EXPECT_EQ(card.title(), u"내 자세 기록으로 고른\n4가지 동작"_s);
    EXPECT_EQ(card.lines(), QStringList{u"등이 자주 굽어 가슴을 열고 등을 깨워요"_s});
    std::vector<Stretch> three{*StretchLibrary::find("chinTuck"), *StretchLibrary::find("catCow"),
                               *StretchLibrary::find("chest")};
    EXPECT_EQ(RoutineCard::minutes(three), 2);  // 104 s
    std::vector<Stretch> exact{
        *StretchLibrary::find("chinTuck"), *StretchLibrary::find("chinTuck"),
        *StretchLibrary::find("chinTuck"), *StretchLibrary::find("chinTuck"),
        *StretchLibrary::find("chinTuck"), *StretchLibrary::find("chinTuck")};
    EXPECT_EQ(RoutineCard::minutes(exact), 3);  // 180 s
    exact.push_back(*StretchLibrary::find("eyes"));
    // The six stretches fill three minutes exactly and stay at 3; any time beyond a whole minute
    // counts as another one.
    EXPECT_EQ(RoutineCard::minutes(exact), 4);
    // The height depends on the width, so it is asked for the width the card is about to get.
    card.resize(860, card.heightForWidth(860));
    shot(card, "routine-card");
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST(RepBurst, PopsForEightTenthsOfASecondPerChange) {
    VirtualTime vt;
    // The starting value lies far in the past, and creating the burst with it must not count as a
    // change.
    RepBurst burst(-1e18);
    EXPECT_FALSE(burst.showing());  // the first value shows nothing
    burst.setAt(100);
    EXPECT_TRUE(burst.showing());
    vt.advance(0.5);
    burst.setAt(100.5);  // a second repetition does not extend the first hide
    // Now 0.81 s after the first change but only 0.31 s after the second: the burst is gone, so
    // the first change set the time.
    vt.advance(0.31);
    EXPECT_FALSE(burst.showing());
    // At 1.31 s, the second change's own 0.8 s have passed too, and nothing has come back.
    vt.advance(0.5);
    EXPECT_FALSE(burst.showing());
}

TEST(StretchCard, HoverPlaysTheFigureFromItsStart) {
    VirtualTime vt;
    StretchCard card(*StretchLibrary::find("shrug"), nullptr);
    card.resize(260, card.sizeHint().height());
    EXPECT_FALSE(card.figure()->playing());
    // Moves the clock away from the time of construction, so the check on the start can tell the
    // two apart.
    vt.advance(3);
    card.setHovered(true);
    EXPECT_TRUE(card.figure()->playing());
    EXPECT_EQ(card.figure()->start(), vt.clock.awake());
    card.setHovered(false);
    EXPECT_FALSE(card.figure()->playing());
}

}  // namespace
}  // namespace sv::test

namespace sv::test {
namespace {

TEST(SessionView, OutlivingItsSessionShowsNothingMore) {
    CoachRig r;
    auto& s = r.start({"chinTuck"});
    SessionView view(s, *r.feed);
    view.resize(1000, 700);
    view.show();
    s.begin();
    // Destroys the session while the view still exists; from here on the reference s must not be
    // used.
    r.session.reset();
    EXPECT_FALSE(view.isVisible());
    view.resize(1100, 700);  // a late resize reads nothing of the dead session
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    // Rendering runs the paint code although the view is hidden, so drawing is exercised without a
    // session as well.
    view.render(&img);
}

}  // namespace
}  // namespace sv::test
