#include "system/Defaults.h"

#include "platform/files/StoredFile.h"
#include "system/Clock.h"
#include "system/OwnerOnly.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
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

// What a write needs, taken on the store's thread. Qt's containers share their data: taking them
// copies nothing, and the store's own change after it makes its copy then.
struct Defaults::Job {
    QString path;
    QVariantMap values;
    // Values read from a file over the limit and not written since.
    QSet<QString> fromFile;
    bool tooLarge = false;
    bool leftAsItIs = false;
    // The file was read in part or not at all and is to be kept before it is written over.
    bool keepFileAside = false;
    QByteArray unreadBytes;
    // The keys changed since the write before, for saveFailed.
    QStringList keys;
    // The jobs asked for that this one stands for (a newer one replaces one not yet begun).
    int covers = 1;
    std::shared_ptr<Progress> progress;
};

struct Defaults::Written {
    bool ok = false;
    int error = 0;
    QString why;
    QString writtenPath;
    // The file read in part or not at all is kept now.
    bool keptFile = false;
    // Read values left out, too large to write back as read.
    QStringList leftOut;
    // Keys the program does not store, left out to fit and kept in `setAsideIn` with the rest.
    QVariantMap setAside;
    QString setAsideIn;
    QStringList keys;
    int covers = 1;
};

// What the writes of one store did that a later write must not do again: a write asked for
// before the outcome of one under way reached the store carries the store's state as it was.
struct Defaults::Progress {
    std::mutex lock;
    bool fileKept = false;
    QSet<QString> setAside;
};

// The thread that writes a store's file: it takes the newest job, writes it, and hands the
// outcome to the store's thread. A job not yet begun is replaced by a newer one, which holds
// every change it held.
class Defaults::Writer {
public:
    explicit Writer(Defaults* owner) : owner_(owner) {}
    ~Writer() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            owner_ = nullptr;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(Job job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (pending_) {
                // Its changed keys go with the newer one.
                QStringList keys = pending_->keys;
                keys += job.keys;
                job.keys = keys;
                job.covers += pending_->covers;
            }
            pending_ = std::move(job);
            // Started with the first write: after the privacy lock, which binds only threads
            // started after it.
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    bool idle() {
        std::lock_guard<std::mutex> hold(lock_);
        return !pending_ && !busy_;
    }

    void finish() {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return !pending_ && !busy_; });
    }

    bool finish(double seconds) {
        std::unique_lock<std::mutex> hold(lock_);
        return done_.wait_for(hold, std::chrono::duration<double>(seconds),
                              [this] { return !pending_ && !busy_; });
    }

private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return pending_ || stop_; });
                if (!pending_) return;
                job = std::move(*pending_);
                pending_.reset();
                busy_ = true;
            }
            const Written w = Defaults::write(job);
            {
                std::lock_guard<std::mutex> hold(lock_);
                busy_ = false;
                // Posted under the lock: the store clears owner_ under it before it goes.
                if (owner_)
                    QMetaObject::invokeMethod(
                        owner_, [owner = owner_, w] { owner->written(w); }, Qt::QueuedConnection);
            }
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<Job> pending_;
    bool busy_ = false;
    bool stop_ = false;
    Defaults* owner_;
    std::thread thread_;
};

Defaults::Defaults(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), progress_(std::make_shared<Progress>()) {
    load();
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

void Defaults::removeStaleTemporaries() const {
    // A write makes ".<name>.XXXXXX" beside the file it replaces and renames it over it; one
    // left there was cut short by a kill or a crash (one copy runs at a time, and it writes
    // only from here). So does the whole copy kept before a rewrite in place.
    QStringList files{writtenPath_};
    if (const QString whole = wholeCopyOf(path_); !whole.isEmpty()) files << whole;
    for (const QString& file : files) {
        const QFileInfo target(file);
        QDir folder = target.absoluteDir();
        const QString prefix = "." + target.fileName() + ".";
        const QStringList found = folder.entryList({prefix + "??????"}, QDir::Files | QDir::Hidden);
        for (const QString& name : found) {
            const QString rest = name.mid(prefix.size());
            if (std::all_of(rest.begin(), rest.end(),
                            [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }) &&
                folder.remove(name))
                qWarning("settings: removed %s, a write cut short",
                         qPrintable(folder.filePath(name)));
        }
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
    keptNoted_.clear();
    damaged_.clear();
    writtenPath_ = platform::writtenPath(path_);
    removeStaleTemporaries();
    // Of a file over the limit, as much as can be read.
    platform::FileRead file = platform::readRegularFile(path_, kMaxFileBytes);
    qint64 size = file.size;
    // A save through a link that the privacy lock lets write only in place: a rewrite cut short
    // left the whole settings in the copy beside the link.
    const QString whole = wholeCopyOf(path_);
    if (!whole.isEmpty() && QFileInfo::exists(whole)) {
        const platform::FileRead copy = platform::readRegularFile(whole, kMaxFileBytes);
        const json::Stored read = copy.ok() ? json::read(copy.bytes) : json::Stored();
        if (read.whole() && read.doc.isObject() && copy.bytes != file.bytes) {
            qWarning("settings: a save to %s was cut short; read from %s, which it wrote first",
                     qPrintable(writtenPath_), qPrintable(whole));
            file = copy;
            // The file is written again with the first change, whatever it is.
            keptUnwritten_ = true;
        }
    }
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
            file =
                platform::readRegularFileInPieces(path_, kMaxScanBytes, [&](QByteArrayView piece) {
                    const auto encoding = QStringConverter::encodingForData(piece);
                    if (std::exchange(first, false) && encoding &&
                        *encoding != QStringConverter::Utf8)
                        return !(wide = true);
                    scan.feed(piece);
                    return true;
                });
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
            return;
    }
    // Whatever of it can be read is kept; the file itself is kept beside it before its
    // first rewrite (write()).
    const json::Stored read = json::read(file.bytes, json::DataTexts::apart);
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
            "are read (%lld it does not store left out%s), the file is kept beside it as it is "
            "(.unreadable) "
            "before it is next written",
            qPrintable(path_), size, kMaxFileBytes, qlonglong(left.size()),
            setAside.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + json::summary(setAside)));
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
        // Bytes are told unchanged as bytes: the history's base64, made twice on every check to
        // be compared, cost more than the rest of its save.
        const bool bytes = value.metaType().id() == QMetaType::QByteArray;
        bool ok = true;
        const QJsonValue stored = bytes ? QJsonValue() : encode(value, &ok);
        if (!ok) {
            qWarning("settings: refused a value for \"%s\" that cannot be stored", qPrintable(key));
            return false;
        }
        bool unchanged = values_.contains(key);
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
    if (!changedKeys_.contains(key)) changedKeys_ << key;
    const bool saved = save();
    Q_EMIT changed(key);
    return saved;
}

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

// The records that did not read as they are kept: the first of them up to the bound, one record
// a newer version wrote must not cost a copy of the whole list.
QByteArray recordsCopy(const QJsonArray& elements, qsizetype* kept = nullptr) {
    QJsonArray out;
    qint64 bytes = 2;
    for (const QJsonValue& e : elements) {
        bytes += QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact).size() - 1;
        if (bytes > Defaults::kUnreadableBytes) break;
        out.append(e);
    }
    if (kept) *kept = out.size();
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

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
        const QJsonValue j = encode(value, &ok);
        const qint64 size =
            (j.isObject()  ? QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact).size()
             : j.isArray() ? QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact).size()
                           : 0);
        if (size > Defaults::kUnreadableBytes) return std::nullopt;
    }
    return value;
}

// What a value takes in the file, written compact.
qint64 fileBytes(const QVariant& value) {
    bool ok = true;
    return QJsonDocument(QJsonArray{encode(value, &ok)}).toJson(QJsonDocument::Compact).size() - 2;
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
    const QVariant copy(recordsCopy(elements));
    for (int n = 0; n < kKeptCopies; ++n)
        if (values_.value(copyName(key, n)) == copy) return false;
    return true;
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
        if (it.key() != copy && isKeptCopy(it.key())) total += fileBytes(it.value());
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
    // The records themselves, the first of them up to the bound. They replace what an earlier
    // damage kept (records, as bytes); a value of another kind under that name, read from the
    // file, is not the program's to drop: they go beside it.
    qsizetype kept = 0;
    const QByteArray copy = recordsCopy(elements, &kept);
    const QString first = copyName(key, 0);
    const auto there = values_.constFind(first);
    std::optional<QString> place = first;
    if (there != values_.cend() && there->metaType().id() != QMetaType::QByteArray)
        place = copyPlace(key, QVariant(copy));
    else if (there != values_.cend() && *there == QVariant(copy))
        place.reset();
    if (!place) return false;
    const QString& name = *place;
    if (kept < elements.size())
        qWarning(
            "settings: %lld of %lld unreadable records under \"%s\" kept aside, the rest "
            "is more than %lld bytes",
            qlonglong(kept), qlonglong(elements.size()), qPrintable(key), kUnreadableBytes);
    if (!copyFits(key, name, fileBytes(copy))) return false;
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
            qPrintable(key), fileBytes(values_.value(key)));
        return false;
    }
    const std::optional<QString> place = copyPlace(key, *value);
    if (!place) return false;
    const QString& copy = *place;
    if (!copyFits(key, copy, fileBytes(*value))) return false;
    if (cut)
        qWarning("settings: the unreadable value under \"%s\" is kept aside cut to %lld bytes",
                 qPrintable(key), kUnreadableBytes);
    values_.insert(copy, *value);
    fromFile_.remove(copy);
    misread_.remove(copy);
    return true;
}

Defaults::Job Defaults::job() {
    keepNoted();
    Job j;
    j.path = path_;
    j.values = values_;
    j.fromFile = fromFile_;
    j.tooLarge = tooLarge_;
    j.leftAsItIs = leftAsItIs_;
    j.keepFileAside = unreadable_ && !keptUnreadableFile_;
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
    if (unsaved_ && writer_->idle()) save();
    const bool done = writer_->finish(seconds);
    if (done) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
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
    if (!w.setAside.isEmpty()) {
        // Kept in the copy, not in the store: a value written since stays.
        for (auto it = w.setAside.cbegin(); it != w.setAside.cend(); ++it) {
            if (values_.value(it.key()) != it.value()) continue;
            values_.remove(it.key());
            fromFile_.remove(it.key());
            misread_.remove(it.key());
        }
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
            qWarning(
                "settings: %s; the last good file is kept, changes hold in memory and "
                "are written when the file can be written again",
                qPrintable(w.why));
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
    if (leftAsItIs_ || retry_.isActive()) return;
    retryDelay_ = retryDelay_ <= 0 ? 5 : std::min(retryDelay_ * 2, 300.0);
    retry_ = scheduler().after(retryDelay_, this, [this] {
        if (unsaved_) save();
    });
}

namespace {

// A copy of the file kept aside: beside the file it is, where the settings file is a link
// (the link stays), under the next free number up to the bound, the last holding the newest.
// Where that folder takes no new file (the privacy lock grants a linked file alone), in the
// settings folder.
QString keptFileName(const QString& beside) {
    const QString base = beside + QStringLiteral(".unreadable");
    for (int n = 0; n < Defaults::kKeptCopies - 1; ++n) {
        const QString name = n ? base + QLatin1Char('.') + QString::number(n) : base;
        if (!QFileInfo::exists(name)) return name;
    }
    return base + QLatin1Char('.') + QString::number(Defaults::kKeptCopies - 1);
}

bool refusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Keeps a copy written by `keep` beside `target`, or failing that beside the settings file
// `path`; the copy's name in `as`.
platform::FileWrite keepBeside(const QString& target, const QString& path, QString* as,
                               const std::function<platform::FileWrite(const QString&)>& keep) {
    *as = keptFileName(target);
    platform::FileWrite kept = keep(*as);
    if (kept.ok || !refusedHere(kept.error) ||
        QFileInfo(target).absolutePath() == QFileInfo(path).absolutePath())
        return kept;
    *as = keptFileName(path);
    return keep(*as);
}

}  // namespace

QString Defaults::wholeCopyOf(const QString& path) {
    // Only a link is written in place.
    if (platform::writtenPath(path) == QFileInfo(path).absoluteFilePath()) return {};
    return path + QStringLiteral(".whole");
}

Defaults::Written Defaults::write(const Job& job) {
    Written w;
    w.keys = job.keys;
    w.covers = job.covers;
    const QString target = platform::writtenPath(job.path);
    w.writtenPath = target;
    if (job.leftAsItIs) {
        w.why = job.path + ": not written over, it could not be read";
        w.error = EEXIST;
        return w;
    }
    makeOwnerOnlyFolder(QFileInfo(job.path).absolutePath());
    Progress& progress = *job.progress;
    std::lock_guard<std::mutex> hold(progress.lock);
    QJsonObject o;
    for (auto it = job.values.begin(); it != job.values.end(); ++it) {
        // Kept aside by an earlier write, not yet out of the store.
        if (progress.setAside.contains(it.key())) continue;
        bool ok = true;
        const QJsonValue j = encode(it.value(), &ok);
        if (ok) o.insert(it.key(), j);
    }
    const auto text = [&o] {
        const QJsonDocument doc(o);
        QByteArray t = doc.toJson(QJsonDocument::Compact);
        if (t.size() <= kIndentedBytes) t = doc.toJson(QJsonDocument::Indented);
        return t;
    };
    QByteArray bytes = text();
    const QJsonObject whole = o;
    QStringList leftOut;
    if (bytes.size() > kMaxFileBytes) {
        // Values left out until it fits, the largest first, of those `which` takes. A file this
        // large is written compact: each takes its member's bytes with it.
        const auto leave = [&](const std::function<bool(const QString&)>& which, QStringList& out) {
            std::vector<std::pair<qint64, QString>> sized;
            for (auto it = o.begin(); it != o.end(); ++it)
                if (which(it.key()))
                    sized.emplace_back(QJsonDocument(QJsonObject{{it.key(), it.value()}})
                                               .toJson(QJsonDocument::Compact)
                                               .size() -
                                           1,
                                       it.key());
            std::sort(sized.begin(), sized.end(), std::greater<>());
            qint64 estimate = bytes.size();
            for (const auto& [size, key] : sized) {
                if (estimate <= kMaxFileBytes) break;
                o.remove(key);
                out << key;
                estimate -= size;
            }
            if (!out.isEmpty()) bytes = text();
        };
        // What the program does not store goes first (another version's keys, kept copies):
        // the store's whole document is kept beside the file before they are left out of it.
        QStringList unknown;
        leave([](const QString& key) { return !keys::isStored(key); }, unknown);
        for (const QString& key : unknown) w.setAside.insert(key, job.values.value(key));
        // Of a file read over the limit, which is kept aside whole, the largest values not yet
        // written again are left out next: they hold in memory, and their owners write them
        // back bounded.
        if (job.tooLarge && bytes.size() > kMaxFileBytes)
            leave([&job](const QString& key) { return job.fromFile.contains(key); }, leftOut);
    }
    // Never a file its own reader would not read whole: the last good one stays.
    if (bytes.size() > kMaxFileBytes) {
        w.setAside.clear();
        w.why = QStringLiteral(
                    "%1: not written, it would be %2 bytes, more than the %3 it is read "
                    "up to")
                    .arg(target)
                    .arg(bytes.size())
                    .arg(kMaxFileBytes);
        w.error = EFBIG;
        return w;
    }
    const auto failed = [&w](const platform::FileWrite& f) {
        w.why = f.why;
        w.error = f.error;
        return w;
    };
    // Never overwrite a file we could not read whole without keeping it.
    if (job.keepFileAside && !progress.fileKept && QFileInfo::exists(target)) {
        QString as;
        const platform::FileWrite kept =
            keepBeside(target, job.path, &as, [&](const QString& copy) -> platform::FileWrite {
                if (!job.tooLarge)
                    return platform::writeWholeFile(copy, job.unreadBytes, kOwnerOnlyMode);
                // Too large to hold: kept by its name, or copied a piece at a time where its
                // folder takes no new name.
                if (::rename(QFile::encodeName(target).constData(),
                             QFile::encodeName(copy).constData()) == 0) {
                    // It keeps its mode, which an older version left readable to all.
                    QFile::setPermissions(copy, kOwnerOnlyFile);
                    return {true, 0, {}};
                }
                const int error = errno;
                if (refusedHere(error) || error == EXDEV)
                    return platform::copyWholeFile(target, copy, kOwnerOnlyMode);
                return {false, error ? error : EACCES,
                        target + QStringLiteral(": could not be kept aside as ") + copy};
            });
        if (!kept.ok) return failed(kept);
        progress.fileKept = w.keptFile = true;
    }
    if (!w.setAside.isEmpty()) {
        const platform::FileWrite kept =
            keepBeside(target, job.path, &w.setAsideIn, [&](const QString& copy) {
                return platform::writeWholeFile(
                    copy, QJsonDocument(whole).toJson(QJsonDocument::Compact), kOwnerOnlyMode);
            });
        if (!kept.ok) {
            w.setAside.clear();
            return failed(kept);
        }
        for (auto it = w.setAside.cbegin(); it != w.setAside.cend(); ++it)
            progress.setAside.insert(it.key());
    }
    w.leftOut = leftOut;
    // A new file would follow the umask and a replaced one keep its old mode. Where the privacy
    // lock grants a linked file alone (its folder takes no new file), it is rewritten in place,
    // its bytes kept whole in the settings folder first.
    const QString copy = wholeCopyOf(job.path);
    const platform::FileWrite file = platform::writeWholeFile(
        job.path, bytes, kOwnerOnlyMode,
        copy.isEmpty() ? platform::WriteMode::atomic : platform::WriteMode::atomicOrInPlace, copy);
    if (!file.ok) return failed(file);
    w.ok = true;
    return w;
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
