#include "system/Defaults.h"

#include "system/DefaultsParts.h"

#include "platform/files/StoredFile.h"
#include "system/Clock.h"
#include "system/OwnerOnly.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace sv {

namespace {

Defaults* gOverride = nullptr;

}  // namespace

namespace stored {

bool isUnknown(const QVariant& v) { return v.metaType().id() == qMetaTypeId<UnknownValue>(); }

QJsonValue encode(const QVariant& v, bool* ok) {
    const int type = v.metaType().id();
    if (isUnknown(v)) return v.value<UnknownValue>().json;  // as it was read
    if (type == qMetaTypeId<DateValue>()) {
        const double t = v.value<DateValue>().unixSeconds;
        if (!std::isfinite(t)) return *ok = false, QJsonValue();
        return QJsonObject{{"$date", toReferenceDate(t)}};
    }
    switch (type) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return QJsonValue(v.toLongLong());
        case QMetaType::Float:
        case QMetaType::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d)) return *ok = false, QJsonValue();
            return QJsonObject{{"$real", d}};
        }
        case QMetaType::QString:
            return v.toString();
        case QMetaType::QByteArray:
            return QJsonObject{{"$data", QString::fromLatin1(v.toByteArray().toBase64())}};
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QJsonArray a;
            for (const QVariant& e : v.toList()) a.append(encode(e, ok));
            return a;
        }
        case QMetaType::QVariantMap: {
            QJsonObject o;
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it)
                o.insert(it.key(), encode(it.value(), ok));
            return QJsonObject{{"$dict", o}};
        }
        default:
            *ok = false;
            return QJsonValue();
    }
}

bool isNumber(const QVariant& v) {
    const int t = v.metaType().id();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double ||
           t == QMetaType::Float || t == QMetaType::UInt || t == QMetaType::Long;
}

bool isList(const QVariant& v) {
    const int t = v.metaType().id();
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

// The platform-style readers of Booleans and integers take Booleans and numbers alike; a list
// or dictionary takes an old one whose every element some element of the written one would take
// (an empty one tells nothing of its elements).
bool fits(const QVariant& old, const QVariant& written) {
    if (isUnknown(old)) return false;
    const int o = old.metaType().id();
    const int w = written.metaType().id();
    if (w == QMetaType::Double || w == QMetaType::Float) return isNumber(old);
    if (w == QMetaType::Bool || isNumber(written)) return o == QMetaType::Bool || isNumber(old);
    const auto elements = [](const QVariantList& olds, const QVariantList& writtens) {
        if (writtens.isEmpty()) return true;
        return std::all_of(olds.begin(), olds.end(), [&](const QVariant& e) {
            return std::any_of(writtens.begin(), writtens.end(),
                               [&](const QVariant& x) { return fits(e, x); });
        });
    };
    if (isList(written)) return isList(old) && elements(old.toList(), written.toList());
    if (w == QMetaType::QVariantMap)
        return o == w && elements(old.toMap().values(), written.toMap().values());
    return o == w;
}

}  // namespace stored

namespace {

using stored::encode;
using stored::isList;
using stored::isNumber;
using stored::isUnknown;

QVariant decodeData(QByteArray base64) {
    auto bytes =
        QByteArray::fromBase64Encoding(std::move(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return QVariant();
    return *bytes;
}

// A stored value as its typed object; invalid when any part of it has a shape no reader
// knows.
QVariant decode(const QJsonValue& j) {
    switch (j.type()) {
        case QJsonValue::Bool:
            return j.toBool();
        case QJsonValue::Double: {
            const QVariant n = j.toVariant();  // keeps integers as qlonglong
            if (n.metaType().id() == QMetaType::LongLong) return n;
            if (!std::isfinite(j.toDouble())) return QVariant();
            return j.toDouble();
        }
        case QJsonValue::String:
            return j.toString();
        case QJsonValue::Array: {
            QVariantList l;
            for (const QJsonValue& e : j.toArray()) {
                const QVariant v = decode(e);
                if (!v.isValid()) return QVariant();
                l.append(v);
            }
            return l;
        }
        case QJsonValue::Object: {
            const QJsonObject o = j.toObject();
            if (o.size() != 1) return QVariant();
            const QJsonValue inner = o.begin().value();
            const QString kind = o.begin().key();
            if (kind == QLatin1String("$date") && inner.isDouble() &&
                std::isfinite(inner.toDouble()))
                return QVariant::fromValue(DateValue{fromReferenceDate(inner.toDouble())});
            if (kind == QLatin1String("$real") && inner.isDouble() &&
                std::isfinite(inner.toDouble()))
                return inner.toDouble();
            if (kind == QLatin1String("$data") && inner.isString())
                return decodeData(inner.toString().toLatin1());
            if (kind == QLatin1String("$dict") && inner.isObject()) {
                QVariantMap m;
                const QJsonObject d = inner.toObject();
                for (auto it = d.begin(); it != d.end(); ++it) {
                    const QVariant v = decode(it.value());
                    if (!v.isValid()) return QVariant();
                    m.insert(it.key(), v);
                }
                return m;
            }
            return QVariant();
        }
        default:
            return QVariant();
    }
}

}  // namespace

QVariant stored::decode(const QJsonValue& j) { return sv::decode(j); }

namespace {

// The text as this machine's side of every conflict in it leaves it (what a checkout of "ours"
// makes): the lines outside the conflicts, and of each the lines between "<<<<<<< " and
// "=======" (up to "|||||||", the common base's part). Empty for a conflict left open.
QByteArray oursSide(const QByteArray& bytes) {
    enum class At { outside, ours, base, theirs } at = At::outside;
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView line(bytes.constData() + from, next - from);
        const QByteArrayView bare = line.trimmed();
        from = next;
        if (at == At::outside && line.startsWith("<<<<<<< ")) {
            at = At::ours;
        } else if (at == At::ours && line.startsWith("||||||| ")) {
            at = At::base;
        } else if ((at == At::ours || at == At::base) && bare == "=======") {
            at = At::theirs;
        } else if (at == At::theirs && line.startsWith(">>>>>>> ")) {
            at = At::outside;
        } else if (at == At::outside || at == At::ours) {
            out += line;
        }
    }
    return at == At::outside ? out : QByteArray();
}

// A run's copy as it was written; none when it does not read whole.
std::optional<QJsonObject> copyRead(const QString& path) {
    const platform::FileRead r = platform::readRegularFile(path, Defaults::kMaxFileBytes);
    if (!r.ok()) return std::nullopt;
    const json::Stored read = json::read(r.bytes);
    if (!read.whole() || !read.doc.isObject()) return std::nullopt;
    return read.doc.object();
}

}  // namespace

bool boolValueOfString(const QString& s) {
    // Leading white space, an optional sign and zeros are skipped; Y, T or a digit 1–9 is true.
    int i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const QChar c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

qint64 integerValueOfString(const QString& s) {
    int i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    qint64 v = 0;
    while (i < s.size() && s[i].isDigit()) {
        const int d = s[i++].digitValue();
        if (v > (std::numeric_limits<qint64>::max() - d) / 10)
            return neg ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

Defaults::Defaults(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), progress_(std::make_shared<Progress>()) {
    load();
    mergeEarlierRuns();
}

Defaults::~Defaults() {
    if (!writer_) return;
    writer_->finish();
    writer_.reset();
}

Defaults& Defaults::shared() {
    if (gOverride) return *gOverride;
    static Defaults* instance = new Defaults(defaultPath());
    return *instance;
}

void Defaults::setShared(Defaults* d) { gOverride = d; }

QString Defaults::configDir() {
    const QString env = qEnvironmentVariable("SORVELIMAK_CONFIG_DIR");
    if (!env.isEmpty()) return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/sorvelimak";
}

QString Defaults::defaultPath() { return configDir() + "/defaults.json"; }

QString Defaults::stateDir() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.local/state";
    return base + "/sorvelimak";
}

QString Defaults::lockFileFor(const QString& path) {
    // Named for the file a save writes (its links followed), so that every copy of the program
    // whose settings lead there takes the same lock, whatever file the saves put there.
    const QString file = platform::writtenPath(path);
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(file), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    folder = folder.isEmpty() ? stateDir() : folder + QStringLiteral("/sorvelimak");
    return folder + QStringLiteral("/settings-") + QString::fromLatin1(name) +
           QStringLiteral(".lock");
}

QString Defaults::copiesDir(const QString& path) {
    // Named for the settings file's own path (its links not followed: a link pointed elsewhere,
    // or made by stow, is the same settings file): two profiles, each linked into its own
    // repository, never take each other's copies.
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(QFileInfo(path).absoluteFilePath()),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return stateDir() + QStringLiteral("/settings-") + QString::fromLatin1(name);
}

void Defaults::removeStaleTemporaries() {
    // A write fills ".<name>.sv-new-XXXXXX" beside the file it replaces and renames it over it;
    // one left there was cut short by a kill or a crash (one copy runs at a time, and it writes
    // only from here). So does the whole copy kept before a rewrite in place, and the copies a
    // run keeps of what the file could not take. Only those names are the program's: a file of
    // the user's named like one (".defaults.json.backup") is no temporary.
    // A guarded save swaps its file in under ".<name>.sv-swap-<wrote>-<expected>-XXXXXX": left
    // there, it is the save's own bytes or the file it expected (both the program's), else
    // whatever another writer had put in the file's place (a pull), which is kept and said.
    const QString name = QFileInfo(path_).fileName();
    const QString whole = wholeCopyOf(path_);
    const QString writtenName = QFileInfo(writtenPath_).fileName();
    QStringList folders{QFileInfo(writtenPath_).absolutePath(), QFileInfo(path_).absolutePath(),
                        stored::copiesFolder(path_)};
    if (!whole.isEmpty()) folders << QFileInfo(whole).absolutePath();
    folders.removeDuplicates();
    const QString own = stored::copiesFolder(path_);
    // The names the program gives what it keeps of a file named `file` outside its own folder
    // of copies: set-asides, the whole copy of a rewrite in place and its kept ones, a displaced
    // file (each numbered on), and a run's copy where an earlier version kept them.
    static const QRegularExpression kept(QStringLiteral(
        R"(^\.(unreadable|whole(-[0-9a-f]{16})?|whole(-[0-9a-f]{16})?\.kept|displaced)(\.[0-9]+)?$|^\.session(\..*)?$)"));
    const auto copyOf = [](const QString& file, const QString& target) {
        return target.startsWith(file) &&
               kept.match(QStringView(target).mid(file.size())).hasMatch();
    };
    // What the file holds, looked at only when a swap's file is found.
    std::optional<platform::FileContent> now;
    for (const QString& at : std::as_const(folders)) {
        QDir folder(at);
        const QStringList found = folder.entryList({QStringLiteral(".*.sv-*")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& entry : found) {
            const qsizetype mark = entry.lastIndexOf(QLatin1String(".sv-"));
            const QString target = entry.mid(1, mark - 1);
            // The file, and the program's copies of it by their own names (its folder of copies
            // holds nothing else): a file beside it whose name only begins with the file's
            // ("defaults.json.work", another profile) has its own writes in flight there.
            const bool ours = target == name || target == writtenName ||
                              (at == own && target.startsWith(name + QLatin1Char('.'))) ||
                              copyOf(name, target) || copyOf(writtenName, target);
            const platform::LeftBehind left = platform::leftBehind(target, entry);
            if (!ours || left.kind == platform::LeftBehind::Kind::none) continue;
            const QString file = folder.filePath(entry);
            if (left.kind == platform::LeftBehind::Kind::swap) {
                const platform::FileContent content = platform::contentOf(file);
                // Not read now (an I/O error): whose it is is told at the next start.
                const auto unread = [&](const QString& what) {
                    qWarning("settings: %s, a save cut short left it, could not be read to tell "
                             "whose it is; left as it is",
                             qPrintable(what));
                };
                if (content.exists && content.digest.isEmpty()) {
                    unread(file);
                    continue;
                }
                if (!platform::marks(left.wrote, content.digest) &&
                    !platform::marks(left.expected, content.digest)) {
                    if (!now) now = platform::contentOf(writtenPath_);
                    if (now->exists && now->digest.isEmpty()) {
                        unread(file);
                        continue;
                    }
                    if (content.digest != now->digest) {
                        keepDisplaced(file);
                        continue;
                    }
                }
            }
            if (folder.remove(entry))
                qWarning("settings: removed %s, a write cut short", qPrintable(file));
        }
    }
}

void Defaults::keepDisplaced(const QString& file) {
    // Under a name that says what it is, in the folder the program keeps its set-asides of this
    // file in (never one taken: none is written over), else where the save left it.
    const QString folder = stored::asideFolder(path_);
    makeOwnerOnlyFolder(folder);
    const QString base =
        folder + QLatin1Char('/') + QFileInfo(path_).fileName() + QStringLiteral(".displaced");
    QString kept = base;
    for (int n = 1; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = base + QLatin1Char('.') + QString::number(n);
    const QByteArray from = QFile::encodeName(file), to = QFile::encodeName(kept);
    bool moved =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    // Another file system: copied whole first, then the swap's name goes.
    if (!moved && errno == EXDEV && platform::copyWholeFile(file, kept, kOwnerOnlyMode).ok) {
        ::unlink(from.constData());
        moved = true;
    }
    const QString where = moved ? kept : file;
    displaced_ << where;
    qWarning(
        "settings: a save was cut short after it had swapped its file in for another file found "
        "in %s's place (another writer's, as a pull): that file is not removed, it is kept as %s",
        qPrintable(writtenPath_), qPrintable(where));
}

void Defaults::startFromConflict(QByteArray& bytes, json::Stored& read) {
    // Both sides of a conflict are whole documents as a rule (a file of one line, as a large one
    // is written, conflicts whole): the run starts from this machine's, else from the newest
    // whole copy the program kept of the file (a run's copy).
    QByteArray mine = oursSide(bytes);
    json::Stored side = json::read(mine, json::DataTexts::apart);
    if (!mine.isEmpty() && side.whole() && side.doc.isObject()) {
        bytes = std::move(mine);
        read = json::read(bytes, json::DataTexts::apart);
        startedFrom_ = StartedFrom::ours;
        qWarning(
            "settings: %s is in conflict; the run starts from this machine's side of it "
            "(between \"<<<<<<< \" and \"=======\"), the file is left as it is",
            qPrintable(writtenPath_));
        return;
    }
    const QFileInfoList copies = stored::sessionCopies(path_);
    for (auto it = copies.crbegin(); it != copies.crend(); ++it) {
        const QFileInfo& copy = *it;
        std::optional<QJsonObject> settings = copyRead(copy.absoluteFilePath());
        // A run's whole state, of this file: not what a start kept of a copy (an offered setting,
        // records waiting), which holds the rest of nothing.
        if (!settings || settings->contains(QLatin1String("$offered")) ||
            placeOf(copy, *settings) != CopyPlace::here)
            continue;
        // What its run changed since the state it started from goes on in this run's copy.
        QJsonObject marks;
        for (const char* mark : stored::kCopyMarks)
            if (const QJsonValue m = settings->take(QLatin1String(mark)); !m.isUndefined())
                marks.insert(QLatin1String(mark), m);
        {
            // The copies its run went on from go on too: one whose marks this run's copy
            // carries is its own from then on; an earlier version's (no marks) is in this run's
            // state, merged as its own run once the file reads.
            std::lock_guard<std::mutex> hold(progress_->lock);
            QJsonArray carries = marks.value(QLatin1String("$carries")).toArray();
            QJsonArray after = marks.value(QLatin1String("$after")).toArray();
            // Named with what it holds: a later run's copy may take a removed one's name.
            const QString named = stored::copyMark(copy.absoluteFilePath());
            if (marks.contains(QLatin1String("$base"))) {
                progress_->carried = marks;
                carries.append(named);
            } else {
                progress_->carried = {};
                after.append(named);
            }
            if (!carries.isEmpty()) progress_->carried.insert(QLatin1String("$carries"), carries);
            if (!after.isEmpty()) progress_->carried.insert(QLatin1String("$after"), after);
        }
        read = json::Stored();
        read.doc = QJsonDocument(*settings);
        startedFrom_ = StartedFrom::copy;
        startedFromCopy_ = copy.absoluteFilePath();
        qWarning(
            "settings: %s is in conflict and this machine's side of it does not read whole; the "
            "run starts from %s, the newest whole copy kept of it, the file is left as it is",
            qPrintable(writtenPath_), qPrintable(startedFromCopy_));
        return;
    }
}

void Defaults::startedUnread() {
    // What the file held is not known to this run: a setting it changes has no value to be
    // measured from, and is offered once the file reads, never taken for the file's choice.
    unread_ = true;
    std::lock_guard<std::mutex> hold(progress_->lock);
    progress_->carried.insert(QLatin1String("$unread"), true);
}

void Defaults::load() {
    values_.clear();
    misread_.clear();
    fromFile_.clear();
    unreadable_ = false;
    startedAfresh_ = false;
    leftAsItIs_ = false;
    heldAside_ = false;
    conflict_ = false;
    unread_ = false;
    tooLarge_ = false;
    displaced_.clear();
    startedFrom_ = StartedFrom::file;
    startedFromCopy_.clear();
    unreadBytes_.clear();
    unreadRecords_.clear();
    keptNoted_.clear();
    damaged_.clear();
    writtenPath_ = platform::writtenPath(path_);
    origin_ = stored::fileItIs(writtenPath_);
    fileId_ = stored::fileIdOf(origin_);
    {
        std::lock_guard<std::mutex> hold(progress_->lock);
        progress_->origin = origin_;
        progress_->carried = {};
    }
    removeStaleTemporaries();
    // Of a file over the limit, as much as can be read.
    platform::FileRead file = platform::readRegularFile(path_, kMaxFileBytes);
    qint64 size = file.size;
    // A file over the limit in conflict, and its bytes where they could be read.
    bool largeConflict = false;
    QByteArray conflictBytes;
    {
        // Which file a linked settings file is, for its writes to tell whether it was replaced.
        std::lock_guard<std::mutex> hold(progress_->lock);
        progress_->linked = writtenPath_ != QFileInfo(path_).absoluteFilePath();
        progress_->target = writtenPath_;
        // What it holds, told by its bytes: a file over the limit is read again for them.
        progress_->content = file.ok() ? platform::contentOf(file.bytes)
                             : file.outcome == platform::FileRead::Outcome::tooLarge
                                 ? platform::contentOf(writtenPath_)
                                 : platform::FileContent{};
        progress_->file = platform::FileIdentity{file.device != 0 || file.inode != 0, file.device,
                                                 file.inode};
    }
    // A save through a link that the privacy lock lets write only in place left its whole
    // copy: read back only for a rewrite cut short.
    settleWholeCopy(file);
    using Outcome = platform::FileRead::Outcome;
    switch (file.outcome) {
        case Outcome::missing:
            return;
        case Outcome::read:
            break;
        case Outcome::tooLarge: {
            unreadable_ = tooLarge_ = true;
            size = file.size;
            // The values of the keys the program stores, wherever they lie: each is passed over
            // unread until its name is known, so that one huge value costs only itself.
            json::MemberScan scan([](const QString& key) { return keys::isStored(key); },
                                  kMaxReadBytes);
            bool wide = false;
            bool first = true;
            // Conflict markers anywhere, a piece's last bytes carried to the next.
            bool conflict = false;
            QByteArray carried = "\n";
            file =
                platform::readRegularFileInPieces(path_, kMaxScanBytes, [&](QByteArrayView piece) {
                    const auto encoding = QStringConverter::encodingForData(piece);
                    if (std::exchange(first, false) && encoding &&
                        *encoding != QStringConverter::Utf8)
                        return !(wide = true);
                    if (!conflict) {
                        carried += piece.first(std::min<qsizetype>(piece.size(), 8));
                        conflict = carried.contains("\n<<<<<<< ") ||
                                   piece.indexOf(QByteArrayView("\n<<<<<<< ")) >= 0;
                        carried = piece.last(std::min<qsizetype>(piece.size(), 8)).toByteArray();
                    }
                    scan.feed(piece);
                    return true;
                });
            // The user's file above the limit as below it (a link's, one in a repository's work
            // tree, one a merge left in conflict, the markers anywhere): never kept aside by its
            // name and replaced, the run goes on in its copy.
            if (conflict || progress_->linked ||
                stored::inWorkingTree(QFileInfo(writtenPath_).absolutePath())) {
                heldAside_ = true;
                qWarning(
                    "settings: %s is %lld bytes, more than %lld%s; left as it is and not written "
                    "over, this run's settings and records are kept in a copy and merged into it "
                    "once it reads whole",
                    qPrintable(writtenPath_), size, kMaxFileBytes,
                    conflict ? " and holds merge conflict markers" : "");
                // Its sides read as a smaller file's, where the whole of it can be read.
                largeConflict = conflict;
                if (conflict) conflictBytes = platform::readRegularFile(path_, kMaxReadBytes).bytes;
            }
            // A text in UTF-16 or UTF-32 is read up to the limit, and the keys it holds there.
            if (wide && file.ok()) file = platform::readRegularFile(path_, kMaxReadBytes, true);
            if (file.ok() || file.outcome == Outcome::tooLarge) {
                if (!wide) file.bytes = scan.object();
                QStringList large;
                for (const json::MemberScan::Member& m : scan.leftOut())
                    large << QStringLiteral("%1 (%2 bytes)").arg(m.name).arg(m.bytes);
                if (!large.isEmpty())
                    qWarning("settings: of %s, too large to read: %s", qPrintable(path_),
                             qPrintable(json::summary(large)));
                if (!wide && scan.notObject())
                    qWarning("settings: %s holds no object", qPrintable(path_));
                break;
            }
            startedAfresh_ = true;
            if (heldAside_) return;
            qWarning(
                "settings: %s is more than %lld bytes and could not be read (%s); kept "
                "beside it as it is (.unreadable) before it is next written, the settings "
                "start afresh",
                qPrintable(path_), kMaxFileBytes, qPrintable(file.why));
            return;
        }
        case Outcome::notRegular:
        case Outcome::failed:
            unreadable_ = startedAfresh_ = leftAsItIs_ = true;
            qWarning("settings: %s; left as it is, the settings start afresh and are not saved",
                     qPrintable(file.why));
            startedUnread();
            return;
    }
    // Whatever of it can be read is kept; the file itself is kept beside it before its
    // first rewrite (write()).
    json::Stored read = json::read(file.bytes, json::DataTexts::apart);
    QStringList setAside = read.setAside;
    // A list where the settings' object belongs is kept as a damaged file is.
    if (read.doc.isArray()) setAside << QStringLiteral("a list, not an object");
    if (!setAside.isEmpty() && !tooLarge_) {
        unreadable_ = true;
        // The user's file (a link's, one in a repository, one a merge left in conflict) is theirs
        // to mend: never written over, the run goes on in its copy until it reads whole.
        const bool conflict =
            file.bytes.startsWith("<<<<<<< ") || file.bytes.contains("\n<<<<<<< ");
        heldAside_ = progress_->linked || conflict ||
                     stored::inWorkingTree(QFileInfo(writtenPath_).absolutePath());
        if (heldAside_) {
            qWarning(
                "settings: %s could not be read whole (%s%s); left as it is and not written "
                "over, this run's settings and records are kept in a copy and merged into it "
                "once it reads whole",
                qPrintable(writtenPath_), conflict ? "merge conflict markers; " : "",
                qPrintable(json::summary(setAside)));
            conflict_ = conflict;
            if (conflict) startFromConflict(file.bytes, read);
        } else {
            unreadBytes_ = file.bytes;
            qWarning(
                "settings: %s could not be read whole (%s); the file is kept beside it as "
                "it is (.unreadable) before it is next written",
                qPrintable(path_), qPrintable(json::summary(setAside)));
        }
    }
    if (largeConflict) {
        conflict_ = true;
        startFromConflict(conflictBytes, read);
    }
    if (heldAside_ && startedFrom_ == StartedFrom::file) startedUnread();
    QJsonObject o = read.doc.object();
    if (tooLarge_) {
        // Only what the program stores is read of it, so that what it writes back stays
        // within the limit; the whole file is kept aside by its name.
        QStringList left;
        for (auto it = o.begin(); it != o.end();) {
            if (keys::isStored(it.key())) {
                ++it;
                continue;
            }
            left << it.key();
            it = o.erase(it);
        }
        qWarning(
            "settings: %s is %lld bytes, more than %lld: only the keys the program stores "
            "are read (%lld it does not store left out%s), %s",
            qPrintable(path_), size, kMaxFileBytes, qlonglong(left.size()),
            setAside.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + json::summary(setAside)),
            heldAside_ ? "the file is left as it is"
                       : "the file is kept beside it as it is (.unreadable) before it is next "
                         "written");
    }
    startedAfresh_ = o.isEmpty() && unreadable_;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // A long blob is decoded from the file's bytes; kept as it was written if it is not
        // base64.
        const auto apart = read.data.constFind(it.key());
        const bool inDocument = apart == read.data.cend();
        const QVariant v = inDocument
                               ? decode(it.value())
                               : decodeData(QByteArray::fromRawData(apart->data(), apart->size()));
        const auto asItWas = [&]() -> QJsonValue {
            if (inDocument) return it.value();
            return QJsonObject{{"$data", QString::fromLatin1(*apart)}};
        };
        values_.insert(it.key(), v.isValid() ? v : QVariant::fromValue(UnknownValue{asItWas()}));
        fromFile_.insert(it.key());
    }
    // The state a copy of this run's starts from, until a write replaces it.
    std::lock_guard<std::mutex> hold(progress_->lock);
    progress_->base = values_;
}

QVariant Defaults::object(const QString& key) const { return values_.value(key); }

bool Defaults::set(const QString& key, const QVariant& value) {
    // The value the store holds written back: no choice of the user's.
    bool unchanged = false;
    if (!value.isValid()) {
        if (!values_.contains(key)) return true;
        if (unreadable(key, value)) keepCopy(key);
        values_.remove(key);
        misread_.remove(key);
        fromFile_.remove(key);
    } else {
        // Bytes are told unchanged as bytes: the history's base64, made twice on every check to
        // be compared, cost more than the rest of its save.
        const bool bytes = value.metaType().id() == QMetaType::QByteArray;
        bool ok = true;
        const QJsonValue stored = bytes ? QJsonValue() : encode(value, &ok);
        if (!ok) {
            qWarning("settings: refused a value for \"%s\" that cannot be stored", qPrintable(key));
            return false;
        }
        unchanged = values_.contains(key);
        if (unchanged && bytes) {
            const QVariant& old = *values_.constFind(key);
            unchanged = old.metaType().id() == QMetaType::QByteArray &&
                        old.toByteArray() == value.toByteArray();
        } else if (unchanged) {
            bool oldOk = true;
            unchanged = encode(values_.value(key), &oldOk) == stored && oldOk;
        }
        // What no reader could read is kept before it is overwritten.
        if (!unchanged && unreadable(key, value)) keepCopy(key);
        values_.insert(key, value);
        forgetSetAside(key);
        misread_.remove(key);
        fromFile_.remove(key);
        // Models write back what they read (presets, places, the day's tally) on every start
        // and tick: when the file would come out byte for byte as it is, it is not rewritten.
        if (unchanged && !unsaved_ && !keptUnwritten_) {
            Q_EMIT changed(key);
            return true;
        }
    }
    unreadRecords_.remove(key);
    keptNoted_.remove(key);
    damaged_.remove(key);
    // A run that knew nothing of its file chose this value: offered once the file reads,
    // whatever an earlier run's copy it took in said the file held.
    if (!unchanged && unread_ && !fillingIn_) {
        std::lock_guard<std::mutex> hold(progress_->asideLock);
        progress_->chosenUnread.insert(key);
    }
    // A setting chosen again in this run overtakes what an earlier run's copy offers for it:
    // the copy must not offer the older choice at the next start. A model writing back what it
    // read chose nothing, whether or not a write is due.
    if (!unchanged && earlier_.offered.remove(key) > 0) settleCopies(true);
    if (!changedKeys_.contains(key)) changedKeys_ << key;
    const bool saved = save();
    Q_EMIT changed(key);
    return saved;
}

bool Defaults::fillIn(const QString& key, const QVariant& value) {
    if (values_.contains(key)) return set(key, value);
    {
        std::lock_guard<std::mutex> hold(progress_->asideLock);
        progress_->filled.insert(key, value);
    }
    // No choice, in a run that knew nothing of its file either.
    fillingIn_ = true;
    const bool saved = set(key, value);
    fillingIn_ = false;
    return saved;
}

void Defaults::forgetSetAside(const QString& key) {
    std::lock_guard<std::mutex> hold(progress_->asideLock);
    progress_->setAside.remove(key);
}

Defaults::Job Defaults::job() {
    keepNoted();
    Job j;
    j.path = path_;
    j.values = values_;
    j.fromFile = fromFile_;
    j.tooLarge = tooLarge_;
    j.leftAsItIs = leftAsItIs_;
    j.heldAside = heldAside_;
    j.keepFileAside = unreadable_ && !keptUnreadableFile_ && !heldAside_;
    j.unreadBytes = unreadBytes_;
    j.keys = std::exchange(changedKeys_, {});
    j.progress = progress_;
    // What was kept goes with this write; if it fails, the store is behind anyway (unsaved_).
    keptUnwritten_ = false;
    return j;
}

bool Defaults::save() {
    if (writer_) {
        ++outstanding_;
        writer_->post(job());
        return !unsaved_;
    }
    const Written w = write(job());
    written(w);
    return w.ok;
}

void Defaults::writeInBackground() {
    if (!writer_) writer_ = std::make_unique<Writer>(this);
}

void Defaults::finishWrites() {
    if (!writer_) return;
    // Changes held since a write failed are tried once more.
    if (unsaved_ && writer_->idle()) save();
    writer_->finish();
    // The outcomes, for the log and the store's state, as the event loop would hand them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool Defaults::finishWrites(double seconds) {
    if (!writer_) return true;
    // Off the store's thread nothing of the store is touched: the writer tries a failed write
    // again by itself, and the outcome is queued to the store.
    const bool own = QThread::currentThread() == thread();
    if (own && unsaved_ && writer_->idle()) save();
    const bool done = writer_->finish(seconds);
    if (done && own) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return done;
}

bool Defaults::writesDone() const { return !writer_ || writer_->idle(); }

void Defaults::whenWritten(QObject* context, std::function<void()> then) {
    if (outstanding_ > 0) {
        whenWritten_.emplace_back(context, std::move(then));
        return;
    }
    if (context) then();
}

void Defaults::written(const Written& w) {
    if (!w.writtenPath.isEmpty()) writtenPath_ = w.writtenPath;
    if (w.keptFile) {
        keptUnreadableFile_ = true;
        unreadBytes_.clear();
    }
    if (w.ok && !w.leftOut.isEmpty())
        qWarning("settings: %s written without %s, too large to write back as read",
                 qPrintable(w.writtenPath), qPrintable(w.leftOut.join(QStringLiteral(", "))));
    // Kept in the copy, not in the store: a value written since stays.
    const auto dropKept = [this](const QVariantMap& kept) {
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            if (values_.value(it.key()) != it.value()) continue;
            values_.remove(it.key());
            fromFile_.remove(it.key());
            misread_.remove(it.key());
        }
    };
    dropKept(w.stillAside);
    sessionCopy_ = w.ok ? QString() : w.sessionCopy;
    if (!w.setAside.isEmpty()) {
        dropKept(w.setAside);
        qWarning(
            "settings: %s would be more than %lld bytes; %s, which the program does not "
            "store, are kept in %s and left out of it",
            qPrintable(w.writtenPath), kMaxFileBytes, qPrintable(json::summary(w.setAside.keys())),
            qPrintable(w.setAsideIn));
    }
    const bool was = unsaved_;
    unsaved_ = !w.ok;
    problem_ = w.ok ? QString() : w.why;
    problemError_ = w.ok ? 0 : w.error;
    if (w.ok) {
        retry_.cancel();
        retryDelay_ = 0;
        if (was) qWarning("settings: %s written again", qPrintable(path_));
    } else {
        // Said once until a write succeeds: every change and every retry would say it again.
        // (Of a file left as it is, the load said it.)
        if (!was && !leftAsItIs_)
            qWarning("settings: %s; %s", qPrintable(w.why),
                     !w.sessionCopy.isEmpty()
                         ? "the next start merges them into the file, unless a save here succeeds "
                           "first"
                     : w.replaced
                         ? "changes hold in memory until the link names the file this run "
                           "wrote again"
                         : "the last good file is kept, changes hold in memory and are written "
                           "when the file can be written again");
        retryLater();
        for (const QString& key : w.keys) Q_EMIT saveFailed(key);
    }
    if (was != unsaved_) Q_EMIT writeFailingChanged(unsaved_);
    if (writer_) outstanding_ = std::max(0, outstanding_ - w.covers);
    if (outstanding_ == 0 && !whenWritten_.empty())
        for (const auto& [context, then] : std::exchange(whenWritten_, {}))
            if (context) then();
}

void Defaults::retryLater() {
    // A file left as it is is never written: nothing to try again.
    if (leftAsItIs_ || heldAside_ || retry_.isActive()) return;
    retryDelay_ = retryDelay_ <= 0 ? 5 : std::min(retryDelay_ * 2, 300.0);
    retry_ = scheduler().after(retryDelay_, this, [this] {
        if (unsaved_) save();
    });
}

bool Defaults::boolForKey(const QString& key) const {
    const QVariant v = values_.value(key);
    if (!v.isValid()) return false;
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    if (isNumber(v)) return v.toDouble() != 0;
    // A string is read as the platform reads it, and kept before anything replaces it.
    misread(key);
    if (v.metaType().id() == QMetaType::QString) return boolValueOfString(v.toString());
    return false;
}

qint64 Defaults::integerForKey(const QString& key) const {
    const QVariant v = values_.value(key);
    if (!v.isValid()) return 0;
    const int t = v.metaType().id();
    if (t == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (t == QMetaType::Double || t == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    if (isNumber(v)) return v.toLongLong();
    misread(key);
    if (t == QMetaType::QString) return integerValueOfString(v.toString());
    return 0;
}

std::optional<bool> Defaults::typedBool(const QString& key) const {
    const QVariant v = values_.value(key);
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    misread(key);
    return std::nullopt;
}

std::optional<qint64> Defaults::typedInteger(const QString& key) const {
    const QVariant v = values_.value(key);
    const int t = v.metaType().id();
    if (t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Long ||
        t == QMetaType::UInt)
        return v.toLongLong();
    if (t == QMetaType::Double || t == QMetaType::Float) {
        // A whole number stored as a double still counts as an integer.
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15)
            return static_cast<qint64>(d);
    }
    misread(key);
    return std::nullopt;
}

std::optional<double> Defaults::typedDouble(const QString& key) const {
    const QVariant v = values_.value(key);
    if (isNumber(v) && std::isfinite(v.toDouble())) return v.toDouble();
    misread(key);
    return std::nullopt;
}

std::optional<DateValue> Defaults::typedDate(const QString& key) const {
    const QVariant v = values_.value(key);
    if (v.metaType().id() == qMetaTypeId<DateValue>()) return v.value<DateValue>();
    misread(key);
    return std::nullopt;
}

std::optional<QByteArray> Defaults::typedData(const QString& key) const {
    const QVariant v = values_.value(key);
    if (v.metaType().id() == QMetaType::QByteArray) return v.toByteArray();
    misread(key);
    return std::nullopt;
}

std::optional<QString> Defaults::typedString(const QString& key) const {
    const QVariant v = values_.value(key);
    if (v.metaType().id() == QMetaType::QString) return v.toString();
    misread(key);
    return std::nullopt;
}

std::optional<QStringList> Defaults::typedStringArray(const QString& key) const {
    const QVariant v = values_.value(key);
    QStringList out;
    if (isList(v)) {
        for (const QVariant& e : v.toList())
            if (e.metaType().id() == QMetaType::QString) out << e.toString();
        if (out.size() == v.toList().size()) return out;
    }
    misread(key);
    return std::nullopt;
}

}  // namespace sv