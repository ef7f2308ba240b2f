#pragma once
// Record lists of two copies of the settings (the file and a copy an earlier run kept when the
// file could not take its state) merged into one: each record once, told by its identity, in
// date order. One merge for every list; what a list's records are is said by its adapter (how a
// record is named and dated, and how two records of one name become one).
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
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
    // Records of this list change after they are made (a day's spans grow, a session ends, an
    // event sees its end): a run's removal of one names it with its print, and takes it only
    // from a file that holds it as the run started from it. Checks and stretches never change.
    bool changes = false;
    // Whether taking the copy's version of a record the file holds counts as taken (a check
    // that kept its measurements is the same check).
    bool countsTaken = true;
    // Records named by their moment (system/RecordIdentity.h): one written a last digit apart
    // across a millisecond bears a neighbouring name and is the same record.
    bool timeNamed = false;
    // How long its owner keeps a record (seconds before its newest; 0: bounded otherwise): a
    // removal of one older than that is its aging out, not the user's. A list kept to its
    // newest records by count (the camera's events): a removal of one older than all it kept.
    double keptFor = 0;
    bool keptNewest = false;
    // Records a run adds parts to (a work day's spans): the names of its parts, which a run's
    // copy names among what it added, and the copy's record with only the parts the file's
    // (none: the file lacks it) holds or `added` names, so that a part the file dropped since
    // the run started stays dropped and one the run added joins.
    std::function<QStringList(const QJsonValue&)> parts;
    std::function<QJsonValue(const QJsonValue& copy, const QJsonValue* file,
                             const QSet<QString>& added)>
        ownParts;
};

// The lists of the settings' records, with their adapters.
std::span<const MergeAdapter> mergedLists();
// The adapter of the list stored under key, if it is one.
const MergeAdapter* mergedList(const QString& key);

struct Merged {
    QVariant value;     // the file's list with the copy's records it lacked, less those removed
    int added = 0;      // records of the copy the file did not hold, or held with less
    int removed = 0;    // records the run removed, gone from the file
    int aged = 0;       // of those, records that aged out in the run (older than keptFor)
    // Records the run removed that the file changed since: the file's stand.
    QStringList keptChanged;
};
// What a run removed from a list: each record's name with its print as the run started from it
// (empty for a list whose records never change).
using Removed = QHash<QString, QString>;
// The copy's records merged into the file's (either may be missing: an invalid QVariant);
// none when either value is no list of this kind, or when nothing changes. A record the file
// holds (by its name) becomes one of the two (a span or a day that grew, at its longest); one it
// lacks joins only when `added` names it (the run made it: one the run started from and the
// file lacks now went from the file) or when `added` is none (a copy that does not say what its
// run started from). A record `removed` names goes from the file where the file holds it as the
// run started from it. Merging the result with the same copy again changes nothing. Names match
// by identity (system/RecordIdentity.h): a time a last digit apart across a millisecond too.
std::optional<Merged> merge(const MergeAdapter& list, const QVariant& file, const QVariant& copy,
                            const QSet<QString>* added = nullptr, const Removed* removed = nullptr);
// Whether a stored value is a list of this kind (a missing one is: empty). A value of another
// kind (a list written by hand as plain JSON, damaged data) is not: nothing merges into it.
bool readsAsList(const MergeAdapter& list, const QVariant& value);
// The elements of a stored list of this kind that hold a record that does not read (no name or
// no date): the merge leaves them out, to be kept aside as the list's unreadable records.
QJsonArray unreadable(const MergeAdapter& list, const QVariant& value);
// The names of the records of a stored list of this kind (a run of checks as its checks).
QSet<QString> names(const MergeAdapter& list, const QVariant& value);
// The same, each with its print where the list's records change (else empty).
Removed printedNames(const MergeAdapter& list, const QVariant& value);
// Whether `names` holds `name`, or the name the same record bears written a last digit apart
// (of a list whose records are named by their moment).
bool holdsName(const QSet<QString>& names, const QString& name);
bool holdsName(const Removed& names, const QString& name, QString* print = nullptr);

}  // namespace sv::records
