// The settings file and the autostart entry against a full disk, a read-only folder and
// something that is no regular file in their place: nothing the user had is lost, nothing
// blocks, and what happened is said once.
#include "support/FullDisk.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LoginItem.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace sv;

namespace {

using test::contents;
using test::put;

// The disk starts with the user's file on it.
void storeUsersFile(const QString& folder) {
    Defaults d(folder + "/defaults.json");
    d.set("guideDone", true);
    d.set("shareStatus", true);
}

mode_t kindOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The warnings logged while it lives.
class Said {
public:
    Said() {
        lines_ = &lines;
        previous_ =
            qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& m) {
                if (t == QtWarningMsg) *lines_ << m;
            });
    }
    ~Said() { qInstallMessageHandler(previous_); }
    QStringList lines;

private:
    static inline QStringList* lines_ = nullptr;
    QtMessageHandler previous_;
};

// Ways a write in the settings folder fails; each makes it fail (false when this machine
// cannot) and sets `undo` to let writes through again.
struct Failure {
    const char* name;
    std::function<bool(const QString& folder, std::function<void()>& undo)> fail;
};

const Failure kFailures[] = {
    {"file size limit",
     [](const QString&, std::function<void()>& undo) {
         auto limit = std::make_shared<test::FileSizeLimit>(16);
         undo = [limit] { limit->lift(); };
         return true;
     }},
    {"full tmpfs",
     [](const QString& folder, std::function<void()>& undo) {
         auto disk = std::make_shared<test::SmallDisk>(folder, 64);
         if (!disk->mounted()) return false;
         storeUsersFile(folder);
         if (!disk->fill()) return false;
         undo = [disk] { disk->empty(); };
         return true;
     }},
    {"read-only mount",
     [](const QString& folder, std::function<void()>& undo) {
         auto disk = std::make_shared<test::SmallDisk>(folder, 64);
         if (!disk->mounted()) return false;
         storeUsersFile(folder);
         if (!disk->readOnly(true)) return false;
         undo = [disk] { disk->readOnly(false); };
         return true;
     }},
};

// A failed save keeps the last good file whole, says so once, and is tried again until it
// succeeds; the change then reaches the file.
TEST(SettingsFile, AFailedSaveKeepsTheLastGoodFileAndIsTriedAgain) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        test::VirtualTime time;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/config";
        QDir().mkpath(folder);
        const QString path = folder + "/defaults.json";
        {
            Defaults d(path);
            d.set("guideDone", true);
            d.set("shareStatus", true);
        }
        std::function<void()> undo;
        if (!f.fail(folder, undo)) {
            std::printf("  (%s: not tried, this machine cannot make it)\n", f.name);
            continue;
        }
        const QByteArray good = contents(path);
        ASSERT_TRUE(good.contains("shareStatus"));
        Defaults d(path);
        std::vector<bool> states;
        QObject::connect(&d, &Defaults::writeFailingChanged,
                         [&](bool on) { states.push_back(on); });
        {
            Said said;
            EXPECT_FALSE(d.set("shareStatus", false));
            EXPECT_FALSE(d.set("sittingNudge", false));
            time.advance(60);  // retries fail as well
            ASSERT_EQ(said.lines.size(), 1) << said.lines.join('\n').toStdString();
            EXPECT_TRUE(said.lines[0].contains(path)) << said.lines[0].toStdString();
        }
        EXPECT_TRUE(d.writeFailing());
        EXPECT_EQ(contents(path), good) << "the last good file is whole";
        EXPECT_EQ(QDir(folder).entryList({".defaults*"}, QDir::Files | QDir::Hidden).size(), 0);
        EXPECT_FALSE(d.typedBool("shareStatus").value_or(true)) << "held in memory";

        undo();
        Said said;
        time.advance(600);  // a retry comes within minutes
        EXPECT_FALSE(d.writeFailing());
        EXPECT_EQ(states, (std::vector<bool>{true, false}));
        EXPECT_EQ(said.lines.size(), 1) << "written again, said once";
        Defaults after(path);
        EXPECT_FALSE(after.typedBool("shareStatus").value_or(true));
        EXPECT_FALSE(after.typedBool("sittingNudge").value_or(true));
        EXPECT_TRUE(after.typedBool("guideDone").value_or(false));
    }
}

// Something that is no regular file in the settings file's place is not read (nothing blocks),
// is left as it is, and the settings start afresh without being written over it.
TEST(SettingsFile, WhatIsNoRegularFileIsLeftAsItIs) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        mode_t kind;
    } rows[] = {
        {"fifo", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         S_IFIFO},
        {"link to a fifo",
         [](const QString& p) {
             ::mkfifo(QFile::encodeName(p + ".fifo").constData(), 0600);
             QFile::link(p + ".fifo", p);
         },
         S_IFIFO},
        {"link to /dev/zero", [](const QString& p) { QFile::link("/dev/zero", p); }, S_IFCHR},
        {"folder", [](const QString& p) { QDir().mkpath(p); }, S_IFDIR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::VirtualTime time;
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        row.make(path);
        Said said;
        Defaults d(path);
        EXPECT_TRUE(d.startedAfresh());
        EXPECT_TRUE(d.leftAsItIs());
        EXPECT_FALSE(d.set("guideDone", true));
        EXPECT_TRUE(d.writeFailing());
        time.advance(3600);
        EXPECT_EQ(kindOf(path), row.kind);
        EXPECT_FALSE(QFileInfo::exists(path + ".unreadable")) << "nothing was kept aside";
        ASSERT_EQ(said.lines.size(), 1);
        EXPECT_TRUE(said.lines[0].contains("not a regular file")) << said.lines[0].toStdString();
    }
}

// A file larger than any settings file is not read: it is kept aside whole, by its name, and
// the settings start afresh.
// Of a file over the limit only the keys the program stores are read; the file is kept aside
// whole before the first write.
TEST(SettingsFile, AFileTooLargeIsKeptAsideAndReadForItsOwnKeys) {
    test::TempStore s;
    QByteArray big = "{\"guideDone\": true, \"pad\": \"";
    big += QByteArray(Defaults::kMaxFileBytes, 'x');
    big += "\"}";
    put(s.path(), big);
    ::chmod(QFile::encodeName(s.path()).constData(), 0644);
    s.reopen();
    EXPECT_FALSE(s.defaults().startedAfresh());
    EXPECT_FALSE(s.defaults().leftAsItIs());
    EXPECT_TRUE(Store::guideDone());
    EXPECT_FALSE(s.defaults().contains("pad"));
    ASSERT_TRUE(s.defaults().set("enabled", false));
    EXPECT_TRUE(s.defaults().keptAside());
    EXPECT_EQ(QFileInfo(s.path() + ".unreadable").size(), big.size());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(s.path() + ".unreadable").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(QFileInfo(s.path()).size(), 1000);
}

// A large file read within the limit is written back within it: indenting a record list more
// than doubles it, and the next start would then keep it aside unread.
TEST(SettingsFile, AFileReadWithinTheLimitIsWrittenBackWithinIt) {
    test::TempStore s;
    QByteArray records = "[";
    for (int i = 0; records.size() < Defaults::kMaxFileBytes / 3; ++i)
        records += (i ? "," : "") + QByteArray("{\"t\":") + QByteArray::number(i) + ",\"v\":0.5}";
    put(s.path(), "{\"guideDone\": true, \"records\": " + records + "]}");
    s.reopen();
    ASSERT_TRUE(s.defaults().loadedCleanly());
    ASSERT_TRUE(s.defaults().set("enabled", false));
    EXPECT_LE(QFileInfo(s.path()).size(), Defaults::kMaxFileBytes);
    s.reopen();
    EXPECT_TRUE(s.defaults().loadedCleanly());
    EXPECT_TRUE(Store::guideDone());
    // A small file stays indented, for people to read.
    test::TempStore small;
    small.defaults().set("guideDone", true);
    EXPECT_TRUE(contents(small.path()).contains("\n    \"guideDone\": true"));
}

// The autostart entry: a FIFO in its place neither blocks nor is replaced, and a full disk
// while it is written keeps the entry there was.
TEST(SettingsFile, TheAutostartEntryHoldsToo) {
    QTemporaryDir dir;
    LoginItem item(dir.path(), "/opt/sv/sorvelimak");
    ::mkfifo(QFile::encodeName(item.path()).constData(), 0600);
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(item.setEnabled(true));
    EXPECT_EQ(kindOf(item.path()), mode_t(S_IFIFO));
    EXPECT_EQ(item.prepareEntry(), item.path());

    QFile::remove(item.path());
    ASSERT_TRUE(item.setEnabled(false));
    ASSERT_EQ(item.prepareEntry(), item.path());  // a hidden entry
    const QByteArray hidden = contents(item.path());
    {
        test::FileSizeLimit full(16);
        EXPECT_FALSE(item.setEnabled(true));
    }
    EXPECT_EQ(contents(item.path()), hidden);
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
}

}  // namespace

// A settings file kept in a dotfiles folder: saved through its link, which stays a link, and
// read back; a hard link is split by the save (the README says so).
TEST(LinkedSettings, SavedThroughTheLinkAndReadBack) {
    enum class Link { absolute, relative, dangling, chain, hard };
    const struct {
        const char* name;
        Link link;
    } cases[] = {{"absolute link", Link::absolute},
                 {"relative link", Link::relative},
                 {"link to a file not there yet", Link::dangling},
                 {"link to a link", Link::chain},
                 {"hard link", Link::hard}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString config = tmp.path() + "/config", dotfiles = tmp.path() + "/dotfiles";
        QDir().mkpath(config);
        QDir().mkpath(dotfiles);
        const QString target = dotfiles + "/sorvelimak.json", settings = config + "/defaults.json";
        if (c.link != Link::dangling) {
            Defaults d(target);
            ASSERT_TRUE(d.set("shareStatus", true));
        }
        switch (c.link) {
            case Link::absolute:
            case Link::dangling:
                ASSERT_TRUE(QFile::link(target, settings));
                break;
            case Link::relative:
                ASSERT_EQ(::symlink("../dotfiles/sorvelimak.json",
                                    QFile::encodeName(settings).constData()),
                          0);
                break;
            case Link::chain:
                ASSERT_TRUE(QFile::link(target, dotfiles + "/middle.json"));
                ASSERT_TRUE(QFile::link(dotfiles + "/middle.json", settings));
                break;
            case Link::hard:
                ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                                 QFile::encodeName(settings).constData()),
                          0);
                break;
        }
        {
            Defaults d(settings);
            EXPECT_EQ(d.boolForKey("shareStatus"), c.link != Link::dangling);
            EXPECT_TRUE(d.set("guideDone", true));
            EXPECT_FALSE(d.writeFailing());
        }
        EXPECT_TRUE(Defaults(settings).boolForKey("guideDone"));
        if (c.link == Link::hard) {
            // Two files now: the settings folder's name has the save, the other the old one.
            EXPECT_FALSE(Defaults(target).contains("guideDone"));
            EXPECT_EQ(kindOf(settings), mode_t(S_IFREG));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_TRUE(Defaults(target).boolForKey("guideDone"));
        EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, QFile::Permissions());
        // Nothing left beside either.
        EXPECT_EQ(QDir(dotfiles)
                      .entryList(QDir::Files | QDir::Hidden | QDir::System)
                      .filter(".sorvelimak"),
                  QStringList());
    }
}
