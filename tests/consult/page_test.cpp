/*
 * Tests the page that sums up a posture history: its texts and tiles, its habit cards, its
 * launcher and the report it passes to the chat. A test first fills the fixture's history, then
 * builds the page with page(), and reads back texts, cards and figure panels. Sums that need no
 * widget are checked straight through static functions such as DoctorPage::checkup and
 * HabitNumbers::of. Motion runs on the fixture's clock, so a test advances time before it reads a
 * moving value, and calls fit() after a change that alters the page's height.
 */
#include "view_fixture.h"

#include "consult/PageParts.h"
#include "support/Settle.h"
#include "system/Fmt.h"
#include "ui/Fade.h"
#include "ui/Theme.h"

#include <QAbstractButton>

namespace sv {
namespace {

using consult::DoctorPage;
using test::entry;
using test::snap;
using Kind = PostureEntry::Kind;

class PageTest : public test::ViewTest {};

// n judged checks with small values that make no habit.
std::vector<PostureEntry> quiet(int n) {
    return test::checks(n, [](int) { return snap(0.5f, 1); });
}

TEST_F(PageTest, EmptyHistory) {
    history({});
    auto p = page();
    const QStringList t = texts(p.get());
    for (const char* s : {"지금은 크게 치우친 곳이 없어요", "기록이 조금 더 필요해요",
                          "자세 확인이 10번 넘게 쌓이면 알림까지 가지 않는 작은 습관도 찾아 "
                          "드려요. 지금 0번 쌓였어요."})
        EXPECT_TRUE(t.contains(s)) << s;
    // The tiles come back in a fixed order: good-posture ratio, habit count, most frequent issue,
    // average sitting time. Without data the ratio and the sitting time show a dash, not 0, while
    // the habit count does read zero.
    const auto tiles = DoctorPage::checkup({}, {}, {}, HabitReport());
    EXPECT_EQ(tiles[0].value, "—");
    EXPECT_EQ(tiles[0].note, "지난주 기록 없음");
    EXPECT_EQ(tiles[1].value, "0가지");
    EXPECT_EQ(tiles[1].note, "뚜렷한 습관 없음");
    EXPECT_EQ(tiles[2].value, "없음");
    EXPECT_EQ(tiles[2].note, "최근 7일");
    EXPECT_EQ(tiles[3].value, "—");
    EXPECT_TRUE(p->cards().empty());
    ASSERT_TRUE(p->launcher());
    save(p.get(), "page-0");
}

TEST_F(PageTest, NoHabitCardFollowsTheGate) {
    // Nine and ten stand on either side of the gate: at 9 the card asks for more checks and tells
    // the count so far, at 10 it already says that there is no clear habit.
    for (int n : {9, 10}) {
        history(quiet(n));
        auto p = page();
        const QStringList t = texts(p.get());
        if (n == 9) {
            EXPECT_TRUE(t.contains("기록이 조금 더 필요해요"));
            EXPECT_TRUE(
                t.contains("자세 확인이 10번 넘게 쌓이면 알림까지 가지 않는 작은 습관도 찾아 "
                           "드려요. 지금 9번 쌓였어요."));
        } else {
            EXPECT_TRUE(t.contains("뚜렷한 습관이 없어요"));
        }
        save(p.get(), QString("page-%1").arg(n));
    }
}

TEST_F(PageTest, CheckupRatiosAndSitting) {
    const double now = time.clock.now();
    // Ages are in seconds before now, so a negative one gives a check in the future.
    auto at = [&](double ago, Kind k) { return entry(now - ago, snap(), k); };
    // This week 4 good, 1 corrected, 1 alert; last week 1 good and 7 alerts (one exactly a week
    // old).
    std::vector<PostureEntry> e = {
        at(10, Kind::good),   at(20, Kind::good),      at(30, Kind::good),
        at(40, Kind::good),   at(50, Kind::corrected), at(60, Kind::alert),
        at(70, Kind::absent), at(80, Kind::away),      at(604800, Kind::good)};
    // 700000 seconds is a little over eight days, well inside last week.
    for (int i = 0; i < 7; ++i) e.push_back(at(700000 + i, Kind::alert));
    const auto tiles =
        DoctorPage::checkup(e, {{IssueKind::forwardHead, 4}}, {0, 0, 120, 60, 0}, HabitReport());
    // Corrected checks count as good, and absent or away ones are left out: (4 + 1) / 6 is 83%.
    // Last week has 1 good of 8, 12.5%, shown rounded up as 13%. The check exactly 604800 seconds
    // old must fall in last week, or both numbers change.
    EXPECT_EQ(tiles[0].value, "83%");
    EXPECT_EQ(tiles[0].note, "지난주 13%");
    EXPECT_EQ(tiles[2].value, title(IssueKind::forwardHead));
    EXPECT_EQ(tiles[2].note, "7일 동안 4번");
    // The average takes in the days with no sitting: 180 minutes over 5 entries is 36, not 90 over
    // the two days with a value.
    EXPECT_EQ(tiles[3].value, hm(36));
    // Checks dated ahead (a clock that was ahead) are in neither week until their day.
    auto ahead = e;
    // These alerts lie one, two and three days ahead. Counted into this week they would pull the
    // ratio from 5 of 6 down to 5 of 9.
    for (int i = 1; i <= 3; ++i) ahead.push_back(at(-i * 86400.0, Kind::alert));
    const auto later = DoctorPage::checkup(ahead, {}, {}, HabitReport());
    EXPECT_EQ(later[0].value, "83%");
    EXPECT_EQ(later[0].note, "지난주 13%");
    // Only the last seven entries are averaged: the two 999s at the front drop out and seven 60s
    // give one hour.
    std::vector<double> many = {999, 999, 60, 60, 60, 60, 60, 60, 60};
    EXPECT_EQ(DoctorPage::checkup({}, {}, many, HabitReport())[3].value, "1시간 0분");
    EXPECT_EQ(DoctorPage::ratio({at(1, Kind::good), at(2, Kind::alert)}), 50);

    history(e);
    seated = {120, 60, 0};
    auto p = page();
    EXPECT_TRUE(texts(p.get()).contains("이번 주 바른 자세"));
    save(p.get(), "page-83-13");
}

TEST_F(PageTest, HabitsCardsAndTheVerdict) {
    // Right tilt and a forward head.
    history(test::checks(14, [](int) {
        Snapshot s = snap(4, 1);
        s.forward = 4.5f;
        return s;
    }));
    auto p = page();
    // Fourteen checks are past the gate of ten, so both leanings count as habits and the card for
    // no habits must be missing.
    ASSERT_EQ(p->report().habits.size(), 2u);
    EXPECT_FALSE(p->findChild<QWidget*>("noHabits"));
    EXPECT_TRUE(texts(p.get()).contains("가장 먼저 챙길 곳은\n뒤통수 아래(후두밑근)이에요"));
    auto* front = p->findChild<consult::FigurePanel*>("front");
    auto* side = p->findChild<consult::FigurePanel*>("side");
    EXPECT_EQ(front->focusParts(), std::vector<Focus>{Focus::neckSide(1)});
    EXPECT_EQ(side->focusParts(), (std::vector<Focus>{Focus::neckBack, Focus::chest}));

    // Header taps: open, switch, close.
    auto cards = p->cards();
    ASSERT_EQ(cards.size(), 2u);
    p->toggle(cards[0]->habit().id);
    EXPECT_EQ(p->open(), cards[0]->habit().id);
    // This also pins the order of the cards: were "tilt" the first card, the second tap would
    // close it instead of switching to it.
    p->toggle("tilt");
    EXPECT_EQ(p->open(), "tilt");
    // The cards are fetched again after the taps, so the count is made on what the page holds now.
    // Opening one card must have closed the other.
    cards = p->cards();
    EXPECT_EQ(std::count_if(cards.begin(), cards.end(), [](auto* c) { return c->expanded(); }), 1);
    for (auto* c : cards)
        if (c->expanded()) {
            EXPECT_EQ(c->blockTitles(),
                      QStringList({"짧아져 뭉치는 곳", "늘어나 지치는 곳", "왜 그럴까요",
                                   "이렇게 풀어요", "처방", "자리에서 바꿀 것"}));
            EXPECT_EQ(c->stretchButtons(), QStringList({"neckSide", "levator"}));
        }
    // Lets the fold come to rest before the height is fitted and the picture taken.
    time.advance(1);
    fit(p.get());
    save(p.get(), "page-habits-open");
    p->toggle("tilt");
    EXPECT_FALSE(p->open());
}

// A header tap folds cards on the cards' spring: an opening card grows from its closed height
// as its content comes in; a closing one shrinks while a picture of its content rises and
// fades above it. At rest each card stands at its content's height and nothing ticks.
TEST_F(PageTest, HabitCardsFoldOnTheirSpring) {
    history(test::checks(14, [](int) {
        Snapshot s = snap(4, 1);
        s.forward = 4.5f;
        return s;
    }));
    auto p = page();
    ASSERT_EQ(p->cards().size(), 2u);
    const QString a = p->cards()[0]->habit().id, b = p->cards()[1]->habit().id;
    // Looks the card up afresh at each use, by id, so no pointer is kept across a toggle. An
    // unknown id gives null, which the checks below don't guard against.
    auto card = [&](const QString& id) -> consult::HabitCard* {
        for (auto* c : p->cards())
            if (c->habit().id == id) return c;
        return nullptr;
    };
    auto ghosts = [&] { return p->findChildren<Ghost*>(Qt::FindDirectChildrenOnly); };
    struct Case {
        const char* name;
        QString tap;
        std::optional<QString> opening, closing;
    };
    // The order matters, as each case starts from the state the one before left: the first card
    // opens, the second takes over from it, then the second closes.
    const Case cases[] = {
        {"opening one", a, a, std::nullopt},
        {"opening the other", b, b, a},
        {"closing it", b, std::nullopt, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double openHeight = 0;
        int contentTop = 0;
        // Height and position have to be read before the tap, because the closing card gives up
        // its body at once.
        if (c.closing) {
            openHeight = card(*c.closing)->foldHeight();
            ASSERT_GT(openHeight, 100);
            contentTop = card(*c.closing)->body()->mapTo(p.get(), QPoint()).y();
        }
        p->toggle(c.tap);
        fit(p.get());
        EXPECT_TRUE(Moving::anyRunning());
        if (c.opening) {
            EXPECT_DOUBLE_EQ(card(*c.opening)->foldHeight(), 0);
        }
        if (c.closing) {
            EXPECT_FALSE(card(*c.closing)->body());
            // The body is gone but the fold still has its full height, so the cards below don't
            // jump when the closing starts.
            EXPECT_DOUBLE_EQ(card(*c.closing)->foldHeight(), openHeight);
            ASSERT_EQ(ghosts().size(), 1);
            EXPECT_EQ(ghosts()[0]->y(), contentTop - 12);  // room to rise into
            EXPECT_DOUBLE_EQ(ghosts()[0]->opacity(), 1);
        } else {
            EXPECT_TRUE(ghosts().isEmpty());
        }
        // A twentieth of a second lands in mid-flight. The margins of 10 below keep a fold that
        // snapped to either end from passing.
        test::runFrames(time, 0.05);
        fit(p.get());  // as the scroller gives it the height it asks for
        if (c.opening) {
            const double h = card(*c.opening)->foldHeight();
            EXPECT_GT(h, 10);
            EXPECT_LT(h, card(*c.opening)->body()->height() - 10);
            // The card's height is 20 of padding above and below, the header, and the fold's
            // present height. The tolerance allows for whole-pixel widget sizes.
            EXPECT_NEAR(card(*c.opening)->height(), 20 + 20 + card(*c.opening)->header()->height() + h,
                        1.5);  // the card follows its fold
        }
        if (c.closing) {
            EXPECT_GT(card(*c.closing)->foldHeight(), 10);
            EXPECT_LT(card(*c.closing)->foldHeight(), openHeight - 10);
            ASSERT_EQ(ghosts().size(), 1);
            EXPECT_GT(ghosts()[0]->opacity(), 0.05);
            EXPECT_LT(ghosts()[0]->opacity(), 0.95);
        }
        test::settleMotion(time);
        fit(p.get());
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_TRUE(ghosts().isEmpty());
        if (c.opening) {
            EXPECT_DOUBLE_EQ(card(*c.opening)->foldHeight(), card(*c.opening)->body()->height());
        }
        if (c.closing) {
            EXPECT_DOUBLE_EQ(card(*c.closing)->foldHeight(), 0);
        }
        save(p.get(), QStringLiteral("page-fold-%1").arg(c.name));
    }
}

TEST_F(PageTest, VerdictStretchesAndNumbers) {
    auto h = [](QStringList ids) {
        Habit x;
        x.stretches = std::move(ids);
        return x;
    };
    HabitReport r;
    r.habits = {h({"neckSide", "levator"}), h({"shrug", "levator", "neckSide"})};
    // The lists are joined in habit order and a repeated id keeps its first place. The second
    // report shows the cap: six different ids are cut to the first four.
    EXPECT_EQ(DoctorPage::summaryStretches(r), QStringList({"neckSide", "levator", "shrug"}));
    r.habits = {h({"a", "chinTuck", "b"}), h({"c", "d", "e"})};
    EXPECT_EQ(DoctorPage::summaryStretches(r), QStringList({"a", "chinTuck", "b", "c"}));
    // Of the four ids only "chinTuck" reaches the start, so ids that name no known stretch are
    // dropped rather than started.
    kit.start(DoctorPage::summaryStretches(r));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], QStringList({"chinTuck"}));

    using N = consult::HabitNumbers;
    HabitStats s;
    s.unit = "센티";
    s.thisWeek = 3.0, s.lastWeek = 3.0, s.peakHour = 14;
    N n = N::of(s);
    EXPECT_EQ(*n.thisWeek, "3.0센티");
    EXPECT_EQ(*n.lastWeek, "지난주 3.0센티");
    // Equal weeks are no improvement. Smaller is better, so 2.0 after 3.5 counts as one.
    EXPECT_FALSE(n.better);
    EXPECT_EQ(*n.peak, "14시대");
    s.thisWeek = 2.0, s.lastWeek = 3.5;
    EXPECT_TRUE(N::of(s).better);
    s.lastWeek.reset();
    EXPECT_FALSE(N::of(s).lastWeek);
    // Last week's number is shown only beside this week's: with thisWeek empty, both texts stay
    // empty although lastWeek is set.
    s.thisWeek.reset(), s.lastWeek = 3.0;
    EXPECT_FALSE(N::of(s).thisWeek);
    EXPECT_FALSE(N::of(s).lastWeek);
    // 2023-11-15 in Seoul is a Wednesday: the bars run 목 … 수, a day without checks at 0.
    HabitStats week = HabitStats::make("tilt", {entry(time.clock.now() - 60, snap(2.5f))});
    const BarChartData d = consult::HabitCard::chartData(week, Theme::orange());
    EXPECT_EQ(d.categories, (std::vector<QString>{"목", "금", "토", "일", "월", "화", "수"}));
    EXPECT_EQ(d.values.front(), std::vector<double>{0});
    EXPECT_EQ(d.values.back(), std::vector<double>{2.5});
    EXPECT_EQ(d.series.at(0).name, "평균");
    EXPECT_EQ(N::format(2.34, "센티"), "2.3센티");
    EXPECT_EQ(N::format(4, "도"), "4.0도");
}

TEST_F(PageTest, LauncherOpensTheConsultAndFades) {
    history({});
    auto p = page();
    consult::Launcher* l = p->launcher();
    EXPECT_DOUBLE_EQ(l->opacity(), 1.0);
    l->click();
    EXPECT_TRUE(panel.consultOpen());
    ASSERT_TRUE(panel.consultFrame);
    EXPECT_EQ(panel.consultFrame->size(), QSizeF(l->size()));
    time.advance(0.2);
    EXPECT_DOUBLE_EQ(l->opacity(), 0.0);
    // This test builds no ConsultHost, so it takes the panel through expanding and closing by
    // hand. The launcher must be fully visible again once the consult is no longer open.
    panel.expandConsult();
    panel.closeConsult();
    time.advance(0.5);
    EXPECT_FALSE(panel.consultOpen());
    EXPECT_DOUBLE_EQ(l->opacity(), 1.0);
}

TEST_F(PageTest, AppearingHandsTheReportToTheConversation) {
    history(test::checks(12, [](int) { return snap(-5); }));
    DoctorChat& c = chat();
    // The chat starts from an empty report, so the one habit found afterwards can only have come
    // from the page.
    c.update(HabitReport());
    auto p = page();
    EXPECT_EQ(c.report().habits.size(), 1u);
}

}  // namespace
}  // namespace sv
