#include "worklife/WorkLife.h"

#include "system/Defaults.h"
#include "system/LocalDays.h"
#include "system/Power.h"
#include "system/RecordArray.h"
#include "system/RecordDates.h"
#include "system/Store.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace sv {

WorkLife::WorkLife(Defaults& defaults, QObject* parent) : QObject(parent), defaults_(&defaults) {
    size_t aside = 0;
    const auto dates = [](const WorkDay& d) {
        double earliest = d.day, latest = d.day;
        for (const WorkDay::Span& s : d.spans) {
            earliest = std::min({earliest, s.start, s.end});
            latest = std::max({latest, s.start, s.end});
        }
        return std::pair{earliest, latest};
    };
    days_ = records::loadDated<WorkDay>(defaults, keys::workDays, damaged_, clock().now(), dates,
                                        &aside);
    std::vector<double> latest;
    latest.reserve(days_.size());
    for (const WorkDay& d : days_) latest.push_back(dates(d).second);
    agreed_.read(std::move(latest), kKeepSeconds, clock().now(), clock().elapsed());
    // Kept in date order, today found by its date: the dates they were made on, days made in
    // zones apart by more than a day's offsets (Kiritimati and Hawaii) share a midnight.
    std::stable_sort(days_.begin(), days_.end(), [](const WorkDay& a, const WorkDay& b) {
        return std::pair{a.date(), a.day} < std::pair{b.date(), b.day};
    });
    wrapped_ = Store::workWrapped(defaults);
    // Days set aside for their dates are said once: the list is written without them.
    if (aside > 0) save();
}

WorkLife& WorkLife::shared() {
    struct Made {
        WorkLife* tracker;
        const Defaults* store;
        QString path;
    };
    // Earlier trackers are kept: someone may still hold them.
    // Held through a pointer that is never freed: the models live as long as the process,
    // and a vector destroyed at exit would leave them unreachable (a leak report) for nothing.
    static auto& made = *new std::vector<Made>;
    Defaults& current = Defaults::shared();
    // Compared by address and path, never through the old store, which may be gone.
    if (made.empty() || made.back().store != &current || made.back().path != current.path())
        made.push_back({new WorkLife(current), &current, current.path()});
    return *made.back().tracker;
}

void WorkLife::start() {
    if (timer_.isActive()) return;
    timer_ = scheduler().every(kTick, this, [this] { tick(); });
    tick();
}

bool WorkLife::present() const {
    if (Power::screenLocked()) return false;
    if (Power::displaysAsleep() || Power::sessionLocked()) return false;
    if (Power::idleSeconds() < kIdleLimit) return true;
    if (!faceSeenAt_) return false;
    return clock().elapsed() - *faceSeenAt_ < kFaceMemory;
}

void WorkLife::observed(bool present) {
    if (present) {
        faceSeenAt_ = clock().elapsed();
    } else if (Power::idleSeconds() > kFaceForgetIdle) {
        faceSeenAt_.reset();
    }
}

void WorkLife::rested(RestKind kind) {
    const double now = clock().now();
    if (!std::isfinite(now)) return;
    // Breathing and stretching restart the streak; eye breaks leave it.
    if (kind != RestKind::eyes) sittingSince_ = now;
    edit(now, [kind](WorkDay& d) {
        switch (kind) {
            case RestKind::eyes:
                ++d.eyeBreaks;
                break;
            case RestKind::breathe:
                ++d.breathes;
                break;
            case RestKind::stretch:
                ++d.stands;
                break;
        }
    });
}

bool WorkLife::sameDay(double a, double b) const {
    return clock().local(a).date() == clock().local(b).date();
}

std::optional<size_t> WorkLife::indexOf(double date) const {
    // The days are in date order and today is the last or close to it: looked for from the
    // end, and given up at the first earlier day (a year without today costs one step).
    const QDate wanted = clock().local(date).date();
    for (size_t i = days_.size(); i-- > 0;) {
        const QDate day = days_[i].date();
        if (day == wanted) return i;
        if (day < wanted) break;
    }
    return std::nullopt;
}

WorkDay WorkLife::today() const {
    const double now = clock().now();
    if (const auto i = indexOf(now)) return days_[*i];
    return fresh(now);
}

WorkDay WorkLife::fresh(double now) {
    WorkDay d;
    d.day = clock().startOfDay(now);
    d.zone = days::offsetAt(d.day);
    return d;
}

std::optional<WorkDay> WorkLife::day(double date) const {
    const QDate wanted = clock().local(date).date();
    for (const WorkDay& d : days_)
        if (d.date() == wanted) return d;
    return std::nullopt;
}

int WorkLife::streakMinutes() const {
    if (!sittingSince_) return 0;
    const double m = (clock().now() - *sittingSince_) / 60.0;
    // A clock set back before the streak began shows no streak rather than a negative one.
    if (!std::isfinite(m) || m <= 0) return 0;
    return int(std::min(m, 1.0e9));
}

double WorkLife::focusMinutesOn(double date) const {
    if (!focusMinutes) return 0;
    const double m = focusMinutes(date);
    return std::isfinite(m) ? m : 0;
}

void WorkLife::tick() {
    const double now = clock().now();
    if (!std::isfinite(now)) return;
    if (!present()) {
        if (!lastPresent_ || now - *lastPresent_ <= kBreakGap) return;
        if (sittingSince_) {
            sittingSince_.reset();
            Q_EMIT changed();
        }
        return;
    }
    const WorkDay current = today();
    std::optional<double> ref = lastPresent_;
    if (!ref && !current.spans.empty()) ref = current.spans.back().end;
    // A clock set back makes a negative gap: that is a break too, so no span ever ends
    // before it starts.
    const bool gap = !ref || now - *ref > kBreakGap || now < *ref;
    // Sitting on through midnight: the span ends at it and the new day's begins there, so the
    // tick across it counts on both days, and the streak goes on.
    if (const double midnight = clock().startOfDay(now);
        !gap && !sameDay(*ref, now) && midnight > *ref && midnight <= now) {
        if (indexOf(*ref))
            edit(
                now,
                [midnight](WorkDay& d) {
                    if (!d.spans.empty())
                        d.spans.back().end = std::max(d.spans.back().end, midnight);
                },
                *ref);
        if (!sittingSince_) sittingSince_ = midnight;
        edit(now, [midnight, now](WorkDay& d) { d.spans.push_back({midnight, now}); });
        lastPresent_ = now;
        nudge(now);
        return;
    }
    const bool open = gap || !sameDay(*ref, now);
    // The streak moves first so that the one change notice of the edit shows both.
    if (open) {
        sittingSince_ = now;
        lastStandNudge_.reset();
        edit(now, [now](WorkDay& d) { d.spans.push_back({now, now}); });
    } else {
        if (!sittingSince_)
            sittingSince_ = current.spans.empty() ? now : current.spans.back().start;
        edit(now, [now](WorkDay& d) {
            if (!d.spans.empty()) d.spans.back().end = now;
        });
    }
    lastPresent_ = now;
    nudge(now);
}

void WorkLife::edit(double now, const std::function<void(WorkDay&)>& change,
                    std::optional<double> on) {
    if (!std::isfinite(now)) return;
    const double date = on.value_or(now);
    std::vector<WorkDay> copy = days_;
    auto at = copy.end();
    if (const auto i = indexOf(date)) {
        at = copy.begin() + qsizetype(*i);
    } else {
        // In date order: after a clock set back, before the days it left ahead.
        const WorkDay made = fresh(date);
        const std::pair key{made.date(), made.day};
        at = copy.insert(std::upper_bound(copy.begin(), copy.end(), key,
                                          [](const std::pair<QDate, double>& k, const WorkDay& d) {
                                              return k < std::pair{d.date(), d.day};
                                          }),
                         made);
    }
    change(*at);
    // Changed by a clock behind the days: the day ages from the moment they vouched for.
    if (const auto vouched = agreed_.behind(now, clock().elapsed()))
        at->vouched = std::max(at->vouched, *vouched);
    agreed_.wrote(now);
    // From the moment the days agree with: a clock set ahead cuts no day early.
    const double cutoff = agreed_.now() - kKeepSeconds;
    std::erase_if(copy, [cutoff](const WorkDay& d) {
        return records::agesFrom(d.day, d.vouched) < cutoff;
    });
    days_ = std::move(copy);
    Q_EMIT changed();
    save();
}

void WorkLife::save() {
    if (!defaults_) return;
    QJsonArray list;
    for (const WorkDay& d : days_) {
        const auto o = d.toJson();
        if (!o) {
            qWarning("work life: not saving \"%s\": a record has no valid date", keys::workDays);
            return;
        }
        list.append(*o);
    }
    // Bounded by bytes too: the oldest days go first.
    const records::Fitted fitted = records::fit(std::move(list), records::kWorkDaysBytes);
    if (fitted.dropped > 0) days_.erase(days_.begin(), days_.begin() + qsizetype(fitted.dropped));
    records::save(*defaults_, keys::workDays, fitted.data, damaged_);
}

void WorkLife::nudge(double now) {
    if (canNudge && !canNudge()) return;
    const double streak = sittingSince_ ? (now - *sittingSince_) / 60.0 : 0;
    // The streak follows the dated spans; the repeat is timed on the clock that does not step.
    const double mono = clock().elapsed();
    const bool standDue = !lastStandNudge_ || mono - *lastStandNudge_ >= kStandRepeat * 60;
    if (Store::sittingNudge() && streak >= kStandAfter && standDue) {
        lastStandNudge_ = mono;
        if (onNudge) {
            Nudge n;
            n.kind = Nudge::Kind::stand;
            n.minutes = int(std::min(streak, 1.0e9));
            onNudge(n);
        }
        return;
    }
    if (!Store::wrapUp()) return;
    const auto end = Store::workEnd();
    if (!end || now < *end) return;
    if (wrapped_ && sameDay(*wrapped_, now)) return;
    const WorkDay t = today();
    if (t.seated() < kWrapMinimum) return;
    wrapped_ = now;
    if (defaults_) Store::setWorkWrapped(now, *defaults_);
    if (onNudge) {
        Nudge n;
        n.kind = Nudge::Kind::wrapUp;
        n.seated = t.seated();
        onNudge(n);
    }
}

}  // namespace sv
