#pragma once
// How long the user sits at the desk. Every 30 s the tracker decides from the screen state,
// the input idle time and the last face sighting whether the user is present, grows today's
// sitting span or opens a new one after a break, keeps the current sitting streak, counts the
// rests others report, and raises a stand-up nudge after 50 minutes of sitting and, once a day
// after the work-end time, the day's wrap-up. It keeps 30 days of day records under "workDays",
// counted back from the moment the records agree with (records::AgreedNow); days dated ahead
// of the clock stay, shown from their day on.
#include "panel/Services.h"
#include "system/Clock.h"
#include "system/RecordDates.h"
#include "worklife/WorkDay.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

class Defaults;

class WorkLife : public QObject {
    Q_OBJECT
public:
    static constexpr double kTick = 30;              // seconds between ticks
    static constexpr double kIdleLimit = 90;         // input idle below this: present
    static constexpr double kFaceMemory = 150;       // a face seen within this: present
    static constexpr double kFaceForgetIdle = 60;    // "not seen" clears the face past this idle
    static constexpr double kBreakGap = 180;         // longer without a present tick: a break
    static constexpr double kStandAfter = 50;        // minutes of streak before a stand-up
    static constexpr double kStandRepeat = 30;       // minutes between stand-ups
    static constexpr double kWrapMinimum = 60;       // minutes seated before a wrap-up
    static constexpr double kKeepSeconds = 2592000;  // 30 days of records

    // Loads the day list and the last wrap-up from `defaults`; starts nothing.
    explicit WorkLife(Defaults& defaults, QObject* parent = nullptr);
    // The process-wide tracker over the shared settings store, made on first use. When another
    // store has been installed as the shared one since (tests do), a tracker over that store is
    // made; earlier ones stay alive, idle.
    static WorkLife& shared();

    // Starts the 30-second tick and ticks once now; later calls do nothing.
    void start();
    bool started() const { return timer_.isActive(); }
    // One tick now (after an unlock or a wake).
    void refresh() { tick(); }

    // Whether the user counts as at the desk now.
    bool present() const;
    // A camera user saw the user (true) or did not (false).
    void observed(bool present);
    // Counts a rest in today's record; a breathing or stretching rest restarts the streak.
    void rested(RestKind kind);

    const std::vector<WorkDay>& days() const { return days_; }
    // The stored record of today, or a fresh unstored one.
    WorkDay today() const;
    // The first record on the calendar day of `date`.
    std::optional<WorkDay> day(double date) const;
    std::optional<double> sittingSince() const { return sittingSince_; }
    // Whole minutes since the streak began (truncated); 0 when not sitting.
    int streakMinutes() const;
    std::optional<double> wrapped() const { return wrapped_; }

    // Receiver of nudges, and the gate asked before any nudge (unset: always yes).
    std::function<void(const Nudge&)> onNudge;
    std::function<bool()> canNudge;
    // Minutes focused on the calendar day of a date; the focus coach supplies it (unset: 0).
    std::function<double(double date)> focusMinutes;
    double focusMinutesOn(double date) const;

Q_SIGNALS:
    // The day list or the streak changed.
    void changed();

private:
    void tick();
    // Changes the record of the day of `on` (of `now` without it) at `now`.
    void edit(double now, const std::function<void(WorkDay&)>& change,
              std::optional<double> on = std::nullopt);
    void nudge(double now);
    void save();
    bool sameDay(double a, double b) const;
    // The record of the calendar day of `date`.
    std::optional<size_t> indexOf(double date) const;
    // A new day for the date of `now`, keyed where it is made.
    static WorkDay fresh(double now);

    QPointer<Defaults> defaults_;
    std::vector<WorkDay> days_;
    std::optional<double> sittingSince_;
    std::optional<double> lastPresent_;
    std::optional<double> faceSeenAt_;
    std::optional<double> lastStandNudge_;
    std::optional<double> wrapped_;
    Timer timer_;
    bool damaged_ = false;  // the stored list had unreadable parts
    records::AgreedNow agreed_;  // the moment the cut counts back from
};

}  // namespace sv
