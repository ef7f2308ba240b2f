#pragma once
// The dates a stored record may bear. A record dated ahead of the clock (written by a machine
// whose clock was wrong) would stand for today or a day to come for good, and one dated
// before the program could have written it makes a count of days absurd: such records are set
// aside as records that do not read are (kept under "<key>.unreadable" before the next write,
// said once in the log). Records that are most of their list and dated ahead say instead
// that the clock is behind (set back, or not set yet): they stay, as nothing shows them as
// today, and are judged again at the next start.
#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"

#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace sv::records {

// How far ahead of the clock a record may be dated: a clock a little behind the one that
// wrote it, or a time zone away.
inline constexpr double kAheadSlack = 86400;
// Nothing the program wrote is older than the origin its stored dates count from.
inline constexpr double kEarliestWritten = kReferenceEpoch;

// Of dates, each a record's (earliest, latest), which to set aside at `now`. `ownRecords`:
// the program's own history, where most of a list dated ahead says the clock is behind; a
// list of outside facts (the camera's) has every record dated ahead set aside.
inline std::vector<bool> datedAside(const std::vector<std::pair<double, double>>& dates, double now,
                                    bool ownRecords = true) {
    std::vector<bool> aside(dates.size(), false);
    size_t ahead = 0;
    for (const auto& [earliest, latest] : dates) ahead += latest > now + kAheadSlack;
    const bool clockBehind = ownRecords && ahead * 2 > dates.size();
    for (size_t i = 0; i < dates.size(); ++i)
        aside[i] = !(dates[i].first >= kEarliestWritten) ||
                   (!clockBehind && dates[i].second > now + kAheadSlack);
    return aside;
}

// Sets aside from a list read (`elements`: gives its stored elements, asked only when some
// record goes; `at`: each record's index among them) those whose dates (`dateOf`: T →
// (earliest, latest) Unix seconds) the program could not have written by `now`, with the
// records that did not read. On any thread.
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
    } else {
        read.clockBehind = std::any_of(dates.begin(), dates.end(), [now](const auto& d) {
            return d.second > now + kAheadSlack;
        });
    }
}

// A list read (readList) with the records dated where the program could not have written
// them set aside (setAsideDated). The list comes in its stored order. On any thread.
template <typename T, typename Decode, typename DateOf>
ReadList<T> readDated(const StoredList& s, double now, Decode decode, DateOf dateOf) {
    std::vector<qsizetype> at;
    ReadList<T> read = readList<T>(s, decode, &at);
    setAsideDated(
        read, [&s] { return elementsOf(s); }, at, now, dateOf);
    return read;
}

// Loads a record list as records::load does, and sets aside with the records that do not
// read those the program could not have written by `now` (readDated); `setAside` counts them.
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
