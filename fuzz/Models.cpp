/*
 * Builds the settings-backed models over one store and calls their readers, so that whatever the
 * store holds is parsed and computed with. The store is first made the shared one for the static
 * readers; then the log, work days and focus records are built on it and handed by reference to
 * Pomiro. At the end one entry is recorded and the dependent readings are repeated. Results are
 * not compared with anything: a run shows trouble only by stopping.
 */
#include "Models.h"

#include "Support.h"
#include "camerawatch/WatchEvent.h"
#include "cloud/Mate.h"
#include "desk/DeskSetup.h"
#include "desk/Places.h"
#include "focus/FocusCenter.h"
#include "mascot/Pomiro.h"
#include "posture/Baseline.h"
#include "posture/PostureLog.h"
#include "system/Defaults.h"
#include "system/Store.h"
#include "worklife/WorkLife.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sv::fuzz {
namespace {

// Keeps a result alive so the work to make it is not left out.
template <typename T>
void use(const T& value) {
    // A static in a template, so each type has its own. Volatile makes the compiler carry out
    // every read and write of it.
    static volatile size_t sink = 0;
    sink = sink + sizeof(value);
}

// These calls name no store, so the shared one must be set before.
void readSettings() {
    use(Store::alertStyle());
    use(Store::shareStatus());
    use(Store::checkMode());
    use(Store::pillEars());
    use(Store::pillTrim());
    use(Store::pillEyes());
    use(Store::pillBody());
    use(Store::pillFace());
    use(Store::pillPattern());
    use(Store::pomiroSeenLevel());
    use(Store::pomiroCelebrated());
    use(Store::workEndMinutes());
    use(Store::workEnd());
    use(Store::sensitivity());
    use(Store::seenKeys());
    use(Store::lastSweep());
    use(Store::watchSeenAt());
    use(Store::workWrapped());
    use(Store::baseline());
    use(cloud::MateLook::mine().clamped());
}

// Runs twice, on the stored history and again after an entry is added. The day asked for is the
// fixed moment of the fuzz clock, so a given input repeats exactly.
void readHistory(PostureLog& log) {
    const double today = now();
    use(log.day(today));
    use(log.lastDays(30));
    use(log.issueCounts(7));
    use(log.issueWeights());
    use(log.hourly(today));
    use(log.stretchesToday());
    use(log.alertsLastHour());
    for (const PostureEntry& e : log.entries()) use(e.toJson());
}

}  // namespace

void readEverything(Defaults& defaults) {
    Defaults::setShared(&defaults);
    readSettings();

    PostureLog log(defaults);
    readHistory(log);
    WorkLife work(defaults);
    use(work.today().seated());
    use(work.streakMinutes());
    for (const WorkDay& d : work.days()) {
        use(d.longest());
        use(d.first());
        use(d.toJson());
    }
    focus::FocusCenter focus(defaults);
    const double today = now();
    use(focus.todayMinutes());
    use(focus.weekMinutes());
    use(focus.active().name);
    for (focus::WatchHabit h : focus::kWatchHabits) use(focus.habitCount(h, today));
    use(focus.records(today));
    // Holds focus by reference, so it may be called only while focus lives.
    work.focusMinutes = [&focus](double date) { return focus.minutes(date); };

    Pomiro pomiro(defaults, log, work, focus);
    pomiro.refresh();
    use(pomiro.level());
    use(pomiro.title());
    use(pomiro.next());
    use(pomiro.progress());
    use(pomiro.days());
    use(pomiro.todayStats());
    use(pomiro.lines(Pomiro::Watch{true, true, std::nullopt}));

    for (const WatchEvent& e : WatchEvents::load()) {
        use(e.summary());
        use(e.toJson());
    }

    Places places(nullptr);
    // The key comes from the stored place, so one damaged value leads on to a second lookup.
    for (const Place& p : places.list()) use(DeskSetup::read(p.setupKey()));
    use(DeskSetup::saved());

    // Writing back after damaged input: the kept copy, then the new value.
    log.record(PostureEntry::Kind::good, {}, std::nullopt);
    readHistory(log);
    // Work goes first because pomiro was built over it.
    work.refresh();
    pomiro.refresh();
    // Leaves no shared pointer to a store the caller may destroy next.
    Defaults::setShared(nullptr);
}

}  // namespace sv::fuzz
