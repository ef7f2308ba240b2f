/*
 * Turns posture entries, stretch records, work days and the monitor's state into the texts,
 * numbers, colours and rows that the pages show, without making widgets. The day functions take a
 * Cal holding the current time, the time zone and the first weekday, so one result is worked out
 * against a single moment. Counting is done by small functions such as dayOf, lastDays and
 * issueCounts, and the detail and summary functions put their wording on top. Entries are picked
 * by time and kind, and a value that can't be worked out is shown as a dash instead of a zero.
 */
#include "home/Report.h"

#include "rooms/Texts.h"
#include "system/Clock.h"
#include "system/Fmt.h"
#include "system/Math.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace sv::home {

namespace {

const QString kDash = u"—"_s;
using Kind = PostureEntry::Kind;

QDateTime at(double t, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000.0)), zone);
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

Stat stat(QString value, QString label, QColor color = Qt::white) {
    return {std::move(value), std::move(label), std::move(color)};
}

}  // namespace

Cal Cal::current() {
    Cal c;
    c.now = clock().now();
    c.zone = clock().timeZone();
    c.firstDay = QLocale::system().firstDayOfWeek();
    return c;
}

// Remembers the last day's bounds, so a run of entries from one day costs one calendar lookup. The
// end is the start of the next date, not start plus 86400, which keeps days of 23 or 25 hours
// right. The returned reference changes with the next call for another day, and this const method
// writes to the object, so one Cal must not be used from two threads at once.
const Cal::Day& Cal::dayAround(double t) const {
    if (t >= last_.start && t < last_.end) return last_;
    const QDate d = at(t, zone).date();
    last_.start = double(d.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
    last_.end = double(d.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
    return last_;
}

double Cal::startOfDay(double t) const {
    if (!std::isfinite(t)) return t;
    return dayAround(t).start;
}

// b picks the day and a is tested against it. Loops pass the entry's time first and the fixed day
// second, so the remembered bounds stay in use; swapping the two would look up a day for each
// entry outside it. The end is exclusive: midnight belongs to the new day.
bool Cal::sameDay(double a, double b) const {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const Day& d = dayAround(b);
    return a >= d.start && a < d.end;
}

// On a 24-hour day 34200 seconds after midnight is 9.5 hours, so hour 9. On a day that skipped an
// hour in the early morning the same distance is 10:30 on the clock, which is why such days ask
// the time zone instead of dividing.
int Cal::hour(double t) const {
    const Day& d = dayAround(t);
    // A day without a clock change has 24 even hours.
    if (d.end - d.start == 86400.0) return std::clamp(int((t - d.start) / 3600.0), 0, 23);
    return at(t, zone).time().hour();
}

// Steps by calendar date and lands on the start of the target day, dropping the time of day: 15:00
// on the 10th with n = -6 gives the start of the 4th. Adding multiples of 86400 would drift by an
// hour across a clock change.
double Cal::addDays(double t, int n) const {
    return double(at(t, zone).date().addDays(n).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
}

// 0.125 becomes 13 and -0.125 becomes -13. The clamp comes before the cast because converting a
// double outside int's range is undefined; NaN and infinity give 0.
int percentOf(double ratio) {
    const double v = std::round(ratio * 100.0);  // std::round: halves away from zero
    return std::isfinite(v) ? int(std::clamp(v, -1e9, 1e9)) : 0;
}

// A day without checks has no ratio and shows the dash, which keeps it apart from a real 0%.
QString percentText(std::optional<double> ratio) {
    if (!ratio || !std::isfinite(*ratio)) return kDash;
    return QString::number(percentOf(*ratio)) + u"%"_s;
}

QString countText(long long n, const QString& unit) { return QString::number(n) + unit; }

// --- Status headline.

Hero hero(const HeroInput& in) {
    using P = Monitor::Phase;
    // The first matching branch wins, so the order is the rule: a missing baseline hides
    // everything else, then the switch being off, then an active phase, then a hold, and only
    // after those the last report. The buttons are chosen separately further down.
    Hero h;
    auto set = [&h](const char* symbol, const QColor& tint, QString title, QString detail) {
        h.symbol = QString::fromLatin1(symbol);
        h.tint = tint;
        h.title = std::move(title);
        h.detail = std::move(detail);
    };
    if (!in.hasBaseline) {
        set("figure.stand", Theme::blue(), u"바른 자세를 먼저 알려 주세요"_s,
            u"30초면 끝나요. 학습하면 바로 자세를 살펴봐요"_s);
    } else if (!in.enabled) {
        set("pause.fill", Theme::gray(), u"자세 확인이 꺼져 있어요"_s,
            in.live ? u"켜면 실시간으로 살펴봐요"_s : u"켜면 자세를 살펴봐요"_s);
    } else if (in.phase == P::sampling) {
        set("camera.viewfinder", Theme::blue(), u"자세를 확인하는 중…"_s, u"잠깐이면 끝나요"_s);
    } else if (in.phase == P::rechecking) {
        set("eye.fill", Theme::orange(), u"5초 더 지켜보는 중"_s, u"자세가 조금 흐트러져 보여요"_s);
    } else if (in.phase == P::watching && in.noPictures) {
        set("exclamationmark.triangle.fill", Theme::orange(), u"카메라 화면을 받지 못하는 중"_s,
            *in.noPictures);
    } else if (in.phase == P::watching) {
        set("eye.fill", Theme::green(), u"실시간으로 살피는 중"_s,
            u"자세가 5초 넘게 흐트러지면 바로 알려요"_s);
    } else if (in.phase == P::alerting) {
        // The detail stays empty when the alert carries no reading or a reading without issues.
        QString detail;
        if (in.reading && !in.reading->issues.empty()) detail = in.reading->issues.front().detail;
        set("exclamationmark.triangle.fill", Theme::red(), u"자세를 바로 해 주세요"_s, detail);
    } else if (in.phase == P::relearning) {
        set("figure.stand", Theme::green(), u"바른 자세로 앉아 주세요"_s,
            u"화면을 보고 등을 펴면 기준을 다시 잡아요"_s);
    } else if (in.held && in.watch) {
        // The study watch holds the monitor and may be using the camera itself: say what it
        // is doing rather than that the camera rests.
        const HeroInput::Watch& w = *in.watch;
        // Several flags may be set together, so their order decides: a pause outranks missing
        // pictures, and both outrank running. With none of them set, the blue camera symbol is
        // shown.
        if (w.paused)
            set("pause.fill", Theme::gray(), w.status,
                u"그 기능이 끝나면 집중코치가 다시 지켜봐요"_s);
        else if (w.blind)
            set("exclamationmark.triangle.fill", Theme::orange(), w.status,
                u"카메라 화면이 다시 오면 집중코치가 이어서 지켜봐요"_s);
        else if (w.running)
            set("eye.fill", Theme::green(), w.status, u"집중코치가 카메라를 쓰고 있어요"_s);
        else
            set("camera.viewfinder", Theme::blue(), w.status, u"집중코치가 카메라를 쓰고 있어요"_s);
    } else if (in.held) {
        set("moon.fill", Theme::gray(), u"잠시 쉬는 중"_s,
            u"잠금·가이드·스트레칭 중에는 카메라를 쓰지 않아요"_s);
    } else if (in.report) {
        using O = Monitor::Outcome::Kind;
        const auto& o = in.report->outcome;
        const QString t = Fmt::clock(in.report->time);
        const QString sep = u" · "_s;
        const QString checked = t + u"에 확인했어요"_s;
        // There is no default case, so a new outcome kind needs its own case here, or the headline
        // keeps its default symbol and texts.
        switch (o.kind) {
            // An alert can arrive without a reading or without issues. first is null then, and the
            // general title stands in for the issue's own.
            case O::alerted: {
                const Issue* first =
                    o.reading && !o.reading->issues.empty() ? &o.reading->issues.front() : nullptr;
                set("exclamationmark.triangle.fill", Theme::orange(),
                    first ? first->title() : u"자세 알림"_s,
                    t + sep + (first ? first->detail : QString()));
                break;
            }
            case O::relearnNeeded:
                set("figure.stand", Theme::orange(), u"바른 자세를 다시 잡아 주세요"_s,
                    t + sep + o.message.value_or(u"학습하면 바로 이어서 살펴봐요"_s));
                break;
            case O::skipped:
            case O::failed:
            case O::absent:
                set("minus", Theme::gray(), o.text(), checked);
                break;
            case O::good:
                set("checkmark", Theme::green(), u"바른 자세예요"_s, checked);
                break;
            case O::corrected:
                set("checkmark", Theme::green(), u"자세를 잘 바로잡았어요"_s, checked);
                break;
            case O::lookingAway:
                set("eye.slash", Theme::blue(), u"다른 곳을 보고 있었어요"_s,
                    t + u" · 노트북 화면을 볼 때 다시 살펴봐요"_s);
                break;
            case O::tooFar:
                set("viewfinder", Theme::blue(), u"화면에서 멀리 있었어요"_s,
                    t + u" · 가까이 앉으면 다시 살펴봐요"_s);
                break;
            case O::relearned:
                set("checkmark", Theme::green(), u"바른 자세를 다시 잡았어요"_s, checked);
                break;
        }
    } else {
        set("figure.stand", Theme::green(), u"곧 첫 확인을 시작해요"_s,
            u"자리에 편하게 앉아 계세요"_s);
    }

    // The relearn button needs an idle monitor. While a check is running the main buttons stay,
    // even if the last report asked for relearning.
    if (!in.hasBaseline) {
        h.buttons = Hero::Buttons::learn;
    } else if (in.phase == P::idle && in.report && in.report->outcome.isRelearnNeeded()) {
        h.buttons = Hero::Buttons::relearn;
    } else {
        h.buttons = Hero::Buttons::main;
        h.mainText = in.enabled ? u"지금 확인하기"_s : u"자세 확인 켜기"_s;
        // While checking is off the button turns it on, so it can be pressed. While it is on the
        // button asks for a check, which needs an idle monitor that nothing holds; during
        // sampling, for example, it is disabled.
        h.mainEnabled = !in.enabled || (in.phase == P::idle && !in.held);
        h.offShown = in.enabled;
    }
    h.metricsShown = in.reading.has_value() && in.hasBaseline;
    return h;
}

// --- Day counts.

PostureLog::Day dayOf(std::span<const PostureEntry> entries, const Cal& cal, double t) {
    // Entries that are not judged count nowhere, and a judged one is either an alert or good, so
    // checks equals alerts plus good. A t that is not finite matches no entry and leaves the
    // counts at zero.
    PostureLog::Day d;
    d.date = cal.startOfDay(t);
    for (const auto& e : entries) {
        if (!e.judged() || !cal.sameDay(e.t, t)) continue;
        ++d.checks;
        if (e.k == Kind::alert)
            ++d.alerts;
        else
            ++d.good;
    }
    return d;
}

namespace {

// `n` calendar days from the one starting at `first`, counted in one pass: each entry goes to
// the day whose bounds hold it.
std::vector<PostureLog::Day> daysFrom(std::span<const PostureEntry> entries, const Cal& cal,
                                      double first, int n) {
    std::vector<PostureLog::Day> out;
    if (n <= 0) return out;
    // n days need n + 1 bounds, the last being the start of the day after. Taking them from the
    // calendar keeps the days joined without gaps or overlaps across a clock change.
    std::vector<double> bounds;
    for (int i = 0; i <= n; ++i) bounds.push_back(cal.addDays(first, i));
    for (int i = 0; i < n; ++i) out.push_back({bounds[size_t(i)], 0, 0, 0});
    for (const auto& e : entries) {
        // Written as a negated range test so that a NaN time is dropped too; this check also
        // guarantees that the index worked out below lies between 0 and n - 1.
        if (!e.judged() || !(e.t >= bounds.front() && e.t < bounds.back())) continue;
        // upper_bound finds the first bound later than the entry, and the day is the one before
        // it. With bounds 0, 100, 200 a time of 100 finds index 2 and so day 1: an entry exactly
        // at midnight goes to the day that begins.
        const size_t i =
            size_t(std::upper_bound(bounds.begin(), bounds.end(), e.t) - bounds.begin()) - 1;
        auto& d = out[i];
        ++d.checks;
        if (e.k == Kind::alert)
            ++d.alerts;
        else
            ++d.good;
    }
    return out;
}

}  // namespace

std::vector<PostureLog::Day> lastDays(std::span<const PostureEntry> entries, const Cal& cal,
                                      int n) {
    if (n <= 0) return {};
    // Today is the last of the n days, so seven days start six days back. The range runs to the
    // coming midnight, not just to now.
    return daysFrom(entries, cal, cal.addDays(cal.now, -(n - 1)), n);
}

std::vector<std::pair<IssueKind, int>> issueCounts(std::span<const PostureEntry> entries,
                                                   double now, double days) {
    std::map<IssueKind, int> counts;
    // This window is a length of time counted back from now, not whole calendar days. At 15:00,
    // seven days reach back to 15:00 a week ago when the clocks did not change, whereas lastDays
    // starts at a midnight.
    const double since = now - days * 86400.0;
    for (const auto& e : entries) {
        // Up to now: an alert dated ahead counts from its day on.
        if (e.k != Kind::alert || !(e.t >= since && e.t <= now)) continue;
        // An alert with two issues adds one to both kinds, so the counts may add up to more than
        // the number of alerts.
        for (IssueKind k : e.i) ++counts[k];
    }
    std::vector<std::pair<IssueKind, int>> out(counts.begin(), counts.end());
    // The map hands the kinds over in enum order and the stable sort keeps that order for equal
    // counts, so rows with a tie don't swap between calls.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::vector<PostureEntry> todayEntries(std::span<const PostureEntry> entries, const Cal& cal) {
    std::vector<PostureEntry> out;
    for (const auto& e : entries)
        if (e.judged() && cal.sameDay(e.t, cal.now)) out.push_back(e);
    return out;
}

std::array<PostureLog::Hour, 24> hourly(std::span<const PostureEntry> entries, const Cal& cal,
                                        double day) {
    // Hours without checks stay in the result with zero counts, and the index equals the hour;
    // hourlyView relies on both.
    std::array<PostureLog::Hour, 24> bins{};
    for (int h = 0; h < 24; ++h) bins[size_t(h)].hour = h;
    for (const auto& e : entries) {
        if (!e.judged() || !cal.sameDay(e.t, day)) continue;
        auto& b = bins[size_t(cal.hour(e.t))];
        if (e.k == Kind::alert)
            ++b.bad;
        else
            ++b.good;
    }
    return bins;
}

int stretchesOn(const std::vector<StretchEntry>& stretches, const Cal& cal, double day) {
    return int(std::count_if(stretches.begin(), stretches.end(),
                             [&](const StretchEntry& s) { return cal.sameDay(s.t, day); }));
}

// --- Today tiles.

Tiles tiles(std::span<const PostureEntry> entries, const std::vector<StretchEntry>& stretches,
            const Cal& cal) {
    Tiles t;
    const auto today = dayOf(entries, cal, cal.now);
    t.ratio = today.ratio();
    t.rate = percentText(t.ratio);
    t.checks = u"확인 "_s + countText(today.checks, u"회"_s);
    t.alerts = countText(today.alerts, u"회"_s);
    int sum = 0;
    // The sum covers today and the six days before it and is divided by 7 even if the log is
    // younger: 10 alerts give 1.4.
    for (const auto& d : lastDays(entries, cal, 7)) sum += d.alerts;
    t.average = u"최근 7일 하루 평균 "_s + fixed(sum / 7.0, 1) + u"회"_s;
    t.stretches = countText(stretchesOn(stretches, cal, cal.now), u"회"_s);
    return t;
}

// --- Issues.

std::vector<IssueRow> issueRows(std::span<const PostureEntry> entries, double now) {
    std::vector<IssueRow> rows;
    const auto counts = issueCounts(entries, now, 7);
    if (counts.empty()) return rows;
    // The counts come sorted, so the first is the largest and its row gets the share 1. With
    // counts 8 and 2 the shares are 1 and 0.25; the double type keeps the division from being cut
    // to an integer.
    const double largest = counts.front().second;
    for (const auto& [k, n] : counts) rows.push_back({k, n, largest > 0 ? n / largest : 0});
    return rows;
}

double issueBarWidth(double available, int count, int largest) {
    // Bars are at least 10 wide so that rare issues stay visible: with 200 available, 1 out of 40
    // would be 5 and becomes 10. Without a usable largest count the bar is 10, or the available
    // width if that is smaller.
    if (largest <= 0 || available <= 0) return std::min(10.0, std::max(available, 0.0));
    return std::max(10.0, available * double(count) / double(largest));
}

std::vector<IssueDetailRow> issueDetail(std::span<const PostureEntry> entries, const Cal& cal) {
    std::vector<IssueDetailRow> out;
    // Both windows end now, so a kind counted in the week is also in the month. The month can
    // therefore drive the rows, and a kind missing from the week gets 0.
    const auto month = issueCounts(entries, cal.now, 30);
    const auto week = issueCounts(entries, cal.now, 7);
    for (const auto& [k, m] : month) {
        int w = 0;
        for (const auto& [wk, wn] : week)
            if (wk == k) {
                w = wn;
                break;
            }
        std::array<int, 24> hours{};
        bool any = false;
        // The usual hour is taken from all the alerts passed in that have a finite time, not only
        // from the 30 days counted above.
        for (const auto& e : entries) {
            if (e.k != Kind::alert || std::find(e.i.begin(), e.i.end(), k) == e.i.end()) continue;
            if (!std::isfinite(e.t)) continue;
            ++hours[size_t(cal.hour(e.t))];
            any = true;
        }
        QString text =
            u"최근 7일 "_s + QString::number(w) + u"번 · 30일 "_s + QString::number(m) + u"번"_s;
        if (any) {
            // A tie goes to the earlier hour.
            const int peak = int(std::max_element(hours.begin(), hours.end()) - hours.begin());
            text += u" · 주로 "_s + QString::number(peak) + u"시대"_s;
        }
        out.push_back({k, text});
    }
    return out;
}

// --- Alerts detail.

QString shortWeekday(double t, const QTimeZone& zone) {
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(at(t, zone).date(), u"ddd"_s);
}

QString dayTitle(double t, const QTimeZone& zone) {
    return QLocale(QLocale::Korean, QLocale::SouthKorea)
        .toString(at(t, zone).date(), u"M월 d일 dddd"_s);
}

AlertsDetail alertsDetail(std::span<const PostureEntry> entries, const Cal& cal) {
    AlertsDetail d;
    d.days = lastDays(entries, cal, 7);
    for (const auto& day : d.days) d.weekdays.push_back(shortWeekday(day.date, cal.zone));
    std::vector<PostureEntry> alerts;
    // Only judged entries of today come through, and the alerts among them keep the log's order.
    // The backward walk below thus puts the newest on top as long as the entries run from old to
    // new.
    for (const auto& e : todayEntries(entries, cal))
        if (e.k == Kind::alert) alerts.push_back(e);
    d.todayTitle = u"오늘 받은 알림 "_s + countText(qint64(alerts.size()), u"번"_s);
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
        AlertRow row{Fmt::clock(it->t), it->i, {}};
        // The distance is shown only when it was measured and is above zero; otherwise the row
        // keeps an empty text.
        if (it->m && it->m->forward && std::isfinite(*it->m->forward) && *it->m->forward > 0)
            row.forward = u"머리 "_s + fixed(double(*it->m->forward), 1) + u"센티 앞"_s;
        d.rows.push_back(std::move(row));
    }
    return d;
}

// --- Posture detail.

PostureDetail postureDetail(std::span<const PostureEntry> entries, const Cal& cal) {
    PostureDetail d;
    const auto day = dayOf(entries, cal, cal.now);
    d.stats = {stat(percentText(day.ratio()), u"바른 자세 비율"_s, Theme::green()),
               stat(countText(day.checks, u"회"_s), u"오늘 확인"_s),
               stat(countText(day.good, u"회"_s), u"바르게 앉음"_s),
               stat(countText(day.alerts, u"회"_s), u"알림"_s, Theme::red())};
    // Averages use today's judged entries that carry measurements, so there can be fewer snapshots
    // than checks.
    std::vector<Snapshot> snaps;
    for (const auto& e : todayEntries(entries, cal))
        if (e.m) snaps.push_back(*e.m);
    struct Measure {
        QString title;
        std::function<std::optional<float>(const Snapshot&)> get;
        int decimals;
        QString unit;
        QString note;
    };
    // The two tilts are averaged by size, without their sign: leaning 6 degrees left and 6 degrees
    // right gives 6, where signed values would cancel to 0.
    const std::vector<Measure> measures = {
        {u"머리가 앞으로 나온 정도"_s, [](const Snapshot& s) { return s.forward; }, 1, u"센티"_s,
         u"4센티부터 알림"_s},
        {u"머리가 내려온 정도"_s, [](const Snapshot& s) { return s.drop; }, 1, u"센티"_s,
         u"4센티부터 알림"_s},
        {u"고개 숙임"_s, [](const Snapshot& s) { return s.nod; }, 0, u"도"_s, u"15도부터 알림"_s},
        {u"고개 기울기"_s,
         [](const Snapshot& s) { return std::optional<float>(std::fabs(s.tilt)); }, 1, u"도"_s,
         u"8도부터 알림"_s},
        {u"어깨 기울기"_s,
         [](const Snapshot& s) {
             return s.shoulder ? std::optional<float>(std::fabs(*s.shoulder)) : std::nullopt;
         },
         1, u"도"_s, u"5도부터 알림"_s},
        {u"화면과의 거리"_s, [](const Snapshot& s) { return s.dist; }, 0, u"센티"_s,
         u"50~70센티가 알맞아요"_s},
    };
    // Each measure keeps its own count, so a snapshot that lacks a value doesn't pull the mean
    // down: 2, missing and 4 give 3.0. With no usable value the dash is shown.
    for (const auto& measure : measures) {
        float sum = 0;
        int n = 0;
        for (const auto& s : snaps) {
            const auto v = measure.get(s);
            if (!v || !std::isfinite(*v)) continue;
            sum += *v;
            ++n;
        }
        const double mean = n > 0 ? double(sum) / n : 0;
        const QString value =
            n > 0 && std::isfinite(mean) ? fixed(mean, measure.decimals) + measure.unit : kDash;
        d.metrics.push_back({measure.title, value, measure.note});
    }
    return d;
}

// --- Hourly chart.

HourlyView hourlyView(const std::array<PostureLog::Hour, 24>& bins) {
    // The chart starts at 7, or earlier if the first hour with a check is earlier: a first check
    // at 5 starts it at 5, one at 10 still starts it at 7. The search stops at the first filled
    // bin, so the bins must be in hour order.
    int lo = 7;
    for (const auto& b : bins)
        if (b.good + b.bad >= 1) {
            lo = std::min(7, b.hour);
            break;
        }
    HourlyView v;
    for (int h = lo; h < 24; ++h) {
        v.shown.push_back(bins[size_t(h)]);
        v.labels.push_back(QString::number(h));
        // Odd hours get an empty axis text instead of none, which keeps the three lists the same
        // length and their indexes matched.
        v.axis.push_back(h % 2 == 0 ? QString::number(h) + u"시"_s : QString());
    }
    return v;
}

std::vector<QString> hourTip(std::span<const PostureEntry> entries, const Cal& cal, double day,
                             const PostureLog::Hour& bin) {
    std::map<IssueKind, int> counts;
    for (const auto& e : entries) {
        if (e.k != Kind::alert || !cal.sameDay(e.t, day) || cal.hour(e.t) != bin.hour) continue;
        for (IssueKind k : e.i) ++counts[k];
    }
    std::vector<QString> lines = {QString::number(bin.hour) + u"시대"_s,
                                  u"확인 "_s + QString::number(bin.good + bin.bad) +
                                      u"번 · 바른 자세 "_s + QString::number(bin.good) +
                                      u"번 · 알림 "_s + QString::number(bin.bad) + u"번"_s};
    if (!counts.empty()) {
        // max_element returns the first of equal maxima, so a tie goes to the kind that comes
        // first in the enum.
        const auto top =
            std::max_element(counts.begin(), counts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        lines.push_back(u"주로 "_s + title(top->first));
    }
    return lines;
}

// --- Stretch detail.

QString joinedNames(const QStringList& ids, const StretchNames& names) {
    // Ids without a name are left out along with their separator, and an unset lookup function
    // gives an empty string.
    QStringList found;
    for (const QString& id : ids)
        if (names)
            if (auto n = names(id)) found << *n;
    return found.join(u" · "_s);
}

StretchDetail stretchDetail(const std::vector<StretchEntry>& stretches, const Cal& cal,
                            const StretchNames& names) {
    StretchDetail d;
    // Holds pointers into the caller's list, which must stay unchanged during this call.
    std::vector<const StretchEntry*> week;
    qint64 seconds = 0;
    double accSum = 0;
    int accN = 0;
    for (const auto& s : stretches) {
        // A rolling week of 604800 seconds, not seven calendar days; the negated test also drops a
        // NaN time.
        if (!(s.t > cal.now - 604800.0)) continue;
        week.push_back(&s);
        // Seconds are summed first and turned into minutes once, so short sessions add up: three
        // of 50 seconds make 150 and show as 2 minutes, where rounding down one by one would show
        // 0.
        seconds += s.seconds;
        if (s.accuracy && std::isfinite(*s.accuracy)) accSum += *s.accuracy, ++accN;
    }
    d.stats = {
        stat(countText(stretchesOn(stretches, cal, cal.now), u"회"_s), u"오늘"_s, Theme::coral()),
        stat(countText(qint64(week.size()), u"회"_s), u"최근 7일"_s),
        stat(countText(seconds / 60, u"분"_s), u"7일 동안 한 시간"_s),
        stat(accN > 0 ? percentText(accSum / accN) : kDash, u"평균 따라하기 정확도"_s)};
    // The rows stop at the last 20 records, while the figures above cover the whole week.
    for (auto it = week.rbegin(); it != week.rend() && d.rows.size() < 20; ++it) {
        const StretchEntry& s = **it;
        StretchRowText row{Fmt::full(s.t), joinedNames(s.ids, names), {}};
        if (s.accuracy && std::isfinite(*s.accuracy))
            row.accuracy = u"정확도 "_s + percentText(*s.accuracy);
        d.rows.push_back(std::move(row));
    }
    return d;
}

// --- Work-life detail.

WorkDetail workDetail(const WorkDay& today, const std::vector<WorkDay>& days,
                      std::span<const PostureEntry> entries, double focusMinutes,
                      const Cal& cal) {
    WorkDetail d;
    std::vector<double> past;
    // The days before today, by the dates they were made on: one dated ahead is nothing yet.
    const QDate todayDate = at(cal.now, cal.zone).date();
    for (const auto& w : days)
        if (w.date() < todayDate) past.push_back(w.seated());
    std::optional<double> average;
    if (!past.empty()) {
        // Averages the last seven past days, which expects the days in order from old to new. With
        // 10 past days it starts at index 3 and divides by 7; with 3 it starts at 0 and divides by
        // 3. Having none leaves the average unset for the dash.
        const size_t from = past.size() > 7 ? past.size() - 7 : 0;
        double sum = 0;
        for (size_t i = from; i < past.size(); ++i) sum += past[i];
        average = sum / double(past.size() - from);
    }
    d.first = {stat(hm(today.seated()), u"오늘 앉은 시간"_s, Theme::blue()),
               stat(average ? hm(*average) : kDash, u"최근 하루 평균"_s),
               stat(countText(today.breaks(), u"번"_s), u"자리 비움"_s),
               stat(hm(today.longest()), u"가장 길게 이어 앉음"_s)};
    for (auto it = today.spans.rbegin(); it != today.spans.rend(); ++it) {
        SpanRow row;
        row.times = Fmt::clock(it->start) + u" – "_s + Fmt::clock(it->end);
        int judged = 0, good = 0;
        for (const auto& e : entries) {
            // Both ends of the span are included, so a check made exactly when it starts or ends
            // still belongs to it.
            if (!e.judged() || e.t < it->start || e.t > it->end) continue;
            ++judged;
            if (e.k != Kind::alert) ++good;
        }
        // A span without judged checks keeps its share unset, so it isn't shown as 0%.
        if (judged > 0) {
            row.share = double(good) / judged;
            row.shareText = u"바른 자세 "_s + percentText(row.share);
            // The limits are inclusive: 17 good out of 20 is 0.85 and green, 12 out of 20 is 0.6
            // and orange, 11 out of 20 is red.
            row.shareColor = *row.share >= 0.85  ? Theme::green()
                             : *row.share >= 0.6 ? Theme::orange()
                                                 : Theme::red();
        }
        row.length = hm(it->minutes());
        d.spans.push_back(std::move(row));
    }
    const auto first = today.first();
    d.second = {stat(Fmt2::minutes(focusMinutes), u"오늘 집중"_s),
                stat(countText(today.breathes, u"번"_s), u"1분 호흡"_s),
                stat(countText(today.stands, u"번"_s), u"스트레칭으로 쉼"_s),
                stat(first ? Fmt::clock(*first) : kDash, u"오늘 시작"_s)};
    return d;
}

// --- Report page.

std::vector<Chip> daySummary(std::span<const PostureEntry> entries, const Cal& cal, double day,
                             const std::optional<WorkDay>& work) {
    std::vector<const PostureEntry*> checks;
    for (const auto& e : entries)
        if (e.judged() && cal.sameDay(e.t, day)) checks.push_back(&e);
    std::map<IssueKind, int> issues;
    for (const auto* e : checks)
        if (e->k == Kind::alert)
            for (IssueKind k : e->i) ++issues[k];
    QString top = u"없음"_s;
    if (!issues.empty()) {
        const auto best =
            std::max_element(issues.begin(), issues.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        top = title(best->first) + u" "_s + QString::number(best->second) + u"번"_s;
    }
    std::map<int, std::pair<int, int>> hours;  // hour → (not alert, all)
    for (const auto* e : checks) {
        auto& h = hours[cal.hour(e->t)];
        if (e->k != Kind::alert) ++h.first;
        ++h.second;
    }
    std::optional<std::pair<int, double>> best, worst;
    for (const auto& [hour, c] : hours) {
        // An hour needs three checks to compete, since a single one would rate it either 0 or
        // 100%.
        if (c.second < 3) continue;
        const double rate = double(c.first) / c.second;
        // The hours come in ascending order and the comparisons are strict, so a tie keeps the
        // earlier hour. If just one hour qualifies, it is both the best and the worst.
        if (!best || rate > best->second) best = std::pair(hour, rate);
        if (!worst || rate < worst->second) worst = std::pair(hour, rate);
    }
    auto hourText = [](const std::optional<std::pair<int, double>>& h) {
        return h ? QString::number(h->first) + u"시대 "_s + percentText(h->second) : kDash;
    };
    return {{u"가장 잦은 문제"_s, top, Theme::coral()},
            {u"가장 좋았던 때"_s, hourText(best), Theme::green()},
            {u"가장 무너진 때"_s, hourText(worst), Theme::red()},
            {u"앉은 시간"_s, work ? hm(work->seated()) : kDash, Theme::blue()}};
}

std::vector<TipLine> dayTip(const PostureLog::Day& day, const std::optional<WorkDay>& work,
                            int stretches, const QTimeZone& zone) {
    std::vector<TipLine> lines;
    lines.push_back({dayTitle(day.date, zone), Qt::white, true});
    const auto r = day.ratio();
    // A day without checks reads as having no record; the counts line after it is still added and
    // shows zeros.
    lines.push_back({r ? u"바른 자세 "_s + percentText(r) : u"기록 없음"_s, Theme::green()});
    lines.push_back({u"확인 "_s + QString::number(day.checks) + u"번 · 알림 "_s +
                         QString::number(day.alerts) + u"번"_s,
                     Qt::white});
    if (work)
        lines.push_back({u"앉은 시간 "_s + hm(work->seated()) + u" · 자리 비움 "_s +
                             QString::number(work->breaks()) + u"번"_s,
                         Qt::white});
    if (stretches != 0)
        lines.push_back({u"스트레칭 "_s + QString::number(stretches) + u"번"_s, Theme::coral()});
    return lines;
}

// 125 seconds give "2분 5초"; the minutes are not split into hours.
QString stretchDuration(qint64 seconds) {
    return QString::number(seconds / 60) + u"분 "_s + QString::number(seconds % 60) + u"초"_s;
}

double weekStart(const Cal& cal) {
    const QDate today = at(cal.now, cal.zone).date();
    // Qt numbers Monday 1 to Sunday 7. On a Wednesday with weeks starting on Sunday, (3 - 7 + 7) %
    // 7 goes back 3 days; with Monday it is (3 - 1 + 7) % 7 = 2. Adding 7 keeps the remainder from
    // turning negative.
    const int back = (today.dayOfWeek() - int(cal.firstDay) + 7) % 7;
    return double(today.addDays(-back).startOfDay(cal.zone).toMSecsSinceEpoch()) / 1000.0;
}

Summary todaySummary(std::span<const PostureEntry> entries, const Cal& cal,
                     const FocusFacts& focus, double seatedToday) {
    Summary s;
    const auto day = dayOf(entries, cal, cal.now);
    s.tiles = {stat(Fmt2::minutes(focus.today), u"집중"_s, Theme::green()),
               stat(percentText(day.ratio()), u"바른 자세"_s),
               stat(Fmt2::minutes(seatedToday), u"앉은 시간"_s),
               stat(countText(day.alerts, u"번"_s), u"자세 알림"_s,
                    day.alerts == 0 ? QColor(Qt::white) : Theme::red())};
    // Only an entry's first issue is counted here, so one entry adds at most one, unlike
    // issueCounts, which counts all of its issues.
    std::map<IssueKind, int> firsts;
    for (const auto& e : entries)
        if (cal.sameDay(e.t, cal.now) && !e.i.empty()) ++firsts[e.i.front()];
    if (firsts.empty()) {
        s.lines.push_back(u"아직 자세 알림이 없어요"_s);
    } else {
        const auto top =
            std::max_element(firsts.begin(), firsts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        s.lines.push_back(u"가장 잦은 자세는 "_s + title(top->first) + u"("_s +
                          QString::number(top->second) + u"번)이에요"_s);
    }
    if (focus.habitsToday >= 1)
        s.lines.push_back(u"집중코치가 습관을 "_s + QString::number(focus.habitsToday) +
                          u"번 짚었어요(휴대폰 "_s + QString::number(focus.phoneToday) +
                          u"번 · 졸음 "_s + QString::number(focus.drowsyToday) + u"번)"_s);
    return s;
}

Summary weekSummary(std::span<const PostureEntry> entries, const Cal& cal,
                    const FocusFacts& focus, const std::vector<Friend>& friends,
                    const std::optional<QString>& me) {
    const double start = weekStart(cal);
    const double lastStart = cal.addDays(start, -7);
    // Last week's seven days, then this week's up to today, counted in one pass.
    const std::vector<PostureLog::Day> fortnight = daysFrom(entries, cal, lastStart, 14);
    std::vector<double> thisDays, lastDaysList;
    for (int i = 0; i < 7; ++i) {
        const double d = fortnight[size_t(7 + i)].date;
        // Days that haven't begun are left out: on a Wednesday in a week from Monday this keeps
        // three. Last week is taken whole.
        if (d <= cal.now) thisDays.push_back(d);
        lastDaysList.push_back(fortnight[size_t(i)].date);
    }
    // Day starts rise, so the days kept above are the first of this week and their number is
    // enough to cut the span. Both spans point into fortnight, which must not be resized
    // afterwards.
    const auto thisWeek = std::span(fortnight).subspan(7, thisDays.size());
    const auto lastWeek = std::span(fortnight).first(7);
    // This is the mean of the daily ratios, not of all checks together: a day at 100% with one
    // check and a day at 50% with twenty give 75%. Days without checks are skipped.
    auto avg = [&](std::span<const PostureLog::Day> ds) -> std::optional<double> {
        double sum = 0;
        int n = 0;
        for (const auto& d : ds)
            if (auto r = d.ratio()) sum += *r, ++n;
        if (n == 0) return std::nullopt;
        return sum / n;
    };
    auto focusSum = [&](const std::vector<double>& ds) {
        double sum = 0;
        for (double d : ds) {
            // An unset minutes function counts as zero, and a result that isn't finite is ignored
            // so that it can't spoil the sum.
            const double m = focus.minutes ? focus.minutes(d) : 0;
            if (std::isfinite(m)) sum += m;
        }
        return sum;
    };
    const auto thisAvg = avg(thisWeek), lastAvg = avg(lastWeek);
    const double thisFocus = focusSum(thisDays), lastFocus = focusSum(lastDaysList);
    int alerts = 0;
    for (const auto& d : thisWeek) alerts += d.alerts;

    std::vector<std::pair<QString, double>> ranking;
    // Friends without a known weekly value are left out entirely, so they count neither for the
    // places nor for the number shown beside the rank.
    for (const auto& f : friends)
        if (f.weekGood && std::isfinite(*f.weekGood)) ranking.emplace_back(f.id, *f.weekGood);
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The rank stays empty when there is no signed-in id or the id isn't in the ranking. It then
    // shows a dash, and the comparison with 1 for the gold colour is false. Equal values keep the
    // order of the friends list and get consecutive places.
    std::optional<int> rank;
    if (me)
        for (size_t i = 0; i < ranking.size(); ++i)
            if (ranking[i].first == *me) {
                rank = int(i) + 1;
                break;
            }
    const int n = int(ranking.size());

    Summary s;
    s.tiles = {stat(Fmt2::minutes(thisFocus), u"집중"_s, Theme::green()),
               stat(percentText(thisAvg), u"바른 자세 평균"_s),
               stat(rank ? QString::number(*rank) + u"등"_s : kDash,
                    n < 2 ? u"친구 순위"_s : u"친구 "_s + QString::number(n) + u"명 중"_s,
                    rank == 1 ? colorHex(0xF5B82E) : QColor(Qt::white)),
               stat(countText(alerts, u"번"_s), u"자세 알림"_s,
                    alerts == 0 ? QColor(Qt::white) : Theme::red())};
    if (thisAvg && lastAvg) {
        // The difference is rounded to whole points, so 0.703 against 0.7 gives 0 and reads as
        // unchanged.
        const int change = percentOf(*thisAvg - *lastAvg);
        if (change == 0)
            s.lines.push_back(u"바른 자세가 지난주와 같아요"_s);
        else
            s.lines.push_back(u"바른 자세가 지난주 "_s + QString::number(percentOf(*lastAvg)) +
                              u"%에서 "_s + QString::number(percentOf(*thisAvg)) + u"%로 "_s +
                              (change > 0 ? u"올랐어요"_s : u"내렸어요"_s));
    }
    if (thisFocus > 0 || lastFocus > 0) {
        const double diff = thisFocus - lastFocus;
        // Less than five minutes either way reads as about the same: 62 against 58 does, 65
        // against 60 is reported as a rise of 5.
        if (std::fabs(diff) < 5)
            s.lines.push_back(u"집중 시간이 지난주와 비슷해요"_s);
        else
            s.lines.push_back(u"집중 시간이 지난주보다 "_s + Fmt2::minutes(std::fabs(diff)) +
                              u" "_s + (diff > 0 ? u"늘었어요"_s : u"줄었어요"_s));
    }
    return s;
}

Together together(const std::optional<Meeting>& next, std::optional<bool> hasGroups,
                  const std::vector<Friend>& friends, const std::optional<QString>& me,
                  double now) {
    Together t;
    if (next) {
        // A meeting counts as running from its exact start time on.
        const bool running = now >= next->at;
        t.meetingTitle = next->title;
        t.meetingLine = (running ? u"진행 중"_s : rooms::when(next->at)) + u" · "_s + next->group;
        t.meetingColor = running ? Theme::green() : Theme::orange();
    } else {
        // The first test asks whether the answer is known at all, the second reads it. Unknown
        // gives the dash, so no group is denied while the list is still loading.
        t.meetingLine = !hasGroups ? kDash
                        : *hasGroups ? u"다가오는 일정이 없어요"_s
                                     : u"아직 모임이 없어요"_s;
        t.meetingColor = Qt::white;
    }
    int present = 0;
    for (const auto& f : friends) {
        if (me && f.id == *me) continue;
        if (!f.present) continue;
        // Counted before the limit on faces: with seven friends present five faces are shown, but
        // the line still says 7.
        ++present;
        if (t.faces.size() < 5)
            t.faces.push_back(
                {f.id, f.look, f.live, f.name + u" · "_s + cloud::Mate::title(f.live)});
    }
    // hasGroups is tested here for being known, not for being true: with nobody present, a known
    // false still gives the sentence and only an unknown answer gives the dash.
    t.presentLine = present == 0 ? (hasGroups ? u"지금 자리에 있는 친구가 없어요"_s : kDash)
                                 : u"친구 "_s + QString::number(present) + u"명이 자리에 있어요"_s;
    return t;
}

}  // namespace sv::home
