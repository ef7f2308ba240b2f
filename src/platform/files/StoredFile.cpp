#include "platform/files/StoredFile.h"

#include "platform/files/RegularFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace sv::platform {

namespace {

std::atomic<WriteStep> gStep{nullptr};
std::atomic<ReadFault> gReadFault{nullptr};

// A fault a test plays at this read, as its errno; 0 for none.
int playedFault(const QString& path) {
    if (const ReadFault f = gReadFault.load(std::memory_order_relaxed))
        return f(QFile::encodeName(path).constData());
    return 0;
}

// Tries a read again while it fails for a passing cause: a few times, a little later each.
template <typename Read>
FileRead readAgainWhilePassing(Read read) {
    FileRead r = read();
    for (int attempt = 0; attempt < 3 && r.outcome == FileRead::Outcome::failed &&
                          passingReadError(r.error);
         ++attempt) {
        ::usleep(useconds_t(2000) << (2 * attempt));
        r = read();
    }
    return r;
}

void stepDone(const char* step) {
    if (const WriteStep f = gStep.load(std::memory_order_relaxed)) {
        const int error = errno;
        f(step);
        errno = error;
    }
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString said(const QString& path, const char* what, int error) {
    return path + QStringLiteral(": ") + QString::fromLatin1(what) + QStringLiteral(", ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of bytes at offset; errno is kept on failure.
bool writeAll(int fd, const char* data, qint64 size, off_t offset) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Reads up to `limit` bytes from where the descriptor stands; errno is kept on failure.
// `expected`: the size the file says it has. Read in place into a buffer of that size and a
// byte: a settings file of megabytes grown a piece at a time was copied and its fresh memory
// touched several times over, which cost a start tens of milliseconds.
bool readUpTo(int fd, qint64 limit, QByteArray* out, qint64 expected = 0) {
    out->clear();
    constexpr qint64 kPiece = 64 * 1024;
    qint64 have = 0;
    out->resize(std::min(limit, std::max(expected + 1, kPiece)));
    prefault(out->data(), size_t(out->size()));
    while (have < limit) {
        if (have == out->size()) out->resize(std::min(limit, have * 2));
        const ssize_t n = ::read(fd, out->data() + have, size_t(out->size() - have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;  // for the caller to say
            out->clear();
            errno = error;
            return false;
        }
        if (n == 0) break;
        have += n;
    }
    out->truncate(have);
    return true;
}

constexpr int kMarkDigits = 16;

QByteArray markOf(const QByteArray& digest) {
    return digest.isEmpty() ? QByteArray(kMarkDigits, '0') : digest.toHex().left(kMarkDigits);
}

FileWrite failure(const QString& path, const char* what, int error) {
    return {false, error, said(path, what, error)};
}

// The file's own bytes rewritten in place, for a folder that takes no new file. The old bytes
// go back when the new ones do not all fit; `restored` says whether they did. A guarded rewrite
// (`expected`: the SHA-256 of the file it may write over, empty for none) looks at the file
// through the descriptor it writes, just before each call that would change another's bytes:
// a file put at the name since it was last looked at (a pull) is never written into, and one
// edited in place since is left as its writer left it.
FileWrite rewriteInPlace(const QString& path, const QByteArray& bytes, mode_t mode, bool* restored,
                         const QByteArray* expected = nullptr) {
    *restored = true;
    std::string why;
    const int fd = openRegularFile(QFile::encodeName(path).toStdString(), &why, O_RDWR);
    if (fd < 0) {
        const int error = errno;
        // Something that is no regular file is said as such; else it is the write that failed.
        if (why.find(": refused,") != std::string::npos)
            return {false, EEXIST, QString::fromStdString(why)};
        return failure(path, "cannot be opened for writing", error ? error : EACCES);
    }
    stepDone("opened in place");
    struct stat st {};
    FileIdentity identity;
    if (::fstat(fd, &st) == 0) identity = {true, st.st_dev, st.st_ino};
    QByteArray old;
    if (!readUpTo(fd, qint64(1) << 24, &old)) {
        const int error = errno;
        ::close(fd);
        return failure(path, "cannot be read before it is rewritten", error);
    }
    const auto another = [&] {
        ::close(fd);
        return FileWrite{false, ESTALE,
                         path + QStringLiteral(": another file was put there; not written over")};
    };
    if (expected && (expected->isEmpty() || sha256(old) != *expected)) return another();
    ::fchmod(fd, mode);
    bool written = writeAll(fd, bytes.constData(), bytes.size(), 0);
    stepDone("written in place");
    if (written && expected) {
        // Cut to its size only while the file holds what this write left: an edit in place
        // since is newer, and whole as its writer made it.
        const QByteArray left = bytes + old.mid(bytes.size());
        QByteArray now;
        bool read = false;
        int error = 0;
        // A read that fails for a passing cause is tried again; one that still fails tells
        // nothing of another writer: the rewrite stops here, its outcome not known (the file
        // holds `left` where no one else wrote), and the whole copy stays for a start.
        for (int attempt = 0; attempt < 4 && !read; ++attempt) {
            if (attempt) ::usleep(useconds_t(2000) << (2 * attempt));
            error = playedFault(path);
            read = !error && ::lseek(fd, 0, SEEK_SET) == 0 &&
                   readUpTo(fd, left.size() + 1, &now, left.size());
            if (!read && !error) error = errno;
            if (!read && !passingReadError(error)) break;
        }
        if (!read) {
            ::close(fd);
            *restored = false;
            FileWrite w{false, error ? error : EIO,
                        path + QStringLiteral(": rewritten in place, but it could not be read "
                                              "back before it was cut to size (") +
                            QString::fromLocal8Bit(std::strerror(error ? error : EIO)) +
                            QStringLiteral("); whether it holds the save is told when it is "
                                           "read again")};
            w.unknown = true;
            w.left = left;
            return w;
        }
        if (now != left) {
            ::close(fd);
            FileWrite w{false, ESTALE,
                        path + QStringLiteral(": another writer changed it as it was rewritten; "
                                              "its bytes stay, the save is not done")};
            w.overtaken = true;
            return w;
        }
    }
    written = written && ::ftruncate(fd, off_t(bytes.size())) == 0;
    stepDone("cut to size");
    written = written && ::fsync(fd) == 0;
    stepDone("synced in place");
    const int error = errno;
    if (!written) {
        // Over blocks the file already had, the old bytes fit again.
        *restored =
            writeAll(fd, old.constData(), old.size(), 0) && ::ftruncate(fd, off_t(old.size())) == 0;
        *restored = ::fsync(fd) == 0 && *restored;
    }
    if (::close(fd) != 0 && written) return failure(path, "could not be written", errno);
    if (!written) return failure(path, "could not be written", error);
    return {true, 0, {}, identity};
}

// A new file beside `target`, filled by `fill` (which keeps errno on failure), synced, and
// renamed over it. `madeError` is the errno of making the new file when that is what failed
// (the folder takes none), else 0. A guarded write (`stillOurs`) swaps its file in under a name
// that says which bytes it wrote and which it expected to displace (`swap`), so that whatever a
// kill leaves there is told from a file of anyone else's.
FileWrite replaceWith(const QString& target, mode_t mode, const std::function<bool(int)>& fill,
                      int* madeError = nullptr, const StillOurs& stillOurs = {},
                      const SwapMarks& swap = {}) {
    if (madeError) *madeError = 0;
    const QByteArray name = QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temporary = QFile::encodeName(temporaryTemplate(target));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (madeError) *madeError = error;
        return failure(target, "could not be written", error);
    }
    stepDone("made");
    const auto drop = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(target, what, error);
    };
    if (::fchmod(fd, mode) != 0) return drop("could not be written");
    if (!fill(fd)) return drop("could not be written");
    stepDone("filled");
    // A full disk may show only here, on file systems that place the blocks late.
    if (::fsync(fd) != 0) return drop("could not be written");
    stepDone("synced");
    struct stat st {};
    FileIdentity identity;
    if (::fstat(fd, &st) == 0) identity = {true, st.st_dev, st.st_ino};
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(target, "could not be written", error);
    }
    stepDone("closed");
    // Whether the file at `at` is the one this write made (nothing else is ever removed).
    const auto isOurs = [&](const QByteArray& at) {
        struct stat there {};
        return ::lstat(at.constData(), &there) == 0 && S_ISREG(there.st_mode) &&
               there.st_dev == identity.device && there.st_ino == identity.inode;
    };
    const auto notOurs = [&](const QByteArray& at) {
        QString why = target + QStringLiteral(": another file was put there; not written over");
        // Another's file that came in the meantime (an editor's save between the swap and the
        // swap back) is kept where the swap left it, and said; never removed.
        if (isOurs(at)) {
            ::unlink(at.constData());
            return FileWrite{false, ESTALE, why};
        }
        FileWrite w{false, ESTALE,
                    why + QStringLiteral("; the file found there meanwhile is kept as ") +
                        QFile::decodeName(at)};
        w.displacedKept = QFile::decodeName(at);
        return w;
    };
    int renamed = -1;
    QByteArray from = temporary;
    if (stillOurs) {
        // Under its swap name before the swap: what a kill leaves there from here on is told by
        // its bytes (this write's, the file expected, or anyone else's).
        const QByteArray swapped =
            QFile::encodeName(swapName(target, swap, QFile::decodeName(temporary).right(6)));
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, swapped.constData(),
                        RENAME_NOREPLACE) == 0 ||
            (errno != EEXIST && ::rename(temporary.constData(), swapped.constData()) == 0))
            from = swapped;
        stepDone("named for the swap");
        // Swapped in, then the file it displaced looked at: one put there since the caller last
        // saw it (an editor's save, a pull) goes back, whenever it came.
        renamed =
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, name.constData(), RENAME_EXCHANGE);
        if (renamed == 0) {
            stepDone("swapped");
            const bool displacedOurs = stillOurs(QFile::decodeName(from));
            stepDone("looked at what it displaced");
            if (displacedOurs) {
                ::unlink(from.constData());
            } else if (!isOurs(name)) {
                // Something else took the name meanwhile (an editor's save after the swap): it
                // stays, newer than what the swap displaced, which is kept and said.
                FileWrite w{false, ESTALE,
                            target +
                                QStringLiteral(": another file was put there; not written "
                                               "over, and the one it replaced is kept as ") +
                                QFile::decodeName(from)};
                w.displacedKept = QFile::decodeName(from);
                return w;
            } else if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, name.constData(),
                                   RENAME_EXCHANGE) == 0) {
                return notOurs(from);
            } else {
                const int error = errno;
                FileWrite w{false, ESTALE,
                            target + QStringLiteral(": another file was put there, and could not "
                                                    "be put back (%1); it is kept as %2")
                                         .arg(QString::fromLocal8Bit(std::strerror(error)),
                                              QFile::decodeName(from))};
                w.displacedKept = QFile::decodeName(from);
                return w;
            }
        } else {
            const auto cannot = [](int error) {
                return error == EINVAL || error == ENOSYS || error == ENOTSUP;
            };
            bool swapless = cannot(errno);
            if (errno == ENOENT) {
                // Nothing there to swap: only where nothing is expected, and nothing came since.
                if (!stillOurs(target)) return notOurs(from);
                renamed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, name.constData(),
                                      RENAME_NOREPLACE);
                if (renamed != 0 && errno == EEXIST) return notOurs(from);
                swapless = renamed != 0 && cannot(errno);
            }
            if (swapless) {
                // A file system that cannot swap (FUSE, some network ones): looked at as late as
                // it can be.
                if (!stillOurs(target)) return notOurs(from);
                renamed = ::rename(from.constData(), name.constData());
            }
        }
    } else {
        renamed = ::rename(from.constData(), name.constData());
    }
    stepDone("renamed");
    if (renamed != 0) {
        const int error = errno;
        if (isOurs(from)) ::unlink(from.constData());
        return failure(target, "could not be replaced", error);
    }
    // The new name lasts once the folder is on disk too.
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    stepDone("folder synced");
    return {true, 0, {}, identity};
}

// A guarded write done: the file at `target` holds its bytes. Another writer may have put its
// own there at any step before (a pull renamed over the new file, an edit in place, a truncate),
// which stays; the write is then not done (overtaken). Told by the bytes alone: some file
// systems (FUSE) need not give a file one inode number throughout, and the same bytes put there
// by another are what the write meant to leave.
FileWrite landed(const QString& target, const QByteArray& bytes, FileWrite written) {
    if (!written.ok) return written;
    const FileRead there = readRegularFile(target, bytes.size());
    if (there.ok() && there.bytes == bytes) {
        written.written = {true, there.device, there.inode};
        return written;
    }
    // Not read (an I/O error, a stale handle, no descriptor left): not known, and no sign of
    // another writer. Its caller reads the file again before it next writes.
    if (there.outcome == FileRead::Outcome::failed) {
        FileWrite w{false, there.error ? there.error : EIO,
                    target + QStringLiteral(": written, but it could not be read back (") +
                        QString::fromLocal8Bit(std::strerror(there.error ? there.error : EIO)) +
                        QStringLiteral("); whether it holds the save is told when it is read "
                                       "again")};
        w.unknown = true;
        w.left = bytes;
        return w;
    }
    FileWrite w{false, ESTALE,
                target + QStringLiteral(": another writer's file took its place as it was "
                                        "saved; that file stays, the save is not done")};
    w.overtaken = true;
    return w;
}

// Something that is no regular file in target's place, said; empty otherwise.
QString notRegularTarget(const QString& target) {
    const QByteArray name = QFile::encodeName(target);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QString::fromStdString(notRegularFile(name.toStdString(), fileKind(st.st_mode))) +
               QStringLiteral("; left as it is");
    return {};
}

// What a file that did not open reads as: nothing there (a link to nothing included) is no
// failure; anything else says why.
FileRead notOpened(const QString& path, const std::string& why, int error) {
    FileRead r;
    r.error = error;
    struct stat st {};
    const bool looked = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    if (!looked && errno == ENOENT) return r;
    r.why = QString::fromStdString(why);
    r.outcome = looked && !S_ISREG(st.st_mode) ? FileRead::Outcome::notRegular
                                               : FileRead::Outcome::failed;
    return r;
}

}  // namespace

bool passingReadError(int error) {
    return error == EIO || error == ESTALE || error == EMFILE || error == ENFILE ||
           error == EINTR || error == EAGAIN || error == ENOMEM || error == ETIMEDOUT;
}

void watchReads(ReadFault fault) { gReadFault = fault; }

namespace {

FileRead playedFailure(const QString& path, int error) {
    FileRead r;
    r.outcome = FileRead::Outcome::failed;
    r.error = error;
    r.why = QString::fromStdString(unreadableFile(QFile::encodeName(path).toStdString(), error));
    return r;
}

FileRead readRegularFileOnce(const QString& path, qint64 maxBytes, bool head) {
    if (const int played = playedFault(path)) return playedFailure(path, played);
    FileRead r;
    std::string why;
    int error = 0;
    const int fd = openRegularFile(QFile::encodeName(path).toStdString(), &why, O_RDONLY, &error);
    if (fd < 0) return notOpened(path, why, error);
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (looked) r.device = st.st_dev, r.inode = st.st_ino;
    if (looked && st.st_size > maxBytes) {
        if (head && !readUpTo(fd, maxBytes, &r.bytes)) r.bytes.clear();
        ::close(fd);
        r.outcome = FileRead::Outcome::tooLarge;
        r.size = st.st_size;
    } else {
        // One byte past the limit tells a file that grew, or lies about its size, from one that
        // fits.
        const bool read = readUpTo(fd, maxBytes + 1, &r.bytes, qint64(st.st_size));
        const int error = errno;
        ::close(fd);
        if (!read) {
            r.bytes.clear();
            r.outcome = FileRead::Outcome::failed;
            r.error = error;
            r.why = said(path, "cannot be read", error);
            return r;
        }
        if (r.bytes.size() <= maxBytes) {
            r.outcome = FileRead::Outcome::read;
            return r;
        }
        if (head)
            r.bytes.truncate(maxBytes);
        else
            r.bytes.clear();
        r.outcome = FileRead::Outcome::tooLarge;
        r.size = std::max<qint64>(qint64(st.st_size), maxBytes + 1);
    }
    r.why = path + QStringLiteral(": larger than %1 bytes, not read").arg(maxBytes);
    return r;
}

}  // namespace

FileRead readRegularFile(const QString& path, qint64 maxBytes, bool head) {
    return readAgainWhilePassing([&] { return readRegularFileOnce(path, maxBytes, head); });
}

namespace {

FileRead readRegularFilePiecesOnce(const QString& path, qint64 maxBytes,
                                   const std::function<bool(QByteArrayView)>& piece,
                                   qint64 pieceBytes) {
    if (const int played = playedFault(path)) return playedFailure(path, played);
    FileRead r;
    std::string why;
    int error = 0;
    const int fd = openRegularFile(QFile::encodeName(path).toStdString(), &why, O_RDONLY, &error);
    if (fd < 0) return notOpened(path, why, error);
    struct stat st {};
    if (::fstat(fd, &st) == 0) r.size = st.st_size, r.device = st.st_dev, r.inode = st.st_ino;
    QByteArray buffer(qsizetype(std::max<qint64>(pieceBytes, 1)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < maxBytes) {
        const ssize_t n =
            ::read(fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), maxBytes - done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            r.outcome = FileRead::Outcome::failed;
            r.error = error;
            r.why = said(path, "cannot be read", error);
            return r;
        }
        if (n == 0) break;
        done += n;
        if (!piece(QByteArrayView(buffer.constData(), n))) break;
    }
    ::close(fd);
    r.outcome = FileRead::Outcome::read;
    return r;
}

}  // namespace

FileRead readRegularFileInPieces(const QString& path, qint64 maxBytes,
                                 const std::function<bool(QByteArrayView)>& piece,
                                 qint64 pieceBytes) {
    // Tried again from its start only where no piece was handed out yet.
    bool handed = false;
    const auto counted = [&](QByteArrayView bytes) {
        handed = true;
        return piece(bytes);
    };
    FileRead r;
    for (int attempt = 0;; ++attempt) {
        r = readRegularFilePiecesOnce(path, maxBytes, counted, pieceBytes);
        if (handed || attempt == 3 || r.outcome != FileRead::Outcome::failed ||
            !passingReadError(r.error))
            return r;
        ::usleep(useconds_t(2000) << (2 * attempt));
    }
}

void prefault(void* data, size_t bytes) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    constexpr size_t kFrom = size_t(256) << 10;
    if (bytes < kFrom) return;
    const auto page = size_t(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

FileIdentity identify(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

FileContent contentOf(const QByteArray& bytes) {
    return {true, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

FileContent contentOf(const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const FileRead r = readRegularFileInPieces(path, std::numeric_limits<qint64>::max(),
                                               [&hash](QByteArrayView piece) {
                                                   hash.addData(piece);
                                                   return true;
                                               });
    if (r.outcome == FileRead::Outcome::missing) return {};
    if (!r.ok()) return {true, r.size, {}};
    return {true, r.size, hash.result()};
}

QString writtenPath(const QString& path) {
    QByteArray name = QFile::encodeName(path);
    // As many links as the kernel follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        QByteArray to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.constData(), to.data(), size_t(to.size()));
        if (n <= 0 || n >= to.size()) break;
        to.truncate(n);
        if (!to.startsWith('/')) {
            const qsizetype slash = name.lastIndexOf('/');
            to = (slash >= 0 ? name.left(slash + 1) : QByteArray("./")) + to;
        }
        name = to;
    }
    return QFileInfo(QFile::decodeName(name)).absoluteFilePath();
}

QString temporaryTemplate(const QString& target) {
    const QFileInfo file(target);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() +
           QStringLiteral(".sv-new-XXXXXX");
}

QString swapName(const QString& target, const SwapMarks& marks, const QString& unique) {
    const QFileInfo file(target);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() +
           QStringLiteral(".sv-swap-") + QString::fromLatin1(markOf(marks.wrote)) +
           QLatin1Char('-') + QString::fromLatin1(markOf(marks.expected)) + QLatin1Char('-') +
           unique;
}

LeftBehind leftBehind(const QString& targetName, const QString& name) {
    LeftBehind left;
    const QString prefix = QLatin1Char('.') + targetName + QStringLiteral(".sv-");
    if (!name.startsWith(prefix)) return left;
    const QStringView rest = QStringView(name).mid(prefix.size());
    const auto unique = [](QStringView s) {
        return s.size() == 6 && std::all_of(s.begin(), s.end(), [](QChar c) {
                   return c.unicode() < 128 && c.isLetterOrNumber();
               });
    };
    const auto hex = [](QStringView s) {
        return s.size() == kMarkDigits && std::all_of(s.begin(), s.end(), [](QChar c) {
                   return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
               });
    };
    if (rest.startsWith(u"new-") && unique(rest.mid(4))) {
        left.kind = LeftBehind::Kind::temporary;
    } else if (rest.startsWith(u"swap-") && rest.size() == 5 + 2 * (kMarkDigits + 1) + 6) {
        const QStringView wrote = rest.mid(5, kMarkDigits);
        const QStringView expected = rest.mid(5 + kMarkDigits + 1, kMarkDigits);
        if (hex(wrote) && hex(expected) && rest[5 + kMarkDigits] == u'-' &&
            rest[5 + 2 * kMarkDigits + 1] == u'-' && unique(rest.mid(5 + 2 * (kMarkDigits + 1)))) {
            left.kind = LeftBehind::Kind::swap;
            left.wrote = wrote.toLatin1();
            left.expected = expected.toLatin1();
        }
    }
    return left;
}

bool marks(const QByteArray& mark, const QByteArray& digest) {
    return !digest.isEmpty() && mark == markOf(digest);
}

FileWrite writeWholeFile(const QString& path, const QByteArray& bytes, mode_t mode, WriteMode how,
                         const QString& wholeCopy,
                         const std::function<QByteArray(const FileIdentity&)>& copyBytes,
                         const StillOurs& stillOurs, const QByteArray& expected) {
    // Through a link to the file it names, made when missing: the link stays.
    const QString target = writtenPath(path);
    if (const QString kind = notRegularTarget(target); !kind.isEmpty())
        return {false, EEXIST, kind};
    int madeError = 0;
    const FileWrite replaced = replaceWith(
        target, mode, [&bytes](int fd) { return writeAll(fd, bytes.constData(), bytes.size(), 0); },
        &madeError, stillOurs, stillOurs ? SwapMarks{sha256(bytes), expected} : SwapMarks{});
    const QByteArray name = QFile::encodeName(target);
    const QByteArray copy = QFile::encodeName(wholeCopy);
    struct stat st {};
    if (replaced.ok || replaced.error == ESTALE || how != WriteMode::atomicOrInPlace ||
        (madeError != EACCES && madeError != EPERM && madeError != EROFS) ||
        ::stat(name.constData(), &st) != 0) {
        // A copy a rewrite cut short left is older than what the file now holds.
        if (replaced.ok && !wholeCopy.isEmpty()) ::unlink(copy.constData());
        return stillOurs ? landed(target, bytes, replaced) : replaced;
    }
    if (!wholeCopy.isEmpty()) {
        const WriteStep step = gStep.exchange(nullptr);
        const FileWrite kept = writeWholeFile(
            wholeCopy, copyBytes ? copyBytes({true, st.st_dev, st.st_ino}) : bytes, mode);
        gStep = step;
        if (!kept.ok) return kept;
        stepDone("whole copy written");
    }
    if (stillOurs && !stillOurs(target)) {
        if (!wholeCopy.isEmpty()) ::unlink(copy.constData());
        return {false, ESTALE,
                target + QStringLiteral(": another file was put there; not written over")};
    }
    stepDone("looked at before the rewrite");
    bool restored = true;
    const FileWrite rewritten =
        rewriteInPlace(target, bytes, mode, &restored, stillOurs ? &expected : nullptr);
    // Kept while the file does not hold whole bytes: the next reader takes the copy.
    if (!wholeCopy.isEmpty() && (rewritten.ok || restored)) ::unlink(copy.constData());
    return stillOurs ? landed(target, bytes, rewritten) : rewritten;
}

void watchWriteSteps(WriteStep step) { gStep = step; }

FileWrite copyWholeFile(const QString& from, const QString& to, mode_t mode) {
    std::string why;
    const int in = openRegularFile(QFile::encodeName(from).toStdString(), &why);
    if (in < 0) return {false, errno ? errno : EACCES, QString::fromStdString(why)};
    const QString target = writtenPath(to);
    FileWrite copied{false, EEXIST, notRegularTarget(target)};
    if (copied.why.isEmpty())
        copied = replaceWith(target, mode, [in](int out) {
            char chunk[64 * 1024];
            off_t at = 0;
            for (;;) {
                const ssize_t n = ::read(in, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                if (n == 0) return true;
                if (!writeAll(out, chunk, n, at)) return false;
                at += n;
            }
        });
    ::close(in);
    return copied;
}

}  // namespace sv::platform
