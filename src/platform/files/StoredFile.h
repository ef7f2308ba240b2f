#pragma once
// The app's own files, read and written so that nothing in their place can hold the program and
// no failed write can cost the last good copy:
// - a read opens without blocking, takes only a regular file and reads at most a given size;
// - a write goes to a new file beside the old one, every write and the sync checked, and only a
//   whole new file takes the old one's name. Something that is no regular file in the file's
//   place is left as it is.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <utility>

namespace sv::platform {

struct FileRead {
    enum class Outcome {
        read,        // bytes hold the whole file
        missing,     // nothing there
        notRegular,  // a FIFO, device, socket or folder: not opened for reading, left as it is
        tooLarge,    // a regular file larger than the limit: not read
        failed,      // could not be opened or read (no permission, an I/O error)
    };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;  // tooLarge: its first maxBytes, when asked for
    qint64 size = 0;  // tooLarge: the size found
    QString why;      // what is said of a file not read: its path and the reason
    int error = 0;    // failed: the errno of the open or the read
    // The file opened (read, tooLarge): which one it was, for telling later whether the same
    // file is still there.
    dev_t device = 0;
    ino_t inode = 0;
    bool ok() const { return outcome == Outcome::read; }
};

// Which file a path names now, through its links: none when nothing is there.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identify(const QString& path);

// What a file holds, told by its bytes whatever its inode: a new file that took an old one's
// inode number, or one edited in place, is another; the same bytes put back as a new file (a
// checkout and back) are the same.
struct FileContent {
    bool exists = false;
    qint64 size = 0;
    QByteArray digest;  // SHA-256 of the bytes; empty for a file that could not be read
    bool operator==(const FileContent&) const = default;
};
FileContent contentOf(const QByteArray& bytes);
// Of the regular file at path (a link is followed), read a piece at a time; a file that cannot
// be read (or is no regular file) exists with no digest, equal to no content.
FileContent contentOf(const QString& path);

// Reads path when it is a regular file of at most maxBytes (a link is followed). With `head`, of
// a larger one its first maxBytes are read all the same.
FileRead readRegularFile(const QString& path, qint64 maxBytes, bool head = false);

// Reads path, a regular file of any size (a link is followed), a piece at a time: `piece` is
// given its bytes in order, at most `pieceBytes` at once, up to maxBytes in all or until it
// returns false. The outcome is readRegularFile's, but never tooLarge (bytes stays empty; size
// is the file's).
FileRead readRegularFileInPieces(const QString& path, qint64 maxBytes,
                                 const std::function<bool(QByteArrayView)>& piece,
                                 qint64 pieceBytes = qint64(1) << 20);

// The file a write of path goes to: path itself, or through its links the file the last one
// names, which may not be there yet (a dangling link's file is made). Relative links are
// taken from their own folder.
QString writtenPath(const QString& path);

// Makes the whole pages of [data, data + bytes) present in one call, before a large buffer is
// filled: faulting them in one by one costs several times more (many times in a virtual
// machine). Nothing when the kernel cannot (before Linux 5.14) or the buffer is small.
void prefault(void* data, size_t bytes);

struct FileWrite {
    FileWrite() = default;
    FileWrite(bool ok, int error, QString why, FileIdentity written = {})
        : ok(ok), error(error), why(std::move(why)), written(written) {}
    bool ok = false;
    int error = 0;  // errno of what failed; 0 when written
    QString why;    // what failed, with the path; empty when written
    // Written: the file that holds the bytes now (a replaced file is a new one).
    FileIdentity written;
    // Not written (ESTALE): another's file a guarded write displaced and could not give back in
    // its place (or one that came between the swap and the swap back), kept under this name.
    QString displacedKept;
    // Not written (ESTALE): the bytes went in, but another writer's file took the name, or
    // changed it, before the write was done; that file stays.
    bool overtaken = false;
    // Not known: the bytes went in, but the file at the name could not be read back (an I/O
    // error, a stale handle, no descriptor left), so whether it holds them is not known. No
    // other writer is inferred from that: the caller reads it again later. `left` is what the
    // file holds where the write landed.
    bool unknown = false;
    QByteArray left;
};

// A read that fails for a passing cause (an I/O error or a stale handle of a network or FUSE
// home, no descriptor left in the process) is tried again a few times before it counts.
bool passingReadError(int error);

// For tests: asked before each attempt to open a file for reading (readRegularFile, its pieces,
// contentOf) and before a write's read back; an errno it returns fails that attempt as the
// kernel would. Nothing in the program sets it.
using ReadFault = int (*)(const char* path);
void watchReads(ReadFault fault);

// The steps of a write, for a test to land another writer, or a kill, between them: `step` is
// called after each, with its name, in the writing thread. Nothing in the program sets it.
using WriteStep = void (*)(const char* step);
void watchWriteSteps(WriteStep step);

// The names a write gives its new file beside the one it replaces, which no one else's file
// takes: ".<name>.sv-new-XXXXXX" while it is filled; a guarded write (`stillOurs`) renames it
// ".<name>.sv-swap-<wrote>-<expected>-XXXXXX" before the swap, each mark the first 16 hex
// digits of a SHA-256 (of the bytes it writes, of the file it expects to displace; zeros for
// none), so that whatever a kill leaves under that name is told by its bytes: this write's own,
// the file it expected (both the program's), or anyone else's, which is never removed.
struct SwapMarks {
    QByteArray wrote;     // SHA-256 of the new bytes
    QByteArray expected;  // SHA-256 of the file the write may displace; empty for none
};
QString temporaryTemplate(const QString& target);
QString swapName(const QString& target, const SwapMarks& marks, const QString& unique);
// What a file named `name` beside the file named `targetName` is, of the names above.
struct LeftBehind {
    enum class Kind { none, temporary, swap } kind = Kind::none;
    QByteArray wrote, expected;  // swap: the marks, as hex digits
};
LeftBehind leftBehind(const QString& targetName, const QString& name);
// Whether `digest` (a SHA-256) is the one a mark (hex digits) was made of.
bool marks(const QByteArray& mark, const QByteArray& digest);

enum class WriteMode {
    atomic,  // a new file replaces the old one whole, or nothing changes
    // Where the folder takes no new file (only the file itself may be written), the file is
    // rewritten in place; a failed rewrite puts its old bytes back.
    atomicOrInPlace,
};

// Writes bytes as the whole of path, created with `mode` (a replaced file takes it too). A link
// is written through to the file it names (writtenPath), beside it and renamed over it, so the
// link stays a link; a hard link's other names keep the old file. False, with the reason, when any
// step failed: the old file then holds as it was.
// A rewrite in place is not atomic: with `wholeCopy`, the bytes are first written whole there
// (atomically, in a folder that takes new files), so that a rewrite cut short (a crash, a
// kill) leaves them whole somewhere; the copy is removed once the file holds them. It stays
// only where the rewrite was cut short, or failed and could not put the old bytes back.
// `copyBytes`, when given, makes the copy's bytes (told which file is about to be rewritten),
// else the copy holds `bytes`.
// `stillOurs`, when given, is asked whether the file the write replaces (at the path it is given)
// is the one the caller may replace: where the file system can, the new file is swapped in and
// the one it displaced asked after (a file put there meanwhile is given back), else the file is
// asked just before the rename; where it is not, nothing changes and the write fails (ESTALE).
// `expected`: the SHA-256 of the file stillOurs takes, for the swap name (above); a rewrite in
// place holds the bytes it reads through its descriptor to it before it writes.
// A guarded write counts as done only where the file at the name, once written, holds its
// bytes (overtaken, above).
using StillOurs = std::function<bool(const QString& displaced)>;
FileWrite writeWholeFile(
    const QString& path, const QByteArray& bytes, mode_t mode, WriteMode how = WriteMode::atomic,
    const QString& wholeCopy = {},
    const std::function<QByteArray(const FileIdentity& rewritten)>& copyBytes = {},
    const StillOurs& stillOurs = {}, const QByteArray& expected = {});

// Copies the regular file `from` whole to `to` (a new file renamed over it, as writeWholeFile
// writes), a piece at a time: a file of any size costs no more memory than a piece.
FileWrite copyWholeFile(const QString& from, const QString& to, mode_t mode);

}  // namespace sv::platform
