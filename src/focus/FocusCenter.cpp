#include "focus/FocusCenter.h"

#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"
#include "system/RecordDates.h"
#include "system/RecordFields.h"
#include "system/StoredKeys.h"

#include <QJsonDocument>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace sv::focus {

namespace {
const QString kPresets = QString::fromLatin1(keys::focusPresets);
const QString kActive = QString::fromLatin1(keys::focusActive);
const QString kRecords = QString::fromLatin1(keys::focusRecords);
const QString kSession = QString::fromLatin1(keys::focusSession);

// The states whose time counts as focus.
bool counts(MateState s) {
    return s == MateState::focus || s == MateState::desk || s == MateState::turtle ||
           s == MateState::slouch;
}
}  // namespace

FocusCenter::FocusCenter(Defaults& defaults, QObject* parent)
    : QObject(parent),
      firstWeekday(QLocale::system().firstDayOfWeek()),
      defaults_(defaults),
      defaultsPath_(defaults.path()) {
    const std::vector<FocusPreset> stored =
        records::load<FocusPreset>(defaults_, kPresets, presetsDamaged_);
    presets_ = FocusPreset::two(stored);

    int index = 0;
    const auto text = defaults_.typedString(kActive);
    if (const auto id = text ? parseUuid(*text) : std::nullopt) {
        for (const FocusPreset& p : stored)
            if (p.id == *id) {
                index = p.mode == UseMode::watch ? 1 : 0;
                break;
            }
    } else if (defaults_.contains(kActive)) {
        defaults_.keepUnreadable(kActive);
    }
    activeID_ = presets_[size_t(index)].id;
    // The presets follow their key, whoever writes it (an earlier run's taken on the settings
    // page): the active one keeps its place among the two.
    connect(&defaults_, &Defaults::changed, this, [this](const QString& key) {
        if (key != kPresets) return;
        bool damaged = false;
        std::vector<FocusPreset> next =
            FocusPreset::two(records::load<FocusPreset>(defaults_, kPresets, damaged));
        if (next == presets_) return;
        const FocusPreset old = active();
        const auto at = std::find_if(presets_.begin(), presets_.end(),
                                     [this](const FocusPreset& p) { return p.id == activeID_; });
        const size_t index = at == presets_.end() ? 0 : size_t(at - presets_.begin());
        presets_ = std::move(next);
        presetsDamaged_ = damaged;
        activeID_ = presets_[std::min(index, presets_.size() - 1)].id;
        storeActive();
        Q_EMIT changed();
        if (onChange && !(old == active())) onChange(old, active());
    });

    size_t aside = 0;
    records_ = records::loadDated<FocusRecord>(
        defaults_, kRecords, recordsDamaged_, clock().now(),
        [](const FocusRecord& r) {
            return std::pair{std::min(r.start, r.end), std::max(r.start, r.end)};
        },
        &aside);
    std::stable_sort(records_.begin(), records_.end(),
                     [](const FocusRecord& a, const FocusRecord& b) { return a.start < b.start; });
    std::vector<double> dates;
    dates.reserve(records_.size());
    for (const FocusRecord& r : records_) dates.push_back(std::max(r.start, r.end));
    agreed_.read(std::move(dates), keepSeconds, clock().now(), clock().elapsed());
    // Pruned and bounded as they are read, not carried until the next session ends: a list an
    // older version let grow costs every start until then. Records set aside for their dates
    // are said once. Either way the list is written back at once.
    const auto storedData = defaults_.typedData(kRecords);
    const bool over = storedData && storedData->size() > records::kFocusRecordsBytes;
    if (pruneRecords() || over || aside > 0) storeRecords();

    // The presets made afresh for a file that holds none are no choice of the user's.
    storePresets(true);
    storeActive(true);
    recoverCheckpoint();
}

FocusCenter& FocusCenter::shared() {
    // Earlier instances are kept: someone may still hold them.
    // Held through a pointer that is never freed: the models live as long as the process,
    // and a vector destroyed at exit would leave them unreachable (a leak report) for nothing.
    static auto& made = *new std::vector<FocusCenter*>;
    Defaults& current = Defaults::shared();
    if (made.empty() || &made.back()->defaults_ != &current ||
        made.back()->defaultsPath_ != current.path())
        made.push_back(new FocusCenter(current));
    return *made.back();
}

FocusPreset FocusCenter::active() const {
    for (const FocusPreset& p : presets_)
        if (p.id == activeID_) return p;
    return presets_.empty() ? FocusPreset::defaults()[0] : presets_.front();
}

void FocusCenter::activate(const FocusPreset& preset) {
    if (preset.id == activeID_) return;
    const auto found = std::find_if(presets_.begin(), presets_.end(),
                                    [&](const FocusPreset& p) { return p.id == preset.id; });
    if (found == presets_.end()) return;
    const FocusPreset target = *found;
    stop();
    const FocusPreset old = active();
    activeID_ = target.id;
    storeActive();
    Q_EMIT changed();
    if (onChange) onChange(old, target);
}

void FocusCenter::save(const FocusPreset& preset) {
    std::vector<FocusPreset> next = presets_;
    const auto found = std::find_if(next.begin(), next.end(),
                                    [&](const FocusPreset& p) { return p.id == preset.id; });
    if (found != next.end())
        *found = preset;
    else
        next.push_back(preset);
    const bool isActive = preset.id == activeID_;
    const FocusPreset old = active();
    presets_ = std::move(next);
    storePresets();
    Q_EMIT changed();
    if (isActive && onChange) onChange(old, preset);
}

void FocusCenter::tick(MateState state, bool present) {
    // Dates on the wall clock, spans on the elapsed one, which counts a suspend.
    const double now = clock().now();
    const double elapsed = clock().elapsed();
    if (!std::isfinite(now)) return;
    // Unseen for longer than a break, whether away or asleep: the session ended where the user
    // was last seen, so a night's suspend never counts as focus.
    if (session_ && elapsed - session_->presentAt > breakGap) end(session_->presentAt);
    // A session counts for the day it began: across a change of date (midnight, or the clock
    // set to another day) what ran is kept as a record and the session goes on for the new day.
    const bool newDay = session_ && !sameDay(session_->start, now);
    if (!present) {
        if (!session_) return;
        noteBehind(*session_, now, elapsed);
        if (newDay) carryOver(now, elapsed, false);
        session_->lastTick = now;
        session_->tickedAt = elapsed;
        session_->state = state;
        session_->away = true;
        Q_EMIT changed();
        return;
    }
    if (!session_) {
        Session s;
        s.start = s.lastTick = s.lastPresent = now;
        s.tickedAt = s.presentAt = s.startedAt = elapsed;
        s.zone = days::offsetAt(now);
        session_ = s;
        checkpointAt_ = elapsed;
    }
    Session& s = *session_;
    noteBehind(s, now, elapsed);
    const double since = elapsed - s.tickedAt;
    s.lastTick = now;
    s.lastPresent = now;
    s.tickedAt = s.presentAt = elapsed;
    s.away = false;
    if (counts(state) && since > 0) s.focused += std::min(since, 30.0);
    s.state = state;
    if (newDay) {
        carryOver(now, elapsed, true);
        Q_EMIT changed();
        return;
    }
    if (!(elapsed - checkpointAt_ < checkpointSeconds)) checkpoint(elapsed);
    const int goal = active().goal;
    if (goal >= 1 && !s.goalSaid && goal * 60.0 <= s.focused) {
        s.goalSaid = true;
        Q_EMIT changed();
        if (onGoal) onGoal(goal);
        return;
    }
    Q_EMIT changed();
}

void FocusCenter::carryOver(double now, double elapsed, bool present) {
    const Session old = *session_;
    // A part too short to be kept goes on in the next one rather than being lost: a clock
    // stepped ahead and back again would drop a session's first minute.
    const bool kept = worthKeeping(recordOf(old, present ? elapsed : old.presentAt));
    if (kept)
        end(present ? elapsed : old.presentAt);
    else
        session_.reset();
    // The break still runs from the last presence, whatever the date did.
    Session next;
    next.start = next.lastTick = now;
    next.tickedAt = next.startedAt = elapsed;
    next.lastPresent = present ? now : old.lastPresent;
    next.presentAt = present ? elapsed : old.presentAt;
    next.away = !present;
    next.state = old.state;
    next.zone = days::offsetAt(now);
    if (!kept) {
        next.focused = old.focused;
        next.habits = old.habits;
        next.goalSaid = old.goalSaid;
        next.vouched = old.vouched;
    }
    session_ = next;
    checkpointAt_ = elapsed;
}

void FocusCenter::count(WatchHabit habit) {
    if (!session_) return;
    session_->habits[habit::rawValue(habit)] += 1;
    Q_EMIT changed();
}

void FocusCenter::stop() {
    if (!session_) return;
    end(session_->away ? session_->presentAt : clock().elapsed());
}

void FocusCenter::end(double at) {
    if (!session_) return;
    const double now = clock().now();
    const Session s = *session_;
    const FocusRecord r = recordOf(s, at);
    session_.reset();
    Q_EMIT changed();
    keep(r, now);
    // After the record: a stop cut short between the two leaves a checkpoint of a record
    // already kept, which the next start recognises by its id.
    if (defaults_.contains(kSession)) defaults_.remove(kSession);
}

FocusRecord FocusCenter::recordOf(const Session& s, double at) const {
    const FocusPreset a = active();
    FocusRecord r;
    r.id = s.id;
    r.start = s.start;
    r.end = s.start + std::max(0.0, at - s.startedAt);
    r.focused = s.focused;
    r.preset = a.name;
    r.mode = a.mode;
    r.habits = s.habits;
    r.zone = s.zone;
    r.vouched = s.vouched;
    return r;
}

void FocusCenter::noteBehind(Session& s, double now, double elapsed) const {
    // Noted as it runs, not only as it ends: a step of the clock right, or a kill, would end it
    // where the clock no longer tells that its dates are behind.
    if (const auto vouched = agreed_.behind(now, elapsed)) s.vouched = std::max(s.vouched, *vouched);
}

bool FocusCenter::worthKeeping(const FocusRecord& r) {
    return r.focused >= 60 || r.end - r.start >= 120;
}

void FocusCenter::keep(const FocusRecord& r, double now) {
    if (!worthKeeping(r)) return;
    if (!std::isfinite(r.end)) return;
    if (std::any_of(records_.begin(), records_.end(),
                    [&r](const FocusRecord& x) { return x.id == r.id; }))
        return;
    // In start order, whatever the clock did since the records before it. Made by a clock
    // behind the records, it ages from the moment they vouched for.
    auto kept = records_.insert(
        std::upper_bound(records_.begin(), records_.end(), r.start,
                         [](double start, const FocusRecord& x) { return start < x.start; }),
        r);
    if (const auto vouched = agreed_.behind(now, clock().elapsed()))
        kept->vouched = std::max(kept->vouched, *vouched);
    agreed_.wrote(now);
    pruneRecords();
    Q_EMIT changed();
    storeRecords();
}

bool FocusCenter::pruneRecords() {
    // From the moment the records agree with: a clock set ahead prunes nothing early.
    const double cutoff = agreed_.now() - keepSeconds;
    return std::erase_if(records_, [cutoff](const FocusRecord& x) {
               return records::agesFrom(x.end, x.vouched) < cutoff;
           }) > 0;
}

void FocusCenter::checkpoint(double elapsed) {
    if (!session_) return;
    // The record the session would become if nothing more were heard of the user.
    const auto o = recordOf(*session_, session_->presentAt).toJson();
    if (!o) return;
    bool damaged = false;
    records::save(defaults_, kSession, QJsonArray{*o}, damaged);
    checkpointAt_ = elapsed;
}

void FocusCenter::recoverCheckpoint() {
    if (!defaults_.contains(kSession)) return;
    bool damaged = false;
    const double now = clock().now();
    const std::vector<FocusRecord> left = records::loadDated<FocusRecord>(
        defaults_, kSession, damaged, now, [](const FocusRecord& r) {
            return std::pair{std::min(r.start, r.end), std::max(r.start, r.end)};
        });
    if (damaged) defaults_.keepUnreadable(kSession);
    for (const FocusRecord& r : left) keep(r, now);
    defaults_.remove(kSession);
}

// Written back only when they changed: each write of the settings file costs what the whole
// file holds, a year of records included.
void FocusCenter::storePresets(bool starting) {
    QJsonArray a;
    for (const FocusPreset& p : presets_) a.append(p.toJson());
    const QByteArray data = QJsonDocument(a).toJson(QJsonDocument::Compact);
    if (!presetsDamaged_ && defaults_.typedData(kPresets) == data) return;
    if (starting && !defaults_.contains(kPresets)) {
        defaults_.fillIn(kPresets, data);
        return;
    }
    records::save(defaults_, kPresets, data, presetsDamaged_);
}

void FocusCenter::storeActive(bool starting) {
    const QString id = uuidText(activeID_);
    if (defaults_.typedString(kActive) == id) return;
    if (starting && !defaults_.contains(kActive))
        defaults_.fillIn(kActive, id);
    else
        defaults_.set(kActive, id);
}

void FocusCenter::storeRecords() {
    QJsonArray a;
    for (const FocusRecord& r : records_) {
        const auto o = r.toJson();
        // A record that cannot be written would be lost with the rest: keep the stored copy.
        if (!o) return;
        a.append(*o);
    }
    // Bounded by bytes too: the oldest records go first.
    const records::Fitted fitted = records::fit(std::move(a), records::kFocusRecordsBytes);
    if (fitted.dropped > 0)
        records_.erase(records_.begin(), records_.begin() + qsizetype(fitted.dropped));
    records::save(defaults_, kRecords, fitted.data, recordsDamaged_);
}

bool FocusCenter::sameDay(double a, double b) const {
    return clock().local(a).date() == clock().local(b).date();
}

FocusCenter::DaySpan FocusCenter::dayOf(double t) const {
    const QDate d = clock().local(t).date();
    if (!d.isValid()) return {};
    const QTimeZone zone = clock().timeZone();
    return {double(d.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0,
            double(d.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000.0, d};
}

double FocusCenter::minutes(double day) const {
    // The day's bounds once, not a date per record: pages ask for a month of days.
    const DaySpan span = dayOf(day);
    double sum = 0;
    for (const FocusRecord& r : records_)
        if (span.holds(r.start, r.zone)) sum += r.focused / 60;
    if (session_ && span.holds(session_->start, session_->zone)) sum += session_->focused / 60;
    return sum;
}

double FocusCenter::todayMinutes() const { return minutes(clock().now()); }

double FocusCenter::weekMinutes() const {
    const QDate today = clock().local(clock().now()).date();
    if (!today.isValid()) return 0;
    const QDate first = today.addDays(-((today.dayOfWeek() - int(firstWeekday) + 7) % 7));
    // Counted by the day a record was made on where it was made, as today's minutes are (a
    // trip across zones moves no record out of its week); one dated after today counts from
    // its day on.
    auto counts = [&](double start, std::optional<int> zone) {
        const QDate d = days::madeOn(start, zone);
        return d.isValid() && d >= first && d <= today;
    };
    double sum = 0;
    for (const FocusRecord& r : records_)
        if (counts(r.start, r.zone)) sum += r.focused / 60;
    if (session_ && counts(session_->start, session_->zone)) sum += session_->focused / 60;
    return sum;
}

int FocusCenter::habitCount(WatchHabit h, double day) const {
    const QString key = habit::rawValue(h);
    qint64 sum = 0;
    auto add = [&](const std::map<QString, int>& m) {
        const auto it = m.find(key);
        if (it != m.end()) sum = records::addCounts(sum, it->second);
    };
    const DaySpan span = dayOf(day);
    for (const FocusRecord& r : records_)
        if (span.holds(r.start, r.zone)) add(r.habits);
    if (session_ && span.holds(session_->start, session_->zone)) add(session_->habits);
    return records::clampToInt(sum);
}

std::vector<FocusRecord> FocusCenter::records(double day) const {
    std::vector<FocusRecord> out;
    const DaySpan span = dayOf(day);
    for (const FocusRecord& r : records_)
        if (span.holds(r.start, r.zone)) out.push_back(r);
    std::stable_sort(out.begin(), out.end(),
                     [](const FocusRecord& a, const FocusRecord& b) { return a.start < b.start; });
    return out;
}

}  // namespace sv::focus
