#include "system/Defaults.h"

#include "platform/files/StoredFile.h"
#include "system/Clock.h"
#include "system/OwnerOnly.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <vector>

namespace sv {

namespace {

Defaults* gOverride = nullptr;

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
            if (kind == QLatin1String("$data") && inner.isString()) {
                auto bytes = QByteArray::fromBase64Encoding(
                    inner.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!bytes) return QVariant();
                return *bytes;
            }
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

bool isNumber(const QVariant& v) {
    const int t = v.metaType().id();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double ||
           t == QMetaType::Float || t == QMetaType::UInt || t == QMetaType::Long;
}

bool isList(const QVariant& v) {
    const int t = v.metaType().id();
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

// Whether a reader of the kind `written` is could take `old`. The platform-style readers of
// Booleans and integers take Booleans and numbers alike; a list or dictionary takes an old one
// whose every element some element of the written one would take (an empty one tells nothing
// of its elements).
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

Defaults::Defaults(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    load();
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

QString Defaults::writtenPath() const { return platform::writtenPath(path_); }

void Defaults::removeStaleTemporaries() const {
    // A write makes ".<name>.XXXXXX" beside the file it replaces and renames it over it; one
    // left there was cut short by a kill or a crash (one copy runs at a time, and it writes
    // only from here).
    const QFileInfo target(writtenPath());
    QDir folder = target.absoluteDir();
    const QString prefix = "." + target.fileName() + ".";
    const QStringList found = folder.entryList({prefix + "??????"}, QDir::Files | QDir::Hidden);
    for (const QString& name : found) {
        const QString rest = name.mid(prefix.size());
        if (std::all_of(rest.begin(), rest.end(),
                        [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }) &&
            folder.remove(name))
            qWarning("settings: removed %s, a write cut short", qPrintable(folder.filePath(name)));
    }
}

void Defaults::load() {
    values_.clear();
    misread_.clear();
    fromFile_.clear();
    unreadable_ = false;
    startedAfresh_ = false;
    leftAsItIs_ = false;
    tooLarge_ = false;
    unreadBytes_.clear();
    unreadRecords_.clear();
    removeStaleTemporaries();
    // Of a file over the limit, as much as can be read.
    platform::FileRead file = platform::readRegularFile(path_, kMaxFileBytes);
    qint64 size = file.size;
    using Outcome = platform::FileRead::Outcome;
    switch (file.outcome) {
        case Outcome::missing:
            return;
        case Outcome::read:
            break;
        case Outcome::tooLarge:
            unreadable_ = tooLarge_ = true;
            size = file.size;
            file = platform::readRegularFile(path_, kMaxReadBytes, true);
            if (file.outcome == Outcome::read || file.outcome == Outcome::tooLarge) break;
            startedAfresh_ = true;
            qWarning(
                "settings: %s is more than %lld bytes and could not be read (%s); kept "
                "beside it as it is (.unreadable) before it is next written, the settings "
                "start afresh",
                qPrintable(path_), kMaxFileBytes, qPrintable(file.why));
            return;
        case Outcome::notRegular:
        case Outcome::failed:
            unreadable_ = startedAfresh_ = leftAsItIs_ = true;
            qWarning("settings: %s; left as it is, the settings start afresh and are not saved",
                     qPrintable(file.why));
            return;
    }
    // Whatever of it can be read is kept; the file itself is kept beside it before its
    // first rewrite (write()).
    const json::Stored read = json::read(file.bytes);
    QStringList setAside = read.setAside;
    // A list where the settings' object belongs is kept as a damaged file is.
    if (read.doc.isArray()) setAside << QStringLiteral("a list, not an object");
    if (!setAside.isEmpty() && !tooLarge_) {
        unreadable_ = true;
        unreadBytes_ = file.bytes;
        qWarning("settings: %s could not be read whole (%s); the file is kept beside it as "
                 "it is (.unreadable) before it is next written",
                 qPrintable(path_), qPrintable(json::summary(setAside)));
    }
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
            "are read (%lld left out%s), the file is kept beside it as it is (.unreadable) "
            "before it is next written",
            qPrintable(path_), size, kMaxFileBytes, qlonglong(left.size()),
            setAside.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + json::summary(setAside)));
    }
    startedAfresh_ = o.isEmpty() && unreadable_;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QVariant v = decode(it.value());
        values_.insert(it.key(), v.isValid() ? v : QVariant::fromValue(UnknownValue{it.value()}));
        fromFile_.insert(it.key());
    }
}

QVariant Defaults::object(const QString& key) const { return values_.value(key); }

bool Defaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        if (!values_.contains(key)) return true;
        if (unreadable(key, value)) keepCopy(key);
        values_.remove(key);
        misread_.remove(key);
        fromFile_.remove(key);
    } else {
        bool ok = true;
        const QJsonValue stored = encode(value, &ok);
        if (!ok) {
            qWarning("settings: refused a value for \"%s\" that cannot be stored", qPrintable(key));
            return false;
        }
        bool unchanged = values_.contains(key);
        if (unchanged) {
            bool oldOk = true;
            unchanged = encode(values_.value(key), &oldOk) == stored && oldOk;
        }
        // What no reader could read is kept before it is overwritten.
        if (!unchanged && unreadable(key, value)) keepCopy(key);
        values_.insert(key, value);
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
    const bool saved = save();
    if (!saved) Q_EMIT saveFailed(key);
    Q_EMIT changed(key);
    return saved;
}

void Defaults::keepUnreadable(const QString& key, bool saveNow) {
    const auto noted = unreadRecords_.constFind(key);
    bool kept = false;
    if (noted != unreadRecords_.cend()) {
        const QJsonArray elements = *noted;
        unreadRecords_.remove(key);
        kept = keepRecords(key, elements);
    } else {
        kept = keepCopy(key);
    }
    if (kept && saveNow)
        save();
    else if (kept)
        keptUnwritten_ = true;
}

void Defaults::noteUnreadable(const QString& key, const QJsonArray& elements) const {
    unreadRecords_.insert(key, elements);
}

bool Defaults::keepRecords(const QString& key, const QJsonArray& elements) {
    // The records themselves, the first of them up to the bound: one record a newer version
    // wrote must not cost a copy of the whole list. They replace what an earlier damage kept.
    QJsonArray kept;
    qint64 bytes = 2;
    for (const QJsonValue& e : elements) {
        bytes += QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact).size() - 1;
        if (bytes > kUnreadableBytes) break;
        kept.append(e);
    }
    if (kept.size() < elements.size())
        qWarning(
            "settings: %lld of %lld unreadable records under \"%s\" kept aside, the rest "
            "is more than %lld bytes",
            qlonglong(kept.size()), qlonglong(elements.size()), qPrintable(key), kUnreadableBytes);
    const QVariant copy = QJsonDocument(kept).toJson(QJsonDocument::Compact);
    const QString name = key + ".unreadable";
    if (values_.value(name) == copy) return false;
    values_.insert(name, copy);
    fromFile_.remove(name);
    misread_.remove(name);
    return true;
}

bool Defaults::unreadable(const QString& key, const QVariant& value) const {
    const auto it = values_.constFind(key);
    if (it == values_.cend()) return false;
    if (isUnknown(*it) || misread_.contains(key)) return true;
    // Written with no read before: a value found in the file that no reader of the new
    // value's kind takes (a value this run wrote is of its own kind).
    return value.isValid() && fromFile_.contains(key) && !fits(*it, value);
}

void Defaults::misread(const QString& key) const {
    if (values_.contains(key)) misread_.insert(key);
}

bool Defaults::keepCopy(const QString& key) {
    if (!values_.contains(key)) return false;
    QVariant value = values_.value(key);
    // At most the bound: bytes and text are cut to it, a larger value of another kind is
    // not copied (the log says so).
    const int type = value.metaType().id();
    if (type == QMetaType::QByteArray && value.toByteArray().size() > kUnreadableBytes) {
        value = value.toByteArray().left(kUnreadableBytes);
    } else if (type == QMetaType::QString && value.toString().size() > kUnreadableBytes / 2) {
        value = value.toString().left(kUnreadableBytes / 2);
    } else if (type != QMetaType::QByteArray && type != QMetaType::QString) {
        bool ok = true;
        const QJsonValue j = encode(value, &ok);
        const qint64 size =
            (j.isObject()  ? QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).size()
             : j.isArray() ? QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).size()
                           : 0);
        if (size > kUnreadableBytes) {
            qWarning(
                "settings: the unreadable value under \"%s\" (%lld bytes) is too large to "
                "keep aside",
                qPrintable(key), size);
            return false;
        }
    }
    if (value != values_.value(key))
        qWarning("settings: the unreadable value under \"%s\" is kept aside cut to %lld bytes",
                 qPrintable(key), kUnreadableBytes);
    // A copy once kept is never overwritten: a further one goes beside it under a new number.
    const QString base = key + ".unreadable";
    QString copy = base;
    for (int n = 1; values_.contains(copy); ++n) {
        if (values_.value(copy) == value) return false;
        copy = base + "." + QString::number(n);
    }
    values_.insert(copy, value);
    return true;
}

bool Defaults::save() {
    QString why;
    const bool written = write(&why);
    const bool was = unsaved_;
    unsaved_ = !written;
    problem_ = written ? QString() : why;
    if (written) problemError_ = 0;
    if (written) keptUnwritten_ = false;
    if (written) {
        retry_.cancel();
        retryDelay_ = 0;
        if (was) qWarning("settings: %s written again", qPrintable(path_));
    } else {
        // Said once until a write succeeds: every change and every retry would say it again.
        // (Of a file left as it is, the load said it.)
        if (!was && !leftAsItIs_)
            qWarning("settings: %s; the last good file is kept, changes hold in memory and "
                     "are written when the file can be written again",
                     qPrintable(why));
        retryLater();
    }
    if (was != unsaved_) Q_EMIT writeFailingChanged(unsaved_);
    return written;
}

void Defaults::retryLater() {
    // A file left as it is is never written: nothing to try again.
    if (leftAsItIs_ || retry_.isActive()) return;
    retryDelay_ = retryDelay_ <= 0 ? 5 : std::min(retryDelay_ * 2, 300.0);
    retry_ = scheduler().after(retryDelay_, this, [this] {
        if (unsaved_) save();
    });
}

bool Defaults::keepFileAside(QString* why) {
    // Beside the file itself, where the settings file is a link to it: the link stays.
    const QString file = writtenPath();
    // An earlier kept copy stays; this one goes beside it under the next free number.
    const QString base = file + ".unreadable";
    QString copy = base;
    for (int n = 1; QFile::exists(copy); ++n) copy = base + "." + QString::number(n);
    if (tooLarge_) {
        // Too large to hold or copy: kept by its name.
        keptUnreadableFile_ = QFile::rename(file, copy);
        if (!keptUnreadableFile_) *why = file + ": could not be kept aside as " + copy;
        if (!keptUnreadableFile_) problemError_ = EACCES;
        // It keeps its mode, which an older version left readable to all.
        else QFile::setPermissions(copy, kOwnerOnlyFile);
        return keptUnreadableFile_;
    }
    const platform::FileWrite kept = platform::writeWholeFile(copy, unreadBytes_, kOwnerOnlyMode);
    keptUnreadableFile_ = kept.ok;
    if (!kept.ok) *why = kept.why;
    if (!kept.ok)
        problemError_ = kept.error;
    else unreadBytes_.clear();
    return kept.ok;
}

bool Defaults::write(QString* why) {
    problemError_ = 0;
    if (leftAsItIs_) {
        *why = path_ + ": not written over, it could not be read";
        problemError_ = EEXIST;
        return false;
    }
    const QFileInfo info(path_);
    makeOwnerOnlyFolder(info.absolutePath());
    QJsonObject o;
    // The values read from the file, with the size of each.
    std::vector<std::pair<qsizetype, QString>> read;
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        bool ok = true;
        const QJsonValue j = encode(it.value(), &ok);
        if (!ok) continue;
        o.insert(it.key(), j);
        if (tooLarge_ && fromFile_.contains(it.key())) {
            const QVariant v = it.value();
            read.emplace_back(v.metaType().id() == QMetaType::QByteArray
                                  ? v.toByteArray().size() * 4 / 3
                                  : QJsonDocument(QJsonObject{{it.key(), j}})
                                        .toJson(QJsonDocument::Compact)
                                        .size(),
                              it.key());
        }
    }
    const auto text = [&o] {
        const QJsonDocument doc(o);
        QByteArray t = doc.toJson(QJsonDocument::Compact);
        if (t.size() <= kIndentedBytes) t = doc.toJson(QJsonDocument::Indented);
        return t;
    };
    QByteArray bytes = text();
    // Of a file read over the limit, which is kept aside whole, the largest values not yet
    // written again are left out until it fits: they hold in memory, and their owners write
    // them back bounded.
    std::sort(read.begin(), read.end(), std::greater<>());
    QStringList leftOut;
    for (size_t i = 0; bytes.size() > kMaxFileBytes && i < read.size(); ++i) {
        o.remove(read[i].second);
        leftOut << read[i].second;
        bytes = text();
    }
    // Never a file its own reader would not read whole: the last good one stays.
    if (bytes.size() > kMaxFileBytes) {
        *why = QStringLiteral(
                   "%1: not written, it would be %2 bytes, more than the %3 it is read "
                   "up to")
                   .arg(writtenPath())
                   .arg(bytes.size())
                   .arg(kMaxFileBytes);
        problemError_ = EFBIG;
        return false;
    }
    // Never overwrite a file we could not read whole without keeping it.
    if (unreadable_ && !keptUnreadableFile_ && QFileInfo::exists(writtenPath()) &&
        !keepFileAside(why))
        return false;
    if (!leftOut.isEmpty())
        qWarning("settings: %s written without %s, too large to write back as read",
                 qPrintable(writtenPath()), qPrintable(leftOut.join(QStringLiteral(", "))));
    // A new file would follow the umask and a replaced one keep its old mode.
    const platform::FileWrite written = platform::writeWholeFile(path_, bytes, kOwnerOnlyMode);
    if (!written.ok) *why = written.why;
    if (!written.ok) problemError_ = written.error;
    return written.ok;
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
