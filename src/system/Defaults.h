#pragma once
// The typed defaults backend: one JSON file under the user's config folder. Values keep their
// type (Boolean, integer, double, string, data, date, array); every write goes straight to disk
// through an atomic save, and a failed one leaves the last good file and is tried again later.
#include "system/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace sv {

// Dates are seconds since the Unix epoch; a date value in a QVariant is held as `DateValue`.
struct DateValue {
    double unixSeconds = 0;
    bool operator==(const DateValue&) const = default;
};

// A stored value of a shape no reader knows (an object that is no typed value, a null, a typed
// value holding the wrong kind of data): held as it was read and written back unchanged;
// every typed reader sees none. Before anything overwrites or removes it, it is kept as
// "<key>.unreadable". So is a value of a known shape that the key's reader does not take (see
// set()).
struct UnknownValue {
    QJsonValue json;
    bool operator==(const UnknownValue&) const = default;
};

class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(QString path, QObject* parent = nullptr);

    // The process-wide store, created on first use at defaultPath().
    static Defaults& shared();
    // Tests point the shared store elsewhere; nullptr restores the default.
    static void setShared(Defaults* d);
    // $SORVELIMAK_CONFIG_DIR, else $XDG_CONFIG_HOME/sorvelimak, else ~/.config/sorvelimak.
    static QString configDir();
    static QString defaultPath();

    // A settings file larger than this is not read whole: it is kept aside by its name and of
    // it only the keys the program stores are read (a learned user's file is some tens of kB, a
    // month of live checks a few MB). Nothing larger is ever written.
    static constexpr qint64 kMaxFileBytes = qint64(8) << 20;
    // Of a file over the limit, at most this much is read (the rest is cut off).
    static constexpr qint64 kMaxReadBytes = qint64(32) << 20;
    // A value kept aside as "<key>.unreadable" holds at most this many bytes.
    static constexpr qint64 kUnreadableBytes = qint64(64) << 10;
    // A file whose compact text is up to this size is written indented, to be read by
    // people; a larger one compact, so that a file read within the limit is written back
    // within it.
    static constexpr qint64 kIndentedBytes = qint64(256) << 10;

    const QString& path() const { return path_; }
    bool loadedCleanly() const { return !unreadable_; }
    // The file was there but nothing of it could be read: the settings start afresh.
    bool startedAfresh() const { return startedAfresh_; }
    // The file was there but could not be opened as a regular file (no permission, a FIFO, a
    // device, a folder): it is left as it is, and never written over.
    bool leftAsItIs() const { return leftAsItIs_; }
    // The file read in part or not at all has been kept beside it (".unreadable").
    bool keptAside() const { return keptUnreadableFile_; }
    // The last write failed: what is held in memory is not on disk. Tried again on the next
    // change and on a timer that backs off to a few minutes.
    bool writeFailing() const { return unsaved_; }
    // Why the last write failed, with the path it went to; empty while writes succeed.
    const QString& writeProblem() const { return problem_; }
    // The errno of the last failed write (EFBIG: it would have been larger than the file is
    // read up to); 0 while writes succeed.
    int writeError() const { return problemError_; }
    // The file a write goes to: the settings file, or the file its link names.
    QString writtenPath() const;

    // The stored object (an UnknownValue for a value of a shape no reader knows), or an
    // invalid QVariant when the key is missing.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return values_.contains(key); }
    QStringList keys() const { return values_.keys(); }

    // Stores value (bool, integer, double, QString, QByteArray, DateValue, QVariantList,
    // QVariantMap); an invalid QVariant removes the key. Non-finite doubles are refused.
    // Returns false when the value was refused or the file could not be written (the value
    // then holds in memory until the process ends, and saveFailed is emitted).
    // The value replaced is first kept as "<key>.unreadable" when no reader takes it: one of an
    // unknown shape, one a reader below found of a kind it does not take, or one read from the
    // file of another kind than value (a list or dictionary: any element) that no reader of
    // value's kind would take.
    bool set(const QString& key, const QVariant& value);
    void remove(const QString& key) { set(key, QVariant()); }

    // Keeps what did not read of the value under key as "<key>.unreadable" before the caller
    // overwrites it: the records noted by noteUnreadable (replacing an earlier copy), else the
    // raw value (once per damaged value), at most kUnreadableBytes of it. A value no reader
    // takes is copied so by set() itself. Written at once, unless the caller writes key next
    // (`saveNow` false: one write with both).
    void keepUnreadable(const QString& key, bool saveNow = true);
    // The elements of the record list under key that did not read, for keepUnreadable.
    void noteUnreadable(const QString& key, const QJsonArray& elements) const;

    // The platform-style readers: missing gives false/0; Booleans, numbers and strings convert.
    // Every reader marks a stored value of another kind than its own, for set() and remove()
    // to keep: these two mark a string, read all the same.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    // Typed-object readers: only a value of exactly that kind is accepted (a whole double as
    // an integer, an integer as a double).
    std::optional<bool> typedBool(const QString& key) const;
    std::optional<qint64> typedInteger(const QString& key) const;
    std::optional<double> typedDouble(const QString& key) const;
    std::optional<DateValue> typedDate(const QString& key) const;
    std::optional<QByteArray> typedData(const QString& key) const;
    std::optional<QString> typedString(const QString& key) const;
    std::optional<QStringList> typedStringArray(const QString& key) const;

    // Writes the file now (done after every change already).
    bool save();

Q_SIGNALS:
    void changed(const QString& key);
    // A change to key was kept in memory but could not be written to the file.
    void saveFailed(const QString& key);
    // writeFailing() turned on or off.
    void writeFailingChanged(bool failing);

private:
    void load();
    // Writes the file; false with the reason in `why`.
    bool write(QString* why);
    // Keeps the file that was not read whole beside it before its first rewrite.
    bool keepFileAside(QString* why);
    void retryLater();
    // Copies the value under key beside it, unless an equal copy is there; whether it did.
    bool keepCopy(const QString& key);
    // Puts the noted records that did not read as "<key>.unreadable"; whether it changed.
    bool keepRecords(const QString& key, const QJsonArray& elements);
    // Removes the temporaries a write cut short left beside the file.
    void removeStaleTemporaries() const;
    // Whether the value under key is one to keep before it is replaced by value (or removed).
    bool unreadable(const QString& key, const QVariant& value) const;
    // A reader did not take the value under key (if there is one).
    void misread(const QString& key) const;
    QString path_;
    QVariantMap values_;
    // Keys whose value a reader found of a kind it does not take, until the key is next written.
    mutable QSet<QString> misread_;
    // Record lists' elements that did not read, until they are kept or the key is written.
    mutable QHash<QString, QJsonArray> unreadRecords_;
    QString problem_;
    int problemError_ = 0;
    // A kept copy is held in memory, for the next write.
    bool keptUnwritten_ = false;
    // Keys holding the value the file had, not yet written in this run.
    QSet<QString> fromFile_;
    bool unreadable_ = false;
    bool startedAfresh_ = false;
    bool keptUnreadableFile_ = false;
    bool leftAsItIs_ = false;
    // Larger than kMaxFileBytes: kept aside by its name, unread.
    bool tooLarge_ = false;
    // The bytes of a file read in part, until they are kept aside.
    QByteArray unreadBytes_;
    // The last write failed: the file differs from what is held in memory.
    bool unsaved_ = false;
    Timer retry_;
    double retryDelay_ = 0;
};

// Platform-style conversions, exposed for the readers and tests.
bool boolValueOfString(const QString& s);
qint64 integerValueOfString(const QString& s);

}  // namespace sv

Q_DECLARE_METATYPE(sv::DateValue)
Q_DECLARE_METATYPE(sv::UnknownValue)
