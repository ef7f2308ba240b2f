#pragma once
// The 30-day history: one entry per posture check and one per finished stretch routine,
// stored as JSON arrays under "postureLog" and "stretchLog". Every check is kept with its kind
// and issues, so every count a page shows stays what it was; past a week only one check per
// ten minutes keeps its measurements, and runs of plain checks there are stored as one record
// (the first, with the times of the rest). Both lists are bounded by bytes too (the oldest go
// first), so a month of live checks stays a few MB of the settings file.
#include "posture/Issues.h"
#include "posture/Metrics.h"
#include "system/RecordDates.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sv {

class Defaults;

// The metrics kept with an entry, in single precision.
struct Snapshot {
    std::optional<float> forward;   // headForward
    std::optional<float> drop;      // neckDrop
    std::optional<float> nod;       // flexion
    std::optional<float> shoulder;  // shoulderTilt
    float tilt = 0;                 // headTilt
    std::optional<float> lean;
    float close = 0;            // closer
    std::optional<float> dist;  // viewDistance

    bool operator==(const Snapshot&) const = default;

    // Values that are not finite in single precision are left out; none when tilt or close
    // is among them.
    static std::optional<Snapshot> of(const Metrics& m);
    std::optional<QJsonObject> toJson() const;
    static std::optional<Snapshot> fromJson(const QJsonValue& v);
};

struct PostureEntry {
    enum class Kind { good = 0, alert = 1, corrected = 2, absent = 3, away = 4 };

    double t = 0;  // Unix seconds
    Kind k = Kind::good;
    std::vector<IssueKind> i;
    std::optional<Snapshot> m;
    // Written by a clock behind the history: the moment it vouched for then, which the check
    // ages from (Unix seconds; 0: its date).
    double vouched = 0;

    bool operator==(const PostureEntry&) const = default;
    // A posture was judged: good, alert or corrected.
    bool judged() const { return k == Kind::good || k == Kind::alert || k == Kind::corrected; }

    QJsonObject toJson() const;
    static std::optional<PostureEntry> fromJson(const QJsonValue& v);
    // The same, of an object already taken out of its value.
    static std::optional<PostureEntry> fromObject(const QJsonObject& o);
};

struct StretchEntry {
    double t = 0;  // Unix seconds
    QStringList ids;
    qint64 seconds = 0;
    std::optional<double> accuracy;
    double vouched = 0;  // as PostureEntry's

    bool operator==(const StretchEntry&) const = default;
    QJsonObject toJson() const;
    static std::optional<StretchEntry> fromJson(const QJsonValue& v);
};

class PostureLog : public QObject {
    Q_OBJECT
public:
    // One calendar day of judged checks.
    struct Day {
        double date = 0;  // start of the day, Unix seconds
        int checks = 0;
        int good = 0;  // good and corrected
        int alerts = 0;
        std::optional<double> ratio() const {
            if (checks == 0) return std::nullopt;
            return static_cast<double>(good) / checks;
        }
        bool operator==(const Day&) const = default;
    };
    struct Hour {
        int hour = 0;
        int good = 0;
        int bad = 0;
        bool operator==(const Hour&) const = default;
    };

    static constexpr double kKeepSeconds = 30 * 86400.0;
    // Checks younger than this keep their measurements; of older ones, only the slot's sample
    // (the first judged check with measurements in each slot of kThinSlot seconds), and their
    // times are kept to the millisecond.
    static constexpr double kWholeSeconds = 7 * 86400.0;
    static constexpr double kThinSlot = 600;
    // The slot a moment falls in.
    static qint64 slotOf(double t) { return qint64(std::floor(t / kThinSlot)); }

    // Loads both lists from `defaults`, oldest first (nothing is pruned by age on load; records
    // dated ahead of the clock stay, counted from their day on; those dated before any the
    // program wrote are set aside as unreadable ones are; a stored list not yet thinned or larger than the bounds is thinned and
    // written back). A year of history takes a few hundred milliseconds to read: it is read
    // on a thread of its own, and taken in once read, or as soon as anything asks for it
    // (which then waits for the rest of the reading).
    explicit PostureLog(Defaults& defaults, QObject* parent = nullptr);
    ~PostureLog() override;
    // The process-wide history over the shared settings store, loaded at first use. When
    // another store has been installed as the shared one since (tests do), a history over that
    // store is made; the earlier instance stays alive.
    static PostureLog& shared();

    const std::vector<PostureEntry>& entries() const {
        ready();
        return entries_;
    }
    // A tail of entries() holding every entry stamped at or after `t` (and, while the list is
    // out of time order, older ones too: callers still test each entry's time). A year of
    // history is found in a few steps instead of a pass over every check.
    std::span<const PostureEntry> since(double t) const;
    // The index in entries() of the oldest correction, entries().size() when there is none.
    // Found once and then kept up as entries are added and pruned: a year of history without
    // a correction is not searched again on every call.
    size_t firstCorrection() const;
    const std::vector<StretchEntry>& stretches() const {
        ready();
        return stretches_;
    }

    // Appends an entry stamped now, prunes both lists (kKeepSeconds before the moment the
    // history agrees with: records::AgreedNow) and saves the posture list.
    void record(PostureEntry::Kind kind, const std::vector<IssueKind>& issues,
                const std::optional<Metrics>& metrics);
    // Appends a routine stamped now, prunes both lists and saves the stretch list.
    void recordStretch(const QStringList& ids, qint64 seconds, std::optional<double> accuracy);

    Day day(double date) const;
    // n days, oldest first, ending with today.
    std::vector<Day> lastDays(int n) const;
    // Alerted issue kinds over the last `days` × 24 hours, most frequent first.
    std::vector<std::pair<IssueKind, int>> issueCounts(double days) const;
    // Issue weights of the last 7 × 24 hours' alerts and corrections, today's counting double.
    std::map<IssueKind, double> issueWeights() const;
    std::array<Hour, 24> hourly(double date) const;
    int stretchesToday() const;
    int alertsLastHour() const;

    // A stored element of the posture list as the checks it holds (one, or a run of plain
    // checks written as the first with the times of the rest); none when it does not read.
    static std::optional<std::vector<PostureEntry>> decodeStored(const QJsonValue& v);

Q_SIGNALS:
    // A list changed (sent before it is saved).
    void changed();

private:
    // What the reading thread makes of the stored lists.
    struct Reading;
    static void read(Reading& r, double now);
    // Takes in the lists read, once, waiting for the reading if it is still under way.
    void ready() const;
    void takeReading();

    void prune();
    // Thins the checks past a week before the newest (or now, when earlier); whether any changed.
    bool thin();
    static bool thin(std::vector<PostureEntry>& entries, bool ordered, double& thinnedTo,
                     double now);
    // Encodes the list and drops its oldest entries beyond the bytes it may take.
    QByteArray boundPostures();
    // The same for a list; whether entries were dropped.
    static QByteArray boundPostures(std::vector<PostureEntry>& entries, double thinnedTo,
                                    bool* dropped);
    QByteArray boundStretches();
    void savePostures(const QByteArray& data);
    void saveStretches(const QByteArray& data);
    // The local day holding a moment, as [from, to) in Unix seconds (empty for no date).
    struct DaySpan {
        double from = 0, to = 0;
        bool holds(double t) const { return t >= from && t < to; }
    };
    DaySpan daySpan(double date) const;

    Defaults& defaults_;
    QString defaultsPath_;
    std::vector<PostureEntry> entries_;
    std::vector<StretchEntry> stretches_;
    bool ordered_ = true;  // entries_ oldest first, each no earlier than the one before
    mutable std::optional<size_t> firstFix_;  // firstCorrection(), while known
    double thinnedTo_ = -INFINITY;  // the furthest line thinned to: what is older is thinned
    // The moment prunes and thinning count back from; the elapsed time the lists were read at.
    records::AgreedNow agreed_;
    double readAt_ = 0;
    bool postureDamaged_ = false;
    bool stretchDamaged_ = false;
    std::unique_ptr<Reading> reading_;
    std::unique_ptr<QThread> reader_;
};

}  // namespace sv
