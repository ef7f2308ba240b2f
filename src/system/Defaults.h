#pragma once
// The typed defaults backend: one JSON file under the user's config folder. Values keep their
// type (Boolean, integer, double, string, data, date, array); every change is written whole, as
// a new file renamed over the old one, and a failed save leaves the last good file and is tried
// again later. The one save that is not atomic is a linked file that the privacy lock lets
// write only in place: it is rewritten in place after its bytes are written whole beside the
// link (wholeCopyOf), which a start reads back only when the rewrite was cut short. A linked
// file replaced outside the program is never written over: the run's settings go beside the
// link. The program's store writes on a thread of its own (writeInBackground), so that a
// settings folder that stops answering never holds the window.
#include "system/Clock.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sv {

namespace records {
struct MergeAdapter;
}  // namespace records

namespace platform {
struct FileRead;
}
namespace json {
struct Stored;
}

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
    // Ends once what is held in memory is written (finishWrites).
    ~Defaults() override;

    // The process-wide store, created on first use at defaultPath().
    static Defaults& shared();
    // Tests point the shared store elsewhere; nullptr restores the default.
    static void setShared(Defaults* d);
    // $SORVELIMAK_CONFIG_DIR, else $XDG_CONFIG_HOME/sorvelimak, else ~/.config/sorvelimak.
    static QString configDir();
    static QString defaultPath();
    // $XDG_STATE_HOME/sorvelimak, else ~/.local/state/sorvelimak: the run's copies of a settings
    // file kept in a repository's working tree.
    static QString stateDir();
    // The program's own lock file for the settings file `path` (through its links), in the
    // user's runtime folder: a save replaces the settings file, never this one.
    static QString lockFileFor(const QString& path);
    // The folder of the program's own copies of the settings file `path` in the state folder
    // (its runs' copies; the set-asides of one in a repository's work tree), named by a hash of
    // its path.
    static QString copiesDir(const QString& path);

    // A settings file larger than this is not read whole: it is kept aside (renamed; copied a
    // piece at a time where its folder refuses the rename) and of it only the keys the program
    // stores are read (a learned user's file is some tens of kB, a
    // month of live checks a few MB). Nothing larger is ever written.
    static constexpr qint64 kMaxFileBytes = qint64(8) << 20;
    // Of a file over the limit, the values of the keys the program stores are read wherever
    // they lie, up to this much in all: past it the largest are left out, so that one huge
    // value never costs the others.
    static constexpr qint64 kMaxReadBytes = qint64(32) << 20;
    // Of a file over the limit, at most this much is looked through.
    static constexpr qint64 kMaxScanBytes = qint64(1) << 30;
    // A value kept aside as "<key>.unreadable" holds at most this many bytes.
    static constexpr qint64 kUnreadableBytes = qint64(64) << 10;
    // Kept copies are bounded: at most this many of one key's values in the file
    // ("<key>.unreadable", ".1" … ".7") and of the file beside it ("defaults.json.unreadable",
    // …), the last of them holding the newest; and all copies in the file together take at
    // most kKeptBytes of it (eight of the largest, stored as data).
    static constexpr int kKeptCopies = 8;
    static constexpr qint64 kKeptBytes = kKeptCopies * kUnreadableBytes * 4 / 3;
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
    // The user's file (a link's, one in a repository's working tree, one holding merge conflict
    // markers) did not read whole: it is never written over; the run keeps its state in its copy
    // (sessionCopy) and a start that reads the file whole merges it.
    bool heldAside() const { return heldAside_; }
    // Files of another writer's (a pull) that a save cut short had swapped out of the settings
    // file's place, found at this start: kept under these names, never removed.
    const QStringList& displacedKept() const { return displaced_; }
    // What the run started from: the file; of a file in conflict (held aside), this machine's
    // side of it, else the newest whole copy the program kept of it (startedFromCopy).
    enum class StartedFrom { file, ours, copy };
    // The file holds merge conflict markers (held aside; started from its side, a copy, or,
    // where neither reads, from nothing: the history is then out of sight until it is resolved).
    bool inConflict() const { return conflict_; }
    StartedFrom startedFrom() const { return startedFrom_; }
    const QString& startedFromCopy() const { return startedFromCopy_; }
    // The last write failed: what is held in memory is not on disk. Tried again on the next
    // change and on a timer that backs off to a few minutes. So is a linked file replaced
    // outside the program (writeError ESTALE). The run's state is then kept in sessionCopy().
    bool writeFailing() const { return unsaved_; }
    // Where this run's state is kept while the file cannot take it (a linked file replaced by a
    // pull or an editor's save, the link pointed at another file, a read-only file, a full
    // disk): in the settings folder, under a name of this run's own; empty otherwise, and when
    // the copy could not be written either.
    const QString& sessionCopy() const { return sessionCopy_; }
    // What this start found of earlier runs' copies (kept in the settings folder when the file
    // could not take a run's state): the records the file lacked are merged into its lists,
    // written with the next write, after which the copies go; the settings that differ from
    // the file's are offered, the file's standing until takeOffered().
    struct EarlierRuns {
        QStringList copies;
        int records = 0;  // records the file lacked (or held with less), taken
        int removed = 0;  // records the runs removed, removed from the file
        int aged = 0;     // of those, records that aged out in the runs
        // Settings the run changed and the file did not, as the newest copy holds them.
        QVariantMap offered;
        bool said = false;    // an earlier start said them already (offered alone)
        // Values of the copies the file could not take as they are (another version's keys,
        // kept set-asides, a focus session's checkpoint, each changed in the file too): kept in
        // the newest copy.
        QStringList kept;
        // Lists whose records wait in the newest copy: the file's value there is no list of
        // that kind (written by hand as plain JSON, damaged); merged once it reads.
        QStringList waiting;
    };
    const EarlierRuns& earlierRuns() const { return earlier_; }
    // Takes the offered settings into the file, or leaves the file's: either way the copies go
    // once the file is written.
    void takeOffered();
    void leaveOffered();

    // Why the last write failed, with the path it went to; empty while writes succeed.
    const QString& writeProblem() const { return problem_; }
    // The errno of the last failed write (EFBIG: it would have been larger than the file is
    // read up to); 0 while writes succeed.
    int writeError() const { return problemError_; }
    // The file a write goes to: the settings file, or the file its link names (as the last
    // write, or the load, found it: asking touches no file).
    QString writtenPath() const { return writtenPath_; }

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
    // A model's own value for a key the store holds none of (the defaults it makes as it
    // starts: the first place, the focus presets): written as set() writes it, but no choice of
    // the user's. While it stands, a copy of this run never offers it, so that a run that could
    // not read its file (every model filling in its defaults) offers nothing the user never
    // chose. A value the key already holds is set as any other.
    bool fillIn(const QString& key, const QVariant& value);

    // Keeps what did not read of the value under key as "<key>.unreadable" before the caller
    // overwrites it: the records noted by noteUnreadable (replacing an earlier copy of records,
    // beside a value of another kind), else the raw value (once per damaged value), at most
    // kUnreadableBytes of it. A value no reader takes is copied so by set() itself. Written at
    // once, unless the caller writes key next (`saveNow` false: one write with both).
    void keepUnreadable(const QString& key, bool saveNow = true);
    // The elements of the record list under key that did not read, for keepUnreadable; they
    // are kept as "<key>.unreadable" with the next write, whatever it writes. Whether they are
    // news: false when a copy holds them already (an earlier start kept and said them).
    bool noteUnreadable(const QString& key, const QJsonArray& elements) const;
    // The value under key, read only in part (its damage in no element), is kept whole with
    // the next write. Whether it is news: false when a copy of it is kept already.
    bool noteDamaged(const QString& key) const;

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

    // For tests: called with "removed" or "rewritten" and the path, in the writing thread,
    // after each copy the store kept (a run's copy, an earlier run's, a whole copy) is removed
    // (on disk) or rewritten, in the order done. Nothing in the program sets it.
    using CopyStep = void (*)(const char* step, const char* path);
    static void watchCopies(CopyStep step);

    // Writes the file now (done after every change already). Written in the background, it
    // says whether writes succeed so far; the outcome comes later (writeFailingChanged,
    // saveFailed).
    bool save();

    // From now on the file is written on a thread of its own, with the state of the last change
    // (a change made while a write waits goes with the next one): the caller never waits for
    // the file system. set() then returns false only for a value refused or while writes are
    // failing; saveFailed follows when a write with the change fails.
    void writeInBackground();
    // Waits until what is held in memory has been written, or its write has failed (tried once
    // more if the last one failed): before the process ends. A write held by a file system that
    // does not answer holds the caller as long; nothing can end it sooner. With a time, waits
    // at most that long and says whether it is done.
    // finishWrites(seconds) may be called from any thread (a signal's thread, to end the process
    // with the pending write done): off the store's thread it only waits for the writer, and
    // retries a failed write there; the outcome reaches the store through its event loop.
    // finishWrites() belongs to the store's thread.
    void finishWrites();
    bool finishWrites(double seconds);
    // No write is waiting or under way.
    bool writesDone() const;
    // Runs `then` on the store's thread once every write asked for so far has come back
    // (writeFailing, keptAside then say what became of them): at once for a store that writes
    // on its caller's thread or has nothing under way. Not run once `context` is gone.
    void whenWritten(QObject* context, std::function<void()> then);

Q_SIGNALS:
    void changed(const QString& key);
    // A change to key was kept in memory but could not be written to the file.
    void saveFailed(const QString& key);
    // writeFailing() turned on or off.
    void writeFailingChanged(bool failing);

private:
    struct Job;
    struct Written;
    struct Progress;
    class Writer;
    void load();
    // What a write needs, taken from this store (cheaply: the values are shared).
    Job job();
    // Writes a job on any thread: it touches nothing of the store.
    static Written write(const Job& job);
    // What became of a write, on the store's thread.
    void written(const Written& w);
    // Puts what was noted unreadable beside its key, for the next write.
    void keepNoted();
    // Where a linked settings file's bytes are kept whole while it is rewritten in place; none
    // for a file that is no link.
    static QString wholeCopyOf(const QString& path);
    // At load, the whole copy a save through a link left: read back in place of `file` only
    // when that is the file it stands for and does not read whole (a rewrite cut short);
    // otherwise the file wins and the copy is kept aside (renamed), or removed when the file
    // holds the same.
    void settleWholeCopy(platform::FileRead& file);
    void settleWholeCopy(platform::FileRead& file, const QString& whole);
    void retryLater();
    // Merges the copies earlier runs kept beside the file (EarlierRuns.cpp).
    void mergeEarlierRuns();
    // Whose an earlier run's copy is: this file's (named for it, or an earlier version's in this
    // file's folders), an earlier version's from where another file's may lie too (the state
    // folder every settings file shared, a linked settings file's own) that holds records of
    // this file, another file's (named for it), or nobody's known.
    // `moved`: named for a file that is gone (a dotfiles folder moved, a profile renamed), in
    // this file's own folder of copies, holding what the file holds as its run found it.
    // `contested`: an earlier version's, holding records of the file but another's settings
    // (of profiles made by copying one file), or declined by this file before.
    enum class CopyPlace { here, shared, moved, elsewhere, contested, unknown };
    CopyPlace placeOf(const QFileInfo& info, const QJsonObject& copy) const;
    // An earlier version's copy lying where another file's may lie too.
    bool inSharedPlace(const QFileInfo& info) const;
    // Whether a copy holds one of the file's records (named by an id or a moment).
    bool sharesRecords(const QJsonObject& copy) const;
    // Whether this file declined an earlier version's copy as another profile's (the note
    // beside the copy names it).
    bool declined(const QFileInfo& copy) const;
    // What the records a copy's run started from (held and not added, or removed) say of the
    // file: 1 it is the file as the run found it (one of them is the file's), -1 another (none
    // of them is), 0 nothing (it started from none, or knew none).
    int recordsTell(const QJsonObject& copy) const;
    // Whether the file holds any record named by an id or a moment.
    bool holdsRecords() const;
    // The settings file `path` with the links above its own folder followed (a home reached
    // through a link): the file it is where neither its folder nor itself is a link.
    static QString unlinkedAbove(const QString& path);
    // Keeps the value under key aside whole ("<key>.unreadable"), or finds it kept already: the
    // value a list's owner keeps before it writes a list there.
    bool keepWhole(const QString& key);
    // A copy's list that cannot be merged into the file's value now, kept for the next start.
    void keepWaitingList(const records::MergeAdapter& list, const QString& key,
                         const QVariant& theirs, const QSet<QString>& made,
                         const QHash<QString, QString>& gone, bool threeWay);
    // The copies go (or keep only what is still offered) once the file is written.
    void settleCopies(bool keepOffered);
    // Copies the value under key beside it, unless an equal copy is there; whether it did.
    bool keepCopy(const QString& key);
    // Puts the noted records that did not read as "<key>.unreadable"; whether it changed.
    bool keepRecords(const QString& key, const QJsonArray& elements);
    // Of elements, the records no kept copy of key holds yet, as their compact text.
    std::vector<QByteArray> unkeptRecords(const QString& key, const QJsonArray& elements) const;
    // The copy of `key` that `value` goes to: the first free one, else the last of the bound;
    // none when a copy before it holds `value` already.
    std::optional<QString> copyPlace(const QString& key, const QVariant& value) const;
    // Whether a copy named `copy` of `bytes` file bytes fits the bound on all copies.
    bool copyFits(const QString& key, const QString& copy, qint64 bytes) const;
    // Removes the temporaries a write cut short left beside the file; keeps what a save's swap
    // displaced of another writer's (keepDisplaced).
    void removeStaleTemporaries();
    void keepDisplaced(const QString& file);
    // Of a file in conflict (`bytes`), what the run starts from, in place of `read`.
    void startFromConflict(QByteArray& bytes, json::Stored& read);
    // The run starts with nothing known of what the file holds (it could not be read, or its
    // side of a conflict does not read and no copy of it does).
    void startedUnread();
    // Whether the value under key is one to keep before it is replaced by value (or removed).
    bool unreadable(const QString& key, const QVariant& value) const;
    // A reader did not take the value under key (if there is one).
    void misread(const QString& key) const;
    // The key is given a value again: one set aside by an earlier write to fit the file is
    // written again, whatever it is.
    void forgetSetAside(const QString& key);
    QString path_;
    QString writtenPath_;
    // The file that is, every link followed (Progress::origin), and where it lies as a copy
    // names it (stored::fileIdOf).
    QString origin_;
    QString fileId_;
    QVariantMap values_;
    // Keys whose value a reader found of a kind it does not take, until the key is next written.
    mutable QSet<QString> misread_;
    // Record lists' elements that did not read, until they are kept or the key is written.
    mutable QHash<QString, QJsonArray> unreadRecords_;
    // Of those, the ones kept aside already.
    mutable QSet<QString> keptNoted_;
    // Values read in part, to be kept whole, until the key is written.
    mutable QSet<QString> damaged_;
    // Keys whose copy could not be kept for the bound on copies, said once.
    mutable QSet<QString> notKeptSaid_;
    // Keys changed since the last write was asked for, for saveFailed.
    QStringList changedKeys_;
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
    bool heldAside_ = false;
    bool conflict_ = false;
    // Nothing known of what the file holds (startedUnread).
    bool unread_ = false;
    // A model's value is being filled in (fillIn): no choice.
    bool fillingIn_ = false;
    // What the run started from is the file as it reads: not its side of a conflict, a copy of
    // it, what could be read of it, or nothing. Only such a start places copies by what they hold.
    bool fileKnown() const { return !heldAside_ && !unread_; }
    QStringList displaced_;
    StartedFrom startedFrom_ = StartedFrom::file;
    QString startedFromCopy_;
    // Of the earlier runs' copies, what stays in the newest (EarlierRuns::kept, with what their
    // runs started from).
    QJsonObject earlierKept_;
    QJsonObject earlierBase_;
    // Of lists waiting in the newest copy (EarlierRuns::waiting), what their runs added and
    // removed; values the runs removed that the file changed since.
    QJsonObject earlierAdded_;
    QJsonObject earlierRemoved_;
    QSet<QString> earlierGone_;
    // Larger than kMaxFileBytes: kept aside by its name, unread.
    bool tooLarge_ = false;
    // The bytes of a file read in part, until they are kept aside.
    QByteArray unreadBytes_;
    // The last write failed: the file differs from what is held in memory.
    bool unsaved_ = false;
    QString sessionCopy_;
    EarlierRuns earlier_;
    Timer retry_;
    double retryDelay_ = 0;
    std::shared_ptr<Progress> progress_;
    std::unique_ptr<Writer> writer_;
    // Jobs handed to the writer whose outcome has not reached the store yet.
    int outstanding_ = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenWritten_;
};

// Platform-style conversions, exposed for the readers and tests.
bool boolValueOfString(const QString& s);
qint64 integerValueOfString(const QString& s);

}  // namespace sv

Q_DECLARE_METATYPE(sv::DateValue)
Q_DECLARE_METATYPE(sv::UnknownValue)
