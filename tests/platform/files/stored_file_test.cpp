// The app's own files: what is read of each shape found in a file's place, and what a write
// leaves behind when it fails.
#include "platform/files/FolderLock.h"
#include "platform/files/StoredFile.h"
#include "support/FullDisk.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace sv::platform {
namespace {

using Outcome = FileRead::Outcome;

using test::contents;
using test::put;

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A socket bound at path; its descriptor.
int bindSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(at.sun_path, name.constData(), size_t(name.size()));
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return fd;
}

// Each shape in the file's place: nothing blocks, and only a regular file within the limit is
// read.
TEST(StoredFile, ReadsOnlyARegularFileWithinItsLimit) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        Outcome outcome;
        QByteArray bytes;
        const char* said;
    } rows[] = {
        {"missing", [](const QString&) {}, Outcome::missing, {}, ""},
        {"regular", [](const QString& p) { put(p, "{\"a\": 1}"); }, Outcome::read, "{\"a\": 1}",
         ""},
        {"empty", [](const QString& p) { put(p, ""); }, Outcome::read, "", ""},
        {"at the limit", [](const QString& p) { put(p, QByteArray(16, 'x')); }, Outcome::read,
         QByteArray(16, 'x'), ""},
        {"over the limit",
         [](const QString& p) { put(p, QByteArray(17, 'x')); },
         Outcome::tooLarge,
         {},
         "larger than 16 bytes"},
        {"fifo",
         [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         Outcome::notRegular,
         {},
         "a FIFO"},
        {"link to a fifo",
         [](const QString& p) {
             ::mkfifo(QFile::encodeName(p + ".fifo").constData(), 0600);
             QFile::link(p + ".fifo", p);
         },
         Outcome::notRegular,
         {},
         "a FIFO"},
        {"link to /dev/zero",
         [](const QString& p) { QFile::link("/dev/zero", p); },
         Outcome::notRegular,
         {},
         "a character device"},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, Outcome::notRegular, {}, "a folder"},
        {"socket", [](const QString& p) { bindSocket(p); }, Outcome::notRegular, {}, "a socket"},
        {"link to nothing",
         [](const QString& p) { QFile::link(p + ".gone", p); },
         Outcome::missing,
         {},
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/stored.json";
        row.make(path);
        const FileRead r = readRegularFile(path, 16);
        EXPECT_EQ(r.outcome, row.outcome);
        EXPECT_EQ(r.bytes, row.bytes);
        EXPECT_TRUE(r.why.contains(row.said)) << r.why.toStdString();
        if (row.outcome == Outcome::tooLarge) {
            EXPECT_EQ(r.size, 17);
        }
    }
}

// Pages made present ahead of a fill keep every byte they held, at any alignment and on both
// sides of the range; a large file is read whole through such a buffer.
TEST(StoredFile, PagesMadePresentKeepWhatTheyHold) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const struct {
        size_t offset, bytes;
    } cases[] = {{0, 100}, {0, 1 << 20}, {1, (1 << 20) - 2}, {page - 1, 3 * page + 2},
                 {17, (3 << 20) + 5}};
    std::vector<char> buffer((4 << 20) + 2 * page);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = char(i * 7 + i / 4096);
    const std::vector<char> before = buffer;
    for (const auto& c : cases) {
        prefault(buffer.data() + c.offset, c.bytes);
        EXPECT_EQ(buffer, before) << c.offset << " + " << c.bytes;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.json"));
    QByteArray large((3 << 20) + 123, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char('a' + i % 26);
    put(path, large);
    const FileRead read = readRegularFile(path, qint64(8) << 20);
    EXPECT_EQ(read.outcome, Outcome::read);
    EXPECT_EQ(read.bytes, large);
}

TEST(StoredFile, AFileThatCannotBeOpenedIsAFailureWithItsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    QTemporaryDir dir;
    const QString path = dir.path() + "/stored.json";
    put(path, "{}");
    ::chmod(QFile::encodeName(path).constData(), 0);
    const FileRead r = readRegularFile(path, 16);
    EXPECT_EQ(r.outcome, Outcome::failed);
    EXPECT_TRUE(r.why.contains("Permission denied")) << r.why.toStdString();
}

TEST(StoredFile, AWriteReplacesTheFileWholeOwnerOnlyAndThroughALink) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/stored.json";
    ASSERT_TRUE(writeWholeFile(path, "first", 0600).ok);
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(modeOf(path), 0600);
    // A file an older version left readable to all comes back owner-only.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ASSERT_TRUE(writeWholeFile(path, "second", 0600).ok);
    EXPECT_EQ(contents(path), "second");
    EXPECT_EQ(modeOf(path), 0600);
    // A link stays a link; the file it names is written.
    const QString link = dir.path() + "/link.json";
    QFile::link(path, link);
    ASSERT_TRUE(writeWholeFile(link, "third", 0600).ok);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(path), "third");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
        << "no temporary file is left";
}

// A guarded write replaces only the file its caller may replace. The file the new one displaced
// is asked after the swap: one put there at the last moment (an editor's save during the write)
// goes back in its place, and nothing of the write is left; nothing there is asked for too.
TEST(StoredFile, AGuardedWriteGivesBackAFilePutThereMeanwhile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/stored.json";
    put(path, "ours");
    const auto holds = [](const QByteArray& expected) {
        return [expected](const QString& displaced) { return contents(displaced) == expected; };
    };
    ASSERT_TRUE(
        writeWholeFile(path, "ours, saved", 0600, WriteMode::atomic, {}, {}, holds("ours")).ok);
    EXPECT_EQ(contents(path), "ours, saved");
    // The editor's save lands after the caller last looked: what the swap displaced is theirs.
    put(path, "theirs");
    const FileWrite refused = writeWholeFile(path, "ours, once more", 0600, WriteMode::atomic, {},
                                             {}, holds("ours, saved"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, ESTALE);
    EXPECT_EQ(contents(path), "theirs");
    // Nothing expected there, and a file came: not written over either.
    const QString fresh = dir.path() + "/fresh.json";
    put(fresh, "made meanwhile");
    EXPECT_EQ(writeWholeFile(fresh, "ours", 0600, WriteMode::atomic, {}, {},
                             [](const QString& f) { return !QFileInfo::exists(f); })
                  .error,
              ESTALE);
    EXPECT_EQ(contents(fresh), "made meanwhile");
    const QString none = dir.path() + "/none.json";
    EXPECT_TRUE(writeWholeFile(none, "ours", 0600, WriteMode::atomic, {}, {}, [](const QString& f) {
                    return !QFileInfo::exists(f);
                }).ok);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3)
        << "no temporary file is left";
}

// What a guarded write's swap displaced goes only when it is the write's own: an editor's save
// that takes the name between the swap and the look stays in the file's place, and the file the
// swap displaced (a pull) is kept under the swap's name and said, never removed.
TEST(StoredFile, AGuardedWriteKeepsWhatItDisplacedOfAnothersFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/stored.json";
    put(path, "pulled");
    const FileWrite w = writeWholeFile(path, "ours", 0600, WriteMode::atomic, {}, {},
                                       [&](const QString& displaced) {
                                           put(path + ".editor", "the editor's");
                                           ::rename(QFile::encodeName(path + ".editor").constData(),
                                                    QFile::encodeName(path).constData());
                                           return contents(displaced) == "what the caller read";
                                       });
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, ESTALE);
    EXPECT_EQ(contents(path), "the editor's");
    ASSERT_FALSE(w.displacedKept.isEmpty());
    EXPECT_EQ(contents(w.displacedKept), "pulled");
    EXPECT_TRUE(w.why.contains(w.displacedKept)) << w.why.toStdString();
    const LeftBehind left = leftBehind("stored.json", QFileInfo(w.displacedKept).fileName());
    EXPECT_EQ(left.kind, LeftBehind::Kind::swap);
    EXPECT_TRUE(marks(left.wrote, QCryptographicHash::hash("ours", QCryptographicHash::Sha256)));
    // Only the write's own names are its temporaries.
    for (const char* name : {".stored.json.backup", ".stored.json.sv-new-backup2", "stored.json"})
        EXPECT_EQ(leftBehind("stored.json", name).kind, LeftBehind::Kind::none) << name;
    EXPECT_EQ(leftBehind("stored.json", ".stored.json.sv-new-Ab12Cd").kind,
              LeftBehind::Kind::temporary);
}

// Something that is no regular file in the file's place is left as it is.
TEST(StoredFile, AWriteLeavesWhatIsNoRegularFileAsItIs) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        mode_t kind;
    } rows[] = {
        {"fifo", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         S_IFIFO},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, S_IFDIR},
        {"link to /dev/null", [](const QString& p) { QFile::link("/dev/null", p); }, S_IFCHR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/stored.json";
        row.make(path);
        const FileWrite w = writeWholeFile(path, "{}", 0600);
        EXPECT_FALSE(w.ok);
        EXPECT_TRUE(w.why.contains("left as it is")) << w.why.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, row.kind);
    }
}

// A write that fails part way (a full disk, a read-only mount) leaves the last good file
// whole and no temporary file behind.
TEST(StoredFile, AFailedWriteLeavesTheLastGoodFile) {
    const QByteArray good(3000, 'g');
    const QByteArray next(9000, 'n');
    const struct {
        const char* name;
        // Makes writes in the folder fail; false when this machine cannot.
        std::function<bool(const QString& folder, std::function<void()>& undo)> fail;
        const char* said;
    } rows[] = {
        {"file size limit",
         [](const QString&, std::function<void()>& undo) {
             auto limit = std::make_shared<test::FileSizeLimit>(4096);
             undo = [limit] { limit->lift(); };
             return true;
         },
         "File too large"},
        {"full tmpfs",
         [](const QString& folder, std::function<void()>& undo) {
             auto disk = std::make_shared<test::SmallDisk>(folder, 64);
             if (!disk->mounted()) return false;
             put(folder + "/stored.json", QByteArray(3000, 'g'));
             if (!disk->fill()) return false;
             undo = [disk] { disk->empty(); };
             return true;
         },
         "No space left"},
        {"read-only mount",
         [](const QString& folder, std::function<void()>& undo) {
             auto disk = std::make_shared<test::SmallDisk>(folder, 64);
             if (!disk->mounted()) return false;
             put(folder + "/stored.json", QByteArray(3000, 'g'));
             if (!disk->readOnly(true)) return false;
             undo = [disk] { disk->readOnly(false); };
             return true;
         },
         "Read-only file system"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/config";
        QDir().mkpath(folder);
        const QString path = folder + "/stored.json";
        put(path, good);
        std::function<void()> undo;
        if (!row.fail(folder, undo)) {
            std::printf("  (%s: not tried, this machine cannot make it)\n", row.name);
            continue;
        }
        const FileWrite w = writeWholeFile(path, next, 0600);
        EXPECT_FALSE(w.ok);
        EXPECT_TRUE(w.why.contains(path) && w.why.contains(row.said)) << w.why.toStdString();
        EXPECT_EQ(contents(path), good);
        undo();
        EXPECT_EQ(QDir(folder).entryList({".stored*"}, QDir::Files | QDir::Hidden).size(), 0);
        ASSERT_TRUE(writeWholeFile(path, next, 0600).ok) << "written once it can be";
        EXPECT_EQ(contents(path), next);
    }
}

// One process at a time holds a folder's lock; it goes with the process, however it ends.
TEST(FolderLock, OneProcessAtATimeAndNothingStaleAfterACrash) {
    QTemporaryDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        FolderLock mine(dir.path());
        const char said = mine.tryLock() ? 'y' : 'n';
        (void)::write(ready[1], &said, 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    FolderLock lock(dir.path());
    EXPECT_TRUE(lock.usable());
    EXPECT_FALSE(lock.tryLock()) << "held by the other process";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.tryLock()) << "the crashed holder's lock is gone with it";
    ::close(ready[0]);
    ::close(ready[1]);

    FolderLock nowhere(dir.path() + "/missing");
    EXPECT_FALSE(nowhere.usable());
    EXPECT_FALSE(nowhere.tryLock());
    EXPECT_TRUE(nowhere.why().contains("No such file")) << nowhere.why().toStdString();
}

}  // namespace
}  // namespace sv::platform
