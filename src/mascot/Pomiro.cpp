/*
 * Turns the posture, stretch and work histories into daily points, banks them in a stored ledger,
 * and derives a friendship level and spoken lines from the sum. Construction reads the ledger,
 * then refreshes; a refresh rescores the days found in the histories, raises banked values that
 * fall short, saves if needed and emits changed(). Level, next step and progress rest on the total
 * left by the last refresh. Today's counts and the lines are worked out from the records when
 * asked for, though the lines also use that total.
 */
#include "mascot/Pomiro.h"

#include "focus/FocusCenter.h"
#include "posture/Monitor.h"
#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/Fmt.h"
#include "system/RecordDates.h"
#include "system/RecordFields.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "worklife/Insights.h"
#include "worklife/WorkLife.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

// Writes and parses the ledger's keys. Under another format the stored days would stay in the
// total while the same days were banked again under new keys.
const QString kDayFormat = u"yyyy-MM-dd"_s;

}  // namespace

// Points must rise from 0: level() searches from the back for the first threshold reached, and
// next() takes the entry after it. A level is an index here plus one.
const std::vector<Pomiro::Step>& Pomiro::steps() {
    static const std::vector<Step> s{{0, u"처음 만난 사이"_s}, {40, u"아는 사이"_s},
                                     {120, u"친구"_s},         {250, u"단짝"_s},
                                     {450, u"절친"_s},         {750, u"둘도 없는 사이"_s},
                                     {1200, u"평생 친구"_s},   {1800, u"전설의 단짝"_s}};
    return s;
}

// lines() picks one by hour % 8, so there must be at least eight, and entries past the eighth
// would not be reached there.
const QStringList& Pomiro::tips() {
    static const QStringList t{u"화면 위끝이 눈높이에 오면 목이 편해요."_s,
                               u"다리를 꼬면 골반이 기울어요. 두 발을 바닥에!"_s,
                               u"30분마다 어깨를 크게 으쓱했다 툭 내려 봐요."_s,
                               u"물 한 잔 마시러 일어나면 자세도 다시 시작돼요."_s,
                               u"의자 깊숙이 앉고 등받이에 살짝 기대 봐요."_s,
                               u"휴대폰은 눈높이로 들고 봐요. 고개가 고마워해요."_s,
                               u"키보드는 팔꿈치 높이가 좋아요."_s,
                               u"숨을 길게 내쉬면 어깨 힘이 저절로 빠져요."_s};
    return t;
}

const QStringList& Pomiro::pokes() {
    static const QStringList t{u"헤헤, 간지러워요!"_s,     u"저 지금 열심히 지켜보는 중이에요."_s,
                               u"콕! 저도 콕!"_s,          u"같이 허리 쭉 펴요!"_s,
                               u"오늘도 옆에 있을게요."_s, u"어깨 힘 빼요. 툭!"_s};
    return t;
}

const QStringList& Pomiro::winks() {
    static const QStringList t{u"찡긋!"_s, u"저 귀엽죠?"_s, u"비밀인데요, 오늘 자세 꽤 좋아요."_s};
    return t;
}

const QStringList& Pomiro::surprised() {
    static const QStringList t{u"깜짝이야!"_s, u"앗, 놀랐잖아요!"_s, u"왜요 왜요?"_s};
    return t;
}

const QStringList& Pomiro::dizzy() {
    static const QStringList t{u"어지러워요~"_s, u"빙글빙글… 그만 콕콕!"_s, u"별이 보여요…"_s};
    return t;
}

const QStringList& Pomiro::pouts() {
    static const QStringList t{u"흥, 삐졌어요!"_s, u"너무 많이 눌렀어요. 허리 펴면 풀어 줄게요."_s,
                               u"칫, 모른 척할 거예요."_s};
    return t;
}

// A snapshot of the monitor. The alert kind is the first issue of the current reading, and stays
// empty outside the alerting phase or when the reading names no issue.
Pomiro::Watch Pomiro::Watch::of(const Monitor& m) {
    Watch w;
    w.baseline = m.baseline().has_value();
    w.enabled = m.enabled();
    if (m.phase() == Monitor::Phase::alerting && m.reading() && !m.reading()->issues.empty())
        w.alerting = m.reading()->issues.front().kind;
    return w;
}

Pomiro::Pomiro(Defaults& defaults, PostureLog& log, WorkLife& work, FocusCenter& focus,
               QObject* parent)
    : QObject(parent), defaults_(defaults), log_(log), work_(work), focus_(focus) {
    // The ledger must be read before the refresh, which compares new scores with it and may save
    // it; level() below needs the total the refresh computes.
    load();
    refresh();
    // The level held when the model first exists on a machine is never celebrated.
    if (!defaults_.contains(QString::fromLatin1(keys::pomiroCelebrated))) Store::setPomiroCelebrated(level());
}

Pomiro& Pomiro::shared() {
    struct Made {
        Pomiro* model;
        const Defaults* store;
        QString path;
    };
    // Held through a pointer that is never freed: the models live as long as the process,
    // and a vector destroyed at exit would leave them unreachable (a leak report) for nothing.
    static auto& made = *new std::vector<Made>;
    // Only the newest model is compared, so returning to earlier settings makes a fresh model that
    // reads its ledger again. References handed out before stay valid.
    Defaults& current = Defaults::shared();
    // Compared by address and path, never through the old store, which may be gone.
    if (made.empty() || made.back().store != &current || made.back().path != current.path())
        made.push_back(
            {new Pomiro(current, PostureLog::shared(), WorkLife::shared(), FocusCenter::shared()),
             &current, current.path()});
    return *made.back().model;
}

QString Pomiro::dayKey(double unixSeconds) {
    return clock().local(unixSeconds).date().toString(kDayFormat);
}

double Pomiro::startOfDay(double t) const { return clock().startOfDay(t); }

// Rebuilds banked_ from the settings. A missing ledger is simply empty; one of the wrong type, or
// with unreadable days, sets damaged_ so that save() keeps the stored value before replacing it.
void Pomiro::load() {
    banked_.clear();
    damaged_ = false;
    const QVariant stored = defaults_.object(QString::fromLatin1(keys::pomiroDays));
    if (!stored.isValid()) return;
    if (stored.metaType().id() != QMetaType::QVariantMap) {
        damaged_ = true;
        qWarning("pomiro: the stored ledger is not a dictionary");
        return;
    }
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A day's points: a whole number in range, stored as an integer or as a double.
        if (const auto v = records::count(it.value()))
            banked_[it.key()] = *v;
        else
            damaged_ = true;
    }
    if (damaged_) qWarning("pomiro: skipped unreadable days in the stored ledger");
    // Days the program could not have banked (before 2001) are set aside as unreadable ones
    // are: one would make "함께한 지" count from 1970. Days ahead of the clock stay: banked
    // while the clock was ahead, or in a time zone ahead of this one (Seoul's today is Los
    // Angeles' tomorrow), they are the user's points all the same.
    std::vector<QString> keys;
    // keys and dates grow together, so aside[i] below speaks of keys[i]. A key that is no date is
    // passed over here and stays banked: it counts in the total but not in the search for the
    // first day.
    std::vector<std::pair<double, double>> dates;
    for (const auto& [key, points] : banked_) {
        const QDate date = QDate::fromString(key, kDayFormat);
        if (!date.isValid()) continue;
        const double noon =
            double(QDateTime(date, QTime(12, 0), clock().timeZone()).toMSecsSinceEpoch()) / 1000.0;
        keys.push_back(key);
        dates.push_back({noon, noon});
    }
    const std::vector<bool> aside = records::datedAside(dates, clock().now());
    size_t set = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        if (aside[i]) banked_.erase(keys[i]), ++set;
    if (set > 0) {
        qWarning("pomiro: set aside %zu days of the ledger dated before 2001", set);
        damaged_ = true;
        // Makes the next refresh() save even if no day gained points; otherwise the days removed
        // here would remain in the stored ledger.
        setAside_ = true;
    }
}

bool Pomiro::save() {
    const QString key = QString::fromLatin1(keys::pomiroDays);
    // Must come before set(), which replaces the stored value. damaged_ is cleared only after a
    // successful write, so a failed one leads to the same precaution next time.
    if (damaged_) defaults_.keepUnreadable(key);
    QVariantMap map;
    for (const auto& [day, points] : banked_) map.insert(day, QVariant::fromValue<qint64>(points));
    if (!defaults_.set(key, map)) return false;
    damaged_ = false;
    return true;
}

namespace {

// The calendar day around a moment, found once for a run of moments on it: histories come in
// time order, so a date is worked out per day rather than per record.
class Days {
public:
    // Whether t is on a day (false for a moment that is no date).
    bool find(double t) {
        // The range is half-open, so midnight belongs to the day it starts. Both ends come from
        // the calendar rather than from adding 86400 seconds, as a day with a clock change is
        // shorter or longer. After a false result, from() and key() do not describe t.
        if (t >= from_ && t < to_) return true;
        const QDate d = clock().local(t).date();
        if (!d.isValid()) return false;
        const QTimeZone zone = clock().timeZone();
        from_ = double(d.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
        to_ = double(d.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
        key_ = d.toString(kDayFormat);
        return t >= from_ && t < to_;
    }
    double from() const { return from_; }
    const QString& key() const { return key_; }

private:
    double from_ = 1, to_ = 0;  // none yet
    QString key_;
};

// Running counts of a day's checks. A correction is counted apart from the judged test, since it
// earns points of its own.
struct Tally {
    int judged = 0, notAlert = 0, corrected = 0;
    void add(const PostureEntry& e) {
        if (e.judged()) {
            ++judged;
            if (e.k != PostureEntry::Kind::alert) ++notAlert;
        }
        if (e.k == PostureEntry::Kind::corrected) ++corrected;
    }
};

// A day's score, at most 20 + 20 + 15 + 9 + 6 = 70. For example, 15 judged checks with 12 not
// alerts give 0.5 * 16 = 8, 4 corrections 8, 2 stretches 10, 2 breathes 6, and 2 eye breaks with
// 60 focused minutes 2 + 2 = 4: 36 in all. Without a work day the last two parts are 0.
int pointsOf(const Tally& t, int stretches, const std::optional<WorkDay>& work,
             double focusMinutes) {
    int posture = 0;
    // Fewer than five judged checks earn nothing here, which also keeps the division away from
    // zero. The share of checks that were not alerts counts in full from 30 judged checks on.
    if (t.judged >= 5)
        posture =
            int(std::round(std::min(t.judged / 30.0, 1.0) * (double(t.notAlert) / t.judged * 20)));
    const int corrections = std::min(t.corrected, 10) * 2;
    const int stretch = std::min(std::max(stretches, 0), 3) * 5;
    int breathe = 0, eyesFocus = 0;
    if (work) {
        breathe = int(std::min<qint64>(std::max<qint64>(work->breathes, 0), 3)) * 3;
        // Each full 25 minutes counts as one, and a value that is not finite as none. Eye breaks
        // and focus share one cap of 6, applied in double before the cast so that a huge count
        // cannot overflow int.
        const double f =
            std::isfinite(focusMinutes) ? std::max(0.0, std::trunc(focusMinutes / 25)) : 0;
        const double eyes = double(std::max<qint64>(work->eyeBreaks, 0));
        eyesFocus = int(std::min(eyes + std::min(f, 6.0), 6.0));
    }
    return posture + corrections + stretch + breathe + eyesFocus;
}

}  // namespace

// Scores the entries exactly as given, without looking at their times: the caller must pass those
// of a single day.
int Pomiro::points(std::span<const PostureEntry> entries, int stretches,
                   const std::optional<WorkDay>& work, double focusMinutes) {
    Tally t;
    for (const PostureEntry& e : entries) t.add(e);
    return pointsOf(t, stretches, work, focusMinutes);
}

// Rescores the days that have records and rebuilds the totals. Banked days whose records are no
// longer in the histories keep their points, because the ledger is only added to or raised here.
void Pomiro::refresh() {
    // Each list in one pass, a day's bounds looked up once per day.
    struct Day {
        QString key;
        Tally postures;
        int stretches = 0;
        const WorkDay* work = nullptr;
    };
    std::map<double, Day> days;  // by the start of the day
    Days cursor;
    // Finds or creates the bucket of t's day, or gives null for a time that is not finite or has
    // no date. The pointer stays good while further days are added, as std::map does not move its
    // elements.
    const auto dayOf = [&](double t) -> Day* {
        if (!std::isfinite(t) || !cursor.find(t)) return nullptr;
        Day& d = days[cursor.from()];
        if (d.key.isEmpty()) d.key = cursor.key();
        return &d;
    };
    for (const PostureEntry& e : log_.entries())
        if (Day* d = dayOf(e.t)) d->postures.add(e);
    for (const StretchEntry& s : log_.stretches())
        if (Day* d = dayOf(s.t)) ++d->stretches;
    // A work day counts on the date it was made on, wherever the user is now.
    const QTimeZone zone = clock().timeZone();
    // If two work days carry the same date, the first one met is used and the later ones are
    // ignored.
    for (const WorkDay& w : work_.days())
        if (Day* d = dayOf(double(w.date().startOfDay(zone).toMSecsSinceEpoch()) / 1000.0);
            d && !d->work)
            d->work = &w;

    bool stored = false;
    for (const auto& [start, d] : days) {
        const std::optional<WorkDay> w = d.work ? std::optional<WorkDay>(*d.work) : std::nullopt;
        // Focus minutes are looked up only for days with a work day, since pointsOf() ignores them
        // otherwise.
        const int pts = pointsOf(d.postures, d.stretches, w, w ? focus_.minutes(start) : 0);
        const auto have = banked_.find(d.key);
        // A score can fall during a day: 30 good checks give 20 posture points, 10 alerts after
        // them bring that to 15. The higher value stays banked. A day worth 0 is banked too, so it
        // can become the first day that days() counts from.
        if (have == banked_.end() || have->second < pts) {
            banked_[d.key] = pts;
            stored = true;
        }
    }
    if (stored || setAside_) save();
    setAside_ = false;

    // The totals are rebuilt from the whole ledger rather than adjusted, so they agree with
    // banked_ whatever was raised or removed. The sum is kept in 64 bits and narrowed once at the
    // end.
    qint64 sum = 0;
    std::optional<QDate> first;
    for (const auto& [key, value] : banked_) {
        sum = records::addCounts(sum, value);
        const QDate date = QDate::fromString(key, kDayFormat);
        if (date.isValid() && (!first || date < *first)) first = date;
    }
    total_ = records::clampToInt(sum);
    const auto t = banked_.find(dayKey(clock().now()));
    today_ = t == banked_.end() ? 0 : records::clampToInt(t->second);
    firstDay_ = first;
    // Emitted after the totals are set, so slots read the new values. It fires even when nothing
    // changed, so a directly connected slot must not call refresh() or it would recurse.
    Q_EMIT changed();
}

// Sets the bounds of today and returns the log's entries from its start. Callers still test from
// <= t < to, which drops entries dated ahead of today. The span does not own the entries, so it
// must not be kept across changes to the log.
std::span<const PostureEntry> Pomiro::todayEntries(double& from, double& to) const {
    const QDate today = clock().local(clock().now()).date();
    const QTimeZone zone = clock().timeZone();
    from = double(today.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
    to = double(today.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
    // An empty range: no time passes the callers' test, so nothing counts as today's.
    if (!today.isValid()) from = to = 0;
    return log_.since(from);
}

int Pomiro::level() const {
    const auto& s = steps();
    for (int i = int(s.size()) - 1; i >= 0; --i)
        if (total_ >= s[size_t(i)].points) return i + 1;
    return 1;
}

QString Pomiro::title() const { return steps()[size_t(level() - 1)].title; }

// As levels start at 1, the level is also the index of the following step: 130 points are level 3,
// and steps()[3] is the one at 250. At the last step there is none.
std::optional<Pomiro::Step> Pomiro::next() const {
    const int l = level();
    if (l >= int(steps().size())) return std::nullopt;
    return steps()[size_t(l)];
}

// The way from the current threshold to the next one, not from zero: 130 points give (130 - 120) /
// (250 - 120), about 0.08. It is 1 at the last step.
double Pomiro::progress() const {
    const auto n = next();
    if (!n) return 1.0;
    const Step& current = steps()[size_t(level() - 1)];
    return std::clamp(double(total_ - current.points) / double(n->points - current.points), 0.0,
                      1.0);
}

bool Pomiro::hasNews() const { return Store::pomiroSeenLevel() < level(); }

// The seen level is stored before the signal, since listeners ask hasNews() again on it. The early
// return spares them a signal when nothing is new and keeps the seen level from going down.
void Pomiro::markSeen() {
    if (Store::pomiroSeenLevel() >= level()) return;
    Store::setPomiroSeenLevel(level());
    Q_EMIT changed();
}

// Counts both ends: a first day three days ago gives 4, and today gives 1. If the first banked day
// lies ahead of the clock, the difference is negative and is taken as 0, giving 1 as well.
int Pomiro::days() const {
    if (!firstDay_) return 1;
    const QDate today = clock().local(clock().now()).date();
    return int(std::max<qint64>(firstDay_->daysTo(today), 0)) + 1;
}

// A corrected check counts as good as well as corrected, so the fields overlap and must not be
// added up. Absent entries are left out of the checks.
Pomiro::Today Pomiro::todayStats() const {
    using K = PostureEntry::Kind;
    double from = 0, to = 0;
    const std::span<const PostureEntry> recent = todayEntries(from, to);
    Today t;
    for (const PostureEntry& e : recent) {
        if (!(e.t >= from && e.t < to)) continue;
        if (e.k != K::absent) ++t.checks;
        if (e.k == K::good || e.k == K::corrected) ++t.good;
        if (e.k == K::corrected) ++t.corrected;
        if (e.k == K::away) ++t.away;
    }
    const WorkDay w = work_.today();
    // Rests are stretches, breathes and eye breaks together; a negative stored count is taken as 0
    // so that it cannot cancel the others.
    t.rests = records::clampToInt(
        records::addCounts(records::addCounts(qint64(log_.stretchesToday()),
                                              std::max<qint64>(w.breathes, 0)),
                           std::max<qint64>(w.eyeBreaks, 0)));
    return t;
}

// Builds the lines in a fixed order, from the state of the monitor through today's records to
// general remarks. The tip and the time-of-day line are added unconditionally, so the result is
// not empty.
std::vector<Pomiro::Line> Pomiro::lines(const Watch& watch) const {
    using K = PostureEntry::Kind;
    const double now = clock().now();
    const QDateTime local = clock().local(now);
    const int hour = local.time().hour();
    double from = 0, to = 0;
    const std::span<const PostureEntry> recent = todayEntries(from, to);

    // Pointers into the log's entries, not copies; they are used within this call only.
    std::vector<const PostureEntry*> today;
    int judged = 0, notAlert = 0;
    for (const PostureEntry& e : recent) {
        if (!(e.t >= from && e.t < to)) continue;
        today.push_back(&e);
        if (e.judged()) {
            ++judged;
            if (e.k != K::alert) ++notAlert;
        }
    }
    // Below five judged checks the ratio is a placeholder 0, so both uses below test judged again;
    // otherwise a quiet morning would read as a bad day. With 17 of 20 it is 0.85 and earns the
    // praise; from 0.6 up to 0.85 neither line is added.
    const double ratio = judged >= 5 ? double(notAlert) / judged : 0;
    const Today s = todayStats();
    const QString num = u"%1"_s;

    std::vector<Line> out;
    if (!watch.baseline)
        out.push_back(
            {u"안녕하세요, 저는 포미로예요! 바른 자세를 먼저 알려 주면 옆에서 같이 지켜볼게요."_s,
             Mood::curious});
    else if (!watch.enabled)
        out.push_back(
            {u"지금은 쉬는 중이에요. 자세 확인을 켜 주면 다시 지켜볼게요. 쿨쿨…"_s, Mood::sleep});
    if (watch.alerting)
        out.push_back({u"앗, "_s + sv::title(*watch.alerting) + u"! "_s + fix(*watch.alerting) +
                           u". 금방 풀릴 거예요."_s,
                       Mood::focus});
    if (const int streak = work_.streakMinutes(); streak >= 50)
        out.push_back(
            {u"벌써 "_s + num.arg(streak) + u"분째 앉아 있어요. 같이 일어나서 기지개 켜요!"_s,
             Mood::sleepy});
    if (hour < 5 || hour >= 23)
        out.push_back({u"밤이 깊었어요. 저도 졸려요… 오늘은 여기까지 할까요?"_s, Mood::sleepy});
    if (judged >= 5 && ratio >= 0.85) {
        out.push_back({u"오늘 바른 자세가 "_s + num.arg(qint64(std::round(ratio * 100))) +
                           u"%예요. 제가 다 뿌듯해요!"_s,
                       Mood::love});
    } else if (judged >= 5 && ratio < 0.6) {
        // The most frequent issue of today's alerts; ties go to the first kind in order.
        std::map<IssueKind, int> counts;
        // An alert with two issues adds one to each kind. If no alert names an issue, top stays
        // empty and the line is left out.
        for (const PostureEntry* e : today)
            if (e->k == K::alert)
                for (IssueKind k : e->i) ++counts[k];
        std::optional<IssueKind> top;
        int most = 0;
        for (const auto& [kind, n] : counts)
            if (n > most) most = n, top = kind;
        if (top)
            out.push_back({u"오늘은 "_s + sv::title(*top) + u"이 자주 보였어요. "_s + fix(*top) +
                               u", 같이 해 봐요."_s,
                           Mood::focus});
    }
    if (s.corrected >= 2)
        out.push_back({u"알림 받고 "_s + num.arg(s.corrected) + u"번이나 바로 고쳤어요. 멋져요!"_s,
                       Mood::happy});
    if (s.away >= 3)
        out.push_back(
            {u"오늘 "_s + num.arg(s.away) +
                 u"번은 노트북 말고 다른 곳을 보고 있었어요. 휴대폰은 눈높이로 들고 봐요!"_s,
             Mood::curious});
    // Either the reminder or the praise, or neither: without a stretch today, nothing is said
    // until 120 minutes seated.
    const int stretched = log_.stretchesToday();
    if (stretched == 0) {
        const double seated = work_.today().seated();
        if (seated >= 120)
            out.push_back(
                {u"오늘 "_s + hm(seated) + u" 앉았는데 스트레칭은 아직이에요. 3분만 같이 해요!"_s,
                 Mood::curious});
    } else {
        out.push_back(
            {u"오늘 스트레칭을 "_s + num.arg(stretched) + u"번 했어요. 몸이 한결 가볍죠?"_s,
             Mood::happy});
    }
    if (const double focused = focus_.todayMinutes(); focused >= 50)
        out.push_back(
            {u"오늘 "_s + hm(focused) + u" 집중했어요. 꾸준함이 최고예요!"_s, Mood::happy});
    const auto insights = Insights::lines(work_, log_);
    // At most the first two insights, so that they do not crowd out the other lines.
    for (size_t i = 0; i < insights.size() && i < 2; ++i)
        out.push_back({insights[i].text, Mood::looking});
    // The difference is above 0 here, because next() is a step the total has not reached: at 130
    // points, 120 remain to 250.
    if (const auto n = next())
        out.push_back({u"'"_s + n->title + u"'까지 "_s + num.arg(n->points - total_) +
                           u"점 남았어요. 같이 힘내요!"_s,
                       Mood::happy});
    // The tip depends on the hour alone, so it stays the same within an hour: 9 and 17 both give
    // index 1.
    out.push_back({tips()[hour % 8], Mood::looking});
    // The ranges cover 5 to 22 without gaps; the last branch takes 23 and 0 to 4, the same hours
    // as the late-night line above, so both appear then.
    if (hour >= 5 && hour <= 10)
        out.push_back({u"좋은 아침이에요! 오늘도 허리 펴고 시작해요."_s, Mood::happy});
    else if (hour >= 11 && hour <= 13)
        out.push_back({u"점심 먹고 나면 자세가 무너지기 쉬워요. 제가 잘 볼게요."_s, Mood::looking});
    else if (hour >= 14 && hour <= 17)
        out.push_back({u"오후엔 어깨가 굳기 쉬워요. 가끔 으쓱해 봐요."_s, Mood::looking});
    else if (hour >= 18 && hour <= 22)
        out.push_back({u"오늘 하루도 수고했어요. 조금만 더 바르게!"_s, Mood::happy});
    else
        out.push_back({u"늦게까지 함께해요. 대신 목은 꼿꼿하게!"_s, Mood::sleepy});
    return out;
}

}  // namespace sv
