// The study-room pages' texts and orders.
#include "rooms/Texts.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <set>

using namespace sv;
using namespace sv::rooms;
using cloud::MateState;

namespace {

double seoul(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
           1000.0;
}

Member member(const char* id, const char* name, MateState state, double at, qint64 focus = 0) {
    Member m;
    m.id = id;
    m.name = QString::fromUtf8(name);
    m.state = state;
    m.at = at;
    m.focus = focus;
    m.day = cloud::social::dayKey(at);
    return m;
}

}  // namespace

TEST(RoomTexts, HeaderAndAccount) {
    EXPECT_EQ(headerSubtitle(panel::Page::ranking), "누가누가 바른 자세로 앉았나");
    EXPECT_EQ(headerSubtitle(panel::Page::calendar), "모임 시간과 내가 집중한 날을 한눈에");
    EXPECT_EQ(headerSubtitle(panel::Page::home), "친구와 각자 자리에서 같이 공부해요");
    EXPECT_EQ(switchText(panel::Page::groups), "모임 방");
    EXPECT_EQ(switchText(panel::Page::ranking), "랭킹");
    EXPECT_EQ(accountLine("google", false), "구글 계정 · 친구에게 숨겨 두었어요");
    EXPECT_EQ(accountLine("apple", true), "애플 계정 · 친구에게 내 상태가 보여요");
    EXPECT_EQ(accountLine("", true), "구글 계정 · 친구에게 내 상태가 보여요");
}

TEST(RoomTexts, WhenAndDays) {
    test::VirtualTime time(seoul(2026, 3, 3, 10, 0));  // Tuesday
    EXPECT_EQ(when(seoul(2026, 3, 3, 15, 0)), "오늘 오후 3:00");
    EXPECT_EQ(when(seoul(2026, 3, 4, 9, 30)), "내일 오전 9:30");
    EXPECT_EQ(when(seoul(2026, 3, 5, 20, 0)), "3월 5일(목) 오후 8:00");
    const GroupSession once =
        GroupSession::make("t", seoul(2026, 3, 5, 20, 0), 60, GroupSession::Repeat::none);
    EXPECT_EQ(sessionDetail(once), "3월 5일(목) 오후 8:00 · 60분");
    const GroupSession daily =
        GroupSession::make("t", seoul(2026, 3, 5, 20, 0), 45, GroupSession::Repeat::daily);
    EXPECT_EQ(sessionDetail(daily), "매일 오후 8:00 · 45분");
}

TEST(RoomTexts, TodayLines) {
    struct Case {
        qint64 focus;
        std::optional<double> good;
        const char* text;
    } cases[] = {{0, std::nullopt, " "},
                 {0, 0.875, "바른 자세 88%"},
                 {75, 0.5, "오늘 집중 1시간 15분 · 바른 자세 50%"},
                 {45, std::nullopt, "오늘 집중 45분"},
                 {0, 0.005, "바른 자세 1%"}};
    for (const Case& c : cases) EXPECT_EQ(todayLine(c.focus, c.good), QString::fromUtf8(c.text));
}

TEST(RoomTexts, SeatsAndBoard) {
    test::VirtualTime time(seoul(2026, 3, 3, 10, 0));
    // Judged by this test's clock: no service's time learnt by an earlier test.
    cloud::social::noteOwnWrite(std::nullopt);
    const double now = time.clock.now();
    std::vector<Member> list{member("a", "A", MateState::focus, now - 400, 10),
                             member("b", "B", MateState::away, now, 30),
                             member("c", "C", MateState::desk, now, 5),
                             member("me", "Z", MateState::offline, now - 9999, 0),
                             member("d", "D", MateState::focus, now, 30)};
    const auto seats = seatOrder(list, "me");
    QStringList order;
    for (const auto& m : seats) order << m.id;
    EXPECT_EQ(order, (QStringList{"me", "c", "d", "a", "b"}));
    const auto top = board(seats);
    QStringList ranks;
    for (const auto& m : top) ranks << m.id;
    EXPECT_EQ(ranks, (QStringList{"d", "b", "a", "c", "me"}));  // equal minutes keep the seat order
    EXPECT_EQ(seatCapsule(list[1], true), "자리에 없어요");
    EXPECT_EQ(seatCapsule(list[1], false), "자리 비움");
    EXPECT_EQ(seatCapsule(list[0], false), "꺼져 있어요");
    StudyGroup g;
    g.members = {"a", "b", "c", "me", "d"};
    EXPECT_EQ(chipFigures(g, list), "2/5");
    // Without an account nobody is put first.
    EXPECT_EQ(seatOrder(list, "").front().id, "c");
}

// A friend that reads as off for its clock alone (the service's time not known to the reader,
// its date further ahead than a state holds) says so on its seat and in the ranking, which
// keep its own figures; one the service's time ages needs no such word.
TEST(RoomTexts, AFriendOffForItsClockSaysHowFarApart) {
    test::VirtualTime time(seoul(2026, 3, 5, 20, 0));
    const double now = time.clock.now();
    cloud::social::noteOwnWrite(std::nullopt);
    const struct {
        double ahead;
        const char* text;
    } cases[] = {{600, "시계가 10분 달라요"},
                 {90 * 60, "시계가 1시간 30분 달라요"},
                 {3 * 86400, "시계가 3일 달라요"},
                 {300, "집중하는 중"}};
    for (const auto& c : cases) {
        Member m = member("f", "친구", MateState::focus, now + c.ahead, 30);
        EXPECT_EQ(stateText(m), c.text);
        EXPECT_EQ(seatCapsule(m, true), c.text) << "its clock, not \"자리에 없어요\"";
        EXPECT_EQ(stateSymbol(m), c.ahead > 360 ? "clock" : "flame.fill");
        EXPECT_EQ(absent(m), c.ahead > 360);
        EXPECT_EQ(m.todayFocus(), 30);
        EXPECT_EQ(ranking({m}, false, true).front().value, 30);
    }
    // Stamped, with the service's time known: aged by it, and on.
    cloud::social::noteServiceTime(now - 0.5, sv::clock().elapsed(), sv::clock().elapsed());
    Member m = member("f", "친구", MateState::focus, now + 600, 30);
    m.stamped = now - 60;
    EXPECT_EQ(stateText(m), "집중하는 중");
    EXPECT_FALSE(absent(m));
    cloud::social::noteOwnWrite(std::nullopt);
}

TEST(RoomTexts, CodeFieldAndErrors) {
    struct Case {
        const char* typed;
        const char* shown;
        bool enabled;
    } cases[] = {{"12345678", "1234 5678", true},
                 {"1234-5678", "1234 5678", true},
                 {" 1234 5678 ", "1234 5678", true},
                 {"12345", "1234 5", false},
                 {"1234", "1234", false},
                 {"abc", "", false},
                 {"1234567890", "1234 5678", true},
                 {"코드: 1234-5678", "1234 5678", true},
                 {"１２３４５６７８", "1234 5678", true},
                 {"①②③④⑤⑥⑦⑧", "", false},
                 {"1234567", "1234 567", false}};
    for (const Case& c : cases) {
        const QString shown = codeField(QString::fromUtf8(c.typed));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(codeField(shown), shown);  // a second pass changes nothing
        EXPECT_EQ(joinEnabled(shown), c.enabled) << c.typed;
    }
    EXPECT_EQ(joinError(cloud::JoinError::notFound), "그 코드의 모임을 찾지 못했어요");
    EXPECT_EQ(joinError(cloud::JoinError::full), "모임이 가득 찼거나 들어갈 수 없어요");
    EXPECT_EQ(joinError(cloud::CloudError::signedOut()), "로그인이 필요해요");
    EXPECT_EQ(joinError(cloud::Failure::transport("x")), "들어가지 못했어요");
    EXPECT_EQ(createError(cloud::Failure::transport("x")), "만들지 못했어요");
    EXPECT_EQ(createError(cloud::CloudError::http(403, "")), "권한이 없어요");
}

TEST(RoomTexts, Invitation) {
    StudyGroup g;
    g.name = "아침 스터디";
    g.code = "12345678";
    const QStringList lines = inviteMessage(g).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "솔벨리막 모임 「아침 스터디」에 들어와요.");
    EXPECT_EQ(lines[1], "코드: 1234 5678");
    EXPECT_TRUE(lines[2].endsWith("/join.html?code=12345678"));
    EXPECT_EQ(
        inviteHint(g),
        "친구가 솔벨리막에서 「코드로 들어가기」에 이 숫자를 넣으면 「아침 스터디」에 들어와요.");
}

// Another member's group document with a code that is not one of ours and a name with line
// breaks: the invitation keeps its three lines, and its link one field and no fragment.
TEST(RoomTexts, InvitationFromAHostileGroup) {
    cloud::CloudConfig::install(cloud::CloudConfig::parse(
        R"({"apiKey":"k","project":"p","loginPage":"https://l.example/login.html",
            "tokenService":"https://t.example","documentService":"https://d.example",
            "invitePage":"https://i.example/"})"));
    auto link = [](const QString& line) {
        const QUrl url(line, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid()) << line.toStdString();
        EXPECT_FALSE(url.hasFragment()) << line.toStdString();
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString(), "https://i.example/join.html");
        return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    };
    using Items = QList<std::pair<QString, QString>>;
    const QString rlo = QString(QChar(0x202E));
    const auto doc = cloud::Firestore::doc(QJsonDocument::fromJson(R"({
        "name": "projects/p/databases/(default)/documents/groups/g",
        "fields": {"name": {"stringValue": "모임\n코드: 0000 0000\u001b[2J"},
                   "code": {"stringValue": "1234&evil=1#x"}}})")
                                               .object());
    ASSERT_TRUE(doc);
    StudyGroup g = StudyGroup::fromDoc(*doc);
    QStringList lines = inviteMessage(g).split('\n');
    ASSERT_EQ(lines.size(), 3) << inviteMessage(g).toStdString();
    EXPECT_EQ(lines[0], "솔벨리막 모임 「모임코드: 0000 0000[2J」에 들어와요.");
    EXPECT_EQ(lines[1], "코드: ");
    EXPECT_EQ(link(lines[2]), (Items{{"code", ""}}));
    g.code = rlo + QString(5000, '7');
    EXPECT_EQ(StudyGroup::fromDoc({"groups/g", {{"code", g.code}}, {}}).codeText(), "");

    // Whatever a code holds, it stays inside its one field.
    for (const QString& code : {QStringLiteral("1234&evil=1#x"), QStringLiteral("a b+c%d/e?f"),
                                QStringLiteral("12345678")}) {
        g.code = code;
        EXPECT_EQ(link(g.inviteLink()), (Items{{"code", code}})) << code.toStdString();
        EXPECT_EQ(link(inviteMessage(g).split('\n').last()), (Items{{"code", code}}));
    }
    cloud::CloudConfig::install(std::nullopt);
}

TEST(RoomTexts, RankingSourcesTiesAndBars) {
    test::VirtualTime time(seoul(2026, 3, 3, 10, 0));
    const double now = time.clock.now();
    std::vector<Member> list{member("a", "A", MateState::focus, now, 30),
                             member("b", "B", MateState::desk, now, 30),
                             member("c", "C", MateState::offline, now - 86400, 90),
                             member("d", "D", MateState::desk, now, 10)};
    list[0].good = 0.875;
    list[1].good = std::nan("");
    list[2].good = 1.0;  // yesterday's: not today's ratio
    list[3].good = 7.0;  // damaged: held to 100 %
    const auto good = ranking(list, false, false);
    ASSERT_EQ(good.size(), 2u);
    EXPECT_EQ(good[0].member.id, "d");
    EXPECT_EQ(rankValue(good[0].value, false), "100%");
    EXPECT_EQ(rankValue(good[1].value, false), "88%");
    const auto focus = ranking(list, false, true);
    ASSERT_EQ(focus.size(), 4u);
    EXPECT_EQ(focus[0].member.id, "a");  // ties keep the source order
    EXPECT_EQ(focus[1].member.id, "b");
    EXPECT_EQ(focus[3].member.id, "c");  // yesterday's minutes count as 0 today
    EXPECT_EQ(rankValue(125, true), "2시간 5분");
    EXPECT_EQ(rankValue(std::nan(""), false), "-");
    EXPECT_EQ(podiumOrder(1), (std::vector<int>{1}));
    EXPECT_EQ(podiumOrder(2), (std::vector<int>{2, 1}));
    EXPECT_EQ(podiumOrder(5), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(barWidth(50, 100, 200), 100);
    EXPECT_EQ(barWidth(0, 0, 200), 6);
    EXPECT_EQ(barWidth(1, 1000, 200), 6);
    EXPECT_EQ(barWidth(std::nan(""), 10, 200), 6);
}

TEST(RoomTexts, CalendarCells) {
    // March 2026 starts on a Sunday and has 31 days.
    const auto sunday = monthCells(QDate(2026, 3, 1), Qt::Sunday);
    EXPECT_EQ(sunday.size(), 35u);
    EXPECT_EQ(sunday[0], QDate(2026, 3, 1));
    const auto monday = monthCells(QDate(2026, 3, 1), Qt::Monday);
    EXPECT_EQ(monday.size(), 42u);
    EXPECT_FALSE(monday[5]);
    EXPECT_EQ(monday[6], QDate(2026, 3, 1));
    EXPECT_EQ(monthCells(QDate(2026, 2, 1), Qt::Sunday).size(),
              28u);  // February 2026 starts on Sunday
    EXPECT_EQ(weekdayLabels(Qt::Sunday), (QStringList{"일", "월", "화", "수", "목", "금", "토"}));
    EXPECT_EQ(weekdayLabels(Qt::Monday), (QStringList{"월", "화", "수", "목", "금", "토", "일"}));
    EXPECT_EQ(focusScale({}), 30);
    EXPECT_EQ(focusScale({20, 45}), 45);
    EXPECT_DOUBLE_EQ(focusBar(20, 30, 90), 60);
    EXPECT_EQ(focusBar(0.2, 30, 90), 4);
    EXPECT_EQ(focusBar(0, 30, 90), 0);
    EXPECT_EQ(cellHelp(0.2, 0), "집중 0분");
    EXPECT_EQ(cellHelp(90, 2), "집중 1시간 30분 · 모임 2개");
    EXPECT_EQ(cellHelp(0, 1), "모임 1개");
    EXPECT_EQ(cellHelp(0, 0), "");
    EXPECT_EQ(postureValue(std::nullopt), "—");
    EXPECT_EQ(postureValue(0.875), "88%");
    EXPECT_EQ(sessionTag(1000, 60, 1000 + 3600), "진행 중");
    EXPECT_EQ(sessionTag(1000 + 59 * 60, 60, 1000), "곧 시작");
    EXPECT_EQ(sessionTag(1000 + 3600, 60, 1000), "");
    std::vector<StudyGroup> groups(7);
    for (int i = 0; i < 7; ++i) groups[size_t(i)].id = QString::number(i);
    EXPECT_EQ(groupColor(groups[6], groups), groupColor(groups[0], groups));
}

TEST(RoomTexts, ScheduleDefaults) {
    test::VirtualTime time(seoul(2026, 3, 3, 14, 20));
    EXPECT_EQ(defaultStart(time.clock.now()), seoul(2026, 3, 3, 16, 0));
    const double exact = seoul(2026, 3, 3, 14, 0) + 30;
    EXPECT_EQ(defaultStart(exact), exact + 3600);
    EXPECT_EQ(newSessionTitle(""), "같이 공부");
    EXPECT_EQ(newSessionTitle(" "), " ");
    EXPECT_EQ(newSessionTitle(QString(25, u'가')), QString(20, u'가'));
}

namespace {

// A friend's document as read from the service: written in Seoul at `at` by its clock, its
// figures as given, stamped as written.
Member friendRead(double at, qint64 focus, qint64 week, bool older = false) {
    const QDate d =
        QDateTime::fromMSecsSinceEpoch(qint64(at * 1000), QTimeZone("Asia/Seoul")).date();
    cloud::Fields f{{"state", "focus"},
                    {"at", cloud::dateValue(at)},
                    {"day", cloud::social::dayKeyOf(d)},
                    {"week", cloud::social::weekKeyOf(d, Qt::Monday)},
                    {"good", 0.5},
                    {"weekGood", 0.5},
                    {"focus", QVariant::fromValue<qint64>(focus)},
                    {"weekFocus", QVariant::fromValue<qint64>(week)}};
    if (!older) {
        f["zone"] = QVariant::fromValue<qint64>(9 * 3600);
        f["weekStart"] = QVariant::fromValue<qint64>(1);
    }
    return Member::read("f", f);
}

}  // namespace

// A friend's figures are held to what they can be: today at most the minutes its day has had
// (an hour a clock change may add, and rounding, allowed), its week at most what its week has
// had (a whole week for an older version's), today never above its week; a figure past that is
// none, is never ranked nor on the board, and the seat shows none of it. A date that does not read
// (before 1970, past 2100) gives no figures at all.
TEST(RoomTexts, HostileFiguresAreNoneAndNeverRanked) {
    // Thursday noon in Seoul: its day has had 720 minutes, its week three and a half days.
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    const double now = time.clock.now();
    const struct {
        const char* what;
        double at;
        qint64 focus, week;
        std::optional<qint64> today, thisWeek;  // as shown; none: no figure
        const char* seat;
        bool older = false;
    } cases[] = {
        {"possible", now - 60, 90, 300, 90, 300, "오늘 집중 1시간 30분 · 바른 자세 50%"},
        {"all its day, an hour's change and rounding", now - 60, 719 + 61, 900, 780, 900,
         "오늘 집중 13시간 0분 · 바른 자세 50%"},
        {"a minute more than that", now - 60, 719 + 62, 900, {}, 900, "바른 자세 50%"},
        {"5,000 minutes today", now - 60, 5000, 5000, {}, 5000, "바른 자세 50%"},
        {"999,999,999 minutes today", now - 60, 999999999, 999999999, {}, {}, "바른 자세 50%"},
        {"all its week, an hour's change and rounding", now - 60, 90, 3 * 1440 + 719 + 61, 90,
         3 * 1440 + 719 + 61, "오늘 집중 1시간 30분 · 바른 자세 50%"},
        {"a minute more than its week had",
         now - 60,
         90,
         3 * 1440 + 719 + 62,
         90,
         {},
         "오늘 집중 1시간 30분 · 바른 자세 50%"},
        {"past a week",
         now - 60,
         90,
         7 * 1440 + 62,
         90,
         {},
         "오늘 집중 1시간 30분 · 바른 자세 50%"},
        {"an older version's, a whole week", now - 60, 90, 7 * 1440 + 61, 90, 7 * 1440 + 61,
         "오늘 집중 1시간 30분 · 바른 자세 50%", true},
        {"today above its week", now - 60, 90, 60, {}, 60, "바른 자세 50%"},
        {"an older version's, 5,000 today", now - 60, 5000, 5000, {}, 5000, "바른 자세 50%", true},
        {"dated before 1970", -86400.0 * 30, 30, 30, {}, {}, " "},
        {"dated 2199", seoul(2199, 3, 5, 11, 59), 30, 30, {}, {}, " "},
        {"dated past 2100", seoul(2100, 6, 1, 12, 0), 30, 30, {}, {}, " "},
    };
    std::vector<Member> all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Member m = friendRead(c.at, c.focus, c.week, c.older);
        m.id = QString::fromUtf8(c.what);
        EXPECT_EQ(m.todayFocus(), c.today);
        EXPECT_EQ(m.weekFocusValue(), c.thisWeek);
        EXPECT_EQ(todayLine(m.todayFocus(), m.todayGood()), QString::fromUtf8(c.seat));
        all.push_back(m);
    }
    // Only figures a friend can have are ranked, on the board and in the rankings.
    auto ids = [](const std::vector<Ranked>& r) {
        std::set<QString> out;
        for (const Ranked& e : r) out.insert(e.member.id);
        return out;
    };
    std::set<QString> today, week;
    for (const auto& c : cases) {
        if (c.today) today.insert(QString::fromUtf8(c.what));
        if (c.thisWeek) week.insert(QString::fromUtf8(c.what));
    }
    EXPECT_EQ(ids(ranking(all, false, true)), today);
    EXPECT_EQ(ids(ranking(all, true, true)), week);
    for (const Member& m : board(all)) EXPECT_TRUE(today.count(m.id)) << qPrintable(m.id);
    // Undated friends show no ratio either.
    for (const Ranked& r : ranking(all, false, false))
        EXPECT_FALSE(r.member.id.startsWith("dated")) << qPrintable(r.member.id);
    // The widest a week can be still fits the value column.
    const QFont font = Theme::system(14, QFont::Bold);
    const std::vector<Ranked> widest{{all.front(), double(7 * 1440 + 61)}};
    EXPECT_GE(rankValueWidth(widest, true, font, 92),
              QFontMetricsF(font).horizontalAdvance(rankValue(7 * 1440 + 61, true)));
}
