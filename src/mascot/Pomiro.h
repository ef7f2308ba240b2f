#pragma once
// The mascot's friendship: points banked per calendar day from the user's good habits, the
// level they reach and the lines the mascot can say now. The sources (posture history, work
// days, focus records) keep about 30 days; the ledger under "pomiroDays" keeps every day it
// has seen, and a day's points only ever rise. Nothing pushes into the model: it recounts when
// asked (after each check, when its page shows, when it is made).
#include "character/PillEyes.h"
#include "posture/Issues.h"
#include "posture/PostureLog.h"
#include "worklife/WorkDay.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace sv {

class Defaults;
namespace focus {
class FocusCenter;
}
using focus::FocusCenter;
class Monitor;
class WorkLife;

class Pomiro : public QObject {
    Q_OBJECT
public:
    struct Step {
        int points = 0;  // the total needed
        QString title;
    };
    struct Today {
        int checks = 0;
        int good = 0;
        int corrected = 0;
        int away = 0;
        int rests = 0;
        bool operator==(const Today&) const = default;
    };
    struct Line {
        QString text;
        Mood mood = Mood::looking;
        bool operator==(const Line&) const = default;
    };
    // What the lines need of the posture monitor.
    struct Watch {
        bool baseline = false;
        bool enabled = true;
        // The first issue of the reading while alerting.
        std::optional<IssueKind> alerting;
        static Watch of(const Monitor& m);
        bool operator==(const Watch&) const = default;
    };

    static const std::vector<Step>& steps();
    static const QStringList& tips();
    static const QStringList& pokes();
    static const QStringList& winks();
    static const QStringList& surprised();
    static const QStringList& dizzy();
    static const QStringList& pouts();

    // Loads the ledger, recounts once and, on a machine that never had one, records the level
    // now held as already celebrated.
    Pomiro(Defaults& defaults, PostureLog& log, WorkLife& work, FocusCenter& focus,
           QObject* parent = nullptr);
    // The process-wide model over the shared store and the shared sources (a new one when a
    // test points the store elsewhere; earlier ones stay alive).
    static Pomiro& shared();

    // The points of one day from its posture records, its finished stretch routines and its
    // work-life record; focusMinutes is that day's focused time (read only with a record).
    static int points(std::span<const PostureEntry> entries, int stretches,
                      const std::optional<WorkDay>& work, double focusMinutes);

    void refresh();

    int total() const { return total_; }
    int today() const { return today_; }
    std::optional<QDate> firstDay() const { return firstDay_; }
    const std::map<QString, qint64>& banked() const { return banked_; }

    int level() const;
    QString title() const;
    std::optional<Step> next() const;
    double progress() const;
    bool hasNews() const;
    void markSeen();
    int days() const;
    Today todayStats() const;

    std::vector<Line> lines(const Watch& watch) const;
    std::vector<Line> lines(const Monitor& monitor) const { return lines(Watch::of(monitor)); }

    // "yyyy-MM-dd" of the calendar day of a moment, in the clock's time zone.
    static QString dayKey(double unixSeconds);

Q_SIGNALS:
    void changed();

private:
    void load();
    bool save();
    double startOfDay(double t) const;

    Defaults& defaults_;
    PostureLog& log_;
    WorkLife& work_;
    FocusCenter& focus_;
    std::map<QString, qint64> banked_;
    // Today's stretch of the history (callers still test each time against [from, to)).
    std::span<const PostureEntry> todayEntries(double& from, double& to) const;

    bool damaged_ = false;   // the stored ledger held something unreadable
    bool setAside_ = false;  // days were set aside for their dates: written once without them
    int total_ = 0;
    int today_ = 0;
    std::optional<QDate> firstDay_;
};

}  // namespace sv
