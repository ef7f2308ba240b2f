/*
 * Checks the work-life views twice over: as plain calculations from given values, and as live
 * widgets. The live tests feed sitting and posture checks into WorkLife and PostureLog under a
 * clock that moves only when told, put the view in a Host, then compare what the view reports with
 * its pixels. The clock, the settings store and the power source come from the WorkRig base and
 * are shared by both models, so the order of at(), sit() and recording calls decides what a view
 * sees. A Host has to exist before geometry is read, since it gives the view its size. Animations
 * advance only through time.advance, which lets a test stop midway through one.
 */
#include "panel/PanelModel.h"
#include "support/Frames.h"
#include "system/Fmt.h"
#include "ui/Controls.h"
#include "ui/Floater.h"
#include "ui/Icons.h"
#include "ui/Ink.h"
#include "ui/Motion.h"
#include "worklife/DayStrip.h"
#include "worklife/InsightsCard.h"
#include "worklife/SittingChart.h"
#include "worklife/WorkLife.h"
#include "worklife/WorkLifeCard.h"
#include "worklife_rig.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using namespace sv;
using test::seoul;
using Kind = PostureEntry::Kind;

namespace {

// The view inside a dark host with room above it for floating cards, shown and laid out.
struct Host {
    // Adding the view to this window's layout makes the window its parent, so the views the tests
    // create with new are deleted along with the Host.
    QWidget window;
    // The 48 added to the width are the two 24-point side margins, so the view itself gets
    // `width`. The height comes from the size hint at this moment; a view that grows later needs
    // the window resized by the test.
    explicit Host(QWidget* view, int width, int above = 90) {
        window.setStyleSheet("background: #1B1E24");
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(24, above, 24, 24);
        box->addWidget(view);
        window.resize(width + 48, above + 24 + view->sizeHint().height());
        window.show();
        // Lets the pending layout run, so that positions and sizes can be read as soon as the
        // constructor returns.
        QApplication::processEvents();
    }
    // Saves the window as a picture for a person to look at and returns the same image, so a test
    // can also check pixels in it.
    QImage shot(const char* name) {
        QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(0x1B, 0x1E, 0x24));
        // With DrawChildren alone the window's own background is left out, which is why the image
        // is filled with the same dark colour first.
        window.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        QDir().mkpath("/tmp/shots-worklife");
        img.save(QString("/tmp/shots-worklife/%1.png").arg(name));
        return img;
    }
};

// Sent straight to the widget and handled before the call returns, so the hover state can be
// checked on the next line. `at` is in the widget's own coordinates.
void move(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}
void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
}

// The WorkRig base is built first, so the store, clock and power source are ready when the two
// models are made. A Host inside a test body is destroyed before these members, so its view goes
// before the models it was given.
class Views : public test::WorkRig {
protected:
    // Log and work share one settings store, as two parts of the same saved state.
    Views() : log(store.defaults()), work(store.defaults()) {}
    // Sits from `from` to `until` with ticks close enough to keep one span.
    void sit(double from, double until) {
        // No idle time means someone is at the machine during the ticks that follow.
        power.idle = 0;
        // Ticks come 150 s apart: from 9:00 to 9:25 that is ten, the last at 9:22:30, and the
        // refresh below then lands exactly on 9:25. The clock stays at `until` afterwards.
        for (double t = from; t < until; t += 150) {
            at(t);
            work.refresh();
        }
        at(until);
        work.refresh();
    }
    PostureLog log;
    WorkLife work;
    PanelModel panel;
};

}  // namespace

TEST(WorkLifeCardContent, FollowsTheStreak) {
    // Progress is the streak over 50 minutes: 25 gives 0.5, 49 gives 0.98, and 120 is held at 1.
    // With a streak of 0 there is no progress, and the texts then depend on whether the person
    // sits.
    struct Case {
        int streak;
        bool sitting;
        std::optional<double> progress;
        QColor first;
        const char* headline;
        const char* hint;
    } cases[] = {
        {0, false, std::nullopt, {}, "자리를 비운 중이에요", "돌아오면 다시 세어요"},
        {0, true, std::nullopt, {}, "이어서 앉아 있어요", "50분이 되면 일어나자고 알려 드려요"},
        {25, true, 0.5, Theme::blue(), "이어서 앉아 있어요", "50분이 되면 일어나자고 알려 드려요"},
        {49, true, 0.98, Theme::blue(), "이어서 앉아 있어요", "50분이 되면 일어나자고 알려 드려요"},
        {50, true, 1.0, Theme::coral(), "일어날 시간이에요", "3분만 걸어도 허리와 다리가 풀려요"},
        {120, true, 1.0, Theme::coral(), "일어날 시간이에요", "3분만 걸어도 허리와 다리가 풀려요"},
    };
    for (const Case& c : cases) {
        const auto content = WorkLifeCard::content(WorkDay{}, c.streak, c.sitting, 0);
        EXPECT_EQ(content.streak, c.streak);
        EXPECT_EQ(content.progress, c.progress) << c.streak;
        // Without progress the case names no colour, so there is nothing to compare.
        if (c.progress) {
            EXPECT_EQ(content.colors.front(), c.first) << c.streak;
        }
        EXPECT_EQ(content.headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(content.hint, QString::fromUtf8(c.hint));
    }
    // A day without a record, with focus time.
    const auto empty = WorkLifeCard::content(WorkDay{}, 0, false, 42);
    // The figures have a fixed order: time sat, times away, longest sitting, focus, breaths. The
    // 42 passed as the last argument shows up in the fourth, and a day without spans reads as
    // zeros, not blanks.
    const std::array<const char*, 5> values{"0분", "0번", "0분", "42분", "0번"};
    const std::array<const char*, 5> labels{"오늘 앉은 시간", "자리 비움", "가장 길게 이어 앉음",
                                            "오늘 집중", "1분 호흡"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(empty.figures[i].first, QString::fromUtf8(values[i]));
        EXPECT_EQ(empty.figures[i].second, QString::fromUtf8(labels[i]));
    }
    WorkDay d;
    // Two sittings of 100 and 35 minutes with 1000 s between them: 135 minutes in total, one time
    // away, and 100 minutes as the longest.
    d.spans = {{0, 100 * 60}, {7000, 7000 + 35 * 60}};
    d.breathes = 2;
    const auto full = WorkLifeCard::content(d, 3, true, 0);
    EXPECT_EQ(full.figures[0].first, u"2시간 15분"_s);
    EXPECT_EQ(full.figures[1].first, u"1번"_s);
    EXPECT_EQ(full.figures[2].first, u"1시간 40분"_s);
    EXPECT_EQ(full.figures[4].first, u"2번"_s);
}

TEST_F(Views, WorkLifeCardShowsTheStreakAndBreathes) {
    // Sitting is recorded before the card exists, so the card has to pick up a streak already
    // under way.
    sit(seoul(9), seoul(9, 25));
    work.focusMinutes = [](double) { return 18.0; };
    int breaths = 0;
    panel.breathe = [&] { ++breaths; };
    auto* card = new WorkLifeCard(panel, work, log);
    Host host(card, 640);
    EXPECT_EQ(card->current().streak, 25);
    EXPECT_EQ(card->current().figures[3].first, u"18분"_s);
    const QImage img = host.shot("worklife_card_25");
    // Half a blue ring: the upper right arc is drawn, the lower left is track only.
    const QPoint ring =
        card->mapTo(&host.window, QPoint(int(WorkLifeCard::kPad), int(WorkLifeCard::kPad)));
    // At 25 of 50 minutes the arc covers the right half, so the blue channel is high at a point on
    // the right and low at one on the left.
    EXPECT_GT(qBlue(img.pixel(ring + QPoint(78, 30))), 150);
    EXPECT_LT(qBlue(img.pixel(ring + QPoint(6, 54))), 120);

    card->breatheButton()->click();
    EXPECT_EQ(breaths, 1);
    work.rested(RestKind::breathe);
    // A breathing rest ends the streak without ending the sitting: the count is 0 again while the
    // headline still says the person sits.
    EXPECT_EQ(card->current().streak, 0);
    EXPECT_EQ(card->current().headline, u"이어서 앉아 있어요"_s);
    EXPECT_EQ(card->current().figures[4].first, u"1번"_s);

    // The streak counts from the rest at 9:25, so 10:20 makes 55 minutes, past the 50 at which the
    // headline changes.
    sit(seoul(9, 25), seoul(10, 20));
    // Up to two seconds of frames, stopping once nothing moves, so the picture shows the card at
    // rest.
    for (int i = 0; i < 120 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
    host.shot("worklife_card_55");
    EXPECT_EQ(card->current().headline, u"일어날 시간이에요"_s);
}

TEST_F(Views, TheStreakCountsToItsNewMinutesAndComesToRest) {
    sit(seoul(9), seoul(9, 9));
    auto* card = new WorkLifeCard(panel, work, log);
    Host host(card, 640);
    // The first value shows at once.
    EXPECT_EQ(card->streakText().text(), u"9"_s);
    EXPECT_FALSE(Moving::anyRunning());
    // The ring's square in the card's coordinates, the part saved in each frame below.
    const QRect ring{int(WorkLifeCard::kPad), int(WorkLifeCard::kPad), int(WorkLifeCard::kRing),
                     int(WorkLifeCard::kRing)};
    struct Step {
        double until;  // minutes past 9:00 the sitting reaches
        const char* shows;
    };
    // Counting up a digit, carrying into a new one, and back to nothing after a break.
    for (const Step& s : {Step{10, "10"}, Step{11, "11"}, Step{0, "0"}}) {
        SCOPED_TRACE(s.shows);
        // Each sitting carries on from where the clock stands: 9:09 to 9:10, then to 9:11. A
        // target of 0 stands for a rest instead.
        if (s.until > 0)
            sit(now(), seoul(9, int(s.until)));
        else
            work.rested(RestKind::breathe);
        EXPECT_EQ(card->streakText().text(), QString::fromUtf8(s.shows));
        // The clock has not moved since the change, so the new text is set while its animation is
        // still at the start.
        EXPECT_LT(card->streakText().progress(), 0.05);
        test::saveFrame(*card, u"streak"_s, ring);
        // Nine frames are 0.15 s.
        for (int i = 0; i < 9; ++i) time.advance(1.0 / 60);
        test::saveFrame(*card, u"streak"_s, ring);
        // A smooth half-second spring: well under way, not there yet.
        EXPECT_GT(card->streakText().progress(), 0.5);
        EXPECT_LT(card->streakText().progress(), 0.9);
        // The limit of 120 frames makes an animation that does not end fail the checks below
        // instead of hanging the test.
        for (int i = 0; i < 120 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        test::saveFrame(*card, u"streak"_s, ring);
        EXPECT_DOUBLE_EQ(card->streakText().progress(), 1);
        EXPECT_FALSE(Moving::anyRunning());
    }
}

// The rolling streak repaints the ring alone, and the card then skips its texts: a repaint
// of any part still draws that part as the whole card does.
TEST_F(Views, APartRepaintDrawsWhatTheWholeCardDrawsThere) {
    sit(seoul(9), seoul(9, 25));
    auto* card = new WorkLifeCard(panel, work, log);
    Host host(card, 640);
    // The reference picture. Empty render flags leave out the background and the child widgets, so
    // both this and the partial pictures hold only what the card paints itself.
    QImage whole(card->size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    card->render(&whole, {}, {}, QWidget::RenderFlags());
    const int pad = int(WorkLifeCard::kPad), ring = int(WorkLifeCard::kRing);
    const QRect parts[] = {
        {pad, pad, ring, ring},                          // the streak's own repaint
        {pad + ring + 10, pad, 200, ring},               // headline and hint
        {0, pad + ring + 18, card->width(), 40},          // the figures
        {pad + ring - 20, pad + 10, 60, 30},             // across the ring's edge
    };
    for (const QRect& part : parts) {
        SCOPED_TRACE(part.x());
        QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Render moves the region's corner to the offset given. Passing the part's own corner
        // keeps it in place, so the same rectangle can be cut from both images.
        card->render(&img, part.topLeft(), QRegion(part), QWidget::RenderFlags());
        EXPECT_EQ(img.copy(part), whole.copy(part));
        // Two empty images would be equal as well; this rules out a match where nothing was
        // painted.
        QImage blank(part.size(), img.format());
        blank.fill(Qt::transparent);
        EXPECT_NE(img.copy(part), blank) << "every part has something drawn";
    }
}

TEST(DayStripRules, AxisLabelsAndBars) {
    const QTimeZone seoulZone("Asia/Seoul");
    const double now = seoul(12);
    // With no spans the axis falls back to 7:00 to 21:00.
    auto a = DayStrip::axis({}, now, seoulZone);
    EXPECT_EQ(a.lo, 7);
    EXPECT_EQ(a.hi, 21);
    EXPECT_EQ(a.from, seoul(7));
    std::vector<int> hours;
    for (auto [h, x] : DayStrip::hourLabels(a, 420)) hours.push_back(h);
    // A label stands every three hours from the axis's start; the next would be 22, past the end
    // at 21.
    EXPECT_EQ(hours, (std::vector<int>{7, 10, 13, 16, 19}));

    // The axis widens to whole hours around the spans: 5:40 goes down to 5 and 22:10 goes up to
    // 23.
    const std::vector<WorkDay::Span> wide{{seoul(5, 40), seoul(6, 30)}, {seoul(20), seoul(22, 10)}};
    a = DayStrip::axis(wide, now, seoulZone);
    EXPECT_EQ(a.lo, 5);
    EXPECT_EQ(a.hi, 23);
    const auto labels = DayStrip::hourLabels(a, 420);
    hours.clear();
    for (auto [h, x] : labels) hours.push_back(h);
    EXPECT_EQ(hours, (std::vector<int>{5, 8, 11, 14, 17, 20, 23}));
    // Hours 5 and 23 lie on the strip's very edges, at 0 and 420, so their labels are moved 12
    // points inwards to 12 and 408.
    EXPECT_DOUBLE_EQ(labels.back().second, 408);
    EXPECT_DOUBLE_EQ(labels.front().second, 12);

    // Bars: a short span keeps 4 points visible and 12 to point at; spans past either end of
    // the axis are cut at the strip's edges.
    a = DayStrip::axis({}, now, seoulZone);  // 7:00–21:00 over 420 points: 30 per hour
    // 9:00 is two hours past 7:00, so the bar starts at 60. Twenty seconds would be under 0.2
    // points wide, hence the minimum widths; the area to point at is centred on the visible bar,
    // from 56 to 68.
    auto b = DayStrip::bar({seoul(9), seoul(9, 0, 20)}, a, 420);
    EXPECT_DOUBLE_EQ(b.visible.left(), 60);
    EXPECT_DOUBLE_EQ(b.visible.width(), 4);
    EXPECT_DOUBLE_EQ(b.hit.width(), 12);
    EXPECT_DOUBLE_EQ(b.hit.center().x(), b.visible.center().x());
    EXPECT_DOUBLE_EQ(b.visible.height(), 26);
    // 23:30 would fall at 495 and is cut to 420. In the next case 6:00 would fall at -30 and is
    // cut to 0.
    b = DayStrip::bar({seoul(20), seoul(23, 30)}, a, 420);
    EXPECT_DOUBLE_EQ(b.x1, 420);
    b = DayStrip::bar({seoul(6), seoul(8)}, a, 420);
    EXPECT_DOUBLE_EQ(b.x0, 0);
    EXPECT_DOUBLE_EQ(b.x1, 30);

    // The popover stays within the strip.
    EXPECT_DOUBLE_EQ(DayStrip::popoverLeft(0, 6, 180, 420), 0);
    // A 180-point card is centred on the bar and held between 0 and 240. Here the centre 415 would
    // put it at 325, so it stops at 240; for the bar from 200 to 220 it stands at 210 - 90 = 120.
    EXPECT_DOUBLE_EQ(DayStrip::popoverLeft(410, 420, 180, 420), 240);
    EXPECT_DOUBLE_EQ(DayStrip::popoverLeft(200, 220, 180, 420), 120);
}

TEST(DayStripRules, ChecksColoursAndPopoverTexts) {
    const WorkDay::Span span{seoul(9), seoul(10)};
    // Entries count from the span's start until 60 s after its end, both included. Absent and away
    // entries drop out, which leaves four: good, corrected, alert, good.
    const std::vector<PostureEntry> entries{
        {seoul(8, 59, 59), Kind::alert, {}, {}},  // before the start
        {seoul(9), Kind::good, {}, {}},           // at the start
        {seoul(9, 10), Kind::absent, {}, {}},     // not judged
        {seoul(9, 20), Kind::away, {}, {}},
        {seoul(9, 30), Kind::corrected, {IssueKind::slouch}, {}},  // good, issue still counts
        {seoul(9, 40), Kind::alert, {IssueKind::slouch, IssueKind::lean}, {}},
        {seoul(10, 1), Kind::good, {}, {}},      // 60 s after the end
        {seoul(10, 1, 1), Kind::alert, {}, {}},  // 61 s after
    };
    const auto in = DayStrip::inside(span, entries);
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in.front().t, seoul(9));
    EXPECT_EQ(in.back().t, seoul(10, 1));
    EXPECT_EQ(DayStrip::color(in), Theme::orange());  // 3 of 4 good

    // 17 of 20 good is 85 % and green, 3 of 5 is 60 % and orange, 5 of 9 is about 56 % and red. An
    // empty list has a grey of its own, so it does not read as a bad score.
    struct Share {
        int good, alerts;
        QColor color;
    } shares[] = {{17, 3, Theme::green()},
                  {3, 2, Theme::orange()},
                  {5, 4, Theme::red()},
                  {0, 0, colorHex(0x6B7684)}};
    for (const Share& s : shares) {
        std::vector<PostureEntry> list;
        for (int i = 0; i < s.good; ++i) list.push_back({0, Kind::good, {}, {}});
        for (int i = 0; i < s.alerts; ++i) list.push_back({0, Kind::alert, {}, {}});
        EXPECT_EQ(DayStrip::color(list), s.color) << s.good << "/" << s.alerts;
    }

    // Corrected counts as good, giving 3 of 4 or 75 %. Slouch appears in the corrected entry and
    // in the alert, so it comes to 2 against 1 for lean.
    const auto t = SpanPopover{span, in, Theme::orange()}.texts();
    EXPECT_EQ(t.range, Fmt::clock(seoul(9)) + u" – "_s + Fmt::clock(seoul(10)));
    EXPECT_EQ(t.length, u"1시간 0분 앉아 있었어요"_s);
    EXPECT_EQ(t.checks, u"바른 자세 75% · 확인 4번 · 알림 1번"_s);
    EXPECT_EQ(t.problem, u"가장 잦은 자세 · "_s + title(IssueKind::slouch) + u" 2번"_s);

    // A span of 20 s reads as one minute, not zero, and one of 59 min 40 s below reads as 1 hour 0
    // minutes, not as 60 minutes. Without checks there is no problem line at all.
    const auto none = SpanPopover{{seoul(9), seoul(9, 0, 20)}, {}, colorHex(0x6B7684)}.texts();
    EXPECT_EQ(none.checks, u"이 구간엔 자세 확인이 없었어요"_s);
    EXPECT_EQ(none.problem, std::nullopt);
    EXPECT_EQ(none.length, u"1분 앉아 있었어요"_s);
    EXPECT_EQ((SpanPopover{{0, 59 * 60 + 40}, {}, {}}.texts().length),
              u"1시간 0분 앉아 있었어요"_s);
    EXPECT_EQ((SpanPopover{{0, 90 * 60}, {}, {}}.texts().length), u"1시간 30분 앉아 있었어요"_s);
}

TEST_F(Views, DayStripPopoverFollowsThePointerAndStaysInside) {
    auto* strip = new DayStrip;
    const std::vector<PostureEntry> entries{
        {seoul(7, 20), Kind::good, {}, {}},
        {seoul(7, 25), Kind::alert, {IssueKind::forwardHead}, {}}};
    // The strip gets a view into the test's vector, not a copy. The vector is declared before the
    // Host, so it outlives the strip.
    strip->entries = [&]() -> std::span<const PostureEntry> { return entries; };
    strip->setSpans(
        {{seoul(7), seoul(7, 30)}, {seoul(7, 31), seoul(8, 10)}, {seoul(19), seoul(21)}});
    at(seoul(15));
    Host host(strip, 420);
    // Bar positions are worked out with the strip's own rules instead of fixed pixels. At 30
    // points an hour the first bar spans 0 to 15 and the second 15.5 to 35, close neighbours at
    // the left edge.
    const auto a = DayStrip::axis(strip->spans(), now(), QTimeZone("Asia/Seoul"));
    const auto first = DayStrip::bar(strip->spans()[0], a, strip->width());
    const auto second = DayStrip::bar(strip->spans()[1], a, strip->width());

    move(*strip, first.hit.center());
    EXPECT_EQ(strip->hovered(), 0);
    QRectF pop = strip->popoverRect();
    ASSERT_FALSE(pop.isEmpty());
    EXPECT_DOUBLE_EQ(pop.left(), 0);  // pushed inside at the left edge
    EXPECT_DOUBLE_EQ(pop.bottom(), DayStrip::kTop - 12);
    for (int i = 0; i < 20; ++i) time.advance(0.02);  // let it come in
    host.shot("day_strip_hover");

    // No leave event comes between the two bars, so the hovered index has to go from 0 to 1
    // directly.
    move(*strip, second.hit.center());  // straight to the neighbour
    EXPECT_EQ(strip->hovered(), 1);
    move(*strip, DayStrip::bar(strip->spans()[2], a, strip->width()).hit.center());
    pop = strip->popoverRect();
    EXPECT_LE(pop.right(), strip->width() + 0.01);

    // The spans change under the pointer: an index past them shows nothing.
    strip->setSpans({{seoul(7), seoul(7, 30)}});
    EXPECT_TRUE(strip->popoverRect().isEmpty());
    leave(*strip);
    EXPECT_EQ(strip->hovered(), std::nullopt);
}

TEST_F(Views, AHoveredBarLiftsWithItsCardAndSettlesBackWhenLeft) {
    auto* strip = new DayStrip;
    strip->setSpans({{seoul(9), seoul(11)}});
    at(seoul(15));
    Host host(strip, 420);
    const auto a = DayStrip::axis(strip->spans(), now(), QTimeZone("Asia/Seoul"));
    const auto bar = DayStrip::bar(strip->spans()[0], a, strip->width());
    // The bar's drawn height down its middle column.
    auto height = [&] {
        QImage img(strip->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        strip->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            n += qAlpha(img.pixel(int(bar.visible.center().x()), y)) > 128;
        return n;
    };
    // The bar grows to 150 % and the card comes in on one quick spring, both ways.
    struct Step {
        const char* name;
        std::function<void()> act;
        int from, to;
    };
    // The steps depend on their order: the second starts from the raised bar that the first leaves
    // behind. 39 is 150 % of 26.
    const Step steps[] = {{"pointer on", [&] { move(*strip, bar.hit.center()); }, 26, 39},
                          {"pointer off", [&] { leave(*strip); }, 39, 26}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        // A reference spring started at the same virtual moment as the strip's own. The bar and
        // the card are both compared with it, which shows that they move together and with this
        // timing.
        Animated ref(0);
        ref.set(1, Anim::spring(0.13, 1.0), time.clock.now());
        st.act();
        auto* card = host.window.findChild<Floater*>();
        ASSERT_TRUE(card);
        // 1 when the card comes in, 0 when it goes out; the growing bar tells which.
        const double shown = st.to > st.from ? 1 : 0;
        EXPECT_NEAR(height(), st.from, 1);
        EXPECT_NEAR(card->appearance(), 1 - shown, 1e-9);
        // Three frames are 0.05 s.
        for (int i = 0; i < 3; ++i) time.advance(1.0 / 60);
        const double p = ref.value(time.clock.now());
        // Makes sure the spring is well between its ends; near 0 or 1 a sudden jump could pass for
        // the animation.
        ASSERT_GT(p, 0.2);
        ASSERT_LT(p, 0.9);
        // At p = 0.5, for example, the bar would be 32.5 high on the way up and on the way down.
        EXPECT_NEAR(height(), st.from + (st.to - st.from) * p, 1.5);
        EXPECT_NEAR(card->appearance(), shown ? p : 1 - p, 2e-3);
        for (int i = 0; i < 120 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_NEAR(height(), st.to, 1);
        EXPECT_DOUBLE_EQ(card->appearance(), shown);
        // Once faded out, the card is hidden as well, not just left transparent.
        EXPECT_EQ(card->isVisible(), bool(shown));
    }
}

TEST(InsightsCardLayout, RowsCountAndWrapping) {
    const auto line = [](const char* id, QString text) {
        return Insights::Line{id, "hourglass", text, std::nullopt, 1};
    };
    // The explanatory text stands in only when there are no lines; as soon as a row shows, it is
    // empty.
    auto l = InsightsCard::layout({}, 520);
    EXPECT_TRUE(l.rows.empty());
    EXPECT_TRUE(l.count.isEmpty());
    EXPECT_FALSE(l.empty.isEmpty());

    std::vector<Insights::Line> lines;
    for (const char* id : {"a", "b", "c"}) lines.push_back(line(id, u"오늘 25분 집중했어요."_s));
    l = InsightsCard::layout(lines, 520);
    EXPECT_EQ(l.rows.size(), 3u);
    EXPECT_TRUE(l.count.isEmpty());
    EXPECT_TRUE(l.empty.isEmpty());
    const double three = l.height;

    // With eleven more there are 14 lines. Three rows still show, in the order given, and the
    // count names all 14, including those on the card.
    for (int i = 0; i < 11; ++i) lines.push_back(line("x", u"더"_s));
    l = InsightsCard::layout(lines, 520);
    EXPECT_EQ(l.rows.size(), 3u);
    EXPECT_EQ(l.count, u"14가지 모두 보기"_s);
    EXPECT_EQ(l.rows[0].line.id, "a");

    // A long sentence wraps under itself and makes the card taller.
    lines[0].text =
        u"지난주보다 바른 자세가 10%p 늘었어요(70% → 80%). 지난주보다 바른 자세가 10%p "
        "늘었어요(70% → 80%). 지난주보다 바른 자세가 10%p 늘었어요."_s;
    l = InsightsCard::layout(lines, 520);
    EXPECT_GT(l.height, three + 20);
    EXPECT_GT(l.rows[0].text.height(), 40);
    // The next row starts from the wrapped text's bottom, at least 14 points below it, so a long
    // sentence pushes the others down.
    EXPECT_GE(l.rows[1].icon.top(), l.rows[0].text.bottom() + 14);
}

TEST_F(Views, InsightsCardExplainsItselfThenShowsTheTopLines) {
    auto* card = new InsightsCard(work, log);
    Host host(card, 560, 24);
    EXPECT_TRUE(card->currentLayout().rows.empty());
    host.shot("insights_card_empty");

    // A week of records: an afternoon slump, long sitting, close to the screen.
    for (int d = -6; d <= 0; ++d)
        for (int m = 0; m < 60; m += 5) {
            at(seoul(15, m, 0, d));
            Metrics mt;
            mt.viewDistance = 44;
            log.record(m % 3 ? Kind::good : Kind::alert, {IssueKind::forwardHead}, mt);
        }
    // The clock goes back from 15:55 to that day's morning for 130 minutes of sitting; the 16:00
    // set below puts it after both records.
    sit(seoul(8, 0, 0, 0), seoul(10, 10, 0, 0));
    at(seoul(16));
    work.focusMinutes = [](double) { return 30.0; };
    card->updateGeometry();
    // The host was sized for the empty card. The rows need more height, so the window is fitted
    // again: the two 24-point margins plus the height the card wants at its width.
    host.window.resize(host.window.width(), 24 + 24 + card->heightForWidth(card->width()));
    QApplication::processEvents();
    const auto l = card->currentLayout();
    EXPECT_EQ(l.rows.size(), 3u);
    EXPECT_FALSE(l.count.isEmpty());
    host.shot("insights_card_lines");
}

TEST_F(Views, InsightsCardNeverClaimsMoreThanEveryAlert) {
    // Every alert of the week put right within the minute, recorded as the monitor does.
    for (int i = 0; i < 29; ++i) {
        // 29 alerts four hours apart run from 9:00 six days back to 1:00 on the day before today.
        // Each is corrected 20 s later, so the share put right within a minute is 29 of 29.
        at(seoul(9, 0, 0, -6) + i * 4 * 3600);
        log.record(Kind::alert, {IssueKind::forwardHead}, Metrics());
        at(now() + 20);
        log.record(Kind::corrected, {}, Metrics());
    }
    at(seoul(16));
    auto* card = new InsightsCard(work, log);
    Host host(card, 560, 24);
    host.window.resize(host.window.width(), 24 + 24 + card->heightForWidth(card->width()));
    QApplication::processEvents();
    // The sentence is looked for among the rows shown, whatever its place, and a failure prints
    // them all.
    QStringList shown;
    for (const InsightsCard::Row& r : card->currentLayout().rows) shown << r.line.text;
    EXPECT_TRUE(shown.contains(u"알림의 100%는 1분 안에 바로잡았어요."_s))
        << shown.join(u" | "_s).toStdString();
    host.shot("insights_card_fix_rate");
}

TEST_F(Views, SittingChartShowsSevenDaysAndTheHoveredOne) {
    at(seoul(12, 0, 0, 2));  // a Wednesday
    auto* chart = new SittingChart(work);
    Host host(chart, 480);
    ASSERT_EQ(chart->currentRows().size(), 7u);
    // Rows run from the oldest day to today: Thursday at index 0, Monday at 4, Wednesday at 6.
    EXPECT_EQ(chart->currentRows().back().label, u"수"_s);
    EXPECT_EQ(chart->currentRows().front().label, u"목"_s);
    for (const auto& r : chart->currentRows())
        EXPECT_EQ(SittingChart::tip(r, 0).lines[1].text, u"기록 없음"_s);

    // The clock goes back two days to record Monday, then returns to Wednesday noon. The breathing
    // rest is therefore Wednesday's, and Monday's tip below still shows 0 breaths.
    sit(seoul(9, 0, 0, 0), seoul(11, 30, 0, 0));  // Monday: 150 minutes
    at(seoul(12, 0, 0, 2));
    work.rested(RestKind::breathe);
    // Notes the days for which focus minutes are requested.
    std::vector<double> asked;
    work.focusMinutes = [&](double day) {
        asked.push_back(day);
        return 45.0;
    };
    const auto& rows = chart->currentRows();
    // Bar values are in hours: 150 minutes are 2.5.
    EXPECT_DOUBLE_EQ(chart->chart()->data().values[4][0], 2.5);
    EXPECT_DOUBLE_EQ(chart->chart()->data().values[6][0], 0);

    const auto l = chart->chart()->currentLayout();
    // Half a band past the fourth boundary is the middle of the fifth column, Monday's.
    move(*chart->chart(), {l.plot.left() + l.band * 4.5, l.plot.top() + 1});
    EXPECT_EQ(chart->hover(), u"월"_s);
    // Focus was asked for once, for the hovered day, named by its midnight in Seoul.
    EXPECT_EQ(asked, std::vector<double>{seoul(0)});
    const ChartTip tip = SittingChart::tip(rows[4], 45);
    EXPECT_EQ(tip.lines[0].text, u"월요일"_s);
    EXPECT_EQ(tip.lines[1].text, u"앉은 시간 2시간 30분"_s);
    EXPECT_EQ(tip.lines[2].text, u"자리 비움 0번 · 가장 길게 2시간 30분"_s);
    EXPECT_EQ(tip.lines[3].text, u"집중 45분 · 호흡 0번"_s);
    EXPECT_EQ(tip.lines[3].color, Ink::sub());
    // While one day is hovered, its neighbour is dimmed to 0.45; leaving the chart brings the bars
    // back to full strength.
    EXPECT_EQ(chart->chart()->barOpacity(3), 0.45);
    host.shot("sitting_chart_hover");

    // On the first and last day a tooltip centred on its bar is most likely to run over the
    // chart's edge, so these two are checked.
    for (int i : {0, 6}) {
        chart->chart()->setHover(i);
        const QRectF r = chart->chart()->tooltipRect();
        EXPECT_GE(r.left(), -0.01);
        EXPECT_LE(r.right(), chart->width() + 0.01);
    }
    leave(*chart->chart());
    EXPECT_EQ(chart->hover(), std::nullopt);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(chart->chart()->barOpacity(i), 1.0);
}

TEST(WorkLifeSymbols, EverySymbolShownHasAnIcon) {
    // This list is kept by hand, so a symbol newly used by a view has to be added here. Those of
    // the posture issues come from kIssueKinds below and follow it by themselves.
    std::vector<QString> names{"wind",
                               "chart.line.uptrend.xyaxis",
                               "chart.line.downtrend.xyaxis",
                               "clock.badge.exclamationmark",
                               "battery.25",
                               "figure.cooldown",
                               "checkmark.seal",
                               "bell.slash",
                               "hourglass",
                               "arrow.up.right",
                               "arrow.down.right",
                               "scope",
                               "moon.zzz",
                               "sunrise",
                               "eye.fill",
                               "eye.slash",
                               "figure.walk"};
    for (IssueKind k : kIssueKinds) names.push_back(symbol(k));
    for (const QString& n : names) EXPECT_TRUE(ui::hasIcon(n)) << n.toStdString();
}
