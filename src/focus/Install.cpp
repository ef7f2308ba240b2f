/*
 * Joins the focus centre, the study watch, the monitor and the panel by filling in their
 * callbacks. install() makes the watch, leaves it with the services to keep, and then sets the
 * links: caught habits go from the watch into the centre and out as pills, preset changes go from
 * the centre to the watch and the monitor, and the panel reads and steers both through its focus
 * and watcher links. The centre is shared and outlives the services, so the callbacks hold these
 * objects through QPointer and test them before use.
 */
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
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace sv::focus {

namespace {

// The last install's study watch, for watcher().
struct Wiring {
    // Turns null by itself when the watch is destroyed, so watcher() hands out no dangling
    // pointer. A later install() puts its own watch here.
    QPointer<WatchEngine> watch;
};
Wiring& wiring() {
    static Wiring w;
    return w;
}

// Habits without a mood of their own, such as the phone or the posture, get the curious one.
Mood moodFor(WatchHabit h) {
    if (h == WatchHabit::drowsy) return Mood::sleepy;
    if (h == WatchHabit::away) return Mood::happy;
    return Mood::curious;
}

WatchPhase linkPhase(const WatchEngine::Phase& p) {
    switch (p.kind) {
        case WatchEngine::PhaseKind::calibrating:
            return WatchPhase::calibrating;
        case WatchEngine::PhaseKind::off:
            return WatchPhase::off;
        case WatchEngine::PhaseKind::setup:
            return WatchPhase::setup;
        case WatchEngine::PhaseKind::running:
            return WatchPhase::running;
    }
    return WatchPhase::off;
}

// What the window can show of the focus coach: the session's clock only to the minute.
struct PanelFacts {
    std::vector<FocusPreset> presets;
    QUuid active;
    std::optional<FocusCenter::Session> session;
    size_t records = 0;
    double today = 0, week = 0;  // whole minutes
    bool operator==(const PanelFacts&) const = default;
};

// Takes the state apart into what the window can tell apart, for comparison with the last one
// passed on; it is not meant for display.
PanelFacts panelFacts(const FocusCenter& c) {
    PanelFacts f{c.presets(), c.activeID(), c.session(), c.records().size(),
                 std::floor(c.todayMinutes()), std::floor(c.weekMinutes())};
    if (f.session) {
        // From here the field holds whole minutes, not seconds: 599 becomes 9 and 600 becomes 10.
        f.session->focused = std::floor(f.session->focused / 60);
        // These times move with the ticks; left in, they would make two states differ that look
        // the same in the window.
        f.session->lastTick = f.session->lastPresent = f.session->tickedAt = f.session->presentAt =
            0;
    }
    return f;
}

// Resolves the preset for the panel: the id becomes text, the tint a colour, and the detail line
// comes from the mode.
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

void install(Services& s) {
    FocusCenter& center = FocusCenter::shared();
    WatchEngine& watch = s.keep(std::make_unique<WatchEngine>(s.feed, s.monitor));
    PanelModel& panel = s.panel;
    Wiring& w = wiring();
    w.watch = &watch;
    QPointer<FocusCenter> c(&center);
    QPointer<WatchEngine> e(&watch);
    QPointer<PanelModel> pm(&panel);
    QPointer<Monitor> mon(&s.monitor);
    // Plain pointers into the services, which do not turn null. The centre's callbacks therefore
    // test the watch before they reach for these.
    PillCenter* pills = &s.pills;
    ShellActions* shell = &s.shell;

    // A caught habit: counted always, shown only when nothing more important is on screen.
    watch.onHabit = [c, pills, shell](WatchHabit h) {
        if (c) c->count(h);
        // Without a mayInterrupt the answer counts as no, so the habit is counted but no pill
        // appears.
        if (!shell->mayInterrupt || !shell->mayInterrupt()) return;
        std::optional<QString> detail;
        if (h != WatchHabit::away) detail = u"나의 집중코치 · "_s + habit::title(h);
        pills->show(Pill(Pill::Art::say(moodFor(h)), QColor(Qt::white), habit::say(h), detail), 6);
    };
    // The work-life figures count the focused minutes of a day from here.
    WorkLife::shared().focusMinutes = [c](double day) { return c ? c->minutes(day) : 0.0; };
    // The work-life tracker hears from the watch what it hears from the monitor.
    watch.observed = [mon](bool present) {
        // The monitor's listener is looked up at each call and not copied here, so one set after
        // install() is heard too.
        if (mon && mon->observed) mon->observed(present);
    };

    // The focus centre outlives this root: its callbacks do nothing once the root's features
    // (the watch among them) are gone.
    center.onChange = [c, e, pm, mon, pills, shell](const FocusPreset& old,
                                                    const FocusPreset& now) {
        if (!e) return;
        // Leaving the watch mode stops a watch in any active phase and then ends the session, so
        // the time in the new mode does not run on in the old one.
        if (now.mode != UseMode::watch && e && e->active()) {
            e->stop();
            if (c) c->stop();
        }
        // The preset's posture flag switches the monitor just when it has a baseline; without one
        // its state stays as it is.
        if (now.mode == UseMode::laptop && mon && mon->baseline()) mon->setEnabled(now.posture);
        // A running watch takes edited habits at once, with no new setup or calibration started
        // here.
        if (now.mode == UseMode::watch && e && e->running()) e->update(now.habits, now.posture);
        // Editing the active preset keeps its id and shows no pill; a switch to another preset
        // does.
        if (old.id != now.id)
            pills->show(Pill(now.symbol, now.color(), now.name, mode::detail(now.mode)), 1.8);
        if (pm) pm->account.republish();
        if (shell->refresh) shell->refresh();
    };
    center.onGoal = [e, pills, shell](int goal) {
        if (!e || !shell->mayInterrupt || !shell->mayInterrupt()) return;
        pills->show(
            Pill(Pill::Art::say(Mood::love), QColor(Qt::white),
                 QString::number(goal) + u"분 집중했어요!"_s, u"잠깐 일어나 몸을 풀고 와요"_s),
            10);
    };

    s.hooks.standReminders = [c] { return c && c->active().stretch; };
    // Quitting ends a running session the way stopping it does, so its time is kept.
    s.hooks.quitting.push_back([c] {
        if (c) c->stop();
    });

    panel.focus.presets = [c] {
        std::vector<ModePreset> out;
        if (c)
            for (const FocusPreset& p : c->presets()) out.push_back(modePreset(p));
        return out;
    };
    panel.focus.activeID = [c] { return c ? uuidText(c->activeID()) : QString(); };
    panel.focus.activate = [c](const QString& id) {
        // The id is compared in the form modePreset() gave out, upper case without braces. An id
        // that matches no preset changes nothing.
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
    panel.watcher.blind = [e] { return e && e->blind(); };
    panel.watcher.stateTitle = [e] { return e ? mate::title(e->state()) : QString(); };
    panel.watcher.stop = [e] {
        if (e) e->stop();
    };
    panel.watcher.start = [c, e] {
        if (!c || !e || e->active()) return;
        // A copy, so the mode tested and the habits and posture passed on belong to one preset,
        // whatever beginSetup() sets off in between.
        const FocusPreset preset = c->active();
        if (preset.mode != UseMode::watch) return;
        e->beginSetup();
        e->calibrate(preset.habits, preset.posture);
    };
    // The presence tick changes the session every ten seconds, and every change the window
    // hears refreshes all of its views: only a change it can show (whole minutes, not
    // seconds) goes on.
    QObject::connect(&center, &FocusCenter::changed, &panel,
                     [pm, c, shown = std::make_shared<std::optional<PanelFacts>>()] {
                         if (!pm || !c) return;
                         PanelFacts now = panelFacts(*c);
                         // The shared optional starts empty and equals no facts, so the first
                         // change goes on. Later, a tick from 610 to 620 focused seconds stops
                         // here unless the day's or week's whole minutes moved.
                         if (*shown == now) return;
                         *shown = std::move(now);
                         pm->notifyLinksChanged();
                     });
    // Changes of the watch go on unfiltered. The panel is the context of both connections, so they
    // end with it.
    QObject::connect(&watch, &WatchEngine::changed, &panel, [pm] {
        if (pm) pm->notifyLinksChanged();
    });

    panel.views.addPage(panel::Page::focus, [pm, c, e](QWidget* parent) -> QWidget* {
        // The page takes references, so the three have to be alive before it is made; otherwise
        // there is no page.
        if (!pm || !c || !e) return nullptr;
        return new FocusPage(*pm, *c, *e, parent);
    });
    LiveFeed* feed = &s.feed;
    panel.views.watchSetup = [c, e, feed](std::function<void()> close,
                                          QWidget* parent) -> QWidget* {
        if (!c || !e) return nullptr;
        // The active preset is read as the sheet opens, not at install(), so it is the one chosen
        // by then.
        return new WatchSetup(*e, *c, c->active(), *feed, std::move(close), parent);
    };
}

}  // namespace sv::focus
