#include "system/DefaultsParts.h"
#include "system/OwnerOnly.h"
#include "system/StoredJson.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// The copies the settings store keeps aside: values no reader takes and records that did not
// read, as "<key>.unreadable" in the file; and the whole copy a save through a link writes
// before it rewrites the linked file in place, read back only for a rewrite cut short.

namespace sv {

namespace stored {

qint64 fileBytes(const QVariant& value) {
    bool ok = true;
    return QJsonDocument(QJsonArray{encode(value, &ok)}).toJson(QJsonDocument::Compact).size() - 2;
}

QString keptFileName(const QString& beside, const QString& suffix) {
    const QString base = beside + suffix;
    for (int n = 0; n < Defaults::kKeptCopies - 1; ++n) {
        const QString name = n ? base + QLatin1Char('.') + QString::number(n) : base;
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink()) return name;
    }
    return base + QLatin1Char('.') + QString::number(Defaults::kKeptCopies - 1);
}

bool inWorkingTree(const QString& folder) {
    QString at = QFileInfo(folder).canonicalFilePath();
    if (at.isEmpty()) at = QFileInfo(folder).absoluteFilePath();
    for (;;) {
        // A repository's own folder, or the file a linked working tree has in its place.
        if (QFileInfo::exists(at + QStringLiteral("/.git"))) return true;
        const QString up = QFileInfo(at).path();
        if (up == at || up.isEmpty()) return false;
        at = up;
    }
}

QString copiesFolder(const QString& path) { return Defaults::copiesDir(path); }

QString fileItIs(const QString& path) {
    const QFileInfo file(path);
    if (const QString real = file.canonicalFilePath(); !real.isEmpty()) return real;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : folder + QLatin1Char('/') + file.fileName();
}

namespace {
std::atomic<Defaults::CopyStep> gCopyStep{nullptr};
}  // namespace

bool removeCopy(const QString& path) {
    if (!QFile::remove(path)) return false;
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    if (const Defaults::CopyStep f = gCopyStep.load()) f("removed", QFile::encodeName(path).constData());
    return true;
}

void copyRewritten(const QString& path) {
    if (const Defaults::CopyStep f = gCopyStep.load()) f("rewritten", QFile::encodeName(path).constData());
}

QString copyMark(const QString& path, const QByteArray& bytes) {
    return path + QLatin1Char('#') +
           QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

QString copyMark(const QString& path) {
    const platform::FileRead r = platform::readRegularFile(path, Defaults::kMaxFileBytes);
    return r.ok() ? copyMark(path, r.bytes) : path;
}

void dropEmptyCopiesFolder(const QString& copy) {
    const QFileInfo folder(QFileInfo(copy).absolutePath());
    // Only a settings file's own folder in the state folder, and only when nothing is left in it.
    if (folder.fileName().startsWith(QLatin1String("settings-")) &&
        QFileInfo(folder.absolutePath()) == QFileInfo(Defaults::stateDir()))
        QDir().rmdir(folder.absoluteFilePath());
}

QString asideFolder(const QString& path) {
    const QString own = QFileInfo(path).absolutePath();
    return inWorkingTree(own) ? copiesFolder(path) : own;
}

QString sessionCopyName(const QString& path) {
    // A run's copy is merged into the file by a later start, and goes only once the file holds
    // it: a ring of names would have the ninth run write over the first's. Never beside the
    // file, which may lie in a work tree no `.git` shows (a bare repository's).
    const QString base =
        copiesFolder(path) + QLatin1Char('/') + QFileInfo(path).fileName() +
        QStringLiteral(".session.") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
    QString name = base;
    for (int n = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('.') + QString::number(n);
    return name;
}

QByteArray markedCopy(QJsonObject doc, const QString& target, const platform::FileIdentity& file) {
    // Numbers as texts: an inode takes all 64 bits.
    doc.insert(QLatin1String(kWholeMark),
               QJsonObject{{"file", target},
                           {"device", QString::number(quint64(file.device))},
                           {"inode", QString::number(quint64(file.inode))}});
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

}  // namespace stored

void Defaults::watchCopies(CopyStep step) { stored::gCopyStep = step; }

void Defaults::keepUnreadable(const QString& key, bool saveNow) {
    const auto noted = unreadRecords_.constFind(key);
    bool kept = false;
    if (noted != unreadRecords_.cend()) {
        const QJsonArray elements = *noted;
        unreadRecords_.remove(key);
        keptNoted_.remove(key);
        kept = keepRecords(key, elements);
    } else {
        damaged_.remove(key);
        kept = keepCopy(key);
    }
    if (kept && saveNow)
        save();
    else if (kept)
        keptUnwritten_ = true;
}

namespace {

// A value as it is kept aside, at most the bound: bytes and text are cut to it; none for a
// larger value of another kind.
std::optional<QVariant> boundedCopy(const QVariant& value, bool* cut) {
    *cut = false;
    const int type = value.metaType().id();
    if (type == QMetaType::QByteArray && value.toByteArray().size() > Defaults::kUnreadableBytes)
        return *cut = true, QVariant(value.toByteArray().left(Defaults::kUnreadableBytes));
    if (type == QMetaType::QString && value.toString().size() > Defaults::kUnreadableBytes / 2)
        return *cut = true, QVariant(value.toString().left(Defaults::kUnreadableBytes / 2));
    if (type != QMetaType::QByteArray && type != QMetaType::QString) {
        bool ok = true;
        const QJsonValue j = stored::encode(value, &ok);
        const qint64 size =
            (j.isObject()  ? QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).size()
             : j.isArray() ? QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).size()
                           : 0);
        if (size > Defaults::kUnreadableBytes) return std::nullopt;
    }
    return value;
}

// A kept copy's name: "<key>.unreadable" or a numbered one, ".unreadable" alone too.
bool isKeptCopy(const QString& name) {
    static const QString mark = QStringLiteral(".unreadable");
    const qsizetype at = name.lastIndexOf(mark);
    if (at < 0) return false;
    const QStringView rest = QStringView(name).mid(at + mark.size());
    if (rest.isEmpty()) return true;
    return rest.size() > 1 && rest[0] == u'.' &&
           std::all_of(rest.begin() + 1, rest.end(), [](QChar c) { return c.isDigit(); });
}

// The name of the copy of `key` numbered n: "<key>.unreadable", then ".1", ….
QString copyName(const QString& key, int n) {
    const QString base = key + QStringLiteral(".unreadable");
    return n ? base + QLatin1Char('.') + QString::number(n) : base;
}

}  // namespace

bool Defaults::noteUnreadable(const QString& key, const QJsonArray& elements) const {
    unreadRecords_.insert(key, elements);
    keptNoted_.remove(key);
    return !unkeptRecords(key, elements).empty();
}

bool Defaults::noteDamaged(const QString& key) const {
    damaged_.insert(key);
    bool cut = false;
    const std::optional<QVariant> copy = boundedCopy(values_.value(key), &cut);
    if (!copy) return true;
    for (int n = 0; n < kKeptCopies; ++n)
        if (values_.value(copyName(key, n)) == *copy) return false;
    return true;
}

void Defaults::keepNoted() {
    // Kept with whatever is written next, so that a list read with damage is said once: the
    // next start finds its damage kept already. The list itself is written by its owner.
    for (auto it = unreadRecords_.cbegin(); it != unreadRecords_.cend(); ++it) {
        if (keptNoted_.contains(it.key())) continue;
        if (keepRecords(it.key(), it.value())) keptUnwritten_ = true;
        keptNoted_.insert(it.key());
    }
    for (const QString& key : std::as_const(damaged_))
        if (keepCopy(key)) keptUnwritten_ = true;
    damaged_.clear();
}

bool Defaults::copyFits(const QString& key, const QString& copy, qint64 bytes) const {
    qint64 total = bytes;
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        if (it.key() != copy && isKeptCopy(it.key())) total += stored::fileBytes(it.value());
    if (total <= kKeptBytes) return true;
    if (!notKeptSaid_.contains(key)) {
        notKeptSaid_.insert(key);
        qWarning(
            "settings: the unreadable value under \"%s\" is not kept aside: the copies kept "
            "in the file would take more than %lld bytes",
            qPrintable(key), kKeptBytes);
    }
    return false;
}

bool Defaults::keepRecords(const QString& key, const QJsonArray& elements) {
    // The records themselves, added to what earlier damage kept (records, as bytes), never
    // written over it: the list is written without them, so a kept copy is their only one.
    // Past a copy's bound they go on in the next numbered copy, never cut; a value of another
    // kind under a copy's name, read from the file, is not the program's to drop: they go
    // beside it.
    const std::vector<QByteArray> fresh = unkeptRecords(key, elements);
    if (fresh.empty()) return false;
    bool any = false;
    size_t next = 0;
    for (int n = 0; n < kKeptCopies && next < fresh.size(); ++n) {
        const QString name = copyName(key, n);
        const auto there = values_.constFind(name);
        QByteArray copy;
        if (there != values_.cend()) {
            if (there->metaType().id() != QMetaType::QByteArray) continue;
            const QJsonDocument doc = QJsonDocument::fromJson(there->toByteArray());
            if (!doc.isArray()) continue;
            copy = there->toByteArray();
        }
        // Appended as text: the copy's records stay as they were kept.
        qint64 bytes = copy.isEmpty() ? 2 : copy.size();
        const qsizetype from = qsizetype(next);
        while (next < fresh.size() && bytes + fresh[next].size() + 1 <= kUnreadableBytes)
            bytes += fresh[next++].size() + 1;
        // One record larger than a copy's bound is a copy of its own.
        if (qsizetype(next) == from && copy.isEmpty()) ++next;
        if (qsizetype(next) == from) continue;
        QByteArray joined = copy.isEmpty() ? QByteArrayLiteral("[") : copy.chopped(1);
        for (qsizetype i = from; i < qsizetype(next); ++i) {
            if (joined.size() > 1) joined += ',';
            joined += fresh[size_t(i)];
        }
        joined += ']';
        if (!copyFits(key, name, stored::fileBytes(joined))) {
            next = size_t(from);
            break;
        }
        values_.insert(name, joined);
        forgetSetAside(name);
        fromFile_.remove(name);
        misread_.remove(name);
        any = true;
    }
    if (next < fresh.size())
        qWarning(
            "settings: %lld of %lld unreadable records under \"%s\" kept aside, the copies "
            "kept in the file have no room for the rest",
            qlonglong(next), qlonglong(fresh.size()), qPrintable(key));
    return any;
}

std::vector<QByteArray> Defaults::unkeptRecords(const QString& key,
                                                const QJsonArray& elements) const {
    QSet<QByteArray> kept;
    for (int n = 0; n < kKeptCopies; ++n) {
        const QVariant v = values_.value(copyName(key, n));
        if (v.metaType().id() != QMetaType::QByteArray) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(v.toByteArray());
        for (const QJsonValue& e : doc.array())
            kept.insert(QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    }
    std::vector<QByteArray> out;
    for (const QJsonValue& e : elements) {
        QByteArray text = QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        if (kept.contains(text)) continue;
        kept.insert(text);
        out.push_back(std::move(text));
    }
    return out;
}

bool Defaults::unreadable(const QString& key, const QVariant& value) const {
    const auto it = values_.constFind(key);
    if (it == values_.cend()) return false;
    if (stored::isUnknown(*it) || misread_.contains(key)) return true;
    // Written with no read before: a value found in the file that no reader of the new
    // value's kind takes (a value this run wrote is of its own kind).
    return value.isValid() && fromFile_.contains(key) && !stored::fits(*it, value);
}

void Defaults::misread(const QString& key) const {
    if (values_.contains(key)) misread_.insert(key);
}

std::optional<QString> Defaults::copyPlace(const QString& key, const QVariant& value) const {
    // A copy once kept is not overwritten: a further one goes beside it under the next number,
    // up to the bound, the last of them holding the newest.
    for (int n = 0; n < kKeptCopies; ++n) {
        const QString name = copyName(key, n);
        if (!values_.contains(name)) return name;
        if (values_.value(name) == value) return std::nullopt;
    }
    return copyName(key, kKeptCopies - 1);
}

bool Defaults::keepCopy(const QString& key) {
    if (!values_.contains(key)) return false;
    bool cut = false;
    const std::optional<QVariant> value = boundedCopy(values_.value(key), &cut);
    if (!value) {
        qWarning(
            "settings: the unreadable value under \"%s\" (%lld bytes) is too large to "
            "keep aside",
            qPrintable(key), stored::fileBytes(values_.value(key)));
        return false;
    }
    const std::optional<QString> place = copyPlace(key, *value);
    if (!place) return false;
    const QString& copy = *place;
    if (!copyFits(key, copy, stored::fileBytes(*value))) return false;
    if (cut)
        qWarning("settings: the unreadable value under \"%s\" is kept aside cut to %lld bytes",
                 qPrintable(key), kUnreadableBytes);
    values_.insert(copy, *value);
    forgetSetAside(copy);
    fromFile_.remove(copy);
    misread_.remove(copy);
    return true;
}

bool Defaults::keepWhole(const QString& key) {
    if (!values_.contains(key)) return true;
    bool cut = false;
    const std::optional<QVariant> value = boundedCopy(values_.value(key), &cut);
    if (!value || cut) return false;
    keepCopy(key);
    for (int n = 0; n < kKeptCopies; ++n)
        if (values_.value(copyName(key, n)) == *value) return true;
    return false;
}

QString Defaults::wholeCopyOf(const QString& path) {
    // Only a link is written in place. Named for the file it stands for (the link's target): of
    // profiles behind one link, each save's copy waits for its own file, wherever the link
    // points meanwhile.
    const QString target = platform::writtenPath(path);
    if (target == QFileInfo(path).absoluteFilePath()) return {};
    return stored::asideFolder(path) + QLatin1Char('/') + QFileInfo(path).fileName() +
           QStringLiteral(".whole-") +
           QString::fromLatin1(
               QCryptographicHash::hash(QFile::encodeName(target), QCryptographicHash::Sha256)
                   .toHex()
                   .left(16));
}

void Defaults::settleWholeCopy(platform::FileRead& file) {
    const QString own = wholeCopyOf(path_);
    if (own.isEmpty()) return;
    // An earlier version's copy has one name for every file behind the link.
    const QString legacy = QFileInfo(own).absolutePath() + QLatin1Char('/') +
                           QFileInfo(path_).fileName() + QStringLiteral(".whole");
    for (const QString& whole : {legacy, own})
        if (QFileInfo::exists(whole) || QFileInfo(whole).isSymLink()) settleWholeCopy(file, whole);
}

void Defaults::settleWholeCopy(platform::FileRead& file, const QString& whole) {
    // The copy is the settings and its mark; the mark says which file it stands for. A copy that
    // cannot be read now (an I/O error) is left as it is, read again at the next start.
    const platform::FileRead copy = platform::readRegularFile(whole, kMaxFileBytes + 4096);
    if (copy.outcome == platform::FileRead::Outcome::failed) {
        qWarning("settings: %s, the copy a save through the link left, could not be read (%s); "
                 "left as it is, read again at the next start",
                 qPrintable(whole), qPrintable(copy.why));
        return;
    }
    const json::Stored read = copy.ok() ? json::read(copy.bytes) : json::Stored();
    const bool copyWhole = read.whole() && read.doc.isObject();
    QJsonObject settings = read.doc.object();
    const QJsonObject mark = settings.take(QLatin1String(stored::kWholeMark)).toObject();
    // What the save's run started from, for a copy not read back: it goes on as that run's copy.
    QJsonObject marks;
    for (const char* m : stored::kCopyMarks)
        if (const QJsonValue v = settings.take(QLatin1String(m)); !v.isUndefined())
            marks.insert(QLatin1String(m), v);
    const auto readsWhole = [&] {
        if (!file.ok()) return false;
        const json::Stored r = json::read(file.bytes);
        return r.whole() && r.doc.isObject() && r.setAside.isEmpty();
    };
    const bool fileWhole = readsWhole();
    // A copy an older version left has no mark: it is taken to stand for the file.
    const bool standsFor =
        mark.isEmpty() ||
        (file.ok() && mark.value("file").toString() == writtenPath_ &&
         mark.value("device").toString() == QString::number(quint64(file.device)) &&
         mark.value("inode").toString() == QString::number(quint64(file.inode)));
    // Read back only for a rewrite cut short: the file it stands for there, not reading whole.
    if (copyWhole && file.ok() && !fileWhole && standsFor) {
        qWarning("settings: a save to %s was cut short; read from %s, which it wrote first",
                 qPrintable(writtenPath_), qPrintable(whole));
        // A rewrite cut short begins with the whole new text; anything else there (an edit in
        // place that broke the file) is kept beside it before it is written over.
        QByteArray text = QJsonDocument(settings).toJson(QJsonDocument::Compact);
        if (text.size() <= kIndentedBytes) text = QJsonDocument(settings).toJson();
        if (!file.bytes.startsWith(text)) {
            unreadable_ = true;
            unreadBytes_ = file.bytes;
            qWarning(
                "settings: %s is kept beside it as it is (.unreadable) before it is next "
                "written",
                qPrintable(writtenPath_));
        }
        file.bytes = QJsonDocument(settings).toJson(QJsonDocument::Compact);
        // The file is written again with the first change, whatever it is; the copy goes then
        // under its own name (an earlier version's one name for every file is taken to it).
        const QString own = wholeCopyOf(path_);
        if (whole != own)
            ::rename(QFile::encodeName(whole).constData(), QFile::encodeName(own).constData());
        keptUnwritten_ = true;
        return;
    }
    // The save finished, only the copy's removal did not.
    if (copyWhole && fileWhole && json::read(file.bytes).doc.object() == settings) {
        stored::removeCopy(whole);
        return;
    }
    // A copy of another file's, behind a link pointed elsewhere since (the name an earlier
    // version gave every file's): it waits for that file, read back once the link names it and
    // the rewrite it stands for is found cut short.
    const QString named = mark.value("file").toString();
    if (copyWhole && !named.isEmpty() && named != writtenPath_) {
        qWarning("settings: %s, the copy a save through the link to %s left, waits for that "
                 "file: the link names %s now",
                 qPrintable(whole), qPrintable(named), qPrintable(writtenPath_));
        return;
    }
    // Otherwise the file wins: the user's or a tool's since (an edit, a pull, a checkout of the
    // file the rewrite broke), or one the copy cannot stand for. A copy that says what its run
    // started from goes on as that run's copy, merged into the file it names as any run's is;
    // an older version's copy is kept aside, never read back.
    const QString why = !copyWhole   ? QStringLiteral("it does not read whole")
                        : fileWhole  ? QStringLiteral("the file reads whole")
                        : !standsFor ? QStringLiteral("it stands for %1, not the file there now")
                                           .arg(mark.value("file").toString())
                                     : QStringLiteral("the file could not be read");
    if (copyWhole && marks.contains(QLatin1String("$base"))) {
        for (auto it = marks.constBegin(); it != marks.constEnd(); ++it)
            settings.insert(it.key(), *it);
        const QString run = stored::sessionCopyName(path_);
        makeOwnerOnlyFolder(Defaults::stateDir());
        makeOwnerOnlyFolder(QFileInfo(run).absolutePath());
        const platform::FileWrite kept = platform::writeWholeFile(
            run, QJsonDocument(settings).toJson(QJsonDocument::Compact), kOwnerOnlyMode);
        if (kept.ok && stored::removeCopy(whole)) {
            qWarning(
                "settings: %s, the copy a save through the link left, is not read back (%s); "
                "its run's changes go on in %s, merged into %s",
                qPrintable(whole), qPrintable(why), qPrintable(run),
                qPrintable(marks.value(QLatin1String("$file")).toString()));
            return;
        }
        if (!kept.ok)
            qWarning("settings: %s could not be kept as a run's copy: %s", qPrintable(whole),
                     qPrintable(kept.why));
    }
    const QString aside = stored::keptFileName(whole, QStringLiteral(".kept"));
    if (::rename(QFile::encodeName(whole).constData(), QFile::encodeName(aside).constData()) == 0)
        qWarning(
            "settings: %s, the copy a save through the link left, is not read back (%s); "
            "kept as %s",
            qPrintable(whole), qPrintable(why), qPrintable(aside));
    else
        qWarning(
            "settings: %s, the copy a save through the link left, is not read back (%s) "
            "and could not be kept as %s",
            qPrintable(whole), qPrintable(why), qPrintable(aside));
}

}  // namespace sv
