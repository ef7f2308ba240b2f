#include "system/DefaultsParts.h"
#include "system/RecordMerge.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QFileInfo>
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

// What the program keeps for itself rather than the user's choices (where the window stood,
// what was seen or said already, a session under way): the file's stand, nothing is offered.
constexpr const char* kBookkeeping[] = {
    keys::panelFrame,     keys::deskHintSeen,  keys::pomiroSeenLevel, keys::pomiroCelebrated,
    keys::watchSeenKeys,  keys::watchLastSweep, keys::watchSeenAt,    keys::workWrapped,
    keys::focusSession,
};

bool isSetting(const QString& key) {
    return keys::isStored(key) && !records::mergedList(key) &&
           !key.contains(QLatin1String(".unreadable")) &&
           std::none_of(std::begin(kBookkeeping), std::end(kBookkeeping),
                        [&key](const char* k) { return key == QLatin1String(k); });
}

}  // namespace

void Defaults::mergeEarlierRuns() {
    earlier_ = {};
    // A file that could not be read is not written this run: nothing can go into it.
    if (leftAsItIs_ || startedAfresh_) return;
    const QFileInfo file(path_);
    QDir folder = file.absoluteDir();
    // Oldest first, the copies of a ring an older version kept too: a newer one's settings win.
    QStringList names = folder.entryList({file.fileName() + QStringLiteral(".session*")},
                                         QDir::Files, QDir::Time | QDir::Reversed);
    if (names.isEmpty()) return;
    QStringList unread;
    // A file that holds nothing (gone, or never written) has no values to stand: the copy's
    // are taken.
    const bool fileEmpty = values_.isEmpty();
    for (const QString& name : std::as_const(names)) {
        const QString path = folder.filePath(name);
        const platform::FileRead read = platform::readRegularFile(path, kMaxFileBytes);
        const json::Stored doc = read.ok() ? json::read(read.bytes) : json::Stored();
        if (!read.ok() || !doc.doc.isObject() || !doc.whole()) {
            // Left as it is for the user: a copy that does not read is never removed.
            unread << path;
            continue;
        }
        QJsonObject copy = doc.doc.object();
        const bool said = copy.take(QLatin1String(kOfferedMark)).toBool();
        int added = 0;
        for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
            const QVariant theirs = stored::decode(it.value());
            if (!theirs.isValid()) continue;
            if (const records::MergeAdapter* list = records::mergedList(it.key())) {
                // A list the file holds as it is (most, after a short run) costs no reading.
                if (values_.value(it.key()) == theirs) continue;
                const auto merged = records::merge(*list, values_.value(it.key()), theirs);
                if (!merged) continue;
                values_.insert(it.key(), merged->value);
                fromFile_.remove(it.key());
                misread_.remove(it.key());
                added += merged->added;
                continue;
            }
            if (!isSetting(it.key())) continue;
            if (fileEmpty) {
                values_.insert(it.key(), theirs);
                continue;
            }
            bool ok = true, theirsOk = true;
            if (stored::encode(values_.value(it.key()), &ok) != stored::encode(theirs, &theirsOk))
                earlier_.offered.insert(it.key(), theirs);
            else
                earlier_.offered.remove(it.key());
        }
        earlier_.copies << path;
        earlier_.records += added;
        earlier_.said = earlier_.said || (said && added == 0);
    }
    if (!unread.isEmpty())
        qWarning("settings: %s, kept by an earlier run, could not be read; left as it is",
                 qPrintable(unread.join(QStringLiteral(", "))));
    if (earlier_.copies.isEmpty()) return;
    earlier_.said = earlier_.said && earlier_.records == 0;
    // The merged lists and taken values go with the next write, whatever it writes.
    keptUnwritten_ = true;
    settleCopies(true);
    if (earlier_.said) return;
    if (earlier_.records == 0 && earlier_.offered.isEmpty()) return;
    QStringList what;
    if (earlier_.records > 0)
        what << QStringLiteral("%1 records the file lacked merged into its lists")
                    .arg(earlier_.records);
    if (!earlier_.offered.isEmpty())
        what << QStringLiteral("%1 settings differ from the file's (%2), offered on the settings "
                               "page, the file's stand until then")
                    .arg(earlier_.offered.size())
                    .arg(earlier_.offered.keys().join(QStringLiteral(", ")));
    qWarning("settings: %s, kept by an earlier run when %s could not take its state: %s",
             qPrintable(earlier_.copies.join(QStringLiteral(", "))), qPrintable(writtenPath_),
             qPrintable(what.join(QStringLiteral("; "))));
}

void Defaults::settleCopies(bool keepOffered) {
    // The newest copy keeps what is still offered, marked as said; the rest go.
    QHash<QString, QByteArray> after;
    for (const QString& copy : std::as_const(earlier_.copies)) after.insert(copy, QByteArray());
    if (keepOffered && !earlier_.offered.isEmpty()) {
        QJsonObject kept;
        for (auto it = earlier_.offered.cbegin(); it != earlier_.offered.cend(); ++it) {
            bool ok = true;
            kept.insert(it.key(), stored::encode(it.value(), &ok));
        }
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
