#pragma once
// The one owner of the focus coach's state: the two presets, the active one, the running
// focus session and the records of finished sessions. Sessions are never started by hand:
// the application's 10-second presence tick opens, counts, pauses and closes them. Main
// thread only.
#include "character/MateState.h"
#include "focus/FocusTypes.h"
#include "system/LocalDays.h"
#include "system/RecordDates.h"

#include <QObject>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

namespace sv {
class Defaults;
}

namespace sv::focus {

class FocusCenter : public QObject {
    Q_OBJECT
public:
    struct Session {
        double start = 0;    // Unix seconds
        double focused = 0;  // seconds counted as focus
        std::map<QString, int> habits;
        double lastTick = 0;     // Unix seconds
        double lastPresent = 0;  // Unix seconds: the record's end while away
        double tickedAt = 0;     // the same two on the elapsed clock, which times the spans
        double presentAt = 0;
        double startedAt = 0;  // the start on the elapsed clock: the record's length runs from it
        MateState state = MateState::focus;
        bool goalSaid = false;
        bool away = false;
        QUuid id = QUuid::createUuid();  // the id of the record it becomes
        std::optional<int> zone;         // where it began (days::offsetAt)
        // Run under a clock behind the records: the latest moment they vouched for meanwhile,
        // which the record it becomes ages from, whatever ends it (0: none).
        double vouched = 0;
        bool operator==(const Session&) const = default;
    };

    // Absence after which a session closes; a suspend is absence too.
    static constexpr double breakGap = 180;
    // Records older than this go as they are read and when the next one is kept, counted back
    // from the moment the records agree with (records::AgreedNow).
    static constexpr double keepSeconds = 10368000;
    // A running session is written down this often, so that a process that is killed loses
    // at most this much of it: the next start keeps it as a record ending at its last
    // presence.
    static constexpr double checkpointSeconds = 60;

    // Loads (and writes back) the presets, the active id and the records from the store; a
    // session left running by a process that ended without stopping it becomes a record.
    explicit FocusCenter(Defaults& defaults, QObject* parent = nullptr);

    // The process-wide instance over the shared settings store (a new one when a test points
    // the store elsewhere).
    static FocusCenter& shared();

    const std::vector<FocusPreset>& presets() const { return presets_; }
    const QUuid& activeID() const { return activeID_; }
    const std::optional<Session>& session() const { return session_; }
    const std::vector<FocusRecord>& records() const { return records_; }

    FocusPreset active() const;
    bool running() const { return session_.has_value(); }

    void activate(const FocusPreset& preset);
    void save(const FocusPreset& preset);
    void tick(MateState state, bool present);
    void count(WatchHabit habit);
    void stop();

    double minutes(double day) const;
    double todayMinutes() const;
    // This week's: the records made on its days up to today, each on its own date.
    double weekMinutes() const;
    int habitCount(WatchHabit habit, double day) const;
    // That day's records, earliest start first (equal starts keep their stored order).
    std::vector<FocusRecord> records(double day) const;

    // The week's first day; the user's locale unless a test sets it.
    Qt::DayOfWeek firstWeekday;

    std::function<void(const FocusPreset& old, const FocusPreset& now)> onChange;
    std::function<void(int goal)> onGoal;

Q_SIGNALS:
    // Any of presets, active id, session or records changed.
    void changed();

private:
    // `starting`: written by the constructor, where a key the file holds none of is filled in.
    void storePresets(bool starting = false);
    void storeActive(bool starting = false);
    void storeRecords();
    // Drops the records older than keepSeconds before the moment the records agree with;
    // whether any went.
    bool pruneRecords();
    // Adds a finished session's record when it is worth keeping (a minute of focus or two
    // minutes long) and not kept already.
    void keep(const FocusRecord& r, double now);
    // The record a session becomes ending at `at` on the elapsed clock: its end is its start
    // plus its length, whatever the wall clock did meanwhile.
    FocusRecord recordOf(const Session& s, double at) const;
    void checkpoint(double elapsed);
    // Keeps the running session as a record ending at `at` (elapsed clock) and closes it.
    void end(double at);
    // At a change of date: keeps what ran as a record (ending with this tick when the user is
    // present, else at the last presence) and goes on with a session for the new day.
    void carryOver(double now, double elapsed, bool present);
    void recoverCheckpoint();
    bool sameDay(double a, double b) const;
    // The calendar day of a moment as [from, to) (empty for no date).
    struct DaySpan {
        double from = 0, to = 0;
        QDate date;  // the reader's date
        bool holds(double t) const { return t >= from && t < to; }
        // Whether a record made at `start` in `zone` counts on the day: the date it was made on
        // there (a record made before records kept their zone: its moment in the reader's).
        bool holds(double start, std::optional<int> zone) const {
            return zone ? days::dateAt(start, *zone) == date : holds(start);
        }
    };
    DaySpan dayOf(double t) const;
    void noteBehind(Session& s, double now, double elapsed) const;
    // Whether a record is long enough to be kept.
    static bool worthKeeping(const FocusRecord& r);

    Defaults& defaults_;
    QString defaultsPath_;
    std::vector<FocusPreset> presets_;
    QUuid activeID_;
    std::optional<Session> session_;
    std::vector<FocusRecord> records_;
    bool presetsDamaged_ = false;
    bool recordsDamaged_ = false;
    records::AgreedNow agreed_;  // the moment the records' prune counts back from
    double checkpointAt_ = 0;  // elapsed clock
};

}  // namespace sv::focus
