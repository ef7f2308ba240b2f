#include "worklife/Insights.h"
#include "system/Fmt.h"
#include "worklife_rig.h"

#include <map>

using namespace Qt::StringLiterals;

using namespace sv;
using test::seoul;
using Kind = PostureEntry::Kind;
using Insights::Line;

namespace {

PostureEntry check(double t, Kind k, std::vector<IssueKind> issues = {},
                   std::optional<float> dist = std::nullopt) {
    PostureEntry e{t, k, std::move(issues), std::nullopt};
    if (dist) {
        e.m = Snapshot{};
        e.m->dist = dist;
    }
    return e;
}

WorkDay dayWith(int offset, std::vector<WorkDay::Span> spans) {
    WorkDay d;
    d.day = seoul(0, 0, 0, offset);
    d.spans = std::move(spans);
    return d;
}

// The inputs of one call, at 18:00 in Seoul unless moved.
struct Scene {
    double now = seoul(18);
    QTimeZone zone = QTimeZone("Asia/Seoul");
    std::vector<WorkDay> days;
    std::vector<PostureEntry> entries;
    std::vector<StretchEntry> stretches;
    double focus = 0;
    // How many of the first entries go in as the older checks rather than the recent ones.
    size_t older = 0;
    // Where the caller says the first correction is (searched for when not given).
    std::optional<size_t> firstFix;

    // `n` checks of a kind at one instant.
    void add(int n, double t, Kind k, std::vector<IssueKind> issues = {}) {
        for (int i = 0; i < n; ++i) entries.push_back(check(t, k, issues));
    }
    std::vector<Line> run() const {
        Insights::Input in;
        in.now = now;
        in.zone = zone;
        in.days = days;
        in.older = std::span<const PostureEntry>(entries).first(older);
        in.entries = std::span<const PostureEntry>(entries).subspan(older);
        in.firstFix = firstFix;
        in.stretches = stretches;
        in.focusToday = focus;
        return Insights::lines(in);
    }
    std::optional<Line> line(const char* id) const {
        for (const Line& l : run())
            if (l.id == QLatin1String(id)) return l;
        return std::nullopt;
    }
};

}  // namespace

TEST(Insights, NothingRecordedGivesNoLines) {
    EXPECT_TRUE(Scene{}.run().empty());
    Scene s;
    s.focus = 9.9;
    EXPECT_TRUE(s.run().empty());
    s.focus = 25;  // focus without sitting: a line without a detail
    const auto lines = s.run();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Line{"focus", "scope", u"오늘 25분 집중했어요."_s, std::nullopt, 1.1}));
    s.focus = 90;
    s.days = {dayWith(0, {{seoul(9), seoul(10)}})};
    EXPECT_EQ(s.line("focus")->detail, u"앉아 있던 시간의 100%예요."_s);
}

TEST(Insights, WeekAgainstTheWeekBefore) {
    Scene s;
    const double thisWeek = s.now - 3 * 86400, lastWeek = s.now - 10 * 86400;
    s.add(24, thisWeek, Kind::good);
    s.add(6, thisWeek, Kind::alert);
    s.add(21, lastWeek, Kind::corrected);
    s.add(8, lastWeek, Kind::alert);
    EXPECT_FALSE(s.line("weekly"));  // 29 checks last week
    s.add(1, lastWeek, Kind::alert);
    s.add(3, lastWeek, Kind::absent);  // not judged: not counted
    const auto up = s.line("weekly");
    ASSERT_TRUE(up);
    EXPECT_EQ(*up, (Line{"weekly", "chart.line.uptrend.xyaxis",
                         u"지난주보다 바른 자세가 10%p 늘었어요(70% → 80%)."_s,
                         u"지금처럼만 하면 돼요."_s, 3.0}));
    for (auto& e : s.entries) e.t = e.t == thisWeek ? lastWeek : thisWeek;
    EXPECT_EQ(s.line("weekly")->text, u"지난주보다 바른 자세가 10%p 줄었어요(80% → 70%)."_s);
    EXPECT_EQ(s.line("weekly")->symbol, "chart.line.downtrend.xyaxis");
}

TEST(Insights, WorstHourNeedsEightChecksAndThreeAlerts) {
    Scene s;
    const double at15 = seoul(15, 10, 0, -1), at9 = seoul(9, 5, 0, -2), at11 = seoul(11, 0, 0, -2);
    s.add(7, at9, Kind::alert);  // 7 checks: ignored however bad
    s.add(12, at15, Kind::good);
    s.add(8, at15, Kind::alert);
    const auto l = s.line("worstHour");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text,
              u"오후 3시대에 자세가 가장 많이 무너져요. 이 시간 확인의 40%가 알림이었어요."_s);
    EXPECT_EQ(l->weight, 2.5);

    Scene t;
    t.add(6, at9, Kind::good);
    t.add(2, at9, Kind::alert);  // share 0.25 with 2 alerts: the best hour, but too few
    t.add(12, at11, Kind::good);
    t.add(3, at11, Kind::alert);  // more alerts at a lower share: not considered
    EXPECT_FALSE(t.line("worstHour"));
}

TEST(Insights, TheWorstHourIsTheLocalClocksOnADayTheClockChanges) {
    // Berlin's days of 23 and 25 hours: the hour is read from the clock, not counted from
    // midnight.
    const QTimeZone berlin("Europe/Berlin");
    for (const QDate day : {QDate(2026, 3, 29), QDate(2026, 10, 25)}) {
        const auto local = [&](int h, int m) {
            return double(QDateTime(day, QTime(h, m), berlin).toMSecsSinceEpoch()) / 1000.0;
        };
        Scene s;
        s.zone = berlin;
        s.now = local(20, 0);
        s.add(12, local(15, 10), Kind::good);
        s.add(8, local(15, 10), Kind::alert);
        s.add(10, local(1, 30), Kind::good);  // before the change
        const auto l = s.line("worstHour");
        ASSERT_TRUE(l) << day.toString().toStdString();
        EXPECT_TRUE(l->text.startsWith(u"오후 3시대에"_s)) << l->text.toStdString();
    }
}

TEST(Insights, PostureEarlyAndLateInASittingSpan) {
    Scene s;
    const double start = seoul(9, 0, 0, -1), end = seoul(11, 0, 0, -1);
    s.days = {dayWith(-1, {{start, end}})};
    s.add(8, start + 600, Kind::good);
    s.add(4, start + 1800, Kind::good);  // exactly 30 minutes in: late
    s.add(3, start + 1800, Kind::alert);
    s.add(1, end + 60, Kind::alert);  // in the span's last minute of grace
    s.add(5, end + 61, Kind::alert);  // past it: no span
    const auto l = s.line("fatigue");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, u"앉은 지 30분 안에는 바른 자세가 100%인데, 그 뒤로는 50%로 떨어져요."_s);
    s.entries.erase(s.entries.begin() + 8);  // 7 late checks
    EXPECT_FALSE(s.line("fatigue"));
}

TEST(Insights, TheHourAfterAStretch) {
    Scene s;
    const double stretch = seoul(10, 0, 0, -1);
    s.stretches = {{stretch, {}, 60, std::nullopt}};
    s.add(8, stretch + 1200, Kind::good);
    s.add(2, stretch + 3600, Kind::alert);  // an hour later: no longer after the stretch
    s.add(2, stretch, Kind::alert);         // the same instant: not after it
    const auto l = s.line("stretchEffect");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, u"스트레칭한 뒤 1시간은 바른 자세가 100%로, 평소(67%)보다 높아요."_s);
    s.entries.pop_back();
    s.entries.erase(s.entries.begin());  // 7 after the stretch
    EXPECT_FALSE(s.line("stretchEffect"));
}

TEST(Insights, CorrectedAlertsCountFromTheFirstCorrectionEver) {
    Scene s;
    const double t = seoul(10, 0, 0, -1);
    s.add(6, t, Kind::alert);
    EXPECT_FALSE(s.line("fixRate"));  // no correction in the history at all
    s.entries.insert(s.entries.begin(), check(seoul(10, 0, 0, -20), Kind::corrected));
    s.add(4, t, Kind::corrected);
    EXPECT_EQ(
        *s.line("fixRate"),
        (Line{"fixRate", "checkmark.seal", u"알림의 67%는 1분 안에 바로잡았어요."_s,
              u"알림에 잘 반응하고 있어요. 알림 전에 스스로 고치는 게 다음 단계예요."_s, 1.8}));
    s.entries.resize(s.entries.size() - 2);
    EXPECT_EQ(s.line("fixRate")->text, u"알림을 받고 바로잡은 건 33%예요."_s);
    EXPECT_EQ(s.line("fixRate")->symbol, "bell.slash");
}

TEST(Insights, OlderChecksCountOnlyForTheFirstCorrection) {
    // The history split anywhere before the last two weeks reads as the whole of it.
    Scene s;
    const double t = seoul(10, 0, 0, -1);
    s.add(3, seoul(10, 0, 0, -30), Kind::alert);
    s.add(1, seoul(10, 0, 0, -20), Kind::corrected);
    s.add(2, seoul(10, 0, 0, -3), Kind::corrected);
    s.add(6, t, Kind::alert);
    s.add(4, t, Kind::corrected);
    const auto whole = s.run();
    ASSERT_FALSE(whole.empty());
    for (size_t split : {1u, 3u, 4u}) {
        s.older = split;
        EXPECT_EQ(s.run(), whole) << split;
    }
    // With no correction among the older checks, the first recent one counts.
    s.entries.erase(s.entries.begin() + 3);
    s.older = 3;
    const auto fromRecent = s.line("fixRate");
    s.older = 0;
    EXPECT_EQ(fromRecent, s.line("fixRate"));
}

TEST(Insights, AKeptPlaceOfTheFirstCorrectionReadsAsTheSearch) {
    // The log keeps where its first correction is; given that, the lines are the ones the
    // search finds, wherever the history is split. A place that holds no correction, or lies
    // past the end, is not trusted.
    Scene s;
    const double t = seoul(10, 0, 0, -1);
    s.add(3, seoul(10, 0, 0, -30), Kind::alert);
    s.add(2, seoul(10, 0, 0, -20), Kind::good);
    s.add(1, seoul(10, 0, 0, -20), Kind::corrected);
    s.add(6, t, Kind::alert);
    s.add(4, t, Kind::corrected);
    const auto searched = s.run();
    ASSERT_TRUE(s.line("fixRate"));
    struct Case {
        const char* name;
        size_t older;
        size_t firstFix;
    };
    const Case cases[] = {
        {"kept, in the older checks", 6, 5},
        {"kept, among the recent checks", 2, 5},
        {"not a correction", 6, 1},
        {"past the end", 6, 99},
    };
    for (const Case& c : cases) {
        s.older = c.older;
        s.firstFix = c.firstFix;
        EXPECT_EQ(s.run(), searched) << c.name;
    }
    // Told there is none, there is no share of corrections.
    s.firstFix = s.entries.size();
    EXPECT_FALSE(s.line("fixRate"));
}

TEST(Insights, ACorrectionCountsOnlyWithTheAlertItCloses) {
    // Each history is written as the monitor writes it: an alert, and when it is put right
    // within the minute, a corrected entry 20 s later.
    const double day = seoul(10, 0, 0, -1);
    struct Case {
        const char* name;
        std::vector<std::pair<double, Kind>> entries;
        QString text;
    };
    auto pairs = [](double from, int n, int fixed) {
        std::vector<std::pair<double, Kind>> out;
        for (int i = 0; i < n; ++i) {
            out.push_back({from + i * 600, Kind::alert});
            if (i < fixed) out.push_back({from + i * 600 + 20, Kind::corrected});
        }
        return out;
    };
    auto join = [](std::vector<std::pair<double, Kind>> a,
                   const std::vector<std::pair<double, Kind>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const double weekStart = seoul(18, 0, 0, -7);
    const Case cases[] = {
        // The first correction ever closes the first alert: both count.
        {"every alert put right", pairs(day, 29, 29), u"알림의 100%는 1분 안에 바로잡았어요."_s},
        {"some put right", pairs(day, 10, 7), u"알림의 70%는 1분 안에 바로잡았어요."_s},
        // Corrections with no alert open before them count for nothing.
        {"stray corrections",
         join({{day - 60, Kind::corrected}, {day - 50, Kind::corrected}}, pairs(day, 5, 5)),
         u"알림의 100%는 1분 안에 바로잡았어요."_s},
        // An alert from before the week, put right inside it: neither counts.
        {"across the week's start",
         join({{weekStart - 10, Kind::alert}, {weekStart + 10, Kind::corrected}}, pairs(day, 5, 5)),
         u"알림의 100%는 1분 안에 바로잡았어요."_s},
        {"few put right", pairs(day, 6, 3), u"알림을 받고 바로잡은 건 50%예요."_s},
    };
    for (const Case& c : cases) {
        Scene s;
        for (const auto& [t, k] : c.entries) s.entries.push_back(check(t, k));
        const auto l = s.line("fixRate");
        ASSERT_TRUE(l) << c.name;
        EXPECT_EQ(l->text, c.text) << c.name;
    }
}

TEST(Insights, MostFrequentProblemAgainstLastWeek) {
    const IssueKind k = IssueKind::forwardHead;
    for (auto [last, text] :
         {std::pair{5, title(k) + u" 알림이 지난주 5번 → 이번 주 5번으로 늘었어요."_s},
          {6, title(k) + u" 알림이 지난주 6번 → 이번 주 5번으로 줄었어요."_s},
          {3, u"이번 주 가장 잦은 건 "_s + title(k) + u"(5번)이에요."_s}}) {
        Scene s;
        s.add(5, s.now - 86400, Kind::alert, {k});
        s.add(2, s.now - 86400, Kind::alert, {IssueKind::slouch, IssueKind::lean});
        s.add(last, s.now - 9 * 86400, Kind::alert, {k});
        s.add(6, s.now - 86400, Kind::corrected, {IssueKind::slouch});  // not alerts
        const auto l = s.line("topIssue");
        ASSERT_TRUE(l);
        EXPECT_EQ(l->text, text);
        EXPECT_EQ(l->symbol, symbol(k));
        EXPECT_EQ(l->detail, fix(k) + u". 나의 건강코치에서 원인과 푸는 법을 볼 수 있어요."_s);
    }
    Scene few;
    few.add(3, few.now - 86400, Kind::alert, {k});
    EXPECT_FALSE(few.line("topIssue"));
}

TEST(Insights, TodaysSitting) {
    struct Case {
        std::vector<double> spanMinutes;
        std::optional<double> longestWeight;
        bool nobreak;
    } cases[] = {
        {{49.9}, std::nullopt, false},
        {{50}, 1.6, false},
        {{90, 40}, 2.6, false},  // 130 minutes in two spans: got up once
        {{120}, 2.6, true},
    };
    for (const Case& c : cases) {
        Scene s;
        WorkDay d = dayWith(0, {});
        double t = seoul(8);
        for (double m : c.spanMinutes) {
            d.spans.push_back({t, t + m * 60});
            t += m * 60 + 600;
        }
        s.days = {d};
        const auto l = s.line("longest");
        ASSERT_EQ(l.has_value(), c.longestWeight.has_value());
        if (l) {
            EXPECT_EQ(l->weight, *c.longestWeight);
            EXPECT_EQ(l->text,
                      u"오늘 가장 오래 쉬지 않고 앉은 시간은 "_s + hm(d.longest()) + u"이에요."_s);
        }
        EXPECT_EQ(s.line("nobreak").has_value(), c.nobreak);
    }
    Scene s;
    s.days = {dayWith(0, {{seoul(8), seoul(10, 15)}})};
    EXPECT_EQ(s.line("nobreak")->text, u"오늘 2시간 15분 동안 한 번도 자리를 비우지 않았어요."_s);
}

TEST(Insights, TodayAgainstYesterdayFromFivePm) {
    Scene s;
    s.days = {dayWith(-1, {{seoul(9, 0, 0, -1), seoul(9, 30, 0, -1)}}),
              dayWith(0, {{seoul(9), seoul(9, 50)}})};
    s.now = seoul(16, 59, 59);
    EXPECT_FALSE(s.line("yesterday"));
    s.now = seoul(17);
    EXPECT_EQ(*s.line("yesterday"),
              (Line{"yesterday", "arrow.up.right", u"어제보다 20분 더 앉아 있었어요."_s,
                    std::nullopt, 1.2}));
    std::swap(s.days[0].spans, s.days[1].spans);
    for (auto& sp : s.days[0].spans) sp = {sp.start - 86400, sp.end - 86400};
    for (auto& sp : s.days[1].spans) sp = {sp.start + 86400, sp.end + 86400};
    EXPECT_EQ(s.line("yesterday")->text, u"어제보다 20분 덜 앉아 있었어요."_s);
    EXPECT_EQ(s.line("yesterday")->symbol, "arrow.down.right");
}

TEST(Insights, LateEveningsAndTheFirstHour) {
    Scene s;
    s.days = {dayWith(-2, {{seoul(20, 0, 0, -2), seoul(21, 59, 0, -2)}}),
              dayWith(-1, {{seoul(21, 0, 0, -1), seoul(22, 0, 0, -1)}})};
    EXPECT_FALSE(s.line("late"));
    s.days[0].spans[0].end = seoul(22, 0, 0, -2);
    EXPECT_EQ(s.line("late")->text, u"최근 7일 중 2일은 밤 10시 넘어서까지 앉아 있었어요."_s);

    Scene f;
    const double start = seoul(8, 0, 0, -1);
    f.days = {dayWith(-1, {{start, seoul(12, 0, 0, -1)}})};
    f.add(6, start + 100, Kind::good);
    f.add(4, start + 3599, Kind::alert);  // the first hour: 60 % good
    f.add(20, start + 3600, Kind::good);  // the rest of the week: 26 of 30 good
    const auto l = f.line("firstHour");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, u"하루를 시작한 첫 1시간 자세가 가장 안 좋아요(60%)."_s);
    f.entries.pop_back();
    f.entries.erase(f.entries.begin());  // 9 checks in the first hour
    EXPECT_FALSE(f.line("firstHour"));
}

TEST(Insights, DistanceFromTheScreen) {
    for (auto [median, said] :
         {std::pair{47.6f, std::optional<QString>(u"화면과 평균 48센티로 가까워요."_s)},
          {48.0f, std::optional<QString>()}}) {
        Scene s;
        for (int i = 0; i < 10; ++i)
            s.entries.push_back(
                check(s.now - 3600, Kind::good, {}, i < 5 ? median - 1 : median + 1));
        s.entries[4].m->dist = median;
        s.entries[5].m->dist = median;
        const auto l = s.line("distance");
        EXPECT_EQ(l ? std::optional(l->text) : std::nullopt, said) << median;
    }
}

TEST(Insights, LookingAwayCountsAwayButNotAbsentChecks) {
    Scene s;
    s.add(26, seoul(14, 20, 0, -1), Kind::good);
    s.add(2, seoul(10, 0, 0, -1), Kind::away);
    s.add(2, seoul(14, 0, 0, -1), Kind::away);
    s.add(10, seoul(14, 0, 0, -1), Kind::absent);
    EXPECT_FALSE(s.line("glance"));  // 30 entries, 4 away
    s.add(1, seoul(16, 0, 0, -2), Kind::away);
    const auto tie = s.line("glance");  // 10 and 14 o'clock tie: the earlier hour
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->text,
              u"확인할 때 16%는 노트북이 아닌 곳을 봤어요. 오전 10시대에 가장 잦아요."_s);
    s.add(1, seoul(14, 30, 0, -3), Kind::away);
    EXPECT_EQ(s.line("glance")->text,
              u"확인할 때 19%는 노트북이 아닌 곳을 봤어요. 오후 2시대에 가장 잦아요."_s);
}

TEST(Insights, LinesComeByWeightWithDistanceBeforeGlance) {
    Scene s;
    for (int i = 0; i < 30; ++i) s.entries.push_back(check(s.now - 7200, Kind::good, {}, 40));
    s.add(5, s.now - 7200, Kind::away);
    s.days = {dayWith(0, {{seoul(8), seoul(10, 10)}})};
    s.focus = 30;
    std::vector<QString> ids;
    for (const Line& l : s.run()) ids.push_back(l.id);
    EXPECT_EQ(ids, (std::vector<QString>{"longest", "nobreak", "distance", "glance", "focus"}));
}

TEST(Insights, HourNames) {
    const std::map<int, const char*> names{{0, "밤 12시"},   {3, "새벽 3시"},  {5, "새벽 5시"},
                                           {6, "오전 6시"},  {9, "오전 9시"},  {12, "낮 12시"},
                                           {15, "오후 3시"}, {17, "오후 5시"}, {18, "저녁 6시"},
                                           {19, "저녁 7시"}, {21, "밤 9시"},   {23, "밤 11시"}};
    for (const auto& [h, text] : names)
        EXPECT_EQ(Insights::hourText(h), QString::fromUtf8(text)) << h;
    EXPECT_EQ(hm(59.6), u"1시간 0분"_s);
}
