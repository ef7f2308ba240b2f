#include "system/DefaultsParts.h"
#include "system/RecordMerge.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>

// What earlier runs kept beside the settings file when it could not take their state (a linked
// file replaced or made read-only, a full disk), taken back at a start: their records merged
// into the file's lists once, their settings that differ offered.

namespace sv {

namespace {

// Marks a copy whose records are in the file already, kept for the settings still offered.
constexpr char kOfferedMark[] = "$offered";
// What a run's copy says of the state it started from: the values it changed, as the file held
// them then (null: none), and the names of the records it added to each list. A copy without
// them (an older version's) counts every value and record as the run's.
constexpr char kBaseMark[] = "$base";
constexpr char kAddedMark[] = "$added";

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

}  // namespace

namespace stored {

QByteArray sessionCopyBytes(QJsonObject doc, const QVariantMap& base, const QVariantMap& now) {
    QJsonObject changed, added;
    const auto note = [&](const QString& key) {
        if (isBookkeeping(key) || changed.contains(key) || added.contains(key)) return;
        const QVariant was = base.value(key), is = now.value(key);
        if (const records::MergeAdapter* list = records::mergedList(key)) {
            if (was == is) return;
            const QSet<QString> before = records::names(*list, was);
            QJsonArray made;
            for (const QString& name : records::names(*list, is))
                if (!before.contains(name)) made.append(name);
            if (!made.isEmpty()) added.insert(key, made);
            return;
        }
        if (encoded(was) != encoded(is)) changed.insert(key, encoded(was));
    };
    for (auto it = now.cbegin(); it != now.cend(); ++it) note(it.key());
    for (auto it = base.cbegin(); it != base.cend(); ++it) note(it.key());
    doc.insert(QLatin1String(kBaseMark), changed);
    doc.insert(QLatin1String(kAddedMark), added);
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

}  // namespace stored

void Defaults::mergeEarlierRuns() {
    earlier_ = {};
    earlierKept_ = {};
    earlierBase_ = {};
    const QFileInfo file(path_);
    // This file's own folder of copies; and where an earlier version kept them: beside the file,
    // and the state folder every settings file shared, where only the copies named for this
    // file's name are taken (they say no more of the file they were for).
    const QString shared = Defaults::stateDir();
    QStringList folders{stored::copiesFolder(path_), file.absolutePath(), shared};
    folders.removeDuplicates();
    QFileInfoList found;
    for (const QString& f : std::as_const(folders))
        found += QDir(f).entryInfoList({file.fileName() + QStringLiteral(".session*")}, QDir::Files,
                                       QDir::Time | QDir::Reversed);
    if (found.isEmpty()) return;
    QStringList fromShared;
    for (const QFileInfo& info : std::as_const(found))
        if (info.absolutePath() == QFileInfo(shared).absoluteFilePath())
            fromShared << info.absoluteFilePath();
    if (!fromShared.isEmpty())
        qWarning(
            "settings: %s, kept by an earlier version in the state folder every settings file "
            "shared, taken for %s by their name",
            qPrintable(fromShared.join(QStringLiteral(", "))), qPrintable(writtenPath_));
    // Oldest first, the copies of a ring an older version kept too: a newer one's settings win.
    std::stable_sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    QStringList unread;
    // A file that holds nothing (gone, never written, or not read) has no values to stand: the
    // copy's are taken.
    const bool fileEmpty = values_.isEmpty();
    for (const QFileInfo& info : std::as_const(found)) {
        const QString path = info.absoluteFilePath();
        const platform::FileRead read = platform::readRegularFile(path, kMaxFileBytes);
        const json::Stored doc = read.ok() ? json::read(read.bytes) : json::Stored();
        if (!read.ok() || !doc.doc.isObject() || !doc.whole()) {
            // Left as it is for the user: a copy that does not read is never removed.
            unread << path;
            continue;
        }
        QJsonObject copy = doc.doc.object();
        const bool said = copy.take(QLatin1String(kOfferedMark)).toBool();
        const bool threeWay = copy.contains(QLatin1String(kBaseMark));
        const QJsonObject base = copy.take(QLatin1String(kBaseMark)).toObject();
        const QJsonObject addedNames = copy.take(QLatin1String(kAddedMark)).toObject();
        int added = 0;
        for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
            const QString& key = it.key();
            const QVariant theirs = stored::decode(it.value());
            if (const records::MergeAdapter* list = records::mergedList(key)) {
                // A value of another kind under a list's key: taken where the file has none,
                // else kept in the copy.
                const bool form = list->form == records::MergeAdapter::Form::dictionary
                                      ? theirs.metaType().id() == QMetaType::QVariantMap
                                      : theirs.metaType().id() == QMetaType::QByteArray &&
                                            theirs.toByteArray().trimmed().startsWith('[');
                if (!form) {
                    if (!values_.contains(key)) {
                        values_.insert(key, theirs.isValid()
                                                ? theirs
                                                : QVariant::fromValue(UnknownValue{it.value()}));
                        fromFile_.remove(key);
                    } else if (encoded(values_.value(key)) != it.value()) {
                        earlierKept_.insert(key, it.value());
                        earlierBase_.insert(key, encoded(values_.value(key)));
                    }
                    continue;
                }
                // A list the file holds as it is (most, after a short run) costs no reading.
                if (values_.value(key) == theirs) continue;
                // Records of the copy that do not read are kept aside as the file's own are.
                if (const QJsonArray bad = records::unreadable(*list, theirs); !bad.isEmpty())
                    keepRecords(key, bad);
                QSet<QString> made;
                for (const QJsonValue& name : addedNames.value(key).toArray())
                    made.insert(name.toString());
                const auto merged =
                    records::merge(*list, values_.value(key), theirs, threeWay ? &made : nullptr);
                if (!merged) continue;
                values_.insert(key, merged->value);
                fromFile_.remove(key);
                misread_.remove(key);
                added += merged->added;
                continue;
            }
            if (isBookkeeping(key)) continue;
            // A file that holds nothing has no values to stand: the copy's settings are taken.
            if (fileEmpty && isSetting(key) && theirs.isValid()) {
                values_.insert(key, theirs);
                fromFile_.remove(key);
                continue;
            }
            // Left as the run found it: the file's stands, whatever it holds now.
            if (threeWay && !base.contains(key)) continue;
            const QJsonValue mine = encoded(values_.value(key));
            if (mine == it.value()) {
                earlier_.offered.remove(key);
                earlierKept_.remove(key);
                continue;
            }
            // Changed by the run alone: the file holds what the run started from. An older
            // version's copy cannot tell: its values count as the run's alone where the file lacks
            // them, and as offered settings where it differs.
            const bool fileAsFound = threeWay ? base.value(key) == mine : !values_.contains(key);
            // What the next start compares the file with, for what stays in the copy.
            const QJsonValue found = threeWay ? base.value(key) : mine;
            if (isSetting(key) && theirs.isValid()) {
                if (fileAsFound || !threeWay) {
                    earlier_.offered.insert(key, theirs);
                    earlierBase_.insert(key, found);
                }
                // Else changed in the file too: the file's is the newer choice.
                continue;
            }
            // Another version's key, a kept set-aside, a focus session's checkpoint: taken where
            // the file holds what the run found, else kept in the copy.
            if (fileAsFound) {
                values_.insert(
                    key, theirs.isValid() ? theirs : QVariant::fromValue(UnknownValue{it.value()}));
                fromFile_.remove(key);
                misread_.remove(key);
                continue;
            }
            earlierKept_.insert(key, it.value());
            earlierBase_.insert(key, found);
        }
        earlier_.copies << path;
        earlier_.records += added;
        earlier_.said = earlier_.said || (said && added == 0);
    }
    if (!unread.isEmpty())
        qWarning("settings: %s, kept by an earlier run, could not be read; left as it is",
                 qPrintable(unread.join(QStringLiteral(", "))));
    if (earlier_.copies.isEmpty()) return;
    earlier_.kept = earlierKept_.keys();
    earlier_.said = earlier_.said && earlier_.records == 0;
    // The merged lists and taken values go with the next write, whatever it writes.
    keptUnwritten_ = true;
    settleCopies(true);
    if (earlier_.said) return;
    if (earlier_.records == 0 && earlier_.offered.isEmpty() && earlier_.kept.isEmpty()) return;
    QStringList what;
    if (earlier_.records > 0)
        what << QStringLiteral("%1 records the file lacked merged into its lists")
                    .arg(earlier_.records);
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

void Defaults::settleCopies(bool keepOffered) {
    // The newest copy keeps what is still offered and what the file could not take, marked as
    // said, with what its run started from; the rest go.
    QHash<QString, QByteArray> after;
    for (const QString& copy : std::as_const(earlier_.copies)) after.insert(copy, QByteArray());
    QJsonObject kept = earlierKept_;
    if (keepOffered)
        for (auto it = earlier_.offered.cbegin(); it != earlier_.offered.cend(); ++it)
            kept.insert(it.key(), encoded(it.value()));
    if (!kept.isEmpty()) {
        QJsonObject base;
        for (auto it = kept.constBegin(); it != kept.constEnd(); ++it)
            base.insert(it.key(), earlierBase_.value(it.key()));
        kept.insert(QLatin1String(kBaseMark), base);
        kept.insert(QLatin1String(kOfferedMark), true);
        after.insert(earlier_.copies.last(), QJsonDocument(kept).toJson());
    }
    std::lock_guard<std::mutex> hold(progress_->asideLock);
    progress_->copiesAfterWrite = after;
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
