/*
 * Derives ranked advice sentences from posture checks, stretches, work days and focus time. One
 * lines() overload gathers an Input from the models and the clock, and the other works on that
 * Input alone. It sorts the judged checks into this week and the one before, picks out today's
 * record and the recent days, and then runs independent blocks that each append at most one line
 * once their thresholds are met. A stable sort by weight ends the pass. The working lists hold
 * pointers into the Input's spans, so the records behind them must not change during the call.
 */
#include "worklife/Insights.h"

#include "system/Clock.h"
#include "system/Fmt.h"
#include "vision/Geometry.h"
#include "worklife/WorkLife.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace sv::Insights {

namespace {

QString n(long long v) { return QString::number(v); }

// A share as whole percent, halves away from zero.
long long pct(double x) { return std::llround(x * 100); }

using Kind = PostureEntry::Kind;

// Everything but an alert counts as good: 30 checks with 6 alerts give 0.8. An empty list has no
// ratio, so the callers below check a minimum count first and then dereference the result
// directly.
std::optional<double> goodRatio(const std::vector<const PostureEntry*>& list) {
    if (list.empty()) return std::nullopt;
    const auto good = std::count_if(list.begin(), list.end(),
                                    [](const PostureEntry* e) { return e->k != Kind::alert; });
    return double(good) / double(list.size());
}

// How often each kind appears among the alerts' issues.
std::array<int, kIssueKinds.size()> counts(const std::vector<const PostureEntry*>& list) {
    // Indexed by the value of the issue kind, so those values must run from 0 in the order of
    // kIssueKinds; block 6 turns the index back into a kind that way. An alert with two issues
    // adds to two counters, so the sum can exceed the number of alerts.
    std::array<int, kIssueKinds.size()> out{};
    for (const PostureEntry* e : list) {
        if (e->k != Kind::alert) continue;
        for (IssueKind k : e->i) ++out[size_t(k)];
    }
    return out;
}

// Turns Unix seconds into local dates and hours of one zone. The const hour() writes to the
// mutable bounds, so one instance must not be shared between threads; lines() makes its own for
// each call.
class Calendar {
public:
    explicit Calendar(QTimeZone zone) : zone_(std::move(zone)) {}
    QDateTime at(double t) const {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000)), zone_);
    }
    int hour(double t) const {
        // A time that is not finite goes around the cache, so that it can't set the day bounds.
        if (!std::isfinite(t)) return at(t).time().hour();
        // The bounds start out equal, which no time satisfies, so the first call fills them. The
        // end is exclusive: midnight belongs to the day it opens.
        if (!(t >= dayStart_ && t < dayEnd_)) {
            const QDate d = date(t);
            dayStart_ = double(d.startOfDay(zone_).toMSecsSinceEpoch()) / 1000.0;
            // The next midnight comes from the calendar, not from adding 86400 s, because a day
            // with a clock change is shorter or longer than that.
            dayEnd_ = double(d.addDays(1).startOfDay(zone_).toMSecsSinceEpoch()) / 1000.0;
        }
        // A day without a clock change has 24 even hours; checks come day by day, so the
        // bounds are worked out once a day rather than once a check.
        if (dayEnd_ - dayStart_ == 86400.0) return std::clamp(int((t - dayStart_) / 3600.0), 0, 23);
        // Here elapsed time and wall clock disagree: after clocks jump ahead an hour in the night,
        // nine hours past midnight is 10:00, and the division would say 9.
        return at(t).time().hour();
    }
    QDate date(double t) const { return at(t).date(); }
    bool sameDay(double a, double b) const { return date(a) == date(b); }

private:
    QTimeZone zone_;
    mutable double dayStart_ = 0, dayEnd_ = 0;  // the last day hour() was asked about
};

}  // namespace

// Takes an hour from 0 to 23. Midnight and noon have their own words and come before the
// subtraction could turn noon into 0; the other bounds are inclusive, so 17 is still 오후 5시 and 18
// is 저녁 6시.
QString hourText(int h) {
    if (h == 0) return u"밤 12시"_s;
    if (h <= 5) return u"새벽 "_s + n(h) + u"시"_s;
    if (h <= 11) return u"오전 "_s + n(h) + u"시"_s;
    if (h == 12) return u"낮 12시"_s;
    if (h <= 17) return u"오후 "_s + n(h - 12) + u"시"_s;
    if (h <= 20) return u"저녁 "_s + n(h - 12) + u"시"_s;
    return u"밤 "_s + n(h - 12) + u"시"_s;
}

// The numbered blocks share only what is set up before the first of them, so one can be changed
// without touching the rest. Their minimum counts keep a handful of checks from making a claim and
// also rule out division by zero.
std::vector<Line> lines(const Input& in) {
    std::vector<Line> out;
    const Calendar cal(in.zone);
    const double now = in.now;
    // Seven and fourteen days in seconds, counted back from this moment rather than from a
    // calendar week's start.
    const double weekAgo = now - 604800, twoWeeksAgo = now - 1209600;

    std::vector<const PostureEntry*> week, previous;
    for (const PostureEntry& e : in.entries) {
        // Checks dated ahead of the clock count from their day on.
        if (!e.judged() || e.t > now) continue;
        // Both lower bounds are exclusive: a check exactly seven days old belongs to the week
        // before, and one exactly fourteen days old to neither.
        if (e.t > weekAgo)
            week.push_back(&e);
        else if (e.t > twoWeeksAgo)
            previous.push_back(&e);
    }

    // Carries today's date even when no record matches, so the later blocks can ask it for its
    // figures without a null check.
    WorkDay today;
    today.day = cal.at(now).date().startOfDay(in.zone).toMSecsSinceEpoch() / 1000.0;
    // Found by its date: a record dated ahead of it is no today.
    for (auto it = in.days.rbegin(); it != in.days.rend(); ++it)
        if (it->date() == cal.date(now)) {
            today = *it;
            break;
        }
    // The last seven records up to today's: days dated ahead of it are nothing yet.
    size_t recentTo = in.days.size();
    while (recentTo > 0 && in.days[recentTo - 1].date() > cal.date(now)) --recentTo;
    // With ten records up to today this takes indices 3 to 9; with seven or fewer it takes them
    // all. Records are counted, not dates, so days without one let the range reach further back
    // than a week.
    const size_t recentFrom = recentTo > 7 ? recentTo - 7 : 0;
    const std::span<const WorkDay> recent = in.days.subspan(recentFrom, recentTo - recentFrom);

    // 1. This week against the last.
    if (week.size() >= 30 && previous.size() >= 30) {
        const double w = *goodRatio(week), p = *goodRatio(previous);
        // The difference is rounded by itself, not taken from the two rounded shares: 0.704 and
        // 0.776 print as 70% → 78% with 7 points between them.
        if (std::abs(w - p) >= 0.05) {
            const QString shares = u"("_s + n(pct(p)) + u"% → "_s + n(pct(w)) + u"%)."_s;
            if (w > p)
                out.push_back(
                    {"weekly", "chart.line.uptrend.xyaxis",
                     u"지난주보다 바른 자세가 "_s + n(pct(w - p)) + u"%p 늘었어요"_s + shares,
                     u"지금처럼만 하면 돼요."_s, 3.0});
            else
                out.push_back(
                    {"weekly", "chart.line.downtrend.xyaxis",
                     u"지난주보다 바른 자세가 "_s + n(pct(p - w)) + u"%p 줄었어요"_s + shares,
                     u"요즘 오래 앉아 있었는지, 자리 배치가 바뀌었는지 살펴보세요."_s, 3.0});
        }
    }

    // 2. The hour with the largest share of alerts.
    {
        std::array<int, 24> checks{}, alerts{};
        for (const PostureEntry* e : week) {
            const int h = cal.hour(e->t);
            if (h < 0 || h > 23) continue;
            ++checks[h];
            if (e->k == Kind::alert) ++alerts[h];
        }
        // The share starts below zero so that the first hour with enough checks is taken even at
        // 0%; the minimum of three alerts further down then drops such a result.
        int best = -1;
        double bestShare = -1;
        for (int h = 0; h < 24; ++h) {
            // Without this floor, a single check that happened to be an alert would win its hour
            // with 100%.
            if (checks[h] < 8) continue;
            const double share = double(alerts[h]) / checks[h];
            if (share > bestShare) best = h, bestShare = share;
        }
        // The smallest case that passes is 3 alerts in 8 checks, shown as 38%.
        if (best >= 0 && alerts[best] >= 3)
            out.push_back({"worstHour", "clock.badge.exclamationmark",
                           hourText(best) + u"대에 자세가 가장 많이 무너져요. 이 시간 확인의 "_s +
                               n(pct(bestShare)) + u"%가 알림이었어요."_s,
                           u"그 시간 전에 2분 스트레칭을 하거나 잠깐 일어나 보세요."_s, 2.5});
    }

    // 3. Posture early in a sitting span against later on.
    if (!week.empty()) {
        int early = 0, earlyGood = 0, late = 0, lateGood = 0;
        for (const PostureEntry* e : week) {
            // Finds the span the check fell into, the first match winning. A check up to 60 s
            // after the end still belongs to it, the same allowance DayStrip::inside() describes.
            const WorkDay::Span* in_ = nullptr;
            for (const WorkDay& d : recent) {
                for (const WorkDay::Span& s : d.spans)
                    if (s.start <= e->t && e->t <= s.end + 60) {
                        in_ = &s;
                        break;
                    }
                // The break above leaves only the span loop; this one ends the walk over the days.
                if (in_) break;
            }
            // A check outside every recent span has no sitting time to measure from and joins
            // neither group.
            if (!in_) continue;
            const bool good = e->k != Kind::alert;
            // Measured from the start of the span, so a new span after a break begins again as
            // early. A check at exactly 30 minutes is late.
            if (e->t - in_->start < 1800)
                ++early, earlyGood += good;
            else
                ++late, lateGood += good;
        }
        if (early >= 8 && late >= 8) {
            const double E = double(earlyGood) / early, L = double(lateGood) / late;
            if (E - L >= 0.08)
                out.push_back({"fatigue", "battery.25",
                               u"앉은 지 30분 안에는 바른 자세가 "_s + n(pct(E)) +
                                   u"%인데, 그 뒤로는 "_s + n(pct(L)) + u"%로 떨어져요."_s,
                               u"자세가 무너지기 전에 30~40분마다 한 번 끊어 주세요."_s, 2.4});
        }
    }

    // 4. The hour after a stretch.
    {
        // Only a stretch less than an hour before the week began can precede one of its checks.
        std::vector<const StretchEntry*> near;
        for (const StretchEntry& s : in.stretches)
            if (s.t > weekAgo - 3600) near.push_back(&s);
        std::vector<const PostureEntry*> after;
        // A check is added once even if two stretches came in the hour before it, hence the break.
        // One at the same instant as the stretch is not after it.
        for (const PostureEntry* e : week)
            for (const StretchEntry* s : near)
                if (s->t < e->t && e->t - s->t < 3600) {
                    after.push_back(e);
                    break;
                }
        if (after.size() >= 8) {
            // `after` is drawn from `week`, so `week` can't be empty here. The baseline includes
            // the checks after a stretch too.
            const double A = *goodRatio(after), B = *goodRatio(week);
            if (A - B >= 0.05)
                out.push_back({"stretchEffect", "figure.cooldown",
                               u"스트레칭한 뒤 1시간은 바른 자세가 "_s + n(pct(A)) +
                                   u"%로, 평소("_s + n(pct(B)) + u"%)보다 높아요."_s,
                               u"효과가 보이니 하루 2~3번 챙겨 보세요."_s, 2.2});
        }
    }

    // 5. How many alerts were put right. A corrected entry closes the latest alert before it
    // that is still open, and counts only together with that alert: the share stays within
    // 100 %. Counting starts with the first correction ever, at the alert it closed (the last
    // alert before it, as no alert was closed before).
    {
        // The checks as one list: `older`, then `entries`.
        const size_t olderCount = in.older.size(), total = olderCount + in.entries.size();
        // Reads the two spans as one list, so that an index means the same here as in firstFix.
        const auto at = [&](size_t i) -> const PostureEntry& {
            return i < olderCount ? in.older[i] : in.entries[i - olderCount];
        };
        // An index equal to the total stands for no correction at all.
        size_t fix = total;
        // The caller's index is used only if it says there is none or points at a corrected entry;
        // any other value falls through to the search.
        if (in.firstFix && (*in.firstFix == total ||
                            (*in.firstFix < total && at(*in.firstFix).k == Kind::corrected))) {
            fix = *in.firstFix;
        } else {
            for (size_t i = 0; i < total; ++i)
                if (at(i).k == Kind::corrected) {
                    fix = i;
                    break;
                }
        }
        std::optional<double> from;
        if (fix < total) {
            // The correction's own time is the fallback when no alert comes before it.
            from = at(fix).t;
            // The test comes before the decrement, so the walk starts at the entry before the
            // correction and ends after index 0 without wrapping the unsigned counter.
            for (size_t i = fix; i-- > 0;)
                if (at(i).k == Kind::alert) {
                    from = at(i).t;
                    break;
                }
        }
        if (from) {
            // Alerts older than the recent checks are never counted, so neither are the
            // corrections that close them: pairing within the recent checks is enough.
            std::vector<const PostureEntry*> open;
            const auto counted = [&](const PostureEntry& e) {
                return e.t > weekAgo && e.t >= *from;
            };
            int alerts = 0, fixed = 0;
            for (const PostureEntry& e : in.entries) {
                if (e.k == Kind::alert) {
                    // Every alert is opened, counted or not; otherwise a correction would close an
                    // older alert than the one it answers.
                    open.push_back(&e);
                    if (counted(e)) ++alerts;
                } else if (e.k == Kind::corrected && !open.empty()) {
                    const PostureEntry* closed = open.back();
                    open.pop_back();
                    // After alert A, alert B and one correction, B is closed and A stays open: two
                    // alerts, one put right, a rate of 0.5.
                    if (counted(*closed) && counted(e)) ++fixed;
                }
            }
            if (alerts >= 5) {
                const double rate = double(fixed) / alerts;
                if (rate >= 0.6)
                    out.push_back(
                        {"fixRate", "checkmark.seal",
                         u"알림의 "_s + n(pct(rate)) + u"%는 1분 안에 바로잡았어요."_s,
                         u"알림에 잘 반응하고 있어요. 알림 전에 스스로 고치는 게 다음 단계예요."_s,
                         1.8});
                else
                    out.push_back(
                        {"fixRate", "bell.slash",
                         u"알림을 받고 바로잡은 건 "_s + n(pct(rate)) + u"%예요."_s,
                         u"알림이 잦은데 고치기 어렵다면 의자와 화면 높이부터 맞춰 보세요."_s,
                         1.8});
            }
        }
    }

    // 6. The most frequent problem of the week.
    {
        const auto c = counts(week), q = counts(previous);
        size_t top = 0;
        for (size_t k = 1; k < c.size(); ++k)
            if (c[k] > c[top]) top = k;
        // A week without alerts leaves `top` at the first kind with a count of 0, which stops
        // here.
        if (c[top] >= 4) {
            const IssueKind kind = kIssueKinds[top];
            // Last week is mentioned only if this kind had at least four there too; below that the
            // sentence gives this week's count alone.
            const int cw = c[top], cq = q[top];
            QString text;
            if (cq >= 4)
                text = title(kind) + u" 알림이 지난주 "_s + n(cq) + u"번 → 이번 주 "_s + n(cw) +
                       u"번으로 "_s + (cw < cq ? u"줄었어요"_s : u"늘었어요"_s) + u"."_s;
            else
                text = u"이번 주 가장 잦은 건 "_s + title(kind) + u"("_s + n(cw) + u"번)이에요."_s;
            out.push_back({"topIssue", symbol(kind), text,
                           fix(kind) + u". 나의 건강코치에서 원인과 푸는 법을 볼 수 있어요."_s,
                           2.0});
        }
    }

    // 7. Today's longest stretch of sitting.
    if (const double longest = today.longest(); longest >= 50)
        out.push_back({"longest", "hourglass",
                       u"오늘 가장 오래 쉬지 않고 앉은 시간은 "_s + hm(longest) + u"이에요."_s,
                       u"50분마다 한 번 일어나면 허리 디스크에 걸리는 압력이 풀려요."_s,
                       longest >= 90 ? 2.6 : 1.6});

    // 8. Today against yesterday, from the late afternoon on.
    {
        // Stepping the date instead of subtracting 86400 s finds the right day across a clock
        // change as well.
        const QDate yesterdayDate = cal.date(now).addDays(-1);
        const WorkDay* yesterday = nullptr;
        for (const WorkDay& d : in.days)
            if (d.date() == yesterdayDate) {
                yesterday = &d;
                break;
            }
        // Today's total is still growing, so it is held against a full day only from 17:00 on, and
        // only if both days have at least 30 minutes.
        if (yesterday && yesterday->seated() >= 30 && today.seated() >= 30 && cal.hour(now) >= 17) {
            const double D = today.seated() - yesterday->seated();
            if (std::abs(D) >= 20) {
                const bool more = D > 0;
                out.push_back({"yesterday", more ? "arrow.up.right" : "arrow.down.right",
                               u"어제보다 "_s + hm(std::abs(D)) + u" "_s +
                                   (more ? u"더"_s : u"덜"_s) + u" 앉아 있었어요."_s,
                               std::nullopt, 1.2});
            }
        }
    }

    // 9. Today's focus.
    if (const double M = in.focusToday; M >= 10) {
        // Without seated time there is nothing to relate the focus to, and the line goes out
        // without detail. The share is capped: 50 focused minutes against 40 seated ones read
        // 100%, not 125%.
        const double S = today.seated();
        std::optional<QString> detail;
        if (S > 0)
            detail =
                u"앉아 있던 시간의 "_s + n(pct(std::min(M / std::max(S, 1.0), 1.0))) + u"%예요."_s;
        out.push_back({"focus", "scope", u"오늘 "_s + hm(M) + u" 집중했어요."_s, detail, 1.1});
    }

    // 10. Late evenings.
    {
        int late = 0;
        // Looks only at the end of each record's last span, so the spans must be in time order. An
        // end at 22:00 sharp counts.
        for (const WorkDay& d : recent)
            if (!d.spans.empty() && cal.hour(d.spans.back().end) >= 22) ++late;
        if (late >= 2)
            out.push_back(
                {"late", "moon.zzz",
                 u"최근 7일 중 "_s + n(late) + u"일은 밤 10시 넘어서까지 앉아 있었어요."_s,
                 u"늦게까지 앉으면 다음 날 목과 어깨가 더 굳어요. 하루 마무리 알림을 켜 두세요."_s,
                 1.4});
    }

    // 11. The first hour of the day.
    {
        // The window is the hour from the start of a day's first span, by time alone: a check in
        // it counts even if the user had already left that span.
        int hits = 0, good = 0;
        for (const PostureEntry* e : week)
            for (const WorkDay& d : recent) {
                if (d.spans.empty()) continue;
                const double start = d.spans.front().start;
                if (start <= e->t && e->t - start < 3600) {
                    ++hits;
                    good += e->k != Kind::alert;
                }
            }
        if (hits >= 10) {
            const double G = *goodRatio(week), share = double(good) / hits;
            if (G - share >= 0.08)
                out.push_back(
                    {"firstHour", "sunrise",
                     u"하루를 시작한 첫 1시간 자세가 가장 안 좋아요("_s + n(pct(share)) + u"%)."_s,
                     u"앉자마자 의자 높이와 화면 각도를 먼저 맞춰 보세요."_s, 1.7});
        }
    }

    // 12. Sitting close to the screen.
    {
        // Checks without a distance, or with one that is not finite, are left out, so the minimum
        // of ten below counts readings, not checks.
        std::vector<double> dists;
        for (const PostureEntry* e : week)
            if (e->m && e->m->dist && std::isfinite(*e->m->dist))
                dists.push_back(double(*e->m->dist));
        if (dists.size() >= 10) {
            const auto mid = median(dists);
            if (mid && *mid < 48)
                out.push_back(
                    {"distance", "eye.fill",
                     u"화면과 평균 "_s + n(std::llround(*mid)) + u"센티로 가까워요."_s,
                     u"50~70센티가 눈과 목에 편해요. 글자를 키우고 조금 물러나 앉아 보세요."_s,
                     1.3});
        }
    }

    // 13. Looking away from the laptop during checks.
    {
        int population = 0, away = 0;
        std::array<int, 24> byHour{};
        // Walks the entries themselves because `week` holds only judged checks. Absent checks
        // leave the base as well as the count: 5 away out of 40 is 12.5% and passes, 5 out of 50
        // is 10% and does not.
        for (const PostureEntry& e : in.entries) {
            if (!(e.t > weekAgo) || e.k == Kind::absent) continue;
            ++population;
            if (e.k != Kind::away) continue;
            ++away;
            const int h = cal.hour(e.t);
            if (h >= 0 && h < 24) ++byHour[h];
        }
        if (population >= 30 && away >= 5) {
            const double R = double(away) / population;
            if (R >= 0.12) {
                int hour = 0;
                for (int h = 1; h < 24; ++h)
                    if (byHour[h] > byHour[hour]) hour = h;
                out.push_back(
                    {"glance", "eye.slash",
                     u"확인할 때 "_s + n(pct(R)) + u"%는 노트북이 아닌 곳을 봤어요."_s + u" "_s +
                         hourText(hour) + u"대에 가장 잦아요."_s,
                     u"그때는 자세를 판단하지 않아요. 휴대폰을 볼 땐 고개를 숙이지 말고 휴대폰을 눈높이로 들어 보세요."_s,
                     1.3});
            }
        }
    }

    // 14. A long day without getting up.
    if (today.seated() >= 120 && today.spans.size() <= 1)
        out.push_back({"nobreak", "figure.walk",
                       u"오늘 "_s + hm(today.seated()) + u" 동안 한 번도 자리를 비우지 않았어요."_s,
                       u"3분만 걸어도 다리 혈액순환이 돌아와요."_s, 2.3});

    // InsightsCard shows only the first three lines, so the weights decide what the user sees.
    // Stability matters for equal ones: distance and glance both weigh 1.3, and distance stays
    // ahead.
    std::stable_sort(out.begin(), out.end(),
                     [](const Line& a, const Line& b) { return a.weight > b.weight; });
    return out;
}

// The Input only borrows the records, while the returned lines own their strings and can outlive
// it. The time is read once, so all blocks agree on what today is.
std::vector<Line> lines(const WorkLife& work, const PostureLog& log) {
    Input in;
    in.now = clock().now();
    in.zone = clock().timeZone();
    in.days = work.days();
    const std::span<const PostureEntry> all(log.entries());
    // Must be the tail of the full list, because the next line derives `older` from the sizes
    // alone: of 500 entries with 120 recent ones, the first 380 are older.
    in.entries = log.since(in.now - 1209600);
    in.older = all.first(all.size() - in.entries.size());
    in.firstFix = log.firstCorrection();
    in.stretches = log.stretches();
    in.focusToday = work.focusMinutesOn(in.now);
    return lines(in);
}

}  // namespace sv::Insights
