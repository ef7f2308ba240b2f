#include "system/DefaultsParts.h"
#include "system/OwnerOnly.h"
#include "system/RecordMerge.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <optional>
#include <vector>

// What earlier runs kept beside the settings file when it could not take their state (a linked
// file replaced or made read-only, a full disk), taken back at a start: their records merged
// into the file's lists once, their settings that differ offered.

namespace sv {

namespace {

// Marks a copy whose records are in the file already, kept for the settings still offered.
constexpr char kOfferedMark[] = "$offered";
// What a run's copy says of the state it started from: the values it changed, as the file held
// them then (null: none; a value the run removed, a setting reset to its default, is no member
// of the copy), the names of the records it added to each list and those it removed (with their
// prints where the list's records change). A copy without them (an older version's) counts
// every value and record as the run's.
constexpr char kBaseMark[] = "$base";
constexpr char kAddedMark[] = "$added";
constexpr char kRemovedMark[] = "$removed";
// Of the lists whose records change, the print of each record the run changed as it started
// from it: a later run that goes on from the copy and removes the record names it by that print,
// so the removal is taken where the file still holds the record as it was.
constexpr char kChangedMark[] = "$changed";
// The file a copy's run took its state from (its links followed as they were then): the copy is
// merged only into that file. A copy without it (an earlier version's) is placed by where it
// lies.
constexpr char kFileMark[] = "$file";
// The copies whose marks a copy carries (its run went on from them, a file in conflict): they
// are its own from then on, and one still there (a kill or a power loss before its removal was
// on disk) is removed at a start, never merged again.
constexpr char kCarriesMark[] = "$carries";
// In "$base", a setting's value that the run could not know (its file did not read); at the top
// of a copy, that its run knew nothing of what the file held.
constexpr char kUnreadMark[] = "$unread";
// The device and inode of the file a copy's run's state came from, as the copy was written.
constexpr char kFileIdMark[] = "$fileId";
// The earlier version's copies (no marks) a copy's run went on from: never merged into a run
// that goes on from this copy (its state holds them), merged as their own runs, before it, once
// the file reads.
constexpr char kAfterMark[] = "$after";

// What the program keeps for itself rather than the user's choices (where the window stood,
// what was seen or said already): the file's stand, nothing is offered or kept.
constexpr const char* kBookkeeping[] = {
    keys::panelFrame,    keys::deskHintSeen,   keys::pomiroSeenLevel, keys::pomiroCelebrated,
    keys::watchSeenKeys, keys::watchLastSweep, keys::watchSeenAt,     keys::workWrapped,
};

bool isBookkeeping(const QString& key) {
    return std::any_of(std::begin(kBookkeeping), std::end(kBookkeeping),
                       [&key](const char* k) { return key == QLatin1String(k); });
}

// A user's choice, offered rather than taken: a stored key of the program's that is no record
// list, no kept copy and no session under way (a focus session's checkpoint is taken).
bool isSetting(const QString& key) {
    return keys::isStored(key) && !records::mergedList(key) &&
           !key.contains(QLatin1String(".unreadable")) && key != QLatin1String(keys::focusSession);
}

QJsonValue encoded(const QVariant& v) {
    if (!v.isValid()) return QJsonValue(QJsonValue::Null);
    bool ok = true;
    return stored::encode(v, &ok);
}

// The removals of one list as a copy holds them: names alone where its records never change,
// else each name with its print.
QJsonValue removalsOf(const records::Removed& removed, bool printed) {
    if (!printed) {
        QJsonArray names;
        for (auto it = removed.cbegin(); it != removed.cend(); ++it) names.append(it.key());
        return names;
    }
    QJsonObject named;
    for (auto it = removed.cbegin(); it != removed.cend(); ++it) named.insert(it.key(), it.value());
    return named;
}

records::Removed removalsIn(const QJsonValue& v) {
    records::Removed out;
    if (v.isArray())
        for (const QJsonValue& name : v.toArray()) out.insert(name.toString(), QString());
    const QJsonObject named = v.toObject();
    for (auto it = named.constBegin(); it != named.constEnd(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// When a file was last changed, to the nanosecond; 0 when it cannot be told.
qint64 changedAt(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A run started from an earlier run's copy: its own marks (against the copy's state) joined to
// the copy's (against the state that run started from), so that its copy says all both runs
// changed since then. The older run's value of a setting is what the file held; a record the
// earlier run added and this one removed is removed, and one the earlier run removed that this
// one made again is its own.
void carryMarks(const QJsonObject& carried, QJsonObject& changed, QJsonObject& added,
                QJsonObject& removed, QJsonObject& printed) {
    const QJsonObject base = carried.value(QLatin1String(kBaseMark)).toObject();
    for (auto it = base.constBegin(); it != base.constEnd(); ++it) changed.insert(it.key(), *it);
    // A record both runs changed is printed as the earlier one found it.
    const QJsonObject wasPrinted = carried.value(QLatin1String(kChangedMark)).toObject();
    for (auto it = wasPrinted.constBegin(); it != wasPrinted.constEnd(); ++it) {
        QJsonObject prints = printed.value(it.key()).toObject();
        const QJsonObject before = it->toObject();
        for (auto p = before.constBegin(); p != before.constEnd(); ++p) prints.insert(p.key(), *p);
        printed.insert(it.key(), prints);
    }
    const QJsonObject wasAdded = carried.value(QLatin1String(kAddedMark)).toObject(),
                      wasRemoved = carried.value(QLatin1String(kRemovedMark)).toObject();
    QSet<QString> keys;
    for (const QJsonObject* o : {&wasAdded, &wasRemoved, &wasPrinted})
        for (auto it = o->constBegin(); it != o->constEnd(); ++it) keys.insert(it.key());
    for (const QString& key : std::as_const(keys)) {
        const records::MergeAdapter* list = records::mergedList(key);
        if (!list) continue;
        QSet<QString> made;
        for (const QJsonValue& name : added.value(key).toArray()) made.insert(name.toString());
        const records::Removed gone = removalsIn(removed.value(key));
        QSet<QString> madeBefore;
        for (const QJsonValue& name : wasAdded.value(key).toArray())
            madeBefore.insert(name.toString());
        QJsonArray allMade;
        for (const QString& name : std::as_const(madeBefore))
            if (!gone.contains(name)) allMade.append(name);
        for (const QString& name : std::as_const(made))
            if (!madeBefore.contains(name)) allMade.append(name);
        records::Removed allGone;
        const records::Removed goneBefore = removalsIn(wasRemoved.value(key));
        for (auto it = goneBefore.cbegin(); it != goneBefore.cend(); ++it)
            if (!made.contains(it.key())) allGone.insert(it.key(), it.value());
        // A record an earlier run added and this one removed is removed too: whether the
        // earlier run's addition reached the file is not known here (merged by a start a power
        // loss then undid), and a removal of a record the file lacks is nothing.
        // One both removed is named as this run found it (it came back since, changed).
        const QJsonObject prints = wasPrinted.value(key).toObject();
        for (auto it = gone.cbegin(); it != gone.cend(); ++it)
            allGone.insert(it.key(), prints.contains(it.key())
                                         ? prints.value(it.key()).toString()
                                         : it.value());
        if (allMade.isEmpty())
            added.remove(key);
        else
            added.insert(key, allMade);
        if (allGone.isEmpty())
            removed.remove(key);
        else
            removed.insert(key, removalsOf(allGone, list->changes));
    }
}

}  // namespace

namespace stored {

QFileInfoList sessionCopies(const QString& path) {
    const QFileInfo file(path);
    QStringList folders{copiesFolder(path), file.absolutePath(), Defaults::stateDir()};
    folders.removeDuplicates();
    QFileInfoList found;
    for (const QString& f : std::as_const(folders))
        found +=
            QDir(f).entryInfoList({file.fileName() + QStringLiteral(".session*")}, QDir::Files);
    // Oldest first, the copies of a ring an older version kept too: a newer one's settings win.
    // Told to the nanosecond: a run rewrites its copy in the same millisecond as it rewrites an
    // earlier run's.
    std::vector<std::pair<qint64, QFileInfo>> timed;
    for (const QFileInfo& f : std::as_const(found)) timed.emplace_back(changedAt(f.absoluteFilePath()), f);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    found.clear();
    for (const auto& [at, f] : timed) found << f;
    return found;
}

QString fileIdOf(const QString& path) {
    // Its folder's device and inode, which a save never replaces and a move or a rename of the
    // folder (or of one above it) keeps, and its name.
    if (path.isEmpty()) return {};
    const QFileInfo file(path);
    const platform::FileIdentity folder = platform::identify(file.absolutePath());
    return folder.exists ? QStringLiteral("%1:%2/%3")
                               .arg(qulonglong(folder.device))
                               .arg(qulonglong(folder.inode))
                               .arg(file.fileName())
                         : QString();
}

QByteArray sessionCopyBytes(QJsonObject doc, const QVariantMap& base, const QVariantMap& now,
                            const QJsonObject& carried, const QString& file) {
    return QJsonDocument(sessionCopyDoc(std::move(doc), base, now, carried, file))
        .toJson(QJsonDocument::Compact);
}

QJsonObject sessionCopyDoc(QJsonObject doc, const QVariantMap& base, const QVariantMap& now,
                           const QJsonObject& carried, const QString& file) {
    QJsonObject changed, added, removed, printed;
    QSet<QString> seen;
    const auto note = [&](const QString& key) {
        if (isBookkeeping(key) || seen.contains(key)) return;
        seen.insert(key);
        const QVariant was = base.value(key), is = now.value(key);
        if (const records::MergeAdapter* list = records::mergedList(key)) {
            if (was == is) return;
            // By identity: a record the run holds under a name a last digit apart is the one
            // it started from.
            const records::Removed before = records::printedNames(*list, was),
                                   after = records::printedNames(*list, is);
            const auto holds = [&](const records::Removed& names, const QString& name) {
                return names.contains(name) || (list->timeNamed && records::holdsName(names, name));
            };
            QJsonArray made;
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (!holds(before, it.key())) made.append(it.key());
            records::Removed gone;
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                if (!holds(after, it.key())) gone.insert(it.key(), it.value());
            if (!made.isEmpty()) added.insert(key, made);
            if (!gone.isEmpty()) removed.insert(key, removalsOf(gone, list->changes));
            if (!list->changes) return;
            QJsonObject prints;
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (const auto was = before.constFind(it.key());
                    was != before.cend() && *was != it.value())
                    prints.insert(it.key(), *was);
            if (!prints.isEmpty()) printed.insert(key, prints);
            return;
        }
        if (encoded(was) != encoded(is)) changed.insert(key, encoded(was));
    };
    for (auto it = now.cbegin(); it != now.cend(); ++it) note(it.key());
    for (auto it = base.cbegin(); it != base.cend(); ++it) note(it.key());
    carryMarks(carried, changed, added, removed, printed);
    // A run that started with nothing known of its file: the settings it changed from nothing
    // were changed from what is not known.
    if (carried.value(QLatin1String(kUnreadMark)).toBool()) {
        for (auto it = changed.begin(); it != changed.end(); ++it)
            if (isSetting(it.key()) && it->isNull()) *it = QJsonObject{{kUnreadMark, true}};
        // A value it chose is its change, even one an earlier run's copy said the file held.
        for (const QJsonValue& key : carried.value(QLatin1String("$chosen")).toArray())
            if (isSetting(key.toString()) && !isBookkeeping(key.toString()))
                changed.insert(key.toString(), QJsonObject{{kUnreadMark, true}});
    }
    for (const char* mark : {kCarriesMark, kAfterMark})
        if (const QJsonArray names = carried.value(QLatin1String(mark)).toArray();
            !names.isEmpty())
            doc.insert(QLatin1String(mark), names);
    if (carried.value(QLatin1String(kUnreadMark)).toBool())
        doc.insert(QLatin1String(kUnreadMark), true);
    // Which file it is, for a start that finds the file's path gone (moved with its folder).
    if (const QString id = fileIdOf(file); !id.isEmpty())
        doc.insert(QLatin1String(kFileIdMark), id);
    doc.insert(QLatin1String(kBaseMark), changed);
    doc.insert(QLatin1String(kAddedMark), added);
    doc.insert(QLatin1String(kRemovedMark), removed);
    if (!printed.isEmpty()) doc.insert(QLatin1String(kChangedMark), printed);
    if (!file.isEmpty()) doc.insert(QLatin1String(kFileMark), file);
    return doc;
}

}  // namespace stored

namespace {

// The settings (no bookkeeping) on which a copy and the file differ; `alike` counts those on
// which they agree. A copy says nothing of a setting it lacks.
int settingsApart(const QJsonObject& copy, const QVariantMap& file, int* alike = nullptr) {
    int apart = 0;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
        if (!isSetting(it.key()) || isBookkeeping(it.key())) continue;
        if (*it != encoded(file.value(it.key())))
            ++apart;
        else if (alike)
            ++*alike;
    }
    return apart;
}

// The note beside an earlier version's copy that a file holding its records found its settings
// another's: the copy is contested (profiles made by copying one file share its records).
QString contestedNote(const QFileInfo& copy) {
    return copy.absolutePath() + QStringLiteral("/.") + copy.fileName() +
           QStringLiteral(".contested");
}

}  // namespace

QString Defaults::unlinkedAbove(const QString& path) {
    // The settings file as named, with the links above its own folder followed (a home reached
    // through `/home -> /data/home`, a linked ~/.config): only the folder and the file
    // themselves make it another profile's.
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    const QString above = QFileInfo(folder.absolutePath()).canonicalFilePath();
    if (above.isEmpty()) return file.absoluteFilePath();
    return above + QLatin1Char('/') + folder.fileName() + QLatin1Char('/') + file.fileName();
}

bool Defaults::sharesRecords(const QJsonObject& copy) const {
    for (const records::MergeAdapter& list : records::mergedLists()) {
        if (list.parts || list.form == records::MergeAdapter::Form::dictionary) continue;
        const QString key = QLatin1String(list.key);
        if (!copy.contains(key) || !values_.contains(key)) continue;
        const QSet<QString> mine = records::names(list, values_.value(key));
        const QSet<QString> theirs = records::names(list, stored::decode(copy.value(key)));
        if (mine.intersects(theirs)) return true;
    }
    return false;
}

int Defaults::recordsTell(const QJsonObject& copy) const {
    // The records the copy's run started from: those it holds that it did not add, and those it
    // removed. One of them the file's says the file is the copy's as its run found it; none of
    // them the file's says another file's run; a run that started from none says nothing (the
    // file may have gained records since).
    // A run that knew nothing of its file started from no records it knew: only those it
    // removed (taken in from an earlier run's copy) tell.
    const QJsonObject added = copy.value(QLatin1String(kAddedMark)).toObject();
    const QJsonObject removed = copy.value(QLatin1String(kRemovedMark)).toObject();
    // So for what a start kept of a copy for its offers, which holds the rest of nothing, and
    // for a run that went on from other copies (a file in conflict), whose records are theirs.
    const bool unread = copy.value(QLatin1String(kUnreadMark)).toBool() ||
                        copy.value(QLatin1String(kOfferedMark)).toBool() ||
                        !copy.value(QLatin1String(kCarriesMark)).toArray().isEmpty() ||
                        !copy.value(QLatin1String(kAfterMark)).toArray().isEmpty();
    bool theirs = false;
    for (const records::MergeAdapter& list : records::mergedLists()) {
        if (list.parts || list.form == records::MergeAdapter::Form::dictionary) continue;
        const QString key = QLatin1String(list.key);
        QSet<QString> found = records::names(list, stored::decode(copy.value(key)));
        for (const QJsonValue& name : added.value(key).toArray()) found.remove(name.toString());
        const records::Removed gone = removalsIn(removed.value(key));
        for (auto it = gone.cbegin(); it != gone.cend(); ++it) found.insert(it.key());
        const QSet<QString> file = records::names(list, values_.value(key));
        for (const QString& name : std::as_const(found))
            if (records::holdsName(file, name)) return 1;
        theirs = theirs || !found.isEmpty();
    }
    return theirs && !unread ? -1 : 0;
}

bool Defaults::holdsRecords() const {
    for (const records::MergeAdapter& list : records::mergedLists())
        if (!list.parts && list.form != records::MergeAdapter::Form::dictionary &&
            !records::names(list, values_.value(QLatin1String(list.key))).isEmpty())
            return true;
    return false;
}

bool Defaults::inSharedPlace(const QFileInfo& info) const {
    const QString folder = info.absolutePath();
    // The settings folder of a settings file that is a link holds the link alone: whatever
    // file it led to, an earlier version kept that run's copy there.
    const QString settingsFolder = QFileInfo(path_).absolutePath();
    const bool fileLinked = QFileInfo(origin_).absolutePath() !=
                            QFileInfo(settingsFolder).canonicalFilePath();
    return folder == QFileInfo(Defaults::stateDir()).absoluteFilePath() ||
           (folder == QFileInfo(stored::copiesFolder(path_)).absoluteFilePath() &&
            origin_ != unlinkedAbove(path_)) ||
           (folder == settingsFolder && fileLinked);
}

Defaults::CopyPlace Defaults::placeOf(const QFileInfo& info, const QJsonObject& copy) const {
    const QJsonValue file = copy.value(QLatin1String(kFileMark));
    const bool ownFolder =
        info.absolutePath() == QFileInfo(stored::copiesFolder(path_)).absoluteFilePath();
    // Named for a file: this one, or one that leads here now (a file stow made a link to its
    // dotfiles copy since).
    if (file.isString()) {
        const QString named = file.toString();
        if (named == origin_ || stored::fileItIs(named) == origin_) return CopyPlace::here;
        // The file it names is gone (the dotfiles folder moved, a profile's folder renamed, the
        // link made again to the new place): the copy goes to the file its folder of copies
        // stands for where it lies where the copy's file lay, moved with its folder (a move or
        // a rename keeps the folder's inode), unless that file holds none of the records the
        // copy's run started from (a folder that took a removed one's inode number). A file
        // that lies elsewhere (another profile's folder behind the link, or the folder made
        // anew) cannot be told by what it holds: profiles made by copying one file share records
        // and may share settings. It waits, said; so at a start whose state is not the file as
        // it reads (not read, in conflict, read in part).
        if (!ownFolder || QFileInfo::exists(named) || QFileInfo(named).isSymLink())
            return CopyPlace::elsewhere;
        if (!fileKnown()) return CopyPlace::unknown;
        const int records = recordsTell(copy);
        const QString id = copy.value(QLatin1String(kFileIdMark)).toString();
        if (!id.isEmpty())
            return id == fileId_ && records >= 0 ? CopyPlace::moved : CopyPlace::unknown;
        // A copy of the version before, which does not say where its file lay: told by what it
        // holds, the settings as its run found them (those it left as they were, and of those
        // it changed what the file held then) none apart, and the records (one of them the
        // file's; where neither side holds any, a setting alike).
        QJsonObject found = copy;
        const QJsonObject base = copy.value(QLatin1String(kBaseMark)).toObject();
        for (auto it = base.constBegin(); it != base.constEnd(); ++it) {
            found.remove(it.key());
            if (it->isObject() && it->toObject().value(QLatin1String(kUnreadMark)).toBool())
                continue;
            found.insert(it.key(), it->isNull() ? QJsonValue() : *it);
        }
        int alike = 0;
        if (settingsApart(found, values_, &alike) != 0) return CopyPlace::unknown;
        return records > 0 || (records == 0 && !holdsRecords() && alike > 0) ? CopyPlace::moved
                                                                             : CopyPlace::unknown;
    }
    // An earlier version's copy: its folder tells its file, but for the state folder every
    // settings file shared, where two profiles' files of one name left theirs, and the folder of
    // a settings file reached through a link, which may have led to another profile's file then.
    // There it is this file's only where it holds one of the file's records (named by an id or a
    // moment: days and dates are any profile's), and where its settings are the file's: of
    // profiles made by copying one file, which share its records, each copy holds its own
    // profile's settings, and one that differs waits for the file it matches (said), never
    // guessed. A file that holds its records and found its settings another's declined it, and
    // is named in a note beside it (where it lies, as a copy names it: a move or a rename of its
    // folder keeps that): it never takes it later, though it may have come to hold the same
    // settings since.
    if (!inSharedPlace(info)) return CopyPlace::here;
    if (!fileKnown() || !sharesRecords(copy)) return CopyPlace::unknown;
    if (settingsApart(copy, values_) != 0 || declined(info)) return CopyPlace::contested;
    return CopyPlace::shared;
}

bool Defaults::declined(const QFileInfo& copy) const {
    if (fileId_.isEmpty()) return false;
    const platform::FileRead note = platform::readRegularFile(contestedNote(copy), 64 << 10);
    return note.ok() && note.bytes.split('\n').contains(fileId_.toUtf8());
}

void Defaults::mergeEarlierRuns() {
    earlier_ = {};
    earlierKept_ = {};
    earlierBase_ = {};
    earlierAdded_ = {};
    earlierRemoved_ = {};
    earlierGone_ = {};
    // A note of a contested copy that is gone (merged by the file it matched) goes too.
    for (const QString& folder : {Defaults::stateDir(), stored::copiesFolder(path_)})
        for (const QFileInfo& note : QDir(folder).entryInfoList(
                 {QLatin1Char('.') + QFileInfo(path_).fileName() + QStringLiteral(".session*.contested")},
                 QDir::Files | QDir::Hidden))
            if (const QString copy = folder + QLatin1Char('/') +
                                     note.fileName().mid(1).chopped(int(strlen(".contested")));
                !QFileInfo::exists(copy))
                QFile::remove(note.absoluteFilePath());
    const QFileInfoList found = stored::sessionCopies(path_);
    if (found.isEmpty()) return;
    QStringList unread;
    QStringList changedSince;  // records a run removed that the file changed since
    // Copies of another settings file (a link pointed at another profile since), and copies an
    // earlier version left in the state folder every settings file shared that hold nothing of
    // this one: never merged here, left as they are.
    QStringList elsewhere, unplaced, fromShared, movedHere, superseded, waitingBefore, contested,
        leftForFile;
    // A file that holds nothing (gone, never written, or not read) has no values to stand: the
    // copy's are taken.
    const bool fileEmpty = values_.isEmpty();
    // What the run started from is the file as it reads (not its side of a conflict, a copy of
    // it, or what could be read of it).
    const bool stateIsFile = fileKnown();
    // Of those, the settings an earlier run changed.
    QSet<QString> changedByRuns;
    // The copies merged, as a copy names them, and the prints of the records their runs changed.
    QHash<QString, QString> mergedMarks;
    QJsonObject mergedPrints;
    // Every copy is read first: what one says of the others (the copies its run went on from)
    // holds for all of them.
    // Each is placed against the file as read, before any is merged into it.
    struct Found {
        QFileInfo info;
        std::optional<QJsonObject> copy;
        QString mark;  // as another copy names it
        CopyPlace place = CopyPlace::unknown;
    };
    std::vector<Found> copies;
    QSet<QString> carried, after;
    for (const QFileInfo& info : std::as_const(found)) {
        const platform::FileRead read =
            platform::readRegularFile(info.absoluteFilePath(), kMaxFileBytes);
        const json::Stored doc = read.ok() ? json::read(read.bytes) : json::Stored();
        Found f{info, std::nullopt, read.ok() ? stored::copyMark(info.absoluteFilePath(), read.bytes)
                                              : QString()};
        if (read.ok() && doc.doc.isObject() && doc.whole()) f.copy = doc.doc.object();
        if (f.copy) f.place = placeOf(info, *f.copy);
        if (f.copy && f.place != CopyPlace::elsewhere) {
            for (const QJsonValue& name : f.copy->value(QLatin1String(kCarriesMark)).toArray())
                carried.insert(name.toString());
            if (info.absoluteFilePath() == startedFromCopy_)
                for (const QJsonValue& name : f.copy->value(QLatin1String(kAfterMark)).toArray())
                    after.insert(name.toString());
        }
        copies.push_back(std::move(f));
    }
    for (const Found& f : copies) {
        const QFileInfo& info = f.info;
        const QString path = info.absoluteFilePath();
        if (!f.copy) {
            // Left as it is for the user: a copy that does not read is never removed.
            unread << path;
            continue;
        }
        QJsonObject copy = *f.copy;
        // A copy a later one carries (the run that went on from it wrote its own, and a kill or
        // a power loss came before this one's removal was on disk): its run is in that one's.
        if (carried.contains(f.mark) && path != startedFromCopy_) {
            if (stored::removeCopy(path)) superseded << path;
            continue;
        }
        // An earlier version's copy the run this one goes on from went on from: in its state
        // already, merged as its own run once the file reads.
        if (after.contains(f.mark)) {
            waitingBefore << path;
            continue;
        }
        // The copy this run started from (a file in conflict): its marks go on in this run's
        // copy, and it goes once that is written; one that says nothing of what its run started
        // from stays, to be merged as its own run once the file reads.
        if (path == startedFromCopy_) {
            if (copy.contains(QLatin1String(kBaseMark))) earlier_.copies << path;
            continue;
        }
        switch (f.place) {
            case CopyPlace::here:
                break;
            case CopyPlace::moved:
                movedHere << QStringLiteral("%1 (of %2)")
                                 .arg(path, copy.value(QLatin1String(kFileMark)).toString());
                break;
            case CopyPlace::shared:
                fromShared << path;
                break;
            case CopyPlace::elsewhere:
                elsewhere << QStringLiteral("%1 (of %2)")
                                 .arg(path, copy.value(QLatin1String(kFileMark)).toString());
                continue;
            case CopyPlace::contested: {
                // This file is named beside it, so that a later start of it, its settings
                // changed to the copy's since, does not take it for its own.
                contested << path;
                if (!fileId_.isEmpty() && !declined(info)) {
                    const QString note = contestedNote(info);
                    const platform::FileRead was = platform::readRegularFile(note, 64 << 10);
                    platform::writeWholeFile(note, was.bytes + fileId_.toUtf8() + '\n',
                                             kOwnerOnlyMode);
                }
                continue;
            }
            case CopyPlace::unknown:
                if (copy.contains(QLatin1String(kFileMark)))
                    elsewhere << QStringLiteral("%1 (of %2, which is gone; nothing tells it is "
                                                "this file, moved or renamed)")
                                     .arg(path, copy.value(QLatin1String(kFileMark)).toString());
                else
                    unplaced << path;
                continue;
        }
        // An earlier version's copy counts every record it holds as its run's: merged into a
        // state that is not the file's, a record of it this run removes could not be told later
        // from one it never held. It stays, merged as its own run once the file reads whole,
        // before this run's copy.
        if (!stateIsFile && !copy.contains(QLatin1String(kBaseMark))) {
            leftForFile << path;
            continue;
        }
        copy.remove(QLatin1String(kFileMark));
        // The prints of the records its run changed, as the file held them: a record of theirs
        // this run removes goes from the file as the file holds it.
        const QJsonObject printed = copy.take(QLatin1String(kChangedMark)).toObject();
        for (auto it = printed.constBegin(); it != printed.constEnd(); ++it) {
            QJsonObject prints = mergedPrints.value(it.key()).toObject();
            const QJsonObject more = it->toObject();
            for (auto p = more.constBegin(); p != more.constEnd(); ++p)
                if (!prints.contains(p.key())) prints.insert(p.key(), *p);
            mergedPrints.insert(it.key(), prints);
        }
        copy.remove(QLatin1String(kCarriesMark));
        copy.remove(QLatin1String(kAfterMark));
        copy.remove(QLatin1String(kFileIdMark));
        copy.remove(QLatin1String(kUnreadMark));
        const bool said = copy.take(QLatin1String(kOfferedMark)).toBool();
        const bool threeWay = copy.contains(QLatin1String(kBaseMark));
        const QJsonObject base = copy.take(QLatin1String(kBaseMark)).toObject();
        const QJsonObject addedNames = copy.take(QLatin1String(kAddedMark)).toObject();
        const QJsonObject removedNames = copy.take(QLatin1String(kRemovedMark)).toObject();
        // The copy's values, and what the run removed: a setting reset to its default, a list
        // cleared (no member of the copy, named in "$base" or "$removed").
        QStringList keys = copy.keys();
        for (const QJsonObject* more : {&base, &removedNames})
            for (auto it = more->constBegin(); it != more->constEnd(); ++it)
                if (!copy.contains(it.key()) && !keys.contains(it.key())) keys << it.key();
        int added = 0, removed = 0, aged = 0;
        for (const QString& key : std::as_const(keys)) {
            const bool inCopy = copy.contains(key);
            const QJsonValue value = inCopy ? copy.value(key) : QJsonValue(QJsonValue::Null);
            const QVariant theirs = inCopy ? stored::decode(value) : QVariant();
            if (const records::MergeAdapter* list = records::mergedList(key)) {
                // A value of another kind under a list's key: taken where the file has none,
                // else kept in the copy.
                const bool form =
                    !inCopy || (list->form == records::MergeAdapter::Form::dictionary
                                    ? theirs.metaType().id() == QMetaType::QVariantMap
                                    : theirs.metaType().id() == QMetaType::QByteArray &&
                                          theirs.toByteArray().trimmed().startsWith('['));
                if (!form) {
                    // A run's own lists are lists: a value of another kind in a copy that says
                    // what its run started from is the file's as the run found it (its owner
                    // kept it aside as "<key>.unreadable", which the copy holds), never one of the
                    // run's records, and must not take the place of records waiting on the list.
                    // One an earlier version's copy held, kept by a start since, is named in
                    // "$base" with the file's value then: still the run's.
                    if (threeWay && values_.contains(key) && !base.contains(key)) continue;
                    if (!values_.contains(key)) {
                        values_.insert(key, theirs.isValid()
                                                ? theirs
                                                : QVariant::fromValue(UnknownValue{value}));
                        fromFile_.remove(key);
                    } else if (encoded(values_.value(key)) != value) {
                        earlierKept_.insert(key, value);
                        earlierBase_.insert(key, encoded(values_.value(key)));
                    }
                    continue;
                }
                QSet<QString> made;
                for (const QJsonValue& name : addedNames.value(key).toArray())
                    made.insert(name.toString());
                const records::Removed gone = removalsIn(removedNames.value(key));
                // A run whose state is not the file's (not read, in conflict, read in part)
                // takes the removals into a state the file is not: they go on in this run's
                // copy, for the file once it reads whole.
                if (!stateIsFile && threeWay && !gone.isEmpty()) {
                    std::lock_guard<std::mutex> hold(progress_->lock);
                    QJsonObject carried =
                        progress_->carried.value(QLatin1String(kRemovedMark)).toObject();
                    records::Removed all = removalsIn(carried.value(key));
                    for (auto g = gone.cbegin(); g != gone.cend(); ++g)
                        if (!all.contains(g.key())) all.insert(g.key(), g.value());
                    carried.insert(key, removalsOf(all, list->changes));
                    progress_->carried.insert(QLatin1String(kRemovedMark), carried);
                    if (!progress_->carried.contains(QLatin1String(kBaseMark)))
                        progress_->carried.insert(QLatin1String(kBaseMark), QJsonObject());
                }
                // The file's value there is no list of this kind (written by hand as plain
                // JSON, damaged): nothing merges into it. It is kept aside as its owner keeps it
                // before writing a list, and the run's records make the list now, written with
                // this start's first write whatever changes (the owner may write none for
                // long). Only where the value cannot be kept whole do they wait in the copy.
                if (!records::readsAsList(*list, values_.value(key))) {
                    const auto fresh = inCopy ? records::merge(*list, QVariant(), theirs,
                                                               threeWay ? &made : nullptr, &gone)
                                              : std::nullopt;
                    // Nothing of the run's to add: what it removed is no record of the file's.
                    if (!fresh || fresh->added == 0) continue;
                    if (!keepWhole(key)) {
                        keepWaitingList(*list, key, theirs, made, gone, threeWay);
                        continue;
                    }
                    values_.insert(key, fresh->value);
                    fromFile_.remove(key);
                    misread_.remove(key);
                    added += fresh->added;
                    continue;
                }
                // A list the file holds as it is (most, after a short run) costs no reading.
                if (inCopy && gone.isEmpty() && values_.value(key) == theirs) continue;
                // Records of the copy that do not read are kept aside as the file's own are.
                if (const QJsonArray bad = records::unreadable(*list, theirs); !bad.isEmpty())
                    keepRecords(key, bad);
                const auto merged = records::merge(*list, values_.value(key), theirs,
                                                   threeWay ? &made : nullptr, &gone);
                if (!merged) continue;
                for (const QString& name : merged->keptChanged)
                    changedSince << key + QLatin1Char(' ') + name;
                if (merged->added == 0 && merged->removed == 0 && values_.value(key).isValid() &&
                    merged->value == values_.value(key))
                    continue;
                values_.insert(key, merged->value);
                fromFile_.remove(key);
                misread_.remove(key);
                added += merged->added;
                removed += merged->removed;
                aged += merged->aged;
                continue;
            }
            if (isBookkeeping(key)) continue;
            // A file that holds nothing has no values to stand: the copy's settings are taken.
            // What the run changed stays its change, measured from what its file held (this
            // run's copy carries it on, an offer still), never from the nothing read here.
            if (fileEmpty && isSetting(key) && theirs.isValid()) {
                // A value its run left as it found it (the file's then) never takes the place
                // of an earlier run's change: that change stays, offered once the file reads.
                if (threeWay && !base.contains(key) && changedByRuns.contains(key)) continue;
                if (!threeWay || base.contains(key)) changedByRuns.insert(key);
                values_.insert(key, theirs);
                fromFile_.remove(key);
                // One its run left as it found it is the file's then: this run found it too.
                if (threeWay) {
                    std::lock_guard<std::mutex> hold(progress_->lock);
                    const QVariant was =
                        base.contains(key) ? stored::decode(base.value(key)) : theirs;
                    if (was.isValid())
                        progress_->base.insert(key, was);
                    else
                        progress_->base.remove(key);
                }
                continue;
            }
            // Left as the run found it: the file's stands, whatever it holds now.
            if (threeWay && !base.contains(key)) continue;
            const QJsonValue mine = encoded(values_.value(key));
            if (mine == value) {
                earlier_.offered.remove(key);
                earlierKept_.remove(key);
                earlierGone_.remove(key);
                continue;
            }
            // Changed by the run alone: the file holds what the run started from. An older
            // version's copy cannot tell: its values count as the run's alone where the file lacks
            // them, and as offered settings where it differs.
            // A run that could not read its file changed it from what it did not know: offered.
            const bool unread =
                threeWay && base.value(key).toObject().value(QLatin1String(kUnreadMark)).toBool();
            const bool fileAsFound =
                threeWay ? base.value(key) == mine || unread : !values_.contains(key);
            // What the next start compares the file with, for what stays in the copy.
            const QJsonValue found = threeWay && !unread ? base.value(key) : mine;
            // A setting the run reset to its default is offered as any other change.
            if (isSetting(key) && (theirs.isValid() || !inCopy)) {
                if (fileAsFound || !threeWay) {
                    earlier_.offered.insert(key, theirs);
                    earlierBase_.insert(key, found);
                }
                // Else changed in the file too: the file's is the newer choice.
                continue;
            }
            // Another version's key, a kept set-aside, a focus session's checkpoint: taken where
            // the file holds what the run found (removed where the run removed it), else kept in
            // the copy.
            if (fileAsFound) {
                if (inCopy)
                    values_.insert(
                        key, theirs.isValid() ? theirs : QVariant::fromValue(UnknownValue{value}));
                else
                    values_.remove(key);
                fromFile_.remove(key);
                misread_.remove(key);
                continue;
            }
            if (inCopy) {
                earlierKept_.insert(key, value);
                earlierGone_.remove(key);
            } else {
                earlierKept_.remove(key);
                earlierGone_.insert(key);
            }
            earlierBase_.insert(key, found);
        }
        earlier_.copies << path;
        mergedMarks.insert(path, f.mark);
        earlier_.records += added;
        earlier_.removed += removed;
        earlier_.aged += aged;
        earlier_.said = earlier_.said || (said && added == 0 && removed == 0);
    }
    if (!superseded.isEmpty())
        qWarning("settings: removed %s, earlier runs' copies that a later run's copy carries",
                 qPrintable(superseded.join(QStringLiteral(", "))));
    if (!waitingBefore.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier version, is in the state this run goes on from; "
            "left as it is, merged as its own run once %s reads whole",
            qPrintable(waitingBefore.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!leftForFile.isEmpty())
        qWarning("settings: %s, kept by an earlier version, left as it is while %s does not read "
                 "whole; merged as its own run once it does",
                 qPrintable(leftForFile.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!movedHere.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier run of a settings file that is gone (moved or "
            "renamed), taken for %s: its folder of copies is this file's, and this file is the "
            "one it names, moved or renamed with its folder",
            qPrintable(movedHere.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!unread.isEmpty())
        qWarning("settings: %s, kept by an earlier run, could not be read; left as it is",
                 qPrintable(unread.join(QStringLiteral(", "))));
    if (!elsewhere.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier run of another settings file, not merged into %s; "
            "left as it is, merged when that file is the settings file again",
            qPrintable(elsewhere.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!unplaced.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier version where another settings file's copies "
            "may lie too, names no file and holds no record of %s: not merged, left as it is",
            qPrintable(unplaced.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!contested.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier version where another settings file's copies "
            "may lie too, holds records of %s but not its settings as the run found them (a "
            "profile made by copying the file leaves such a copy): not merged, left as it is "
            "for the file it matches",
            qPrintable(contested.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!fromShared.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier version where another settings file's copies "
            "may lie too, taken for %s: it holds records of the file",
            qPrintable(fromShared.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (earlier_.copies.isEmpty()) return;
    earlier_.kept = earlierKept_.keys();
    for (const QString& key : std::as_const(earlierGone_))
        if (!earlier_.kept.contains(key)) earlier_.kept << key;
    earlier_.waiting = earlierAdded_.keys();
    for (auto it = earlierRemoved_.constBegin(); it != earlierRemoved_.constEnd(); ++it)
        if (!earlier_.waiting.contains(it.key())) earlier_.waiting << it.key();
    for (const QString& key : std::as_const(earlier_.waiting)) earlier_.kept.removeAll(key);
    earlier_.said = earlier_.said && earlier_.records == 0 && earlier_.removed == 0;
    // The merged lists and taken values go with the next write, whatever it writes.
    keptUnwritten_ = true;
    settleCopies(true);
    // Merged into a state that is not the file's, the copies' runs go on in this run's copy:
    // what they added is the run's to add, from the state they made (so that a record of
    // theirs this run removes is removed from the file too, where it got there), and the copy
    // names them: one back after a power loss (its removal not on disk) is removed, never merged
    // again.
    if (!stateIsFile) {
        std::lock_guard<std::mutex> hold(progress_->lock);
        QJsonObject made = progress_->carried.value(QLatin1String(kAddedMark)).toObject();
        for (const records::MergeAdapter& list : records::mergedLists()) {
            const QString key = QLatin1String(list.key);
            const QVariant was = progress_->base.value(key), is = values_.value(key);
            if (was == is || !is.isValid()) continue;
            const records::Removed before = records::printedNames(list, was);
            QJsonArray names = made.value(key).toArray();
            const records::Removed after = records::printedNames(list, is);
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (!before.contains(it.key()) && !names.contains(it.key())) names.append(it.key());
            if (!names.isEmpty()) made.insert(key, names);
            progress_->base.insert(key, is);
        }
        if (!made.isEmpty()) {
            progress_->carried.insert(QLatin1String(kAddedMark), made);
            if (!progress_->carried.contains(QLatin1String(kBaseMark)))
                progress_->carried.insert(QLatin1String(kBaseMark), QJsonObject());
        }
        // A record an earlier run changed is named, when removed, as the file held it.
        QJsonObject prints = progress_->carried.value(QLatin1String(kChangedMark)).toObject();
        for (auto it = mergedPrints.constBegin(); it != mergedPrints.constEnd(); ++it) {
            QJsonObject list = prints.value(it.key()).toObject();
            const QJsonObject more = it->toObject();
            for (auto p = more.constBegin(); p != more.constEnd(); ++p)
                if (!list.contains(p.key())) list.insert(p.key(), *p);
            prints.insert(it.key(), list);
        }
        if (!prints.isEmpty()) progress_->carried.insert(QLatin1String(kChangedMark), prints);
    }
    if (!stateIsFile) {
        std::lock_guard<std::mutex> hold(progress_->lock);
        QJsonArray carries = progress_->carried.value(QLatin1String(kCarriesMark)).toArray();
        for (auto it = mergedMarks.cbegin(); it != mergedMarks.cend(); ++it)
            if (!carries.contains(*it)) carries.append(*it);
        if (!carries.isEmpty()) progress_->carried.insert(QLatin1String(kCarriesMark), carries);
    }
    if (!earlier_.waiting.isEmpty())
        qWarning(
            "settings: the records an earlier run kept for %s wait in its copy beside %s: "
            "the file holds no list there that reads, and its value there is too large to be "
            "kept aside whole before a list is written in its place",
            qPrintable(earlier_.waiting.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    if (!changedSince.isEmpty())
        qWarning(
            "settings: %lld records an earlier run removed were changed in %s since; the "
            "file's kept (%s)",
            qlonglong(changedSince.size()), qPrintable(writtenPath_),
            qPrintable(changedSince.join(QStringLiteral(", "))));
    if (earlier_.said) return;
    if (earlier_.records == 0 && earlier_.removed == 0 && earlier_.offered.isEmpty() &&
        earlier_.kept.isEmpty())
        return;
    QStringList what;
    if (earlier_.records > 0)
        what << QStringLiteral("%1 records the file lacked merged into its lists")
                    .arg(earlier_.records);
    if (earlier_.removed > earlier_.aged)
        what << QStringLiteral("%1 records the run removed taken out of the file too")
                    .arg(earlier_.removed - earlier_.aged);
    if (earlier_.aged > 0)
        what << QStringLiteral("%1 records that aged out in the run taken out of the file too")
                    .arg(earlier_.aged);
    if (!earlier_.offered.isEmpty())
        what << QStringLiteral(
                    "%1 settings the run changed and the file did not (%2), offered on "
                    "the settings page, the file's stand until then")
                    .arg(earlier_.offered.size())
                    .arg(earlier_.offered.keys().join(QStringLiteral(", ")));
    if (!earlier_.kept.isEmpty())
        what << QStringLiteral("%1 values changed in the file too (%2) kept in the copy")
                    .arg(earlier_.kept.size())
                    .arg(earlier_.kept.join(QStringLiteral(", ")));
    qWarning("settings: %s, kept by an earlier run when %s could not take its state: %s",
             qPrintable(earlier_.copies.join(QStringLiteral(", "))), qPrintable(writtenPath_),
             qPrintable(what.join(QStringLiteral("; "))));
}

void Defaults::keepWaitingList(const records::MergeAdapter& list, const QString& key,
                               const QVariant& theirs, const QSet<QString>& made,
                               const records::Removed& gone, bool threeWay) {
    // Of several copies waiting on one list, their records together: each once.
    QVariant value = theirs;
    if (earlierKept_.contains(key)) {
        const QVariant before = stored::decode(earlierKept_.value(key));
        const auto both = records::merge(list, before, theirs);
        // An older copy's value of another kind gives way to records that read.
        value = both                                                  ? both->value
                : records::readsAsList(list, before) || !theirs.isValid() ? before
                                                                          : theirs;
    }
    if (value.isValid()) earlierKept_.insert(key, encoded(value));
    // An older version's copy names nothing: every record of it is its run's.
    QSet<QString> names = made;
    if (!threeWay) names = records::names(list, theirs);
    QJsonArray addedNow = earlierAdded_.value(key).toArray();
    for (const QString& name : std::as_const(names))
        if (!addedNow.contains(name)) addedNow.append(name);
    if (!addedNow.isEmpty()) earlierAdded_.insert(key, addedNow);
    records::Removed removedNow = removalsIn(earlierRemoved_.value(key));
    for (auto it = gone.cbegin(); it != gone.cend(); ++it)
        if (!names.contains(it.key())) removedNow.insert(it.key(), it.value());
    for (const QString& name : std::as_const(names)) removedNow.remove(name);
    if (!removedNow.isEmpty()) earlierRemoved_.insert(key, removalsOf(removedNow, list.changes));
}

void Defaults::settleCopies(bool keepOffered) {
    // What is still offered, what the file could not take and the records waiting for a list
    // of the file that does not read are kept in a copy of their own, marked as said, with what
    // their runs started from, written first; then every merged copy goes, oldest first
    // (Progress::copiesAfterWrite), and the notes of contested ones after. A copy goes only
    // once nothing in it would be lost.
    std::vector<std::pair<QString, QByteArray>> after;
    for (const QString& copy : std::as_const(earlier_.copies)) after.emplace_back(copy, QByteArray());
    for (const QString& copy : std::as_const(earlier_.copies))
        after.emplace_back(contestedNote(QFileInfo(copy)), QByteArray());
    QJsonObject kept = earlierKept_;
    QJsonObject base;
    // A value of another kind under a list's key, an earlier version's run's, is named too:
    // the next start keeps it again rather than take it for the file's as that run found it.
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
        if (!records::mergedList(it.key()) || earlierBase_.contains(it.key()))
            base.insert(it.key(), earlierBase_.value(it.key()));
    // Removed by the run, changed in the file too: kept as the removal it was.
    for (const QString& key : std::as_const(earlierGone_))
        base.insert(key, earlierBase_.value(key));
    if (keepOffered)
        for (auto it = earlier_.offered.cbegin(); it != earlier_.offered.cend(); ++it) {
            // A setting reset to its default is no member, only its base.
            if (it.value().isValid()) kept.insert(it.key(), encoded(it.value()));
            base.insert(it.key(), earlierBase_.value(it.key()));
        }
    std::lock_guard<std::mutex> hold(progress_->asideLock);
    if (!kept.isEmpty() || !base.isEmpty() || !earlierAdded_.isEmpty() ||
        !earlierRemoved_.isEmpty()) {
        kept.insert(QLatin1String(kBaseMark), base);
        kept.insert(QLatin1String(kAddedMark), earlierAdded_);
        kept.insert(QLatin1String(kRemovedMark), earlierRemoved_);
        kept.insert(QLatin1String(kOfferedMark), true);
        kept.insert(QLatin1String(kFileMark), origin_);
        if (!fileId_.isEmpty()) kept.insert(QLatin1String(kFileIdMark), fileId_);
        // On disk before any copy whose offers it takes over goes; named when first written.
        after.insert(after.begin(), {progress_->keptCopy, QJsonDocument(kept).toJson()});
    } else if (!progress_->keptCopy.isEmpty()) {
        after.emplace_back(progress_->keptCopy, QByteArray());
    }
    progress_->copiesAfterWrite = std::move(after);
}

void Defaults::takeOffered() {
    const QVariantMap offered = std::exchange(earlier_.offered, {});
    for (auto it = offered.cbegin(); it != offered.cend(); ++it) set(it.key(), it.value());
    settleCopies(false);
    save();
}

void Defaults::leaveOffered() {
    earlier_.offered.clear();
    settleCopies(false);
    save();
}

}  // namespace sv
