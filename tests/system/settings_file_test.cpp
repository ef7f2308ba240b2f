// The settings file and the autostart entry against a full disk, a read-only folder and
// something that is no regular file in their place: nothing the user had is lost, nothing
// blocks, and what happened is said once.
#include "support/FullDisk.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LoginItem.h"
#include "system/RecordArray.h"
#include "system/Store.h"
#include "system/StoredKeys.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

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

// A learned user's records, as a year of use leaves them: every list the program keeps.
QVariantMap usersRecords() {
    const auto list = [](const char* element, int count) {
        QByteArray out = "[";
        for (int i = 0; i < count; ++i) out += (i ? "," : "") + QByteArray(element);
        return out + "]";
    };
    return {
        {"guideDone", true},
        {"baseline", QByteArray("learned")},
        {"postureLog", list(R"({"t":795000000,"k":1,"i":["slouch"]})", 20000)},
        {"stretchLog", list(R"({"t":795000000,"ids":["neck"],"seconds":60})", 2000)},
        {"workDays", list(R"({"day":"2026-01-01","seconds":27300})", 365)},
        {"pomiroDays", QVariantMap{{"2026-01-01", 3}}},
        {"watchEvents",
         list(R"({"id":"x","kind":"cameraOn","time":1,"app":"a","path":"/p","count":1})", 400)},
        {"workEndMinutes", 1110},
    };
}

// Writes the user's file with `first` (a member's text, made a piece at a time) before every
// other key; its size.
qint64 storeWithFirst(const QString& path, const QVariantMap& records,
                      const std::function<void(QFile&)>& first) {
    {
        Defaults d(path);
        for (auto it = records.begin(); it != records.end(); ++it) d.set(it.key(), it.value());
    }
    const QByteArray rest = contents(path).trimmed().mid(1);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    f.write("{");
    first(f);
    f.write(",");
    f.write(rest);
    return f.size();
}

// A file over the limit from an older version (a million places, a huge value sorted before
// the history, several large ones): every other key the program stores is read, wherever it
// lies, and the file is kept aside whole before it is written.
TEST(SettingsFile, OneHugeValueCostsNoOtherKey) {
    const auto text = [](const char* name, qint64 bytes) {
        return [=](QFile& f) {
            f.write("\"" + QByteArray(name) + "\": \"");
            const QByteArray chunk(1 << 20, 'x');
            for (qint64 done = 0; done < bytes; done += chunk.size()) f.write(chunk);
            f.write("\"");
        };
    };
    const struct {
        const char* name;
        std::function<void(QFile&)> first;
        QStringList leftOut;  // of the keys the program stores
        QStringList readToo;
    } cases[] = {
        {"a million places",
         [](QFile& f) {
             f.write("\"places\": [");
             for (int i = 0; i < 1000000; ++i)
                 f.write(
                     QByteArray(i ? "," : "") + R"({"id":"5f0c6a1e-4b7e-4d2a-9c3f-)" +
                     QByteArray::number(100000000000 + i) +
                     R"(","name":"자리","kind":0,"shape":1,"feet":0,"lat":37.5,"lon":127.0,"radius":100})");
             f.write("]");
         },
         {"places"},
         {}},
        {"a stored value of 40 MiB", text("mateLook", 40 << 20), {"mateLook"}, {}},
        {"a value of 40 MiB no version stores", text("aaa", 40 << 20), {}, {}},
        {"a name of 40 MiB",
         [](QFile& f) {
             f.write("\"");
             const QByteArray chunk(1 << 20, 'n');
             for (int i = 0; i < 40; ++i) f.write(chunk);
             f.write("\": 1");
         },
         {},
         {}},
        {"three of 11, 12 and 13 MiB",
         [&](QFile& f) {
             text("focusPresets", 11 << 20)(f);
             f.write(",");
             text("mateLook", 13 << 20)(f);
             f.write(",");
             text("SorvelimakPanel", 12 << 20)(f);
         },
         {"mateLook"},
         {"focusPresets", "SorvelimakPanel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        const QVariantMap records = usersRecords();
        const qint64 size = storeWithFirst(path, records, c.first);
        ASSERT_GT(size, Defaults::kMaxFileBytes);
        Said said;
        {
            Defaults d(path);
            for (auto it = records.begin(); it != records.end(); ++it)
                EXPECT_EQ(d.object(it.key()), it.value()) << qPrintable(it.key());
            for (const QString& key : c.leftOut) EXPECT_FALSE(d.contains(key)) << qPrintable(key);
            for (const QString& key : c.readToo) EXPECT_TRUE(d.contains(key)) << qPrintable(key);
            EXPECT_FALSE(d.contains("aaa"));
            for (const QString& key : c.leftOut)
                EXPECT_TRUE(said.lines.join('\n').contains("too large to read: " + key))
                    << said.lines.join('\n').toStdString();
            ASSERT_TRUE(d.set("enabled", false));
        }
        EXPECT_EQ(QFileInfo(path + ".unreadable").size(), size) << "kept aside whole";
        EXPECT_LE(QFileInfo(path).size(), Defaults::kMaxFileBytes);
        Defaults again(path);
        EXPECT_TRUE(again.loadedCleanly());
        for (auto it = records.begin(); it != records.end(); ++it)
            EXPECT_EQ(again.object(it.key()), it.value()) << qPrintable(it.key());
    }
}

// Keys the program does not store count against the limit first: a file just under it whose
// bulk is another version's key takes the session's records, and the key is kept beside it
// with everything else.
TEST(SettingsFile, WhatTheProgramDoesNotStoreMakesRoomFirst) {
    test::VirtualTime time;
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    const QVariantMap records = usersRecords();
    const qint64 small =
        storeWithFirst(path, records, [](QFile& f) { f.write(R"("fromANewerVersion": "y")"); });
    // Its text grown to 300 bytes under the limit.
    const qsizetype foreign = Defaults::kMaxFileBytes - 300 - small + 1;
    {
        const QByteArray text = contents(path);
        const qsizetype at = text.indexOf("\"y\"") + 1;
        put(path, text.left(at) + QByteArray(foreign, 'y') + text.mid(at + 1));
        ASSERT_EQ(QFileInfo(path).size(), Defaults::kMaxFileBytes - 300);
    }
    Said said;
    Defaults d(path);
    ASSERT_TRUE(d.loadedCleanly());
    ASSERT_TRUE(d.contains("fromANewerVersion"));
    const QByteArray checks = records.value("postureLog").toByteArray();
    // A day of checks more.
    QByteArray more = checks.left(checks.size() - 1);
    for (int i = 0; i < 1000; ++i)
        more += ",{\"t\":" + QByteArray::number(795000100 + i) + ",\"k\":0,\"i\":[]}";
    more += "]";
    EXPECT_TRUE(d.set("postureLog", more));
    EXPECT_FALSE(d.writeFailing());
    EXPECT_TRUE(d.set("guideDone", false));
    EXPECT_FALSE(d.contains("fromANewerVersion"));
    EXPECT_EQ(said.lines.filter("fromANewerVersion").size(), 1)
        << said.lines.join('\n').toStdString();
    // The whole document as it was when the key was left out, the session's record in it.
    const QJsonObject kept = QJsonDocument::fromJson(contents(path + ".unreadable")).object();
    EXPECT_EQ(kept.value("fromANewerVersion").toString().size(), foreign);
    EXPECT_TRUE(kept.contains("postureLog"));
    Defaults again(path);
    EXPECT_TRUE(again.loadedCleanly());
    EXPECT_EQ(again.typedData("postureLog"), more);
    EXPECT_FALSE(again.boolForKey("guideDone"));
}

// Copies kept aside are bounded: of one key's values and of the file at most eight, the last
// holding the newest, and all copies in the file together within their share of it.
TEST(SettingsFile, KeptCopiesAreBounded) {
    test::TempStore s;
    Defaults& d = s.defaults();
    for (int i = 0; i < 20; ++i) {
        d.set("postureLog", QByteArray("damaged ") + QByteArray::number(i));
        d.keepUnreadable("postureLog");
    }
    QStringList copies = d.keys().filter("postureLog.unreadable");
    EXPECT_EQ(copies.size(), Defaults::kKeptCopies) << copies.join(' ').toStdString();
    EXPECT_EQ(d.typedData("postureLog.unreadable"), QByteArray("damaged 0"));
    EXPECT_EQ(d.typedData("postureLog.unreadable.6"), QByteArray("damaged 6"));
    EXPECT_EQ(d.typedData("postureLog.unreadable.7"), QByteArray("damaged 19"));

    // Large values of many keys: kept while they fit, the rest said once each.
    Said said;
    int kept = 0;
    for (int i = 0; i < 12; ++i) {
        const QString key = "key" + QString::number(i);
        d.set(key, QByteArray(Defaults::kUnreadableBytes, char('a' + i)));
        d.keepUnreadable(key);
        d.keepUnreadable(key);
        kept += d.contains(key + ".unreadable");
    }
    qint64 bytes = 0;
    for (const QString& key : d.keys())
        if (key.contains(".unreadable"))
            bytes += QJsonDocument(QJsonArray{QJsonValue(QString::fromLatin1(
                                       d.typedData(key).value_or(QByteArray()).toBase64()))})
                         .toJson(QJsonDocument::Compact)
                         .size();
    EXPECT_LE(bytes, Defaults::kKeptBytes);
    EXPECT_GE(kept, 6);
    EXPECT_LT(kept, 12);
    EXPECT_EQ(said.lines.filter("is not kept aside").size(), 12 - kept)
        << said.lines.join('\n').toStdString();

    // Damaged files in a row: at most eight kept beside it, the last holding the newest.
    for (int i = 0; i < 12; ++i) {
        put(s.path(), "{\"damaged\": " + QByteArray::number(i));
        s.reopen();
        ASSERT_TRUE(s.defaults().set("enabled", false));
    }
    const QStringList files = QDir(QFileInfo(s.path()).absolutePath())
                                  .entryList({"defaults.json.unreadable*"}, QDir::Files);
    EXPECT_EQ(files.size(), Defaults::kKeptCopies) << files.join(' ').toStdString();
    EXPECT_EQ(contents(s.path() + ".unreadable"), "{\"damaged\": 0");
    EXPECT_EQ(contents(s.path() + ".unreadable.7"), "{\"damaged\": 11");
}

// A list with records no reader takes is said once: the first write keeps them, whatever it
// writes, and the next start finds them kept.
// A start that reads the damaged list "records" of numbers and writes something else, not the
// list: how many lines it said of the list.
qsizetype startWithDamagedRecords(test::TempStore& s) {
    Said said;
    bool damaged = false;
    records::load<int>(s.defaults(), "records", damaged,
                       [](const QJsonValue& v) -> std::optional<int> {
                           if (!v.isDouble()) return std::nullopt;
                           return v.toInt();
                       });
    EXPECT_TRUE(damaged);
    s.defaults().set("guideDone", true);
    return said.lines.filter("records: ").size();
}

TEST(SettingsFile, DamagedRecordsAreSaidOnce) {
    const struct {
        const char* name;
        QByteArray list;
    } cases[] = {
        {"records no reader takes", "[1, \"x\", 2]"},
        {"records read in part", "[1, 2, "},
        {"nothing readable", "not a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempStore s;
        s.defaults().set("records", c.list);
        s.reopen();
        EXPECT_EQ(startWithDamagedRecords(s), 1);
        s.reopen();
        EXPECT_EQ(startWithDamagedRecords(s), 0) << "said again at the next start";
        EXPECT_EQ(s.defaults().typedData("records"), c.list) << "the list is its owner's to write";
    }
}

// Records that did not read go beside a value of another kind that the file keeps under their
// copy's name (one of a shape no reader knows, text), never over it.
TEST(SettingsFile, DamagedRecordsGoBesideAValueKeptUnderTheirName) {
    const QByteArray kept[] = {R"({"odd": 1})", R"("a note")"};
    for (const QByteArray& earlier : kept) {
        SCOPED_TRACE(earlier.toStdString());
        test::TempStore s;
        put(s.path(), R"({"records": {"$data": ")" + QByteArray("[1, \"x\", 2]").toBase64() +
                          R"("}, "records.unreadable": )" + earlier + "}");
        s.reopen();
        EXPECT_EQ(startWithDamagedRecords(s), 1);
        const QJsonObject file = QJsonDocument::fromJson(contents(s.path())).object();
        EXPECT_EQ(file.value("records.unreadable"),
                  QJsonDocument::fromJson("[" + earlier + "]").array().at(0));
        EXPECT_EQ(file.value("records.unreadable.1"),
                  QJsonObject({{"$data", QString::fromLatin1(QByteArray(R"(["x"])").toBase64())}}));
        s.reopen();
        EXPECT_EQ(startWithDamagedRecords(s), 0) << "said again at the next start";
    }
}

// A list saved while writes fail keeps its damaged records once: the next save, or the one
// that goes through, takes no copy of the records it wrote itself.
TEST(SettingsFile, AListSavedWhileWritesFailKeepsOnlyItsDamage) {
    test::VirtualTime time;
    test::TempStore s;
    s.defaults().set("records", QByteArray("[1, 2, "));
    s.reopen();
    bool damaged = false;
    const auto read = [](const QJsonValue& v) -> std::optional<int> {
        if (!v.isDouble()) return std::nullopt;
        return v.toInt();
    };
    ASSERT_EQ(records::load<int>(s.defaults(), "records", damaged, read).size(), 2u);
    ASSERT_TRUE(damaged);
    {
        test::FileSizeLimit full(16);
        EXPECT_FALSE(records::save(s.defaults(), "records", QByteArray("[1,2,3]"), damaged));
        EXPECT_FALSE(records::save(s.defaults(), "records", QByteArray("[1,2,3,4]"), damaged));
    }
    EXPECT_TRUE(records::save(s.defaults(), "records", QByteArray("[1,2,3,4,5]"), damaged));
    EXPECT_EQ(s.defaults().keys().filter(".unreadable"), QStringList{"records.unreadable"});
    EXPECT_EQ(s.defaults().typedData("records.unreadable"), QByteArray("[1, 2, "));
    s.reopen();
    EXPECT_EQ(s.defaults().typedData("records"), QByteArray("[1,2,3,4,5]"));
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

namespace {

// A linked settings folder: the settings folder with its link, the dotfiles folder it names.
struct Dotfiles {
    QTemporaryDir tmp;
    QString config = tmp.path() + "/config";
    QString dotfiles = tmp.path() + "/dotfiles";
    QString settings = config + "/defaults.json";
    QString target = dotfiles + "/sorvelimak.json";
    QString whole = settings + ".whole";
    Dotfiles() {
        QDir().mkpath(config);
        QDir().mkpath(dotfiles);
    }
    // What lies beside the link in the settings folder, the link left out.
    QStringList beside() const {
        QStringList names = QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll("defaults.json");
        return names;
    }
};

// A whole copy as a save through the link writes it: the settings, marked with the file they
// stand for.
QByteArray wholeCopy(const QJsonObject& settings, const QString& file) {
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    QJsonObject marked = settings;
    marked.insert("$wholeCopyOf", QJsonObject{{"file", file},
                                              {"device", QString::number(quint64(st.st_dev))},
                                              {"inode", QString::number(quint64(st.st_ino))}});
    return QJsonDocument(marked).toJson();
}

QJsonObject settingsOf(bool guideDone, qint64 sensitivity) {
    return QJsonObject{{"guideDone", guideDone}, {"sensitivity", sensitivity}};
}

}  // namespace

// A whole copy left beside the link is read back only for a rewrite cut short: the file it
// stands for there and not reading whole. Any other copy (stale, `{}`, another profile's) never
// wins over the file: another profile's waits for its file, the rest are kept aside by their
// name, and the first write leaves the file the user's with the change.
TEST(LinkedSettings, AWholeCopyIsReadBackOnlyForARewriteCutShort) {
    enum class Copy {
        stale,
        emptyObject,
        otherProfile,
        otherProfileDamagedFile,
        cutShort,
        brokenInPlace,
        finished
    };
    const struct {
        const char* name;
        Copy copy;
        bool copyWins;
        QStringList beside;  // after the start and its first write
    } cases[] = {
        {"a stale copy of this file, which reads whole",
         Copy::stale,
         false,
         {"defaults.json.whole.kept"}},
        {"a copy of {}", Copy::emptyObject, false, {"defaults.json.whole.kept"}},
        // Another profile's copy waits for its file, wherever the link points meanwhile.
        {"another profile's copy", Copy::otherProfile, false, {"defaults.json.whole"}},
        // The user's file that does not read whole is never written over: the run goes to its
        // copy, merged once the file reads again.
        {"another profile's copy, this file damaged",
         Copy::otherProfileDamagedFile,
         false,
         {"defaults.json.whole"}},
        {"its own copy, the rewrite cut short", Copy::cutShort, true, {}},
        {"its own copy, the file broken by an edit in place",
         Copy::brokenInPlace,
         true,
         {"sorvelimak.json.unreadable"}},
        {"its own copy, the rewrite finished", Copy::finished, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dotfiles f;
        // The user's file: the guide done, relaxed; the copy holds strict and no guide.
        const QJsonObject users = settingsOf(true, 2), copied = settingsOf(false, 0);
        put(f.target, QJsonDocument(users).toJson());
        const QString other = f.dotfiles + "/work.json";
        put(other, QJsonDocument(copied).toJson());
        ASSERT_TRUE(QFile::link(f.target, f.settings));
        QByteArray copy;
        switch (c.copy) {
            case Copy::stale:
                copy = wholeCopy(copied, f.target);
                break;
            case Copy::emptyObject:
                copy = "{}";
                break;
            case Copy::otherProfile:
                copy = wholeCopy(copied, other);
                break;
            case Copy::otherProfileDamagedFile:
                copy = wholeCopy(copied, other);
                put(f.target, QJsonDocument(users).toJson().left(20));
                break;
            case Copy::cutShort: {
                // The new bytes in over the old ones, the file not yet cut to their size.
                QByteArray text = QJsonDocument(copied).toJson();
                text += QByteArray(64, ' ') + "\"tail\": 1}";
                QFile file(f.target);  // in place: the same file
                ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
                file.write(text);
                file.close();
                copy = wholeCopy(copied, f.target);
                break;
            }
            case Copy::brokenInPlace: {
                QFile file(f.target);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
                file.write("{\"guideDone\": true, \"sensitivity\": 2,}}");
                file.close();
                copy = wholeCopy(copied, f.target);
                break;
            }
            case Copy::finished:
                copy = wholeCopy(users, f.target);
                break;
        }
        put(f.whole, copy);
        const QByteArray fileBefore = contents(f.target);
        Said said;
        {
            Defaults d(f.settings);
            EXPECT_EQ(d.boolForKey("guideDone"),
                      c.copyWins ? false : c.copy != Copy::otherProfileDamagedFile);
            if (c.copy != Copy::otherProfileDamagedFile) {
                EXPECT_EQ(d.integerForKey("sensitivity"), c.copyWins ? 0 : 2);
            }
            EXPECT_FALSE(d.contains("$wholeCopyOf"));
            // Read back, it goes with the first write, which finishes the file.
            // Another profile's waits for its file; one read back is settled by the first write.
            if (!c.copyWins) {
                EXPECT_EQ(QFileInfo::exists(f.whole), c.beside.contains("defaults.json.whole"))
                    << "not settled at the start";
            }
            if (c.beside.contains("defaults.json.whole.kept")) {
                EXPECT_EQ(contents(f.whole + ".kept"), copy) << "kept as it was";
                EXPECT_EQ(said.lines.filter("not read back").size(), 1)
                    << said.lines.join('\n').toStdString();
                EXPECT_EQ(contents(f.target), fileBefore) << "the load touched the file";
            }
            if (c.copy == Copy::otherProfileDamagedFile) {
                EXPECT_TRUE(d.heldAside());
                EXPECT_FALSE(d.set("pillEars", 3));
                EXPECT_EQ(d.writeError(), EBADMSG);
                EXPECT_EQ(contents(f.target), fileBefore) << "the damaged file written over";
                ASSERT_TRUE(d.sessionCopy().startsWith(Defaults::stateDir() + "/settings-"));
                QFile::remove(d.sessionCopy());
                EXPECT_EQ(f.beside(), c.beside);
                continue;
            }
            EXPECT_TRUE(d.set("pillEars", 3));
        }
        const Defaults after(f.settings);
        EXPECT_TRUE(after.loadedCleanly());
        EXPECT_EQ(after.integerForKey("pillEars"), 3);
        if (c.copy != Copy::otherProfileDamagedFile) {
            EXPECT_EQ(after.boolForKey("guideDone"), !c.copyWins);
            EXPECT_EQ(after.integerForKey("sensitivity"), c.copyWins ? 0 : 2);
        }
        EXPECT_FALSE(after.contains("tail"));
        EXPECT_EQ(contents(other), QJsonDocument(copied).toJson()) << "another profile written";
        QStringList beside = f.beside();
        beside += QDir(f.dotfiles).entryList(QDir::Files | QDir::Hidden).filter("unreadable");
        EXPECT_EQ(beside, c.beside);
    }
}

// The linked file replaced while the program runs (a pull in the dotfiles folder, an editor's
// save by rename, the link pointed at another profile, the file removed) is never written over:
// each save says so (ESTALE, not a missing permission) and keeps the run's settings beside the
// link, in the settings folder; the next start reads the user's file and offers the run's
// settings. Pointed back at the file it read, the link is written again and the kept state goes.
TEST(LinkedSettings, AReplacedOrRetargetedLinkIsNotWrittenOver) {
    enum class Change { pull, editorRename, otherProfile, removed, awayAndBack, stowed };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"a pull renames a new file over it", Change::pull},
        {"an editor saves by rename", Change::editorRename},
        {"ln -sfn to another profile", Change::otherProfile},
        {"the file removed", Change::removed},
        {"pointed elsewhere and back", Change::awayAndBack},
        {"a settings file that was no link made one (stow)", Change::stowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dotfiles f;
        put(f.target, QJsonDocument(settingsOf(false, 1)).toJson());
        const QString other = f.dotfiles + "/work.json";
        const QByteArray theirs = QJsonDocument(settingsOf(true, 2)).toJson();
        put(other, theirs);
        const bool stowed = c.change == Change::stowed;
        if (stowed)
            put(f.settings, QJsonDocument(settingsOf(false, 1)).toJson());
        else
            ASSERT_TRUE(QFile::link(f.target, f.settings));
        Said said;
        Defaults d(f.settings);
        ASSERT_TRUE(d.set("guideDone", true));
        const auto repoint = [&](const QString& to) {
            // As ln -sfn does: a new link renamed over the old one.
            ASSERT_TRUE(QFile::link(to, f.settings + ".new"));
            ASSERT_EQ(::rename(QFile::encodeName(f.settings + ".new").constData(),
                               QFile::encodeName(f.settings).constData()),
                      0);
        };
        QByteArray usersFile = theirs;
        switch (c.change) {
            case Change::pull:
            case Change::editorRename:
                put(f.target + ".tmp", theirs);
                ASSERT_EQ(::rename(QFile::encodeName(f.target + ".tmp").constData(),
                                   QFile::encodeName(f.target).constData()),
                          0);
                break;
            case Change::otherProfile:
                repoint(other);
                break;
            case Change::removed:
                ASSERT_TRUE(QFile::remove(f.target));
                usersFile.clear();
                break;
            case Change::awayAndBack:
                repoint(other);
                break;
            case Change::stowed:
                // The dotfiles folder's own file, which the settings file now links to.
                put(f.target, theirs);
                repoint(f.target);
                break;
        }
        const bool back = c.change == Change::awayAndBack;
        EXPECT_FALSE(d.set("pillEars", 3));
        EXPECT_TRUE(d.writeFailing());
        EXPECT_EQ(d.writeError(), ESTALE);
        EXPECT_TRUE(d.sessionCopy().startsWith(Defaults::stateDir() + "/settings-"));
        EXPECT_TRUE(QFileInfo(d.sessionCopy()).fileName().startsWith("defaults.json.session."));
        const QString copy = d.sessionCopy();
        EXPECT_EQ(said.lines.filter("not written over").size(), 1)
            << said.lines.join('\n').toStdString();
        EXPECT_EQ(said.lines.filter("Permission denied").size(), 0);
        EXPECT_FALSE(d.set("sensitivity", 0));
        EXPECT_EQ(said.lines.filter("not written over").size(), 1) << "said once";
        // The user's file as the tool left it; the run's settings beside the link.
        const QString named = c.change == Change::otherProfile || back ? other : f.target;
        EXPECT_EQ(QFileInfo::exists(named) ? contents(named) : QByteArray(), usersFile);
        {
            const Defaults kept(d.sessionCopy());
            EXPECT_TRUE(kept.boolForKey("guideDone"));
            EXPECT_EQ(kept.integerForKey("pillEars"), 3);
            EXPECT_EQ(kept.integerForKey("sensitivity"), 0);
        }
        if (back) {
            repoint(f.target);
            EXPECT_TRUE(d.set("pillEars", 4));
            EXPECT_FALSE(d.writeFailing());
            EXPECT_TRUE(d.sessionCopy().isEmpty());
            EXPECT_EQ(f.beside(), QStringList());
            EXPECT_FALSE(QFileInfo::exists(copy)) << "the kept state goes once the file has it";
            EXPECT_EQ(Defaults(f.target).integerForKey("pillEars"), 4);
            EXPECT_EQ(contents(other), theirs);
            continue;
        }
        EXPECT_EQ(f.beside(), QStringList());
        ASSERT_TRUE(QFileInfo::exists(copy));
        // The next start reads the user's file; the run's settings are offered beside it. A file
        // that is gone has none to stand: the run's are taken. Another profile's file takes
        // nothing of the run, whose copy waits for its own file.
        const bool gone = c.change == Change::removed;
        const bool profile = c.change == Change::otherProfile;
        {
            const Defaults next(f.settings);
            EXPECT_TRUE(next.boolForKey("guideDone"));
            EXPECT_EQ(next.integerForKey("sensitivity"), gone ? 0 : 2);
            EXPECT_EQ(next.contains("pillEars"), gone);
            EXPECT_EQ(next.earlierRuns().offered.contains("pillEars"), !gone && !profile);
        }
        if (!profile) continue;
        repoint(f.target);
        const Defaults own(f.settings);
        EXPECT_EQ(own.earlierRuns().offered.value("pillEars"), 3);
    }
}

// A key set aside to fit the file is written again once it is set again in the same run.
TEST(SettingsFile, AKeySetAsideIsWrittenWhenSetAgain) {
    test::VirtualTime time;
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    const qsizetype big = Defaults::kMaxFileBytes - 1000;
    put(path, "{\"fromANewerVersion\": \"" + QByteArray(big, 'y') + "\"}");
    Defaults d(path);
    ASSERT_TRUE(d.contains("fromANewerVersion"));
    // A record that takes the file over the limit sets the large foreign value aside.
    ASSERT_TRUE(d.set("postureLog", QByteArray(4000, 'p')));
    ASSERT_FALSE(d.contains("fromANewerVersion"));
    ASSERT_TRUE(QFileInfo::exists(path + ".unreadable"));
    for (const QVariant& again : {QVariant("small now"), QVariant(true)}) {
        SCOPED_TRACE(again.toString().toStdString());
        EXPECT_TRUE(d.set("fromANewerVersion", again));
        EXPECT_FALSE(d.writeFailing());
        EXPECT_EQ(Defaults(path).object("fromANewerVersion"), again) << "not written";
    }
    EXPECT_EQ(Defaults(path).typedData("postureLog"), QByteArray(4000, 'p'));
}

// The pending write is finished from another thread (a signal's, before the process ends),
// which touches nothing of the store.
TEST(SettingsFile, WritesFinishFromAnotherThread) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    Defaults d(path);
    d.writeInBackground();
    for (int i = 0; i < 50; ++i) d.set("workEndMinutes", i);
    bool done = false;
    std::thread([&] { done = d.finishWrites(30); }).join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Defaults(path).integerForKey("workEndMinutes"), 49);
    d.finishWrites();
}
