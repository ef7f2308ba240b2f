#pragma once
// The dates a stored record may bear, and the moment its list's prunes count back from.
// A record of the user's own dated ahead of the clock (written while the clock was ahead, or
// read while it is behind: set back, not set yet, another time zone) stays in its list, shown
// as nothing until its day; only one dated before the program could have written it (before
// 2001) is set aside, as records that do not read are (kept under "<key>.unreadable" before
// the next write, said once in the log). A list of outside facts (the camera's events) has
// those dated ahead set aside too.
//
// Prunes, cuts and thinning by age count back from a "now" the records agree with
// (AgreedNow), never from the wall clock alone, so that a clock wrong for minutes or weeks,
// either way, costs no record once it is right.
#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"

#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace sv::records {

// How far ahead of the clock an outside fact may be dated: a clock a little behind the one
// that wrote it, or a time zone away.
inline constexpr double kAheadSlack = 86400;
// Nothing the program wrote is older than the origin its stored dates count from.
inline constexpr double kEarliestWritten = kReferenceEpoch;

// Of dates, each a record's (earliest, latest), which to set aside at `now`: those dated
// before the program could write any. `ownRecords`: the user's own history, whose records
// dated ahead stay (a clock behind, or one that was ahead when they were written, is no
// reason to lose them); a list of outside facts (the camera's) has those dated more than
// kAheadSlack ahead set aside too.
inline std::vector<bool> datedAside(const std::vector<std::pair<double, double>>& dates, double now,
                                    bool ownRecords = true) {
    std::vector<bool> aside(dates.size(), false);
    for (size_t i = 0; i < dates.size(); ++i)
        aside[i] = !(dates[i].first >= kEarliestWritten) ||
                   (!ownRecords && !(dates[i].second <= now + kAheadSlack));
    return aside;
}

// Gaps between a list's records longer than this may be a clock that jumped, not time away.
inline constexpr double kVouchGap = 86400;

// Of a list's record dates (finite and in order: sortedDates), the newest the list vouches for
// when it is read at wall time `now`, its records kept `window` seconds. A start cannot tell
// records dated by a clock that was set ahead in an earlier run (and may still be) from records
// made after time away: both sit past a gap. So records past a gap longer than kVouchGap are
// taken at their word only once they span the gap, or the window (by then a right clock would
// have pruned all before the gap too); until then the list vouches for the record before the gap
// (the oldest such gap). What they span leaves out the gaps longer than the window among them (a
// clock set ahead twice must not vouch for its first jump with its second), and records dated
// ahead of `now` vouch for nothing. It only ever vouches for less than the newest: records are
// kept longer, never shorter.
inline std::optional<double> vouchedAmongSorted(const std::vector<double>& sorted, double window,
                                                double now) {
    const size_t size = size_t(std::upper_bound(sorted.begin(), sorted.end(), now) - sorted.begin());
    if (size == 0) return std::nullopt;
    const double newest = sorted[size - 1];
    double vouched = newest, farAfter = 0;  // farAfter: the gaps past the window after j + 1
    for (size_t j = size - 1; j-- > 0;) {
        const double gap = sorted[j + 1] - sorted[j];
        if (gap > kVouchGap && newest - sorted[j + 1] - farAfter < std::min(gap, window))
            vouched = sorted[j];
        if (gap > window) farAfter += gap;
    }
    return vouched;
}

// A list's record dates (any order), those not finite left out, in order: for
// vouchedAmongSorted, which one list's reading may ask more than once.
inline std::vector<double> sortedDates(std::vector<double> dates) {
    std::erase_if(dates, [](double t) { return !std::isfinite(t); });
    std::sort(dates.begin(), dates.end());
    return dates;
}

// The moment a list's prunes, cuts and thinning count back from: the wall clock, but never
// later than the list vouches for. As a list is read, the newest record it vouches for
// (vouchedAmongSorted) is the latest moment it agrees with; from then on only time that really
// passes (the elapsed clock, which no one sets and which counts a suspend) moves that moment on.
// A clock set ahead, for a minute or for weeks, so prunes nothing that the time really passed
// would not have, and one set back prunes less (the earlier of the two): once the clock is right
// again every record is where a right clock would have left it. Records written meanwhile keep
// the dates the clock gave them; one written by a clock behind the list ages from the moment it
// vouched for then (behind). A list read empty takes the date of its first record as the
// moment it vouches for. Nothing is kept across starts: a start while the clock is still ahead
// of records it wrote in an earlier run, and one after time away, both count from before the
// gap until the records after it span it (time away costs a run of keeping records longer).
class AgreedNow {
public:
    // The list was read vouching for `newest` (vouchedAmongSorted; none: it was empty) at elapsed
    // time `at`; `witness`, the same with the records dated ahead of the clock counted too (by
    // default `newest`).
    void read(std::optional<double> newest, double at,
              std::optional<double> witness = std::nullopt) {
        lead_.reset();
        witness_.reset();
        if (!std::isfinite(at)) return;
        if (newest && std::isfinite(*newest)) lead_ = *newest - at;
        if (!witness) witness = newest;
        if (witness && std::isfinite(*witness)) witness_ = *witness - at;
    }
    // Reads a list whose records bear `dates` (any order), kept `window` seconds, at wall time
    // `wall` and elapsed time `at`.
    void read(std::vector<double> dates, double window, double wall, double at) {
        const std::vector<double> sorted = sortedDates(std::move(dates));
        read(vouchedAmongSorted(sorted, window, std::isfinite(wall) ? wall : INFINITY), at,
             vouchedAmongSorted(sorted, window, INFINITY));
    }
    // A record dated `t` was added at elapsed time `at`.
    void wrote(double t, double at) {
        if (!std::isfinite(t) || !std::isfinite(at)) return;
        if (!lead_) lead_ = t - at;
        if (!witness_) witness_ = t - at;
    }
    void wrote(double t) { wrote(t, clock().elapsed()); }
    // The moment at wall time `wall` and elapsed time `elapsed` (the wall clock while nothing
    // vouches).
    double at(double wall, double elapsed) const {
        if (!lead_ || !std::isfinite(elapsed)) return wall;
        return std::min(wall, elapsed + *lead_);
    }
    double now() const { return at(clock().now(), clock().elapsed()); }
    // A record written at wall time `wall` is dated by a clock behind the list when the list
    // vouches for a moment more than kAheadSlack later: then that moment, which the record is
    // kept at least as long as (a record dated then would be); else none. A list whose newest
    // records a clock ahead dated makes a record kept longer, never shorter.
    std::optional<double> behind(double wall, double elapsed) const {
        if (!witness_ || !std::isfinite(elapsed) || !std::isfinite(wall)) return std::nullopt;
        const double vouched = elapsed + *witness_;
        if (!(wall < vouched - kAheadSlack)) return std::nullopt;
        return vouched;
    }
    std::optional<double> behind() const { return behind(clock().now(), clock().elapsed()); }

private:
    std::optional<double> lead_;     // the moment vouched for, less the elapsed time it was read at
    std::optional<double> witness_;  // the same, records dated ahead of the clock counted too
};

// The moment a record dated `t` ages from: its date, or the moment its list vouched for when it
// was written by a clock behind (`vouched`, 0: none).
inline double agesFrom(double t, double vouched) { return std::max(t, vouched); }

// Sets aside from a list read (`elements`: gives its stored elements, asked only when some
// record goes; `at`: each record's index among them) those whose dates (`dateOf`: T →
// (earliest, latest) Unix seconds) the program could not have written (datedAside), with the
// records that did not read; notes whether any kept is dated ahead of `now`. On any thread.
template <typename T, typename Elements, typename DateOf>
void setAsideDated(ReadList<T>& read, Elements elements, const std::vector<qsizetype>& at,
                   double now, DateOf dateOf) {
    std::vector<std::pair<double, double>> dates;
    dates.reserve(read.records.size());
    for (const T& e : read.records) dates.push_back(dateOf(e));
    const std::vector<bool> aside = datedAside(dates, now);
    read.datedAside = size_t(std::count(aside.begin(), aside.end(), true));
    if (read.datedAside > 0) {
        const QJsonArray stored = elements();
        std::vector<T> kept;
        kept.reserve(read.records.size() - read.datedAside);
        for (size_t i = 0; i < read.records.size(); ++i) {
            if (aside[i])
                read.unread.append(stored.at(at[i]));
            else
                kept.push_back(std::move(read.records[i]));
        }
        read.records = std::move(kept);
    }
    read.clockBehind = std::any_of(dates.begin(), dates.end(), [now](const auto& d) {
        return d.second > now + kAheadSlack;
    });
}

// A list read (readList) with the records dated before the program could have written them
// set aside (setAsideDated). The list comes in its stored order. On any thread.
template <typename T, typename Decode, typename DateOf>
ReadList<T> readDated(const StoredList& s, double now, Decode decode, DateOf dateOf) {
    std::vector<qsizetype> at;
    ReadList<T> read = readList<T>(s, decode, &at);
    setAsideDated(
        read, [&s] { return elementsOf(s); }, at, now, dateOf);
    return read;
}

// Loads a record list as records::load does, and sets aside with the records that do not
// read those the program could not have written (readDated); `setAside` counts them.
template <typename T, typename Decode, typename DateOf>
std::vector<T> loadDated(const Defaults& d, const QString& key, bool& damaged, double now,
                         Decode decode, DateOf dateOf, size_t* setAside = nullptr) {
    return settle(d, key, readDated<T>(stored(d, key), now, decode, dateOf), damaged, setAside);
}

template <typename T, typename DateOf>
std::vector<T> loadDated(const Defaults& d, const QString& key, bool& damaged, double now,
                         DateOf dateOf, size_t* setAside = nullptr) {
    return loadDated<T>(
        d, key, damaged, now, [](const QJsonValue& v) { return T::fromJson(v); }, dateOf, setAside);
}

}  // namespace sv::records
