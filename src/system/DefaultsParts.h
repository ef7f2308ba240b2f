#pragma once
// What the settings store's own files share and nothing else includes: the value encoding, a
// write's job and outcome, and the writer thread (DefaultsWriter.cpp). The store's reading and
// typed readers are in Defaults.cpp, the copies it keeps aside in KeptCopies.cpp.
#include "platform/files/StoredFile.h"
#include "system/Defaults.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sv {

namespace stored {

bool isUnknown(const QVariant& v);
// A value as the file holds it, as its typed object; invalid when no reader knows its shape.
QVariant decode(const QJsonValue& j);
// A value as the file holds it; *ok turns false for one that cannot be stored.
QJsonValue encode(const QVariant& v, bool* ok);
bool isNumber(const QVariant& v);
bool isList(const QVariant& v);
// Whether a reader of the kind `written` is could take `old`.
bool fits(const QVariant& old, const QVariant& written);
// What a value takes in the file, written compact.
qint64 fileBytes(const QVariant& value);

// The member of a whole copy (Defaults::wholeCopyOf) that says which file it stands for.
inline constexpr char kWholeMark[] = "$wholeCopyOf";
// The bytes of a whole copy of `doc`, to be rewritten in place as `target`, the file `file`.
QByteArray markedCopy(QJsonObject doc, const QString& target, const platform::FileIdentity& file);
// A copy kept beside `beside` under `suffix` (".unreadable", …): the first free name up to
// the bound on kept copies, else the last, which holds the newest.
QString keptFileName(const QString& beside, const QString& suffix);
// A run's own copy of its state for the settings file `path` (in copiesFolder), for what the
// file could not take: a name no other run's copy has (the time and the process), never written
// over by one.
QString sessionCopyName(const QString& path);
// The runs' copies of the settings file `path`, oldest first: in its own folder of copies, and
// where an earlier version kept them (beside the file, and the state folder every settings file
// shared, where only those named for its name are taken).
QFileInfoList sessionCopies(const QString& path);
// The members a run's copy keeps of its merge beside the settings it holds ("$file": the file
// the run's state came from, its links followed as they were then; the copy goes only there;
// "$fileId": which file that was, by its folder's device and inode and its name, which a move
// or a rename of its folder keeps;
// "$unread": the run knew nothing of what the file held; "$changed": the prints of the records
// the run changed, as it started from them).
inline constexpr const char* kCopyMarks[] = {"$base",  "$added",   "$removed", "$changed",
                                             "$offered", "$file",  "$fileId",  "$unread",
                                             "$carries", "$after"};
// Where a file lies as a copy names it ("$fileId": its folder's device and inode, and its
// name); empty where its folder is not there.
QString fileIdOf(const QString& path);
// The copy of a run's state (sessionCopyBytes) as a document.
QJsonObject sessionCopyDoc(QJsonObject doc, const QVariantMap& base, const QVariantMap& now,
                           const QJsonObject& carried, const QString& file);
// Removes a copy the store kept, the removal on disk before it returns (its folder synced: a
// power loss within the journal's interval would otherwise bring it back). Whether it was
// there to remove.
bool removeCopy(const QString& path);
// Tells a test's hook (Defaults::watchCopies) of a copy rewritten in place.
void copyRewritten(const QString& path);
// A copy as another copy names it: its path and the first 16 hex digits of the SHA-256 of its
// bytes (a later copy may take a removed one's name); its path alone where it cannot be read.
QString copyMark(const QString& path);
QString copyMark(const QString& path, const QByteArray& bytes);
// The folder of the program's own copies of the settings file `path` (its runs' copies, and the
// set-asides of one in a work tree), in the state folder, named by a hash of its path.
QString copiesFolder(const QString& path);
// The file `path` is, every link on the way followed (a missing one's folder's).
QString fileItIs(const QString& path);
// Removes the folder of `copy` once it holds nothing, where it is a settings file's own folder.
void dropEmptyCopiesFolder(const QString& copy);
// Whether `folder` (its links followed) lies in a repository's working tree.
bool inWorkingTree(const QString& folder);
// Where the program keeps its copies and set-asides of the settings file `path`: its folder,
// unless that lies in a repository's working tree (a settings folder linked into a dotfiles
// repository), where they could be committed: then its own folder in the state folder.
QString asideFolder(const QString& path);
// The copy of a run's state: its document, with what the run started from where it changed it
// ("$base": the value the file held then, null for none; a value the run removed is no member of
// the document), the records it added to each list ("$added": their names) and those it
// removed ("$removed": their names, with each one's print where the list's records change), for
// the next start's merge with the file as it is then. A run started from an earlier run's copy
// carries that copy's marks (`carried`) forward, so the copy is its run's as well; `file` is the
// file the state came from.
QByteArray sessionCopyBytes(QJsonObject doc, const QVariantMap& base, const QVariantMap& now,
                            const QJsonObject& carried, const QString& file);

}  // namespace stored

// What a write needs, taken on the store's thread. Qt's containers share their data: taking them
// copies nothing, and the store's own change after it makes its copy then.
struct Defaults::Job {
    QString path;
    QVariantMap values;
    // Values read from a file over the limit and not written since.
    QSet<QString> fromFile;
    bool tooLarge = false;
    bool leftAsItIs = false;
    // The user's file did not read whole: never written over, the run goes to its copy.
    bool heldAside = false;
    // The file was read in part or not at all and is to be kept before it is written over.
    bool keepFileAside = false;
    QByteArray unreadBytes;
    // The keys changed since the write before, for saveFailed.
    QStringList keys;
    // The jobs asked for that this one stands for (a newer one replaces one not yet begun; a
    // failed one tried again stands for none).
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
    // Keys an earlier write set aside, holding the value it kept: left out again.
    QVariantMap stillAside;
    // The linked file was replaced, or the link names another.
    bool replaced = false;
    // The file could not be read to tell what it holds: not written, or written with an outcome
    // not known; read again by the next write (the retry).
    bool unknown = false;
    // Where this run's state is kept, since the file could not take it; empty when none could
    // be kept (the settings folder full or read-only too).
    QString sessionCopy;
    QStringList keys;
    int covers = 1;
};

// What the writes of one store did that a later write must not do again (a write asked for
// before the outcome of one under way reached the store carries the store's state as it was),
// and the file a linked settings file is known to be. Under `lock`, which only the writing
// thread holds for long.
struct Defaults::Progress {
    std::mutex lock;
    bool fileKept = false;
    // Keys set aside to fit, with the value kept, under `asideLock` (held only for a moment, so
    // that the store can forget a key it is given again while a write is under way): left out
    // of later writes while the store still holds that value, written again once it holds
    // another or the key is set again.
    std::mutex asideLock;
    QVariantMap setAside;
    // A settings file that is a link: the file it named when read or last written, and what
    // that file held then (its bytes, whatever its inode), which a write may replace. A file
    // holding anything else there (a pull in the dotfiles folder, an editor's save, another
    // file in the old one's inode, the link pointed elsewhere) is not written over; the same
    // bytes put back (a checkout and back) are written again.
    // Every settings file, linked or not, is written only while it holds what this run read or
    // last wrote there (`content`); a file put there since is the user's.
    bool linked = false;
    QString target;
    platform::FileContent content;
    // What the file held when read or last written: the state a copy of the run's starts from.
    QVariantMap base;
    // Values models filled in for keys the store held none of (Defaults::fillIn), under
    // `asideLock`: while a key holds its filled-in value and the file held none, the run's copy
    // counts it as found.
    QVariantMap filled;
    // Keys a run that knew nothing of its file set to a value of its own (under `asideLock`):
    // its choices, whatever an earlier run's copy said the file held.
    QSet<QString> chosenUnread;
    // The file the run's state came from, the links of its folders followed as they were at the
    // load (a folder linked to one profile's, pointed at another's since): its copies' own.
    QString origin;
    // Of a run started from an earlier run's copy (a file in conflict), that copy's marks: what
    // its run changed, added and removed since the state it started from, carried into this
    // run's copy until the file takes the run.
    QJsonObject carried;
    // Which file that was (the privacy lock grants the one read at the start, not a new one put
    // there since).
    platform::FileIdentity file;
    // Where this run's state went while the file could not take it (replaced, read-only, full,
    // gone): one name for the run, never a name an earlier run's copy has.
    QString sessionCopy;
    // A save whose outcome is not known: the file could not be read back once written (an I/O
    // error, a stale handle, no descriptor left). What the file holds if it landed, and the
    // state it then stands for; the next write reads the file first and takes it as landed only
    // where it holds those bytes. A failed read is never taken for another writer's file.
    struct Unknown {
        QString target;
        platform::FileContent content;
        QVariantMap base;
    };
    std::optional<Unknown> unknown;
    // Earlier runs' copies merged at the load, by what each is to hold once a write succeeds
    // (empty: removed), under `asideLock`, in the order done: what they keep (offers, values,
    // records waiting) first, as a copy of its own (no path: named as it is written), then each
    // removed, oldest first, on disk before the next, so that a power loss brings back only
    // newer copies than any gone, whose merge over what the write left changes nothing, and
    // never takes what is kept.
    std::vector<std::pair<QString, QByteArray>> copiesAfterWrite;
    // The copy written with what they keep, once written (under `asideLock`): what a later
    // settling keeps goes there, and it goes when nothing is kept.
    QString keptCopy;
};

// The thread that writes a store's file: it takes the newest job, writes it, and hands the
// outcome to the store's thread. A job not yet begun is replaced by a newer one, which holds
// every change it held. Its calls are safe from any thread.
class Defaults::Writer {
public:
    explicit Writer(Defaults* owner) : owner_(owner) {}
    ~Writer();
    void post(Job job);
    bool idle();
    // Waits until nothing is waiting or under way; with a time, at most that long. A job that
    // failed and that no newer one replaced is tried once more first.
    void finish();
    bool finish(double seconds);

private:
    void run();
    void retryFailed();

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::optional<Job> pending_;
    // The last job written, while it failed and no newer one came.
    std::optional<Job> failed_;
    bool busy_ = false;
    bool stop_ = false;
    Defaults* owner_;
    std::thread thread_;
};

}  // namespace sv
