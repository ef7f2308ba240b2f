// The settings file never outgrows its own reader: files the program itself makes over weeks of
// checks, run through a start and a check, still load whole with the learned posture.
#include "posture/Baseline.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace sv {
namespace {

using Kind = PostureEntry::Kind;
constexpr double kNow = 1.79e9;
constexpr double kSince2001 = 978307200.0;

// One live check a minute, 18 hours a day, as the monitor records them: mostly good, an alert
// now and then, each with its measurements.
QJsonObject check(double t, int n) {
    const bool alert = n % 7 == 3;
    QJsonObject m{{"forward", 1.234567},    {"drop", 0.8765432}, {"nod", 12.345678},
                  {"shoulder", -2.3456789}, {"tilt", 3.4567891}, {"lean", -1.2345678},
                  {"close", 0.98765432},    {"dist", 61.234567}};
    return QJsonObject{{"t", t - kSince2001},
                       {"k", alert ? 1 : 0},
                       {"i", alert ? QJsonArray{"forwardHead", "lookingDown"} : QJsonArray()},
                       {"m", m}};
}

// Checks back from now until the list's data is `bytes` long, oldest first.
QJsonArray liveChecks(qsizetype bytes) {
    std::vector<QJsonObject> newestFirst;
    qsizetype size = 2;
    for (int n = 0; size < bytes; ++n) {
        const int day = n / 1080, minute = n % 1080;
        newestFirst.push_back(check(kNow - 60 - day * 86400.0 - minute * 60.0, n));
        size += QJsonDocument(newestFirst.back()).toJson(QJsonDocument::Compact).size() + 1;
    }
    QJsonArray out;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) out.append(*it);
    return out;
}

class FileBoundTest : public ::testing::Test {
protected:
    test::VirtualTime time{kNow};
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/defaults.json"; }

    Baseline learned() const {
        Baseline b;
        b.eyeDistance = 60;
        b.learnedAt = 1.7e9;
        return b;
    }
    // A learned user's file with the given posture log, written by the program's own store.
    void storeUser(const QJsonArray& log) {
        Defaults d(path());
        Defaults::setShared(&d);
        Store::setBaseline(learned());
        Store::setGuideDone(true);
        d.set("postureLog", QJsonDocument(log).toJson(QJsonDocument::Compact));
        Defaults::setShared(nullptr);
    }
    qint64 fileSize() const { return QFileInfo(path()).size(); }
};

TEST_F(FileBoundTest, AFileTheProgramMadeLoadsAgainAfterAStartAndACheck) {
    struct Case {
        const char* name;
        qint64 fileBytes;    // the file as the start finds it, about
        bool unknownRecord;  // one check of a kind this version does not know
    } cases[] = {
        {"near the limit", Defaults::kMaxFileBytes - 4096, false},
        {"half the limit, one unknown record", Defaults::kMaxFileBytes / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        // Data takes a third more in the file.
        QJsonArray log = liveChecks(c.fileBytes * 3 / 4 - 2048);
        QJsonObject unknown;
        if (c.unknownRecord) {
            unknown = check(kNow - 3 * 86400.0 + 17, 3);
            unknown["i"] = QJsonArray{"futureKind"};
            log.insert(log.size() / 2, unknown);
        }
        storeUser(log);
        ASSERT_LE(fileSize(), Defaults::kMaxFileBytes);
        ASSERT_GE(fileSize(), c.fileBytes - 64 * 1024);

        // The start: the store and the history load, another setting is written, a check comes.
        int lastWeek = 0;
        {
            Defaults d(path());
            Defaults::setShared(&d);
            ASSERT_TRUE(d.loadedCleanly());
            PostureLog history(d);
            for (const PostureEntry& e : history.entries())
                lastWeek += e.t >= kNow - PostureLog::kWholeSeconds;
            Store::setPauseOnBattery(true);
            history.record(Kind::good, {}, std::nullopt);
            EXPECT_FALSE(d.writeFailing()) << qPrintable(d.writeProblem());
            Defaults::setShared(nullptr);
        }
        // Well under the limit, with room for everything else the file holds.
        EXPECT_LT(fileSize(), Defaults::kMaxFileBytes * 5 / 8);

        Defaults again(path());
        Defaults::setShared(&again);
        EXPECT_TRUE(again.loadedCleanly());
        EXPECT_EQ(Store::baseline(), learned());
        EXPECT_TRUE(Store::guideDone());
        EXPECT_TRUE(Store::pauseOnBattery());
        PostureLog history(again);
        // The last week whole, with the new check; older days one check per ten minutes.
        int week = 0;
        for (const PostureEntry& e : history.entries())
            week += e.t >= kNow - PostureLog::kWholeSeconds;
        EXPECT_EQ(week, lastWeek + 1);
        EXPECT_GT(history.entries().size(), size_t(week));
        // Of the unknown record, the record alone is kept aside.
        if (c.unknownRecord) {
            const auto kept = again.typedData("postureLog.unreadable");
            ASSERT_TRUE(kept);
            EXPECT_EQ(QJsonDocument::fromJson(*kept).array(), QJsonArray{unknown});
        } else {
            EXPECT_FALSE(again.contains("postureLog.unreadable"));
        }
        Defaults::setShared(nullptr);
    }
}

TEST_F(FileBoundTest, OlderChecksKeepTheirKindsAndOneMeasurementInTenMinutes) {
    Defaults d(path());
    PostureLog history(d);
    const double old = kNow - 10 * 86400.0;
    const double slot = std::floor(old / 600) * 600;
    Metrics m;
    m.headTilt = 1.5;
    m.closer = 0.25;
    // In one old slot: away, then an alert, then two good checks; in the next an absence and
    // a good check.
    for (const auto& [t, kind] : std::vector<std::pair<double, Kind>>{{slot + 10.25, Kind::away},
                                                                      {slot + 70.5, Kind::alert},
                                                                      {slot + 130.75, Kind::good},
                                                                      {slot + 190.125, Kind::good},
                                                                      {slot + 610, Kind::absent},
                                                                      {slot + 670, Kind::good}}) {
        time.clock.set(t);
        history.record(
            kind, kind == Kind::alert ? std::vector{IssueKind::slouch} : std::vector<IssueKind>{},
            kind == Kind::away || kind == Kind::absent ? std::nullopt : std::optional<Metrics>(m));
    }
    time.clock.set(kNow);
    history.record(Kind::good, {}, std::nullopt);
    // Every check stays with its kind and issues; per slot, the first judged check keeps its
    // measurements.
    ASSERT_EQ(history.entries().size(), 7u);
    const auto& e = history.entries();
    EXPECT_EQ(e[1].k, Kind::alert);
    EXPECT_EQ(e[1].i, std::vector{IssueKind::slouch});
    EXPECT_TRUE(e[1].m);
    EXPECT_FALSE(e[2].m);
    EXPECT_FALSE(e[3].m);
    EXPECT_TRUE(e[5].m);
    // Stored as few records: the two good checks after the alert as one, with the time of the
    // second in milliseconds after the first.
    const QJsonArray stored = QJsonDocument::fromJson(*d.typedData("postureLog")).array();
    ASSERT_EQ(stored.size(), 6);
    EXPECT_EQ(stored[2].toObject()["more"].toArray(), (QJsonArray{59375}));
    EXPECT_EQ(PostureLog(d).entries(), history.entries());
}

TEST_F(FileBoundTest, AClockSetFarAheadAtAStartThinsNothing) {
    // Three days of checks, read at a start whose clock is a hundred days ahead: the week is
    // counted back from the newest check, so every measurement stays, and nothing is written.
    QJsonArray log;
    for (double t = kNow - 3 * 86400.0; t < kNow; t += 120) log.append(check(t, int(t / 120)));
    storeUser(log);
    const QByteArray stored = *Defaults(path()).typedData("postureLog");
    time.clock.set(kNow + 100 * 86400.0);
    Defaults d(path());
    PostureLog history(d);
    ASSERT_EQ(qsizetype(history.entries().size()), log.size());
    for (const PostureEntry& e : history.entries()) EXPECT_TRUE(e.m);
    EXPECT_EQ(d.typedData("postureLog"), stored);
}

TEST_F(FileBoundTest, ALogBeyondItsBytesLosesItsOldestChecks) {
    // A week of checks every thirty seconds: all within the week, more than the list may hold.
    QJsonArray log;
    for (double t = kNow - 7 * 86400.0 + 60; t < kNow; t += 30) log.append(check(t, int(t)));
    storeUser(log);
    Defaults d(path());
    PostureLog history(d);
    ASSERT_FALSE(history.entries().empty());  // once read, the list is bounded and written
    const auto stored = d.typedData("postureLog");
    ASSERT_TRUE(stored);
    EXPECT_LE(stored->size(), records::kPostureLogBytes);
    EXPECT_GT(stored->size(), records::kPostureLogBytes - 1024);
    // The newest stay.
    EXPECT_DOUBLE_EQ(history.entries().back().t, log.last()["t"].toDouble() + kSince2001);
    EXPECT_LT(qsizetype(history.entries().size()), log.size());
}

TEST_F(FileBoundTest, TheWriterNeverWritesAFileItsReaderRefuses) {
    Defaults d(path());
    ASSERT_TRUE(d.set("guideDone", true));
    const QByteArray before = [&] {
        QFile f(path());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(d.set("focusActive", QString(Defaults::kMaxFileBytes, u'x')));
    EXPECT_TRUE(d.writeFailing());
    EXPECT_EQ(d.writeError(), EFBIG);
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Once the value is gone the file is written again.
    EXPECT_TRUE(d.set("focusActive", QVariant()));
    EXPECT_FALSE(d.writeFailing());
}

TEST_F(FileBoundTest, AFileOverTheLimitIsReadForItsKnownKeys) {
    // An older version's file: a learned user, a month of checks and something unknown that
    // take it past the limit.
    storeUser(liveChecks(3 << 20));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll().trimmed();
        f.close();
        text.chop(1);
        text += ",\"fromANewerVersion\": \"" + QByteArray(6 << 20, 'y') + "\"}";
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    const qint64 original = fileSize();
    ASSERT_GT(original, Defaults::kMaxFileBytes);
    Defaults d(path());
    Defaults::setShared(&d);
    EXPECT_FALSE(d.startedAfresh());
    EXPECT_EQ(Store::baseline(), learned());
    EXPECT_FALSE(d.contains("fromANewerVersion"));
    PostureLog history(d);
    EXPECT_FALSE(history.entries().empty());
    Store::setPauseOnBattery(true);
    Defaults::setShared(nullptr);
    // The file itself is kept aside whole, by its name.
    EXPECT_EQ(QFileInfo(path() + ".unreadable").size(), original);
    Defaults again(path());
    EXPECT_TRUE(again.loadedCleanly());
    EXPECT_TRUE(again.contains("baseline"));
    EXPECT_TRUE(again.contains("postureLog"));
}

TEST_F(FileBoundTest, EveryListsBoundsLeaveRoomUnderTheLimit) {
    // Stored as data, a list takes a third more in the file; each may have its unreadable
    // records kept beside it.
    const qint64 lists = records::kPostureLogBytes + records::kStretchLogBytes +
                         records::kWorkDaysBytes + records::kFocusRecordsBytes + (512 << 10);
    EXPECT_LT(lists * 4 / 3 + 8 * Defaults::kUnreadableBytes * 4 / 3,
              Defaults::kMaxFileBytes * 3 / 4);
}

TEST_F(FileBoundTest, StaleTemporariesAreRemovedAtStart) {
    {
        Defaults d(path());
        d.set("guideDone", true);
    }
    for (const char* name : {".defaults.json.sv-new-Ab12Cd", ".defaults.json.sv-new-zzzzzz"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    // Not ours: another file's temporary, a name of another length, a file of the user's named
    // like a temporary (an older version's pattern too).
    for (const char* name : {".other.json.sv-new-Ab12Cd", ".defaults.json.sv-new-Ab12Cd7",
                             ".defaults.json.backup", ".defaults.json.Ab12Cd"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Defaults d(path());
    EXPECT_TRUE(d.boolForKey("guideDone"));
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left, (QStringList{".defaults.json.Ab12Cd", ".defaults.json.backup",
                                 ".defaults.json.sv-new-Ab12Cd7", ".other.json.sv-new-Ab12Cd",
                                 "defaults.json"}));
}

}  // namespace
}  // namespace sv
