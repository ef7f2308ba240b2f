#include "system/RecordDates.h"
#include "system/Store.h"
#include "support/SaidWarnings.h"
#include "support/ManualTime.h"
#include "support/FullDisk.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace sv;

TEST(Store, EmptyStoreReadsDefaults) {
    test::TempStore s;
    EXPECT_TRUE(Store::enabled());
    EXPECT_EQ(Store::sensitivity(), Sensitivity::normal);
    EXPECT_EQ(Store::alertStyle(), AlertStyle::border);
    EXPECT_EQ(Store::checkMode(), CheckMode::interval);
    EXPECT_EQ(Store::workEndMinutes(), 1110);
    EXPECT_FALSE(Store::guideDone());
    EXPECT_FALSE(Store::pauseOnBattery());
    EXPECT_TRUE(Store::hideCameraFromCapture());
    EXPECT_TRUE(Store::shareStatus());
    EXPECT_EQ(Store::pillEars(), PillEars::cat);
    EXPECT_EQ(Store::pillTrim(), PillTrim::none);
    EXPECT_EQ(Store::pillEyes(), PillEyeColor::sky);
    EXPECT_TRUE(Store::seenKeys().isEmpty());
    EXPECT_FALSE(Store::lastSweep().has_value());
    EXPECT_EQ(Store::watchSeenAt(), Store::kDistantPast);
}

// Each row stores one raw value and checks what the accessor makes of it.
TEST(Store, InvalidValuesReadAsTheTableSays) {
    struct Row {
        const char* key;
        QVariant stored;
        std::function<long long()> read;
        long long expected;
    };
    const std::vector<Row> rows = {
        {"alertStyle", 5, [] { return (long long)Store::alertStyle(); }, 0},
        {"alertStyle", "1", [] { return (long long)Store::alertStyle(); }, 1},
        {"sensitivity", 7, [] { return (long long)Store::sensitivity(); }, 1},
        {"sensitivity", "0", [] { return (long long)Store::sensitivity(); }, 1},
        {"sensitivity", 2, [] { return (long long)Store::sensitivity(); }, 2},
        {"hideCameraFromCapture", "false", [] { return (long long)Store::hideCameraFromCapture(); },
         1},
        {"hideCameraFromCapture", false, [] { return (long long)Store::hideCameraFromCapture(); },
         0},
        {"enabled", 0, [] { return (long long)Store::enabled(); }, 1},
        {"guideDone", "YES", [] { return (long long)Store::guideDone(); }, 1},
        {"guideDone", 2.5, [] { return (long long)Store::guideDone(); }, 1},
        {"pauseOnBattery", "no", [] { return (long long)Store::pauseOnBattery(); }, 0},
        {"pillEars", 4, [] { return (long long)Store::pillEars(); }, 4},
        {"pillEars", 13, [] { return (long long)Store::pillEars(); }, 0},
        {"pillEars", -1, [] { return (long long)Store::pillEars(); }, 0},
        {"pillEars", "3", [] { return (long long)Store::pillEars(); }, 0},
        {"pillTrim", 10, [] { return (long long)Store::pillTrim(); }, 10},
        {"pillTrim", "10", [] { return (long long)Store::pillTrim(); }, 10},
        {"pillTrim", 99, [] { return (long long)Store::pillTrim(); }, 0},
        {"pillEyes", 4, [] { return (long long)Store::pillEyes(); }, 4},
        {"workEndMinutes", "600", [] { return Store::workEndMinutes(); }, 1110},
        {"workEndMinutes", 425, [] { return Store::workEndMinutes(); }, 425},
        {"pomiroSeenLevel", "3", [] { return Store::pomiroSeenLevel(); }, 3},
        {"pomiroSeenLevel", 4.9, [] { return Store::pomiroSeenLevel(); }, 4},
    };
    for (const Row& r : rows) {
        test::TempStore s;
        s.defaults().set(r.key, r.stored);
        EXPECT_EQ(r.read(), r.expected) << r.key << " = " << r.stored.toString().toStdString();
    }
}

TEST(Store, ValuesSurviveARestartWithTheirTypes) {
    test::TempStore s;
    Store::setAlertStyle(AlertStyle::blur);
    Store::setSensitivity(Sensitivity::strict);
    Store::setGuideDone(true);
    Store::setEnabled(false);
    Store::setPillEars(PillEars::antlers);
    Store::setWorkEndMinutes(425);
    Store::setSeenKeys({"a", "b"});
    Store::setLastSweep(1.7e9 + 0.25);
    s.defaults().set("ratio", 0.5);
    s.defaults().set("blob", QByteArray("\x00\x01xyz", 5));
    // A blob long enough to be decoded from the file's bytes rather than through the document.
    QByteArray longBlob(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < longBlob.size(); ++i) longBlob[i] = char(i * 7 % 251);
    s.defaults().set("longBlob", longBlob);
    s.reopen();
    EXPECT_EQ(Store::alertStyle(), AlertStyle::blur);
    EXPECT_EQ(Store::sensitivity(), Sensitivity::strict);
    EXPECT_TRUE(Store::guideDone());
    EXPECT_FALSE(Store::enabled());
    EXPECT_EQ(Store::pillEars(), PillEars::antlers);
    EXPECT_EQ(Store::workEndMinutes(), 425);
    EXPECT_EQ(Store::seenKeys(), QStringList({"a", "b"}));
    ASSERT_TRUE(Store::lastSweep());
    EXPECT_DOUBLE_EQ(*Store::lastSweep(), 1.7e9 + 0.25);
    EXPECT_EQ(s.defaults().object("ratio").metaType().id(), QMetaType::Double);
    EXPECT_EQ(s.defaults().typedData("blob"), QByteArray("\x00\x01xyz", 5));
    EXPECT_EQ(s.defaults().typedData("longBlob"), longBlob);
    // A whole-number double is not mistaken for an integer key's Boolean.
    EXPECT_FALSE(s.defaults().typedBool("ratio"));

    Store::setLastSweep(std::nullopt);
    EXPECT_FALSE(s.defaults().contains("watchLastSweep"));
}

TEST(Store, AStoreInsideAnotherGivesTheOuterOneBack) {
    // A case's own store ending within a fixture's must not leave the test on the user's file.
    test::TempStore outer;
    {
        test::TempStore inner;
        Store::setGuideDone(true);
        inner.reopen();
        EXPECT_EQ(&Defaults::shared(), &inner.defaults());
    }
    EXPECT_EQ(&Defaults::shared(), &outer.defaults());
    EXPECT_FALSE(Store::guideDone());
}

TEST(Store, NonFiniteNumbersAreNeverStored) {
    test::TempStore s;
    s.defaults().set("x", 1.5);
    EXPECT_FALSE(s.defaults().set("x", std::nan("")));
    EXPECT_FALSE(s.defaults().set("x", QVariantList{1.0, INFINITY}));
    EXPECT_DOUBLE_EQ(s.defaults().object("x").toDouble(), 1.5);
}

TEST(Store, DamagedFileReadsAsDefaultsAndIsKept) {
    test::TempStore s;
    Store::setGuideDone(true);
    {
        QFile f(s.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"guideDone\": tr");  // a write cut short
    }
    s.reopen();
    EXPECT_FALSE(Store::guideDone());
    EXPECT_FALSE(s.defaults().loadedCleanly());
    EXPECT_TRUE(s.defaults().startedAfresh());
    Store::setEnabled(false);
    QFile kept(s.path() + ".unreadable");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"guideDone\": tr"));
    s.reopen();
    EXPECT_FALSE(Store::enabled());
}

// One number out of range or one byte that is not UTF-8 anywhere in the file, or a key written
// twice: every other setting is read all the same, the value set aside is kept under
// "<key>.unreadable" (its text, or the earlier of the two), the file is kept whole before its
// first rewrite, and one line says what was set aside. Nothing of the settings starts afresh.
TEST(Store, OneBadByteOrNumberLosesNoOtherSetting) {
    const QByteArray learned = R"("guideDone": true, "baseline": {"$data": "e30="}, "enabled": false)";
    const struct {
        const char* name;
        QByteArray file;
        const char* aside;  // the key kept aside
        QVariant keptAs;
        const char* said;
    } cases[] = {
        {"number", "{" + learned + R"(, "workEndMinutes": 1e400})", "workEndMinutes.unreadable",
         QString("1e400"), "workEndMinutes: a number out of range"},
        {"byte", "{" + learned + ", \"placeCurrent\": \"\xC3(\"}", nullptr, {},
         "1 text with bytes that are not UTF-8 or bad escapes, replaced"},
        {"twice", "{" + learned + R"(, "workEndMinutes": 600, "workEndMinutes": 700})",
         "workEndMinutes.unreadable", qlonglong(600), "workEndMinutes: written twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempStore s;
        {
            QFile f(s.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.file);
        }
        QStringList said;
        static QStringList* lines;
        lines = &said;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType t, const QMessageLogContext&, const QString& m) {
                if (t == QtWarningMsg) *lines << m;
            });
        s.reopen();
        qInstallMessageHandler(previous);
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said[0].contains(c.said)) << said[0].toStdString();
        EXPECT_TRUE(Store::guideDone());
        EXPECT_FALSE(Store::enabled());
        EXPECT_TRUE(s.defaults().typedData("baseline").has_value());
        EXPECT_FALSE(s.defaults().loadedCleanly());
        EXPECT_FALSE(s.defaults().startedAfresh());
        if (c.aside) {
            EXPECT_EQ(s.defaults().object(c.aside), c.keptAs);
        }
        EXPECT_EQ(Store::workEndMinutes(), QByteArray(c.name) == "twice" ? 700 : 1110);
        Store::setSittingNudge(false);
        QFile kept(s.path() + ".unreadable");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.file);
        s.reopen();
        EXPECT_TRUE(s.defaults().loadedCleanly());
        EXPECT_TRUE(Store::guideDone());
        EXPECT_FALSE(Store::sittingNudge());
        if (c.aside) {
            EXPECT_EQ(s.defaults().object(c.aside), c.keptAs);
        }
    }
}

// The file holds work days, focus records and other programs' paths: under the common umask
// 022 its folder must still be the owner's alone and every file it writes owner-only, also
// when an earlier version left them wider, and the kept copy of a damaged file too.
TEST(Store, FolderAndFilesStayTheOwnersUnderAWideUmask) {
    const mode_t before = umask(022);
    QTemporaryDir root;
    auto mode = [](const QString& path) {
        struct stat st {};
        return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    auto writeFile = [](const QString& path, const QByteArray& text, int perm) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        chmod(QFile::encodeName(path).constData(), mode_t(perm));
    };
    const struct {
        const char* name;
        std::function<void(const QString& folder)> before;
        bool keepsCopy;
    } cases[] = {
        {"a first start", [](const QString&) {}, false},
        {"left wide by an earlier version",
         [&](const QString& folder) {
             QDir().mkpath(folder);
             chmod(QFile::encodeName(folder).constData(), 0755);
             writeFile(folder + "/defaults.json", R"({"enabled": true})", 0644);
         },
         false},
        {"a damaged file",
         [&](const QString& folder) {
             QDir().mkpath(folder);
             writeFile(folder + "/defaults.json", "{\"enabled\": tr", 0644);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = root.path() + "/" + c.name + "/sorvelimak";
        c.before(folder);
        Defaults store(folder + "/defaults.json");
        ASSERT_TRUE(store.set("guideDone", true));
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(mode(folder + "/defaults.json"), 0600);
        EXPECT_EQ(mode(folder + "/defaults.json.unreadable"), c.keepsCopy ? 0600 : -1);
    }
    umask(before);
}

TEST(Store, WrongTypeInOneKeyKeepsTheOthers) {
    test::TempStore s;
    {
        QFile f(s.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"enabled": {"$odd": 1}, "guideDone": true, "alertStyle": [1]})");
    }
    s.reopen();
    EXPECT_TRUE(Store::enabled());
    EXPECT_TRUE(Store::guideDone());
    EXPECT_EQ(Store::alertStyle(), AlertStyle::border);
}

namespace {

// The file's values as JSON, as a later start would find them.
QJsonObject fileValues(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonValue parsed(const char* text) {
    return QJsonDocument::fromJson(QByteArray("{\"v\": ") + text + "}").object().value("v");
}

}  // namespace

// Values of a shape no reader knows, under keys the store reads and keys only a model reads:
// read as none, written back as they were, kept as "<key>.unreadable" before anything
// overwrites or removes them, and that copy is still there after later writes and a restart.
TEST(Store, AValueOfAnUnknownShapeIsKeptBeforeAnythingOverwritesIt) {
    const struct {
        const char* key;
        const char* stored;
        std::function<void()> overwrite;
    } rows[] = {
        {"focusSession", R"({"a": 1, "b": 2})", [] { Store::defaults().remove("focusSession"); }},
        {"focusSession", "null", [] { Store::defaults().remove("focusSession"); }},
        {"enabled", R"({"a": 1})", [] { Store::setEnabled(false); }},
        {"workEndMinutes", "null", [] { Store::setWorkEndMinutes(600); }},
        {"watchLastSweep", R"({"$date": "yesterday"})", [] { Store::setLastSweep(1.7e9); }},
        {"watchEvents", R"({"$data": 5})", [] { Store::setWatchEvents(QByteArray("[]")); }},
        {"watchEvents", R"({"$data": "not base64!"})", [] { Store::setWatchEvents(std::nullopt); }},
        {"pomiroDays", R"({"$dict": {"2026-03-05": {"points": 3}}})",
         [] { Store::defaults().set("pomiroDays", QVariantMap{{"2026-03-05", 3}}); }},
        {"pomiroDays", R"({"$dict": 7})", [] { Store::defaults().remove("pomiroDays"); }},
        {"watchSeenKeys", R"(["a", null])", [] { Store::setSeenKeys({"b"}); }},
        {"pillEars", R"([1, {"$odd": 2}])", [] { Store::setPillEars(PillEars::antlers); }},
        {"sensitivity", R"({"$real": "high", "$date": 1})", [] { Store::setSensitivity(Sensitivity::strict); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored);
        test::TempStore s;
        {
            QFile f(s.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("{\"guideDone\": true, \"") + row.key + "\": " + row.stored + "}");
        }
        s.reopen();
        Defaults& d = s.defaults();
        const QJsonValue raw = parsed(row.stored);
        ASSERT_TRUE(d.contains(row.key));
        EXPECT_FALSE(d.typedBool(row.key) || d.typedInteger(row.key) || d.typedDouble(row.key) ||
                     d.typedDate(row.key) || d.typedData(row.key) || d.typedString(row.key) ||
                     d.typedStringArray(row.key));
        EXPECT_FALSE(d.boolForKey(row.key));
        EXPECT_EQ(d.integerForKey(row.key), 0);
        EXPECT_TRUE(Store::guideDone());

        // Another key's write leaves it as it was.
        Store::setGuideDone(false);
        EXPECT_EQ(fileValues(s.path()).value(row.key), raw);
        EXPECT_FALSE(fileValues(s.path()).contains(QString(row.key) + ".unreadable"));

        row.overwrite();
        EXPECT_EQ(fileValues(s.path()).value(QString(row.key) + ".unreadable"), raw);
        EXPECT_NE(fileValues(s.path()).value(row.key), raw);
        Store::setPauseOnBattery(true);
        s.reopen();
        Store::setAlertStyle(AlertStyle::blur);
        row.overwrite();
        const QJsonObject after = fileValues(s.path());
        EXPECT_EQ(after.value(QString(row.key) + ".unreadable"), raw);
        EXPECT_FALSE(after.contains(QString(row.key) + ".unreadable.1")) << "kept once";
    }
}

// A long blob is decoded from the file's bytes apart from the rest; one that is not base64 is
// still written back as it was.
TEST(Store, ALongValueThatIsNotBase64IsWrittenBackAsItWas) {
    const QByteArray stored =
        R"({"$data": ")" + QByteArray(70000, 'A') + "=" + QByteArray(70000, 'B') + "\"}";
    test::TempStore s;
    {
        QFile f(s.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"guideDone": true, "watchEvents": )" + stored + "}");
    }
    s.reopen();
    EXPECT_TRUE(Store::guideDone());
    EXPECT_FALSE(s.defaults().typedData("watchEvents"));
    Store::setGuideDone(false);
    EXPECT_EQ(fileValues(s.path()).value("watchEvents"), parsed(stored.constData()));
    s.reopen();
    Store::setPauseOnBattery(true);
    EXPECT_EQ(fileValues(s.path()).value("watchEvents"), parsed(stored.constData()));
}

// A value of a known shape that the key's reader does not take (a mixed list where text is
// read, a real number where a date is read, text where a Boolean object is read) is kept as
// "<key>.unreadable" before the key is written or removed: marked by the reader that found it,
// or, written with no read before, when no reader of the written kind takes it. A value the
// reader takes is never copied aside.
TEST(Store, AValueTheKeysReaderDoesNotTakeIsKeptBeforeItIsReplaced) {
    const char* const mixed = R"([1, "mixed", 2.5, false])";
    const struct {
        const char* key;
        const char* stored;
        std::function<void()> read;
        std::function<void()> write;
        bool keptAfterRead;
        bool keptUnread;
    } rows[] = {
        // integerForKey: Booleans and numbers convert; text is read as the platform reads it
        // (a word as 0), and kept.
        {"pomiroCelebrated", mixed, [] { Store::pomiroCelebrated(); },
         [] { Store::setPomiroCelebrated(2); }, true, true},
        {"pomiroCelebrated", R"({"$real": 3.5})", [] { Store::pomiroCelebrated(); },
         [] { Store::setPomiroCelebrated(2); }, false, false},
        {"pomiroCelebrated", R"("lots")", [] { Store::pomiroCelebrated(); },
         [] { Store::setPomiroCelebrated(2); }, true, true},
        {"pomiroCelebrated", R"("7")", [] { Store::pomiroCelebrated(); },
         [] { Store::setPomiroCelebrated(2); }, true, true},
        {"pomiroCelebrated", "true", [] { Store::pomiroCelebrated(); },
         [] { Store::setPomiroCelebrated(2); }, false, false},
        // boolForKey, alike.
        {"guideDone", R"({"$date": 5})", [] { Store::guideDone(); },
         [] { Store::setGuideDone(true); }, true, true},
        {"guideDone", R"("yes")", [] { Store::guideDone(); }, [] { Store::setGuideDone(true); },
         true, true},
        {"guideDone", "0", [] { Store::guideDone(); }, [] { Store::setGuideDone(true); }, false,
         false},
        // typedBool takes no text, nor does any reader of a Boolean written.
        {"enabled", R"("true")", [] { Store::enabled(); }, [] { Store::setEnabled(false); }, true,
         true},
        // typedInteger: a whole real is an integer, 3.5 none.
        {"workEndMinutes", R"({"$real": 3.5})", [] { Store::workEndMinutes(); },
         [] { Store::setWorkEndMinutes(600); }, true, false},
        {"workEndMinutes", R"({"$real": 540})", [] { Store::workEndMinutes(); },
         [] { Store::setWorkEndMinutes(600); }, false, false},
        // typedDouble.
        {"ratio", R"("2.5")", [] { Store::defaults().typedDouble("ratio"); },
         [] { Store::defaults().set("ratio", 1.5); }, true, true},
        {"ratio", "2", [] { Store::defaults().typedDouble("ratio"); },
         [] { Store::defaults().set("ratio", 1.5); }, false, false},
        // typedDate, and a removal: only a read can tell what a removed key held.
        {"watchLastSweep", R"({"$real": 1.7e9})", [] { Store::lastSweep(); },
         [] { Store::setLastSweep(1.8e9); }, true, true},
        {"watchLastSweep", R"({"$date": 5})", [] { Store::lastSweep(); },
         [] { Store::setLastSweep(1.8e9); }, false, false},
        {"watchLastSweep", mixed, [] { Store::lastSweep(); },
         [] { Store::setLastSweep(std::nullopt); }, true, false},
        // typedData.
        {"watchEvents", R"("text")", [] { Store::watchEvents(); },
         [] { Store::setWatchEvents(QByteArray("[]")); }, true, true},
        {"watchEvents", R"({"$data": "W10="})", [] { Store::watchEvents(); },
         [] { Store::setWatchEvents(QByteArray("[1]")); }, false, false},
        // typedString.
        {"placeCurrent", "5", [] { Store::defaults().typedString("placeCurrent"); },
         [] { Store::defaults().set("placeCurrent", QString("id")); }, true, true},
        // typedStringArray: a list whose elements no written element's kind takes; an empty
        // list written tells nothing of elements.
        {"watchSeenKeys", mixed, [] { Store::seenKeys(); }, [] { Store::setSeenKeys({"a"}); },
         true, true},
        {"watchSeenKeys", R"(["a", "b"])", [] { Store::seenKeys(); },
         [] { Store::setSeenKeys({"c"}); }, false, false},
        {"watchSeenKeys", mixed, [] { Store::seenKeys(); }, [] { Store::setSeenKeys({}); }, true,
         false},
        // A dictionary read whole (no typed reader): its elements as for a list.
        {"pomiroDays", R"({"$dict": {"2026-03-05": [1]}})", [] {},
         [] { Store::defaults().set("pomiroDays", QVariantMap{{"2026-03-06", 3}}); }, true, true},
        {"pomiroDays", R"({"$dict": {"2026-03-05": {"$real": 4}}})", [] {},
         [] { Store::defaults().set("pomiroDays", QVariantMap{{"2026-03-06", 3}}); }, false,
         false},
    };
    for (const auto& row : rows) {
        for (const bool read : {true, false}) {
            SCOPED_TRACE(std::string(row.key) + " = " + row.stored +
                         (read ? ", read" : ", unread"));
            test::TempStore s;
            {
                QFile f(s.path());
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(QByteArray("{\"") + row.key + "\": " + row.stored + "}");
            }
            s.reopen();
            // The value as the store writes it back (its numbers typed).
            Store::setWrapUp(true);
            const QJsonValue stored = fileValues(s.path()).value(row.key);
            if (read) row.read();
            row.write();
            const QJsonObject after = fileValues(s.path());
            const bool kept = read ? row.keptAfterRead : row.keptUnread;
            EXPECT_EQ(after.value(QString(row.key) + ".unreadable"),
                      kept ? stored : QJsonValue(QJsonValue::Undefined));
            EXPECT_NE(after.value(row.key), stored);
        }
    }
}

TEST(Store, KeepUnreadableCopiesBeforeOverwrite) {
    test::TempStore s;
    s.defaults().set("postureLog", QByteArray("not json"));
    s.defaults().keepUnreadable("postureLog");
    s.defaults().set("postureLog", QByteArray("[]"));
    EXPECT_EQ(s.defaults().typedData("postureLog.unreadable"), QByteArray("not json"));
}

namespace {

struct Dated {
    double t = 0;
    static std::optional<Dated> fromJson(const QJsonValue& v) {
        if (!v.isObject() || !v.toObject().value("t").isDouble()) return std::nullopt;
        return Dated{v.toObject().value("t").toDouble()};
    }
};

}  // namespace

// A record list with damage, read at two starts with a write of something else between (which
// keeps the damage aside, the list left as it is): said at the first only, whether its records
// are dated or not, and whether an element or the whole value does not read.
TEST(Store, DamageInARecordListIsSaidOnce) {
    const double now = 1.8e9;
    const std::function<std::vector<Dated>(Defaults&, bool&)> readers[] = {
        [](Defaults& d, bool& damaged) { return records::load<Dated>(d, "workDays", damaged); },
        [now](Defaults& d, bool& damaged) {
            return records::loadDated<Dated>(d, "workDays", damaged, now, [](const Dated& e) {
                return std::pair{e.t, e.t};
            });
        },
    };
    const struct {
        QByteArray stored, said;
    } rows[] = {
        {R"([{"t": 1.7e9}, "bad"])", "skipped unreadable records"},
        {R"([{"t": 1.7e9}, {"t": )", "skipped unreadable records"},
        {"not json", "nothing readable"},
    };
    for (const auto& read : readers)
        for (const auto& row : rows) {
            SCOPED_TRACE(row.stored.toStdString());
            test::TempStore s;
            s.defaults().set("workDays", row.stored);
            test::SaidWarnings said;
            for (int start = 0; start < 2; ++start) {
                s.reopen();
                bool damaged = false;
                read(s.defaults(), damaged);
                EXPECT_TRUE(damaged);
                Store::setGuideDone(start == 0);
            }
            EXPECT_EQ(said.count(row.said.toStdString()), 1);
            EXPECT_TRUE(s.defaults().contains("workDays.unreadable"));
        }
}

TEST(Store, KeptCopiesAreNeverOverwritten) {
    test::TempStore s;
    // Two damaged files in a row: the first kept copy survives the second.
    for (const char* bytes : {"{\"baseline\": tr", "[1, 2"}) {
        {
            QFile f(s.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        s.reopen();
        Store::setEnabled(false);
    }
    QFile first(s.path() + ".unreadable");
    QFile second(s.path() + ".unreadable.1");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("{\"baseline\": tr"));
    EXPECT_EQ(second.readAll(), QByteArray("[1, 2"));

    // The same holds for a damaged value inside the store; an equal copy is not kept twice.
    s.defaults().set("postureLog", QByteArray("first"));
    s.defaults().keepUnreadable("postureLog");
    s.defaults().keepUnreadable("postureLog");
    s.defaults().set("postureLog", QByteArray("second"));
    s.defaults().keepUnreadable("postureLog");
    EXPECT_EQ(s.defaults().typedData("postureLog.unreadable"), QByteArray("first"));
    EXPECT_EQ(s.defaults().typedData("postureLog.unreadable.1"), QByteArray("second"));
    EXPECT_FALSE(s.defaults().contains("postureLog.unreadable.2"));
}

TEST(Store, AFailedWriteIsReported) {
    test::TempStore s;
    Store::setEnabled(true);
    // A folder where the file should be: the atomic save cannot replace it.
    QFile::remove(s.path());
    ASSERT_TRUE(QDir().mkpath(s.path()));
    QStringList failed;
    QObject::connect(&s.defaults(), &Defaults::saveFailed, [&](const QString& k) { failed << k; });
    EXPECT_FALSE(s.defaults().set("enabled", false));
    EXPECT_EQ(failed, QStringList{"enabled"});
    EXPECT_FALSE(Store::enabled());  // holds in memory for this run
    QDir(s.path()).removeRecursively();
}

// Models write back what they read on every start and tick; such a write changes nothing on
// disk and is skipped, but never when the file is behind (a failed write) or the stored form
// differs (an integer becoming a real).
TEST(Store, AWriteThatChangesNothingLeavesTheFileAlone) {
    test::TempStore s;
    ASSERT_TRUE(s.defaults().set("enabled", true));
    ASSERT_TRUE(s.defaults().set("x", 1));
    ASSERT_TRUE(s.defaults().set("b", QByteArray("ab")));
    QStringList failed;
    QObject::connect(&s.defaults(), &Defaults::saveFailed, [&](const QString& k) { failed << k; });
    {
        // Files may not grow past a few bytes: any write attempted now fails.
        test::FileSizeLimit limit(16);
        EXPECT_TRUE(s.defaults().set("enabled", true));
        EXPECT_TRUE(s.defaults().set("b", QByteArray("ab")));
        EXPECT_TRUE(failed.isEmpty());
        EXPECT_FALSE(s.defaults().set("x", 1.0)) << "1.0 is stored unlike 1";
        EXPECT_EQ(failed, QStringList{"x"});
        EXPECT_FALSE(s.defaults().set("enabled", true)) << "the file is behind: written again";
    }
    EXPECT_TRUE(s.defaults().set("enabled", true));
    s.reopen();
    EXPECT_TRUE(s.defaults().typedBool("enabled").value_or(false));
    EXPECT_EQ(s.defaults().object("x").metaType().id(), QMetaType::Double);
}

TEST(Store, WorkEndIsTodayAtTheStoredTime) {
    test::VirtualTime vt;
    // 2026-03-05 10:00 in Seoul.
    vt.clock.set(
        QDateTime(QDate(2026, 3, 5), QTime(10, 0), QTimeZone("Asia/Seoul")).toSecsSinceEpoch());
    test::TempStore s;
    auto at = [&](std::optional<double> t) {
        return vt.clock.local(*t).toString("yyyy-MM-dd HH:mm:ss").toStdString();
    };
    ASSERT_TRUE(Store::workEnd());
    EXPECT_EQ(at(Store::workEnd()), "2026-03-05 18:30:00");
    Store::setWorkEndMinutes(0);
    EXPECT_EQ(at(Store::workEnd()), "2026-03-05 00:00:00");
    Store::setWorkEndMinutes(24 * 60 + 5);
    EXPECT_FALSE(Store::workEnd());
}

TEST(Defaults, ChangedSignalNamesTheKey) {
    test::TempStore s;
    QStringList seen;
    QObject::connect(&s.defaults(), &Defaults::changed, [&](const QString& k) { seen << k; });
    Store::setWrapUp(false);
    s.defaults().remove("wrapUp");
    EXPECT_EQ(seen, QStringList({"wrapUp", "wrapUp"}));
}
