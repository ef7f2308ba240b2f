#include "focus/Install.h"

#include "focus/FocusCenter.h"
#include "focus/FocusPage.h"
#include "focus/FocusWidgets.h"
#include "focus/WatchEngine.h"
#include "focus/WatchSetup.h"
#include "overlays/PillCenter.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "posture/Monitor.h"
#include "system/Clock.h"
#include "system/Power.h"
#include "ui/Theme.h"
#include "worklife/WorkLife.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {


// What the free functions below read: the last install's pieces.
struct Wiring {
    QPointer<WatchEngine> watch;
    QPointer<PanelModel> panel;
    QPointer<Monitor> monitor;
    QPointer<FocusCenter> center;
    std::function<bool()> workPresent;
    Timer tick;
};
Wiring& wiring() {
    static Wiring w;
    return w;
}

std::optional<MateState> postureState(const std::optional<Reading>& r) {
    if (!r || r->issues.empty()) return std::nullopt;
    switch (r->issues.front().kind) {
    case IssueKind::forwardHead: return MateState::turtle;
    case IssueKind::slouch:
    case IssueKind::leaning:
    case IssueKind::lookingDown: return MateState::slouch;
    default: return std::nullopt;
    }
}

Mood moodFor(WatchHabit h) {
    if (h == WatchHabit::drowsy) return Mood::sleepy;
    if (h == WatchHabit::away) return Mood::happy;
    return Mood::curious;
}

WatchPhase linkPhase(const WatchEngine::Phase& p) {
    switch (p.kind) {
    case WatchEngine::PhaseKind::calibrating: return WatchPhase::calibrating;
    case WatchEngine::PhaseKind::off: return WatchPhase::off;
    case WatchEngine::PhaseKind::setup: return WatchPhase::setup;
    case WatchEngine::PhaseKind::running: return WatchPhase::running;
    }
    return WatchPhase::off;
}

ModePreset modePreset(const FocusPreset& p) {
    ModePreset m;
    m.id = uuidText(p.id);
    m.name = p.name;
    m.symbol = p.symbol;
    m.watch = p.mode == UseMode::watch;
    m.color = p.color();
    m.modeDetail = mode::detail(p.mode);
    return m;
}

}  // namespace

WatchEngine* watcher() { return wiring().watch.data(); }

MateState currentState() {
    const Wiring& w = wiring();
    if (w.panel && w.panel->session()) return MateState::stretch;
    if (w.watch && w.watch->running() && !w.watch->paused()) return w.watch->state();
    if (Power::screenLocked() || Power::displaysAsleep() || Power::sessionLocked()) return MateState::away;
    if (w.monitor) {
        if (w.monitor->phase() == Monitor::Phase::alerting)
            if (const auto s = postureState(w.monitor->reading())) return *s;
        if (const auto& report = w.monitor->report(); report && clock().now() - report->time < 420) {
            if (report->outcome.kind == Monitor::Outcome::Kind::alerted)
                if (const auto s = postureState(report->outcome.reading)) return *s;
            if (report->outcome.kind == Monitor::Outcome::Kind::absent && Power::idleSeconds() > 120)
                return MateState::away;
        }
    }
    const bool present = w.workPresent ? w.workPresent()
                                       : !Power::screenLocked() && Power::idleSeconds() < 90;
    if (present) return w.center && w.center->running() ? MateState::focus : MateState::desk;
    return MateState::away;
}

bool presentNow(MateState state) {
    const Wiring& w = wiring();
    if (state == MateState::away) return false;
    if (w.watch && w.watch->running() && !w.watch->paused()) return w.watch->state() != MateState::away;
    return w.workPresent ? w.workPresent() : !Power::screenLocked() && Power::idleSeconds() < 90;
}

void stopInterimTick() { wiring().tick.cancel(); }

void install(Services& s) {
    FocusCenter& center = FocusCenter::shared();
    WatchEngine& watch = s.keep(std::make_unique<WatchEngine>(s.feed, s.monitor));
    PanelModel& panel = s.panel;
    Wiring& w = wiring();
    w.tick.cancel();
    w.watch = &watch;
    w.panel = &panel;
    w.monitor = &s.monitor;
    w.center = &center;
    QPointer<FocusCenter> c(&center);
    QPointer<WatchEngine> e(&watch);
    // The hooks live as long as the root, which outlives the watch.
    Hooks* hooks = &s.hooks;
    w.workPresent = [hooks, e] {
        if (e && hooks->present) return hooks->present();
        return !Power::screenLocked() && Power::idleSeconds() < 90;
    };
    QPointer<PanelModel> pm(&panel);
    QPointer<Monitor> mon(&s.monitor);
    PillCenter* pills = &s.pills;
    ShellActions* shell = &s.shell;

    // A caught habit: counted always, shown only when nothing more important is on screen.
    watch.onHabit = [c, pills, shell](WatchHabit h) {
        if (c) c->count(h);
        if (!shell->mayInterrupt || !shell->mayInterrupt()) return;
        std::optional<QString> detail;
        if (h != WatchHabit::away) detail = u"나의 집중코치 · "_s + habit::title(h);
        pills->show(Pill(Pill::Art::say(moodFor(h)), QColor(Qt::white), habit::say(h), detail), 6);
    };
    // The work-life figures count the focused minutes of a day from here.
    WorkLife::shared().focusMinutes = [c](double day) { return c ? c->minutes(day) : 0.0; };
    // The work-life tracker hears from the watch what it hears from the monitor.
    watch.observed = [mon](bool present) {
        if (mon && mon->observed) mon->observed(present);
    };

    center.onChange = [c, e, pm, mon, pills, shell](const FocusPreset& old, const FocusPreset& now) {
        if (now.mode != UseMode::watch && e && e->active()) {
            e->stop();
            if (c) c->stop();
        }
        if (now.mode == UseMode::laptop && mon && mon->baseline()) mon->setEnabled(now.posture);
        if (now.mode == UseMode::watch && e && e->running()) e->update(now.habits, now.posture);
        if (old.id != now.id)
            pills->show(Pill(now.symbol, now.color(), now.name, mode::detail(now.mode)), 1.8);
        if (pm) pm->account.republish();
        if (shell->refresh) shell->refresh();
    };
    center.onGoal = [pills, shell](int goal) {
        if (!shell->mayInterrupt || !shell->mayInterrupt()) return;
        pills->show(Pill(Pill::Art::say(Mood::love), QColor(Qt::white),
                         QString::number(goal) + u"분 집중했어요!"_s, u"잠깐 일어나 몸을 풀고 와요"_s),
                    10);
    };

    s.hooks.standReminders = [c] { return c && c->active().stretch; };

    panel.focus.presets = [c] {
        std::vector<ModePreset> out;
        if (c)
            for (const FocusPreset& p : c->presets()) out.push_back(modePreset(p));
        return out;
    };
    panel.focus.activeID = [c] { return c ? uuidText(c->activeID()) : QString(); };
    panel.focus.activate = [c](const QString& id) {
        if (!c) return;
        for (const FocusPreset& p : c->presets())
            if (uuidText(p.id) == id) {
                c->activate(p);
                return;
            }
    };
    panel.focus.stop = [c] {
        if (c) c->stop();
    };
    panel.focus.statusPill = [c](double height, QWidget* parent) -> QWidget* {
        return c ? new FocusStatusPill(*c, height, parent) : nullptr;
    };
    panel.watcher.phase = [e] { return e ? linkPhase(e->phase()) : WatchPhase::off; };
    panel.watcher.paused = [e] { return e && e->paused(); };
    panel.watcher.stateTitle = [e] { return e ? mate::title(e->state()) : QString(); };
    panel.watcher.stop = [e] {
        if (e) e->stop();
    };
    QObject::connect(&center, &FocusCenter::changed, &panel, [pm] {
        if (pm) pm->notifyLinksChanged();
    });
    QObject::connect(&watch, &WatchEngine::changed, &panel, [pm] {
        if (pm) pm->notifyLinksChanged();
    });

    panel.views.addPage(panel::Page::focus, [pm, c, e](QWidget* parent) -> QWidget* {
        if (!pm || !c || !e) return nullptr;
        return new FocusPage(*pm, *c, *e, parent);
    });
    LiveFeed* feed = &s.feed;
    panel.views.watchSetup = [c, e, feed](std::function<void()> close, QWidget* parent) -> QWidget* {
        if (!c || !e) return nullptr;
        return new WatchSetup(*e, *c, c->active(), *feed, std::move(close), parent);
    };

    // The focus clock advances every 10 s from launch on.
    QObject* context = &watch;
    s.hooks.launched.push_back([context, c] {
        wiring().tick.cancel();
        wiring().tick = scheduler().every(10, context, [c] {
            if (!c) return;
            const MateState state = currentState();
            c->tick(state, presentNow(state));
        });
    });
}

}  // namespace sv::focus
