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
#include "system/StoredJson.h"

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

// Loads a record list as records::load does, and sets aside with the records that do not
// read those whose dates (`dateOf`: T → (earliest, latest) Unix seconds) the program could not
// have written by `now`; `setAside` counts them. The list comes in its stored order.
template <typename T, typename Decode, typename DateOf>
std::vector<T> loadDated(const Defaults& d, const QString& key, bool& damaged, double now,
                         Decode decode, DateOf dateOf, size_t* setAside = nullptr) {
    std::vector<T> out;
    damaged = false;
    if (setAside) *setAside = 0;
    if (!d.contains(key)) return out;
    const auto data = d.typedData(key);
    const json::Stored read = data ? json::read(*data) : json::Stored();
    if (!read.doc.isArray()) {
        damaged = true;
        qWarning("records: nothing readable under \"%s\"", qPrintable(key));
        return out;
    }
    damaged = !read.whole();
    QJsonArray unread;
    const QJsonArray all = read.doc.array();
    std::vector<qsizetype> at;  // each record's element
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonValue v = all.at(i);
        if (std::optional<T> e = decode(v)) {
            out.push_back(std::move(*e));
            at.push_back(i);
        } else {
            unread.append(v);
        }
    }
    if (!unread.isEmpty())
        qWarning("records: skipped unreadable records under \"%s\"", qPrintable(key));
    std::vector<std::pair<double, double>> dates;
    dates.reserve(out.size());
    for (const T& e : out) dates.push_back(dateOf(e));
    const std::vector<bool> aside = datedAside(dates, now);
    const auto set = size_t(std::count(aside.begin(), aside.end(), true));
    if (setAside) *setAside = set;
    if (set > 0) {
        qWarning(
            "records: set aside %zu records under \"%s\" dated before 2001 or ahead of the "
            "clock",
            set, qPrintable(key));
        std::vector<T> kept;
        kept.reserve(out.size() - set);
        for (size_t i = 0; i < out.size(); ++i) {
            if (aside[i])
                unread.append(all.at(at[i]));
            else
                kept.push_back(std::move(out[i]));
        }
        out = std::move(kept);
    } else if (std::any_of(dates.begin(), dates.end(),
                           [now](const auto& d) { return d.second > now + kAheadSlack; })) {
        qWarning(
            "records: most records under \"%s\" are dated ahead of the clock; kept, as "
            "the clock seems behind",
            qPrintable(key));
    }
    if (!unread.isEmpty()) {
        damaged = true;
        // Data read in part is kept whole (its cut or bad bytes are in no element).
        if (read.whole()) d.noteUnreadable(key, unread);
    }
    return out;
}

template <typename T, typename DateOf>
std::vector<T> loadDated(const Defaults& d, const QString& key, bool& damaged, double now,
                         DateOf dateOf, size_t* setAside = nullptr) {
    return loadDated<T>(
        d, key, damaged, now, [](const QJsonValue& v) { return T::fromJson(v); }, dateOf, setAside);
}

}  // namespace sv::records
