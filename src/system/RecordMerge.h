#pragma once
// Record lists of two copies of the settings (the file and a copy an earlier run kept when the
// file could not take its state) merged into one: each record once, told by its identity, in
// date order. One merge for every list; what a list's records are is said by its adapter (how a
// record is named and dated, and how two records of one name become one).
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sv::records {

struct MergeAdapter {
    const char* key;
    // How the list is stored: a JSON list as data, or a dictionary of named values (the
    // mascot's days).
    enum class Form { dataList, dictionary } form = Form::dataList;
    // The record's name among its list's (none: a record that does not read, kept as it is).
    std::function<std::optional<QString>(const QJsonValue&)> id;
    // Where it stands in the list (seconds since 2001, as stored).
    std::function<double(const QJsonValue&)> date;
    // One record of the two of one name: the file's unless the copy's holds more.
    std::function<QJsonValue(const QJsonValue& file, const QJsonValue& copy)> combine;
    // A stored element that holds several records (a run of checks), as its records: the
    // file's stay stored as they are, the copy's it lacks join as single records.
    std::function<std::vector<QJsonValue>(const QJsonValue&)> expand;
};

// The lists of the settings' records, with their adapters.
std::span<const MergeAdapter> mergedLists();
// The adapter of the list stored under key, if it is one.
const MergeAdapter* mergedList(const QString& key);

struct Merged {
    QVariant value;     // the file's list with the copy's records it lacked
    int added = 0;      // records of the copy the file did not hold, or held with less
};
// The copy's records merged into the file's (either may be missing: an invalid QVariant);
// none when the copy's value is no list of this kind or adds nothing. A record the file holds
// (by its name) becomes one of the two (a span or a day that grew, at its longest); one it
// lacks joins only when `added` names it (the run made it: one the run started from and the
// file lacks now went from the file) or when `added` is none (a copy that does not say what its
// run started from). Merging the result with the same copy again adds nothing.
std::optional<Merged> merge(const MergeAdapter& list, const QVariant& file, const QVariant& copy,
                            const QSet<QString>* added = nullptr);
// The elements of a stored list of this kind that hold a record that does not read (no name or
// no date): the merge leaves them out, to be kept aside as the list's unreadable records.
QJsonArray unreadable(const MergeAdapter& list, const QVariant& value);
// The names of the records of a stored list of this kind (a run of checks as its checks).
QSet<QString> names(const MergeAdapter& list, const QVariant& value);

}  // namespace sv::records
