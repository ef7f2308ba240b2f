/*
 * Checks the functions that turn posture, stretch, work and focus logs into the Korean texts,
 * counts, bar widths and colours shown on the home screen. Each test builds its log entries at
 * local Seoul times, passes them to one or more report functions and compares the returned view
 * data with literal values. Where a calendar is needed, it comes from calAt(), so "today",
 * "yesterday" and the start of the week follow from a given moment, mostly 18:00 on the same
 * Thursday. The fixture also installs a virtual clock at that moment, for functions that format a
 * time without being given a calendar. Fixtures mix entries that should count with ones just
 * outside a window, so a wrong boundary changes an expected number.
 */
#include "home/Report.h"
#include "support/ManualTime.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QDateTime>

using namespace Qt::StringLiterals;
using namespace sv;
using namespace sv::home;
using Kind = PostureEntry::Kind;
using Phase = Monitor::Phase;
using OK = Monitor::Outcome::Kind;

namespace {

// A fixed zone keeps day boundaries and clock texts the same on whatever machine runs the tests.
// Seoul has no daylight saving time, so subtracting n * 86400 seconds, as some tests do, lands on
// the same local hour n days earlier.
const QTimeZone kSeoul("Asia/Seoul");

// Unix seconds of a local time in Seoul on Thursday 2026-03-05 plus `days`.
double seoul(int h, int m = 0, int days = 0) {
    // Days are added to the date before the conversion to seconds, so negative values work:
    // seoul(23, 50, -1) is Wednesday 23:50, only fifteen minutes before seoul(0, 5).
    return double(
        QDateTime(QDate(2026, 3, 5).addDays(days), QTime(h, m), kSeoul).toSecsSinceEpoch());
}

// Builds the calendar handed to the report functions. The week starts on Monday unless a test
// passes another day; the weekStart() checks are where the other values are used.
Cal calAt(double now, Qt::DayOfWeek first = Qt::Monday) {
    Cal c;
    c.now = now;
    c.zone = kSeoul;
    c.firstDay = first;
    return c;
}

// Entry with optional issues and an empty last field, so it has no measurements. Such an entry can
// still count as a check while adding nothing to the measured averages, as PostureDetailAverages
// shows.
PostureEntry e(double t, Kind k, std::vector<IssueKind> i = {}) { return {t, k, std::move(i), {}}; }

// Counterpart of e() that carries measurements but no issues. A test that needs both fills in the
// issues afterwards, as AlertsDetail does.
PostureEntry snap(double t, Kind k, Snapshot s) {
    PostureEntry x{t, k, {}, s};
    return x;
}

// Clock texts are written in the injected clock's zone: Seoul.
class Report : public ::testing::Test {
protected:
    // Constructed anew for each test. hero() receives neither a clock nor a zone, so its "오후 3:05"
    // texts depend on this member being alive.
    test::VirtualTime time{seoul(18)};
};

}  // namespace

TEST_F(Report, PercentRoundsHalvesAwayFromZero) {
    // The inputs 0.125, 0.625 and 0.005 give 12.5, 62.5 and 0.5 percent. Rounding halves to even
    // would print 12%, 62% and 0%, so these rows tell the two rules apart. A missing ratio and NaN
    // both print a dash, while a real 0.0 prints 0%.
    const std::vector<std::pair<std::optional<double>, QString>> cases = {
        {std::nullopt, u"—"_s}, {0.125, u"13%"_s}, {1.0 / 3, u"33%"_s}, {2.0 / 3, u"67%"_s},
        {0.625, u"63%"_s},      {0.005, u"1%"_s},  {0.0, u"0%"_s},      {std::nan(""), u"—"_s}};
    for (const auto& [r, text] : cases) EXPECT_EQ(percentText(r), text);
}

TEST_F(Report, HeadlineStateTable) {
    Reading alerted;
    // The sentence stored in the issue is what the headline shows as detail, both during an alert
    // and in the later report of one.
    alerted.issues.push_back(Issue{IssueKind::forwardHead, 1, u"머리가 3센티 앞으로"_s});
    struct Case {
        HeroInput in;
        QString title;
        QString detail;
        Hero::Buttons buttons;
        QString main;
        bool mainEnabled;
        bool off;
    };
    const double t = seoul(15, 5);
    // Stamps each outcome with 15:05, which is where "오후 3:05" in the expected details comes from.
    auto report = [t](Monitor::Outcome o) { return std::optional<Monitor::Report>({t, o}); };
    // The rows fix which condition wins when several hold. A missing baseline comes before the
    // switch being off, and off comes before the phase, so the row with Phase::sampling still
    // reads as off. With the switch off and a relearn report pending, the text stays the "off" one
    // but the button is relearn. An alert report without issues falls back to a general title and
    // leaves nothing after the separator.
    const std::vector<Case> cases = {
        {{false, false, false, Phase::watching},
         u"바른 자세를 먼저 알려 주세요"_s,
         u"30초면 끝나요. 학습하면 바로 자세를 살펴봐요"_s,
         Hero::Buttons::learn,
         {},
         true,
         false},
        {{true, false, true, Phase::sampling},
         u"자세 확인이 꺼져 있어요"_s,
         u"켜면 실시간으로 살펴봐요"_s,
         Hero::Buttons::main,
         u"자세 확인 켜기"_s,
         true,
         false},
        {{true, false, false},
         u"자세 확인이 꺼져 있어요"_s,
         u"켜면 자세를 살펴봐요"_s,
         Hero::Buttons::main,
         u"자세 확인 켜기"_s,
         true,
         false},
        {{true, true, false, Phase::rechecking},
         u"5초 더 지켜보는 중"_s,
         u"자세가 조금 흐트러져 보여요"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         false,
         true},
        {{true, true, false, Phase::alerting, false, alerted},
         u"자세를 바로 해 주세요"_s,
         u"머리가 3센티 앞으로"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         false,
         true},
        {{true, true, false, Phase::idle, true},
         u"잠시 쉬는 중"_s,
         u"잠금·가이드·스트레칭 중에는 카메라를 쓰지 않아요"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         false,
         true},
        {{true,
          true,
          false,
          Phase::idle,
          false,
          {},
          report(Monitor::Outcome::skipped(u"화면이 꺼져 있어 건너뛰었어요"_s))},
         u"화면이 꺼져 있어 건너뛰었어요"_s,
         u"오후 3:05에 확인했어요"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         true,
         true},
        {{true, false, false, Phase::idle, false, {}, report(Monitor::Outcome::relearnNeeded())},
         u"자세 확인이 꺼져 있어요"_s,
         u"켜면 자세를 살펴봐요"_s,
         Hero::Buttons::relearn,
         {},
         true,
         false},
        {{true, true, false, Phase::idle, false, {}, report(Monitor::Outcome::relearnNeeded())},
         u"바른 자세를 다시 잡아 주세요"_s,
         u"오후 3:05 · 학습하면 바로 이어서 살펴봐요"_s,
         Hero::Buttons::relearn,
         {},
         true,
         false},
        {{true, true, false, Phase::idle, false, {}, report(Monitor::Outcome::alerted(Reading()))},
         u"자세 알림"_s,
         u"오후 3:05 · "_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         true,
         true},
        {{true, true, false, Phase::idle, false, {}, report(Monitor::Outcome::alerted(alerted))},
         title(IssueKind::forwardHead),
         u"오후 3:05 · 머리가 3센티 앞으로"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         true,
         true},
        {{true, true, false, Phase::idle, false, {}, report(Monitor::Outcome::of(OK::tooFar))},
         u"화면에서 멀리 있었어요"_s,
         u"오후 3:05 · 가까이 앉으면 다시 살펴봐요"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         true,
         true},
        {{true, true, false, Phase::idle},
         u"곧 첫 확인을 시작해요"_s,
         u"자리에 편하게 앉아 계세요"_s,
         Hero::Buttons::main,
         u"지금 확인하기"_s,
         true,
         true},
    };
    // The index is streamed into each failure because the rows have no names; inserting a row
    // shifts the numbers of those after it.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const Hero h = hero(c.in);
        EXPECT_EQ(h.title, c.title) << i;
        EXPECT_EQ(h.detail, c.detail) << i;
        EXPECT_EQ(h.buttons, c.buttons) << i;
        // The main button's text and enabled state and the off button are compared only when the
        // main set is shown. For learn and relearn rows the remaining columns are placeholders and
        // prove nothing.
        if (c.buttons == Hero::Buttons::main) {
            EXPECT_EQ(h.mainText, c.main) << i;
            EXPECT_EQ(h.mainEnabled, c.mainEnabled) << i;
            EXPECT_EQ(h.offShown, c.off) << i;
        }
    }
    // The metrics line follows a reading and a baseline, in any state.
    HeroInput off{true, false};
    off.reading = Reading();
    // The switch is off here, so the metrics line depends on having a reading and a baseline and
    // not on monitoring being active.
    EXPECT_TRUE(hero(off).metricsShown);
    off.hasBaseline = false;
    EXPECT_FALSE(hero(off).metricsShown);
}

TEST_F(Report, TilesOverFixtures) {
    struct Case {
        const char* name;
        std::vector<PostureEntry> entries;
        QString rate, checks, alerts, average;
    };
    const double now = seoul(18);
    // Rate, checks and alerts cover today, while the average divides the alerts of seven calendar
    // days, today included, by seven even when days are empty. One alert gives 1/7 = 0.14, shown
    // as 0.1. In the week with gaps, the entry at -7 falls on the eighth day counting back; the
    // three alerts left give 3/7 = 0.43, shown as 0.4, where four would have given 0.6. Its rate
    // is 2 of 3, because a corrected check counts as good posture.
    const std::vector<Case> cases = {
        {"empty", {}, u"—"_s, u"확인 0회"_s, u"0회"_s, u"최근 7일 하루 평균 0.0회"_s},
        {"one check",
         {e(seoul(9), Kind::good)},
         u"100%"_s,
         u"확인 1회"_s,
         u"0회"_s,
         u"최근 7일 하루 평균 0.0회"_s},
        {"absent and away do not count",
         {e(seoul(9), Kind::absent), e(seoul(10), Kind::away), e(seoul(11), Kind::alert)},
         u"0%"_s,
         u"확인 1회"_s,
         u"1회"_s,
         u"최근 7일 하루 평균 0.1회"_s},
        {"across midnight: last night counts yesterday",
         {e(seoul(23, 50, -1), Kind::alert), e(seoul(23, 55, -1), Kind::alert),
          e(seoul(23, 59, -1), Kind::alert), e(seoul(0, 5), Kind::good)},
         u"100%"_s,
         u"확인 1회"_s,
         u"0회"_s,
         u"최근 7일 하루 평균 0.4회"_s},
        {"a week with gaps; eight days ago is outside",
         {e(seoul(9, 0, -7), Kind::alert), e(seoul(9, 0, -6), Kind::alert),
          e(seoul(9, 0, -3), Kind::alert), e(seoul(9), Kind::corrected), e(seoul(10), Kind::good),
          e(seoul(11), Kind::alert)},
         u"67%"_s,
         u"확인 3회"_s,
         u"1회"_s,
         u"최근 7일 하루 평균 0.4회"_s},
        {"a future entry is not today",
         {e(seoul(9, 0, 1), Kind::good)},
         u"—"_s,
         u"확인 0회"_s,
         u"0회"_s,
         u"최근 7일 하루 평균 0.0회"_s},
    };
    // One stretch yesterday evening and one this morning. The expected count of one in each row
    // shows that the tile follows the calendar day: both lie within the last 24 hours.
    std::vector<StretchEntry> stretches = {{seoul(20, 0, -1), {}, 60, {}}, {seoul(8), {}, 60, {}}};
    for (const auto& c : cases) {
        const Tiles t = tiles(c.entries, stretches, calAt(now));
        EXPECT_EQ(t.rate, c.rate) << c.name;
        EXPECT_EQ(t.checks, c.checks) << c.name;
        EXPECT_EQ(t.alerts, c.alerts) << c.name;
        EXPECT_EQ(t.average, c.average) << c.name;
        EXPECT_EQ(t.stretches, u"1회"_s) << c.name;
    }
}

TEST_F(Report, IssuesCardAndDetail) {
    const double now = seoul(18);
    std::vector<PostureEntry> entries;
    // Forty slouch alerts from 14:00 to 14:39 yesterday make slouch the clear leader and 14 its
    // peak hour. The entry that follows adds one more at 9:00, for a total of 41.
    for (int i = 0; i < 40; ++i)
        entries.push_back(e(seoul(14, i, -1), Kind::alert, {IssueKind::slouch}));
    entries.push_back(e(seoul(9), Kind::alert, {IssueKind::forwardHead, IssueKind::slouch}));
    entries.push_back(e(seoul(9, 0, -20), Kind::alert, {IssueKind::headTilt}));
    entries.push_back(e(seoul(23, 40, -40), Kind::alert,
                        {IssueKind::headTilt}));  // pruned age still counts for the peak
    // With this second alert, hour 23 has two head tilts against one at hour 9. The peak therefore
    // moves to 23 although both of these lie outside the 30-day count.
    entries.push_back(e(seoul(23, 41, -40), Kind::alert, {IssueKind::headTilt}));
    entries.push_back(e(seoul(10), Kind::corrected, {IssueKind::leaning}));  // not an alert
    // Dated ahead (a clock that was ahead): counted from its day on, not before.
    entries.push_back(e(seoul(10, 0, 3), Kind::alert, {IssueKind::tooClose}));
    const auto rows = issueRows(entries, now);
    // Only slouch and forwardHead remain: the other issues are too old, belong to a corrected
    // entry, or are dated ahead.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, IssueKind::slouch);
    EXPECT_EQ(rows[0].count, 41);
    EXPECT_EQ(issueBarWidth(300, rows[0].count, 41), 300);
    // In proportion the bar would be 300 * 1 / 41, about 7, so the minimum width takes over.
    EXPECT_EQ(issueBarWidth(300, 1, 41), 10);  // never below 10

    const auto detail = issueDetail(entries, calAt(now));
    // The detail also lists headTilt, which has no alert in the last seven days but one within
    // thirty. The corrected and future entries still add no row.
    ASSERT_EQ(detail.size(), 3u);
    EXPECT_EQ(detail[0].counts, u"최근 7일 41번 · 30일 41번 · 주로 14시대"_s);
    EXPECT_EQ(detail[2].kind, IssueKind::headTilt);
    EXPECT_EQ(detail[2].counts, u"최근 7일 0번 · 30일 1번 · 주로 23시대"_s);
    EXPECT_TRUE(issueRows({}, now).empty());
}

TEST_F(Report, AlertsDetail) {
    Snapshot far{};
    // 2.46 is printed with one decimal as 2.5. The other snapshot holds a present value of 0,
    // which must give an empty text and not "0.0".
    far.forward = 2.46f;
    Snapshot zero{};
    zero.forward = 0.f;
    std::vector<PostureEntry> entries = {
        e(seoul(9, 0, -2), Kind::alert),    e(seoul(8), Kind::good),
        snap(seoul(9), Kind::alert, far),   e(seoul(10), Kind::corrected),
        snap(seoul(11), Kind::alert, zero), e(seoul(12), Kind::absent)};
    // Index 4 is the 11:00 alert, so the newest row is the one expected to have two issues.
    // Reordering the entries above would attach them to something else.
    entries[4].i = {IssueKind::slouch, IssueKind::headTilt};
    const auto d = alertsDetail(entries, calAt(seoul(18)));
    ASSERT_EQ(d.weekdays.size(), 7u);
    // The seven columns end with today, a Thursday, so they begin on the Friday six days earlier.
    // Index 6 is today, which makes index 4 Tuesday, the day of the alert dated -2.
    EXPECT_EQ(d.weekdays.front(), u"금"_s);
    EXPECT_EQ(d.weekdays.back(), u"목"_s);
    EXPECT_EQ(d.days[4].alerts, 1);
    EXPECT_EQ(d.todayTitle, u"오늘 받은 알림 2번"_s);
    // Today's good, corrected and absent entries produce no rows, and neither does Tuesday's
    // alert.
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0].time, u"오전 11:00"_s);  // newest first
    EXPECT_EQ(d.rows[0].issues.size(), 2u);
    EXPECT_EQ(d.rows[0].forward, QString());
    EXPECT_EQ(d.rows[1].forward, u"머리 2.5센티 앞"_s);
    EXPECT_EQ(alertsDetail({}, calAt(seoul(18))).todayTitle, u"오늘 받은 알림 0번"_s);
}

TEST_F(Report, PostureDetailAverages) {
    auto s = [](std::optional<float> fwd, float tilt, std::optional<float> shoulder,
                std::optional<float> nod) {
        Snapshot x{};
        x.forward = fwd;
        x.tilt = tilt;
        x.shoulder = shoulder;
        x.nod = nod;
        return x;
    };
    // The values of 40 sit on an absent check and on one from yesterday, so either of them leaking
    // in would visibly shift the averages. The last entry is a good check without measurements: it
    // raises the number of checks to 4 and the good ones to 3, giving 75%, but must not enter the
    // averages as zero.
    const std::vector<PostureEntry> entries = {
        snap(seoul(9), Kind::good, s(2.0f, -4, std::nullopt, -3)),
        snap(seoul(10), Kind::corrected, s(3.0f, 6, std::nullopt, 5)),
        snap(seoul(11), Kind::alert, s(4.5f, 5, std::nullopt, std::nullopt)),
        snap(seoul(12), Kind::absent, s(40.f, 40, 40.f, 40.f)),
        snap(seoul(22, 0, -1), Kind::good, s(40.f, 40, 40.f, 40.f)),
        e(seoul(13), Kind::good)};
    const auto d = postureDetail(entries, calAt(seoul(18)));
    EXPECT_EQ(d.stats[0].value, u"75%"_s);
    EXPECT_EQ(d.stats[1].value, u"4회"_s);
    EXPECT_EQ(d.stats[2].value, u"3회"_s);
    EXPECT_EQ(d.stats[3].value, u"1회"_s);
    // Forward is (2.0 + 3.0 + 4.5) / 3 = 3.17, shown as 3.2. Nod keeps its sign and skips the
    // missing value: (-3 + 5) / 2 = 1. Tilt is averaged by size, (4 + 6 + 5) / 3 = 5.0; with signs
    // it would be 2.3. A metric with no value in the counted entries shows a dash.
    const std::vector<QString> values = {u"3.2센티"_s, u"—"_s, u"1도"_s,
                                         u"5.0도"_s,   u"—"_s, u"—"_s};
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(d.metrics[i].value, values[i]) << i;
    const auto empty = postureDetail({}, calAt(seoul(18)));
    EXPECT_EQ(empty.stats[0].value, u"—"_s);
    for (const auto& m : empty.metrics) EXPECT_EQ(m.value, u"—"_s);
}

TEST_F(Report, HourlyRangeLabelsAndTooltip) {
    struct Case {
        double first;
        int lo;
        QString firstAxis;
    };
    // A first value of -1 means no entry at all. The range starts at 7 unless an earlier check
    // pulls it down, so a first check at 9:00 still gives 7 while one at 5:40 gives 5.
    const std::vector<Case> cases = {{-1, 7, u"8시"_s},
                                     {seoul(5, 40), 5, u"6시"_s},
                                     {seoul(0, 10), 0, u"0시"_s},
                                     {seoul(9), 7, u"8시"_s}};
    for (const auto& c : cases) {
        std::vector<PostureEntry> entries;
        if (c.first >= 0) entries.push_back(e(c.first, Kind::good));
        const auto v = hourlyView(hourly(entries, calAt(seoul(18)), seoul(18)));
        EXPECT_EQ(v.shown.front().hour, c.lo);
        EXPECT_EQ(v.shown.back().hour, 23);
        EXPECT_EQ(v.labels.size(), size_t(24 - c.lo));
        // Some axis texts are blank, so the first visible one is looked up. In these cases it
        // belongs to the first even hour in the range: 8 for a start at 7, 6 for a start at 5.
        const auto label = std::find_if(v.axis.begin(), v.axis.end(),
                                        [](const QString& s) { return !s.isEmpty(); });
        EXPECT_EQ(*label, c.firstAxis);
    }
    // Yesterday's slouch alert falls in the same hour of the day. If it were counted, slouch and
    // forwardHead would tie at two and the "주로" line would no longer be decided by today's alerts
    // alone.
    std::vector<PostureEntry> entries = {
        e(seoul(14, 1), Kind::good),
        e(seoul(14, 2), Kind::good),
        e(seoul(14, 3), Kind::good),
        e(seoul(14, 4), Kind::corrected),
        e(seoul(14, 5), Kind::alert, {IssueKind::forwardHead, IssueKind::slouch}),
        e(seoul(14, 6), Kind::alert, {IssueKind::forwardHead}),
        e(seoul(14, 7), Kind::away),
        e(seoul(14, 8, -1), Kind::alert, {IssueKind::slouch})};
    const Cal cal = calAt(seoul(18));
    const auto bins = hourly(entries, cal, seoul(18));
    // Three good checks and a corrected one make 4; the away entry goes into neither side, so the
    // tooltip speaks of 6 checks.
    EXPECT_EQ(bins[14].good, 4);
    EXPECT_EQ(bins[14].bad, 2);
    EXPECT_EQ(hourTip(entries, cal, seoul(18), bins[14]),
              (std::vector<QString>{u"14시대"_s, u"확인 6번 · 바른 자세 4번 · 알림 2번"_s,
                                    u"주로 "_s + title(IssueKind::forwardHead)}));
    // An hour without alerts has no leading issue, so the third line is left out entirely.
    EXPECT_EQ(hourTip(entries, cal, seoul(18), bins[9]).size(), 2u);
}

TEST_F(Report, StretchDetail) {
    const double now = seoul(18);
    std::vector<StretchEntry> s;
    // Twenty-five stretches of 5 seconds, a minute apart, give the 125 seconds behind the "2분"
    // total. They carry no accuracy.
    for (int i = 0; i < 25; ++i)
        s.push_back({now - 86400 * 5 + i * 60, {u"neck"_s, u"gone"_s}, 5, {}});
    s.push_back({now - 604800, {}, 1000, 1.0});  // exactly a week: outside
    // The week-old entry was appended last but is the earliest. Sorting here, before the two later
    // entries are appended, leaves the whole list in time order.
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.t < b.t; });
    s.push_back({seoul(22, 0, -1), {}, 0, 0.5});
    s.push_back({seoul(9), {u"neck"_s}, 0, 0.875});
    // Resolves one id and returns nothing for the other, standing for a stretch whose name can't
    // be found.
    StretchNames names = [](const QString& id) -> std::optional<QString> {
        if (id == u"neck"_s) return u"목 돌리기"_s;
        return std::nullopt;
    };
    const auto d = stretchDetail(s, calAt(now), names);
    EXPECT_EQ(d.stats[0].value, u"1회"_s);
    // 25 plus the two recent ones. An inclusive week boundary would make this 28 and add 1000
    // seconds to the total.
    EXPECT_EQ(d.stats[1].value, u"27회"_s);
    EXPECT_EQ(d.stats[2].value, u"2분"_s);  // 125 s
    // Only entries that have an accuracy are averaged: (0.5 + 0.875) / 2 = 0.6875. Including the
    // week-old 1.0 would give 79%.
    EXPECT_EQ(d.stats[3].value, u"69%"_s);
    // The list is capped at 20 of the 27 stretches and runs newest first, so row 0 is this
    // morning's and row 2 already belongs to the group without accuracy.
    ASSERT_EQ(d.rows.size(), 20u);
    EXPECT_EQ(d.rows[0].names, u"목 돌리기"_s);
    EXPECT_EQ(d.rows[0].accuracy, u"정확도 88%"_s);
    EXPECT_EQ(d.rows[2].accuracy, QString());
    const auto none = stretchDetail({}, calAt(now), names);
    EXPECT_EQ(none.stats[3].value, u"—"_s);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(stretchDuration(125), u"2분 5초"_s);
    EXPECT_EQ(stretchDuration(59), u"0분 59초"_s);
}

TEST_F(Report, WorkDetail) {
    const double now = seoul(18);
    WorkDay today;
    today.day = seoul(0);
    // The extra 30 seconds test rounding: the second span is 42.5 minutes and shows as 43, and the
    // day's 102.5 minutes show as 1 hour 43.
    today.spans = {{seoul(9), seoul(10)}, {seoul(13), seoul(13, 42) + 30}};
    std::vector<WorkDay> days;
    for (int i = 10; i >= 1; --i) {
        WorkDay d;
        d.day = seoul(0, 0, -i);
        // Days 8 to 10 back stay without spans. The last seven hold two hours for yesterday and
        // one for each of the other six, which is the 8 hours divided below: 480 / 7 = 68.6
        // minutes, shown as 1 hour 9. Today's own time is not part of it.
        if (i <= 7) d.spans = {{seoul(9, 0, -i), seoul(9, 0, -i) + 60 * 60 * (i == 1 ? 2 : 1)}};
        days.push_back(d);
    }
    days.push_back(today);
    std::vector<PostureEntry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back(e(seoul(9, i), Kind::good));
    for (int i = 0; i < 4; ++i) entries.push_back(e(seoul(9, 10 + i), Kind::alert));
    // Including the end of the span gives 6 good of 11, or 55%. Leaving this alert out would give
    // 6 of 10, or 60%.
    entries.push_back(e(seoul(10), Kind::alert));  // at the end: counts
    entries.push_back(e(seoul(13, 5), Kind::absent));
    const auto d = workDetail(today, days, entries, 30, calAt(now));
    EXPECT_EQ(d.first[0].value, u"1시간 43분"_s);
    EXPECT_EQ(d.first[1].value, u"1시간 9분"_s);  // 8 h 0 m / 7
    EXPECT_EQ(d.first[2].value, u"1번"_s);
    EXPECT_EQ(d.first[3].value, u"1시간 0분"_s);
    ASSERT_EQ(d.spans.size(), 2u);
    // Spans are listed latest first, so index 0 is the afternoon one. A span without a countable
    // check gets no share text instead of 0%.
    EXPECT_EQ(d.spans[0].shareText, QString());  // only absent checks
    EXPECT_EQ(d.spans[0].length, u"43분"_s);
    EXPECT_EQ(d.spans[1].shareText, u"바른 자세 55%"_s);
    EXPECT_EQ(d.spans[1].shareColor, Theme::red());
    EXPECT_EQ(d.second[3].value, u"오전 9:00"_s);
    // With no spans and no earlier days there is neither an average to divide nor a start time to
    // print, so both show a dash.
    const auto fresh = workDetail(WorkDay{}, {}, {}, 0, calAt(now));
    EXPECT_EQ(fresh.first[1].value, u"—"_s);
    EXPECT_EQ(fresh.second[3].value, u"—"_s);
}

TEST_F(Report, DaySummaryAndTooltip) {
    const Cal cal = calAt(seoul(18));
    // Slouch occurs once in an alert and once in a corrected entry; only the alert counts, which
    // leaves forwardHead ahead by 2 to 1. Hour 9 has three checks, two of them good, while hours
    // 10 and 11 have two and one and are too thin to be ranked.
    std::vector<PostureEntry> entries = {
        e(seoul(9), Kind::good),
        e(seoul(9, 10), Kind::corrected, {IssueKind::slouch}),
        e(seoul(9, 20), Kind::alert, {IssueKind::forwardHead, IssueKind::slouch}),
        e(seoul(10), Kind::alert, {IssueKind::forwardHead}),
        e(seoul(10, 5), Kind::alert),
        e(seoul(11), Kind::alert),
        e(seoul(11, 5), Kind::away),
        e(seoul(11, 6), Kind::absent)};
    WorkDay w;
    w.spans = {{seoul(9), seoul(11)}};
    auto chips = daySummary(entries, cal, seoul(12), w);
    EXPECT_EQ(chips[0].value, title(IssueKind::forwardHead) + u" 2번"_s);
    EXPECT_EQ(chips[1].value, u"9시대 67%"_s);
    // Both hour chips name hour 9 because it is the single hour left to choose from; being the
    // best and the worst at once is accepted.
    EXPECT_EQ(chips[2].value, u"9시대 67%"_s);  // one kept hour
    EXPECT_EQ(chips[3].value, u"2시간 0분"_s);
    // A corrected check alone yields no most frequent issue, and one check is too few for an hour
    // to qualify. The absent work day gives a dash, unlike a work day that exists but is empty.
    chips = daySummary(std::vector{e(seoul(9), Kind::corrected, {IssueKind::slouch})}, cal,
                       seoul(12), std::nullopt);
    EXPECT_EQ(chips[0].value, u"없음"_s);
    EXPECT_EQ(chips[1].value, u"—"_s);
    EXPECT_EQ(chips[3].value, u"—"_s);

    PostureLog::Day empty{seoul(0), 0, 0, 0};
    auto tip = dayTip(empty, WorkDay{}, 0, kSeoul);
    // Zero stretches add no line, so the sitting time is the last of the four. It appears because
    // a WorkDay is given, even one without spans.
    ASSERT_EQ(tip.size(), 4u);
    EXPECT_EQ(tip[0].text, u"3월 5일 목요일"_s);
    EXPECT_EQ(tip[1].text, u"기록 없음"_s);
    EXPECT_EQ(tip[2].text, u"확인 0번 · 알림 0번"_s);
    EXPECT_EQ(tip[3].text, u"앉은 시간 0분 · 자리 비움 0번"_s);
    // One good check of 8 is 12.5%, rounded up to 13%. With no work day, the stretch count closes
    // the tooltip.
    tip = dayTip({seoul(0), 8, 1, 7}, std::nullopt, 2, kSeoul);
    EXPECT_EQ(tip[1].text, u"바른 자세 13%"_s);
    EXPECT_EQ(tip.back().text, u"스트레칭 2번"_s);
}

TEST_F(Report, TodayAndWeekSummaries) {
    const double now = seoul(18);  // Thursday
    FocusFacts none;
    auto today = todaySummary({}, calAt(now), none, 0);
    EXPECT_EQ(today.tiles[0].value, u"0분"_s);
    EXPECT_EQ(today.tiles[1].value, u"—"_s);
    EXPECT_EQ(today.tiles[3].value, u"0번"_s);
    EXPECT_EQ(today.tiles[3].color, QColor(Qt::white));
    EXPECT_EQ(today.lines, std::vector<QString>{u"아직 자세 알림이 없어요"_s});
    // Without checks or friends the ratio and rank show dashes, and no comparison with last week
    // is written.
    auto week = weekSummary({}, calAt(now), none, {}, std::nullopt);
    EXPECT_EQ(week.tiles[1].value, u"—"_s);
    EXPECT_EQ(week.tiles[2].value, u"—"_s);
    EXPECT_TRUE(week.lines.empty());

    std::vector<PostureEntry> entries = {
        e(seoul(9), Kind::alert, {IssueKind::slouch, IssueKind::forwardHead, IssueKind::headTilt}),
        e(seoul(10), Kind::alert, {IssueKind::slouch}), e(seoul(11), Kind::good),
        // last week (Mon 23 Feb … Sun 1 Mar): ratio 0.5 on one day
        e(seoul(9, 0, -8), Kind::good), e(seoul(9, 0, -8), Kind::alert)};
    FocusFacts f;
    f.today = 90;
    f.habitsToday = 5, f.phoneToday = 2, f.drowsyToday = 1;
    // The threshold is Sunday 18:00, so Monday to Thursday get 30 minutes each and the days of
    // last week 10 each. That makes 120 against 7 * 10 = 70, the 50 minutes of growth expected
    // below. The value of f.today is not used for the week, or the total would exceed two hours.
    f.minutes = [now](double day) { return day > now - 4 * 86400 ? 30.0 : 10.0; };
    today = todaySummary(entries, calAt(now), f, 0);
    EXPECT_EQ(today.lines[0], u"가장 잦은 자세는 "_s + title(IssueKind::slouch) + u"(2번)이에요"_s);
    EXPECT_EQ(today.lines[1], u"집중코치가 습관을 5번 짚었어요(휴대폰 2번 · 졸음 1번)"_s);
    // The friend without a ratio is left out of both the rank and the group size: 0.7 comes second
    // among 0.9, 0.7 and 0.2.
    const std::vector<Friend> friends = {
        {u"a"_s, 0.9}, {u"me"_s, 0.7}, {u"b"_s, std::nullopt}, {u"c"_s, 0.2}};
    week = weekSummary(entries, calAt(now), f, friends, u"me"_s);
    EXPECT_EQ(week.tiles[0].value, u"2시간 0분"_s);  // Monday to Thursday
    EXPECT_EQ(week.tiles[1].value, u"33%"_s);
    EXPECT_EQ(week.tiles[2].value, u"2등"_s);
    EXPECT_EQ(week.tiles[2].label, u"친구 3명 중"_s);
    EXPECT_EQ(week.lines[0], u"바른 자세가 지난주 50%에서 33%로 내렸어요"_s);
    EXPECT_EQ(week.lines[1], u"집중 시간이 지난주보다 50분 늘었어요"_s);
    // A week that starts today holds today alone.
    EXPECT_EQ(weekStart(calAt(now, Qt::Thursday)), seoul(0));
    // 5 March is a Thursday, so a week beginning on Sunday started on 1 March, four days earlier.
    EXPECT_EQ(weekStart(calAt(now, Qt::Sunday)), seoul(0, 0, -4));
}

TEST_F(Report, TogetherCardMeetingAndFriends) {
    const double now = seoul(18);
    // Started ten minutes ago, so the line says it is in progress instead of giving a time. The
    // tags in the group name must come through unchanged as ordinary characters.
    const Meeting running{u"저녁 공부"_s, u"<b>스터디</b>"_s, now - 600};
    const Meeting tomorrow{u"아침 공부"_s, u"아침반"_s, seoul(9, 0, 1)};
    struct Case {
        std::optional<Meeting> next;
        std::optional<bool> groups;  // none: not read yet
        std::optional<QString> title;
        QString line;
        QColor color;
    };
    const std::vector<Case> cases = {
        // Before the groups are first read (the service unreachable, a gateway's page), the
        // card must not say the user has no group or no friend at the desk.
        {std::nullopt, std::nullopt, std::nullopt, u"—"_s, Qt::white},
        {std::nullopt, false, std::nullopt, u"아직 모임이 없어요"_s, Qt::white},
        {std::nullopt, true, std::nullopt, u"다가오는 일정이 없어요"_s, Qt::white},
        {running, true, u"저녁 공부"_s, u"진행 중 · <b>스터디</b>"_s, Theme::green()},
        {tomorrow, true, u"아침 공부"_s, u"내일 오전 9:00 · 아침반"_s, Theme::orange()},
    };
    for (const auto& c : cases) {
        const Together t = together(c.next, c.groups, {}, std::nullopt, now);
        EXPECT_EQ(t.meetingTitle, c.title);
        EXPECT_EQ(t.meetingLine, c.line);
        EXPECT_EQ(t.meetingColor, c.color);
        EXPECT_TRUE(t.faces.empty());
        // This tests whether the groups have been read, not whether there are some: a known false
        // also leads to the sentence about no friend being present.
        EXPECT_EQ(t.presentLine, c.groups ? u"지금 자리에 있는 친구가 없어요"_s : u"—"_s);
    }

    // Seven present friends, the user's own document and one away: five faces, seven counted.
    std::vector<Friend> friends;
    // The user's entry is marked present, so it is the id passed to together() that keeps it out
    // of the count and the faces.
    friends.push_back({u"me"_s, std::nullopt, true, u"나"_s, {}, MateState::desk});
    friends.push_back({u"gone"_s, std::nullopt, false, u"멀리"_s, {}, MateState::away});
    for (int i = 0; i < 7; ++i)
        friends.push_back({u"f"_s + QString::number(i), std::nullopt, true,
                           u"친구"_s + QString::number(i), cloud::MateLook::sample(i),
                           i == 0 ? MateState::turtle : MateState::focus});
    const Together t = together(std::nullopt, true, friends, u"me"_s, now);
    EXPECT_EQ(t.presentLine, u"친구 7명이 자리에 있어요"_s);
    // The limit applies to the faces alone, after the user and the absent friend are dropped.
    // Input order is kept, which puts f0 first with the one differing state.
    ASSERT_EQ(t.faces.size(), 5u);
    EXPECT_EQ(t.faces[0].id, u"f0"_s);
    EXPECT_EQ(t.faces[0].state, MateState::turtle);
    EXPECT_EQ(t.faces[0].tip, u"친구0 · "_s + cloud::Mate::title(MateState::turtle));
    EXPECT_EQ(t.faces[1].look, cloud::MateLook::sample(1));
}
