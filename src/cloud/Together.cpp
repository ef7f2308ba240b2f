/*
 * Works out the user's current state from the inputs in `in`, and builds a full status from that
 * state, the posture log and the day's counters. A repeating timer drives it: each tick reports
 * the state to the focus tracker, hands a status to Social when signed in, then looks through the
 * coming day's group sessions for reminders. The state is computed first because both the focus
 * report and the decision to publish depend on it. Reminder keys kept in `reminded_` stop later
 * ticks from repeating a pill.
 */
#include "cloud/Together.h"

#include "overlays/PillCenter.h"
#include "posture/PostureLog.h"
#include "system/Power.h"
#include "system/Store.h"

#include <QPointer>
#include <cmath>

namespace sv::cloud {
namespace {

// An empty result means the issue decides nothing, so currentState goes on to its next test.
std::optional<MateState> postureState(std::optional<IssueKind> issue) {
    if (!issue) return std::nullopt;
    switch (*issue) {
        case IssueKind::forwardHead:
            return MateState::turtle;
        case IssueKind::slouch:
        case IssueKind::leaning:
        case IssueKind::lookingDown:
            return MateState::slouch;
        default:
            return std::nullopt;
    }
}

}  // namespace

// The bounds are checked before the cast because converting NaN or an out-of-range double to an
// integer is undefined. Halves round away from zero: 24.5 gives 25.
qint64 wholeMinutes(double minutes) {
    if (!std::isfinite(minutes) || std::fabs(minutes) > 1e12) return 0;
    return static_cast<qint64>(std::round(minutes));
}

Together::Together(Social& social, PostureLog& log, PillCenter& pills, QObject* parent)
    : QObject(parent), social_(social), log_(log), pills_(pills) {
    in.screenAway = [] { return Power::screenLocked() || Power::displaysAsleep(); };
    in.sessionLocked = [] { return Power::sessionLocked(); };
    in.idleSeconds = [] { return Power::idleSeconds(); };
    // Without the work-life tracker: present while input came in the last two minutes.
    in.present = [this] { return in.idleSeconds() <= 120; };
}

// Cancelling first lets a repeated call restart the period.
void Together::start() {
    timer_.cancel();
    QPointer<Together> self(this);
    timer_ = scheduler().every(kTick, this, [self] {
        if (self) self->tick();
    });
}

// The order is the precedence: an open coach hides a running watch, and a running watch hides the
// lock, alert and presence tests.
MateState Together::currentState() const {
    if (in.coachOpen()) return MateState::stretch;
    if (in.watchRunning()) return in.watchState();
    if (in.screenAway() || in.sessionLocked()) return MateState::away;
    if (auto s = postureState(in.alertIssue())) return *s;
    const double now = clock().now();
    // A check counts for under 420 seconds; after that only presence decides.
    if (const auto last = in.lastCheck(); last && now - last->time < 420) {
        if (last->kind == TogetherInputs::LastCheck::Kind::alerted)
            if (auto s = postureState(last->issue)) return *s;
        // Input within the last 120 seconds outweighs a check that found nobody.
        if (last->kind == TogetherInputs::LastCheck::Kind::absent && in.idleSeconds() > 120)
            return MateState::away;
    }
    if (in.present()) return in.focusRunning() ? MateState::focus : MateState::desk;
    return MateState::away;
}

MyStatus Together::myStatus() const {
    const double now = clock().now();
    MyStatus s;
    s.state = currentState();
    s.mode = in.mode();
    const PostureLog::Day today = log_.day(now);
    s.good = today.ratio();
    s.checks = today.checks;
    s.focus = wholeMinutes(in.todayMinutes());
    const double dayStart = clock().startOfDay(now);
    int turtles = 0;
    // Only an entry's first issue counts: one listing slouch before forwardHead adds nothing.
    for (const PostureEntry& e : log_.entries())
        if (clock().startOfDay(e.t) == dayStart && !e.i.empty() &&
            e.i.front() == IssueKind::forwardHead)
            ++turtles;
    s.turtle = turtles + in.postureCatches();
    s.phone = in.phoneCatches();
    double sum = 0;
    int days = 0;
    // Each day with a ratio weighs the same, however many checks it had, and days without one are
    // skipped: 0.8 and 0.6 give 0.7. With no such day, weekGood stays unset.
    for (const PostureLog::Day& d : log_.lastDays(7))
        if (auto r = d.ratio()) {
            sum += *r;
            ++days;
        }
    if (days > 0) s.weekGood = sum / days;
    s.weekFocus = wholeMinutes(in.weekMinutes());
    if (Store::sharePlace()) s.place = in.placeName();
    return s;
}

void Together::tick() {
    const MateState state = currentState();
    // During a watch both states must agree, since an open coach makes `state` stretch even when
    // the watch sees nobody.
    const bool present = in.watchRunning()
                             ? state != MateState::away && in.watchState() != MateState::away
                             : in.present() && state != MateState::away;
    // A study watch without pictures judges nothing: the presence is the work-life tracker's
    // guess (input, a face seen a while ago), and the time is no focus.
    in.focusTick(in.watchBlind() ? MateState::away : state, present);

    if (social_.auth().signedIn()) {
        const auto sent = social_.sentState();
        // Away is still published once after the screen goes away; later ticks then stay silent.
        const bool quiet =
            in.screenAway() && sent && (*sent == MateState::away || *sent == MateState::offline);
        if (!quiet) social_.publish(myStatus(), in.presetShares() && Store::shareStatus());
    }

    const double now = clock().now();
    QPointer<Together> self(this);
    for (const Social::Occurrence& o : social_.upcoming(1)) {
        // The day in the key lets a session that recurs be announced again on another day.
        const QString key = o.session.id + QLatin1Char('-') + social::dayKey(o.at);
        const double dt = o.at - now;
        std::optional<Pill> pill;
        double seconds = 10;
        if (dt > 0 && dt <= 300 && !reminded_.count(key + QStringLiteral("-soon"))) {
            // Recorded before mayInterrupt is asked, so a reminder held back is not retried.
            reminded_.insert(key + QStringLiteral("-soon"));
            // 270 seconds shows 5 minutes; 20 seconds would round to 0 and is raised to 1.
            const qint64 n = std::max<qint64>(1, std::llround(dt / 60));
            pill = Pill(PillArt::say(PillEyes::Mood::happy), Qt::white,
                        QStringLiteral("「") + o.session.title + QStringLiteral("」 ") +
                            QString::number(n) + QStringLiteral("분 뒤 시작해요"),
                        o.group.name + QStringLiteral(" · 눌러서 모임 방 열기"));
        } else if (dt > -90 && dt <= 0 && !reminded_.count(key + QStringLiteral("-now"))) {
            reminded_.insert(key + QStringLiteral("-now"));
            pill = Pill(PillArt::say(PillEyes::Mood::love), Qt::white,
                        QStringLiteral("「") + o.session.title + QStringLiteral("」 시작했어요"),
                        o.group.name + QStringLiteral(" · 눌러서 모임 방 열기"));
            seconds = 12;
        }
        if (pill && mayInterrupt())
            pills_.show(*pill, seconds, [self] {
                if (self) self->openGroups();
            });
    }
}

}  // namespace sv::cloud
