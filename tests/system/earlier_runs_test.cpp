// What a run makes is never lost to a settings file that changed outside it: a linked file
// written again only while it holds what the run read or wrote (its bytes, whatever its inode),
// whatever the file could not take kept whole in the settings folder under the run's own name,
// and merged into the file at the next start, each record once, the differing settings offered.
#include "support/FullDisk.h"
#include "support/SaidWarnings.h"
#include "support/SessionCopies.h"
#include "system/Defaults.h"
#include "system/RecordMerge.h"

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
#include <set>

using namespace sv;
using test::contents;
using test::put;

namespace {

QByteArray list(const char* json) { return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact); }

// A run's records, one of each list; `more` adds a second of each (and a longer work day).
void addRecords(Defaults& d, bool more) {
    // A run of three plain checks stored as one record, then an alert.
    d.set("postureLog", more ? list(R"([{"t":1000,"k":0,"i":[],"more":[1000,1000]},
                                        {"t":1003,"k":2,"i":[]}])")
                             : list(R"([{"t":1000,"k":0,"i":[],"more":[1000,1000]}])"));
    d.set("stretchLog", more ? list(R"([{"t":500,"ids":["a"],"seconds":30},
                                        {"t":600,"ids":["b"],"seconds":20}])")
                             : list(R"([{"t":500,"ids":["a"],"seconds":30}])"));
    d.set("workDays",
          more ? list(R"([{"day":86400,"spans":[{"start":90000,"end":93600},
                                                {"start":100000,"end":101000}],
                           "eyeBreaks":2,"breathes":0,"stands":1},
                          {"day":172800,"spans":[],"eyeBreaks":0,"breathes":1,"stands":0}])")
               : list(R"([{"day":86400,"spans":[{"start":90000,"end":93600}],
                           "eyeBreaks":1,"breathes":0,"stands":0}])"));
    d.set("focusRecords",
          more ? list(R"([{"id":"A","start":100,"end":200},{"id":"B","start":300,"end":400}])")
               : list(R"([{"id":"A","start":100,"end":200}])"));
    d.set("watchEvents", more ? list(R"([{"id":"e1","time":700,"count":1}])") : list("[]"));
    QVariantMap days{{"2026-12-01", 5}};
    if (more) days = {{"2026-12-01", 7}, {"2026-12-02", 3}};
    d.set("pomiroDays", days);
}
// What `more` adds: a check, a stretch, a work day and a longer one, a focus record, a camera
// event, a day of the ledger and more points on another.
constexpr int kMoreRecords = 8;

QJsonArray stored(const Defaults& d, const char* key) {
    return QJsonDocument::fromJson(d.typedData(key).value_or(QByteArray())).array();
}

// Each record of every list once: the checks by time, the rest by name or day.
void expectEachRecordOnce(const Defaults& d) {
    // A run of checks stored as one record counts as its checks.
    std::multiset<qint64> times;
    for (const QJsonValue& c : stored(d, "postureLog")) {
        qint64 ms = std::llround(c.toObject().value("t").toDouble() * 1000);
        times.insert(ms);
        for (const QJsonValue& step : c.toObject().value("more").toArray())
            times.insert(ms += step.toInt());
    }
    EXPECT_EQ(times, (std::multiset<qint64>{1000000, 1001000, 1002000, 1003000}));
    EXPECT_EQ(stored(d, "stretchLog").size(), 2);
    const QJsonArray days = stored(d, "workDays");
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].toObject().value("spans").toArray().size(), 2);
    EXPECT_EQ(days[0].toObject().value("eyeBreaks").toInt(), 2);
    EXPECT_EQ(stored(d, "focusRecords").size(), 2);
    EXPECT_EQ(stored(d, "watchEvents").size(), 1);
    const QVariantMap ledger = d.object("pomiroDays").toMap();
    EXPECT_EQ(ledger.value("2026-12-01").toInt(), 7);
    EXPECT_EQ(ledger.value("2026-12-02").toInt(), 3);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// As git checks a file out: a new file renamed over it.
void checkOut(const QString& path, const QByteArray& bytes) {
    put(path + ".checkout", bytes);
    ASSERT_EQ(::rename(QFile::encodeName(path + ".checkout").constData(),
                       QFile::encodeName(path).constData()),
              0);
}

// A settings folder whose file links into a dotfiles folder, as the user keeps it.
struct Dotfiles {
    QTemporaryDir tmp;
    QString config = tmp.path() + "/config";
    QString dotfiles = tmp.path() + "/dotfiles";
    QString settings = config + "/defaults.json";
    QString target = dotfiles + "/sorvelimak.json";
    Dotfiles() {
        QDir().mkpath(config);
        QDir().mkpath(dotfiles);
        {
            Defaults users(target);
            users.set("guideDone", true);
            users.set("sensitivity", qint64(2));
            addRecords(users, false);
        }
        ::chmod(QFile::encodeName(target).constData(), 0644);
        QFile::link(target, settings);
    }
};

}  // namespace

// The lists of an earlier run's copy merged into the file's: each record once, whatever form
// it was stored in (a run of checks, a day with more spans, the ledger's days). The settings
// that differ are offered, the file's standing; the start after says nothing more, and taking
// or leaving them lets the copy go.
TEST(EarlierRuns, ACopyIsMergedOnceAndItsSettingsOffered) {
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "left");
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        {
            Defaults file(path);
            file.set("guideDone", true);
            file.set("sensitivity", qint64(2));
            addRecords(file, false);
            Defaults copy(path + ".session.20261201-101010-42");
            copy.set("guideDone", true);
            copy.set("sensitivity", qint64(0));
            addRecords(copy, true);
        }
        {
            test::SaidWarnings said;
            Defaults d(path);
            EXPECT_EQ(d.earlierRuns().records, kMoreRecords);
            EXPECT_EQ(d.earlierRuns().offered, (QVariantMap{{"sensitivity", qint64(0)}}));
            EXPECT_FALSE(d.earlierRuns().said);
            EXPECT_EQ(d.integerForKey("sensitivity"), 2) << "the file's stand";
            expectEachRecordOnce(d);
            EXPECT_EQ(said.count("records the file lacked merged"), 1);
            ASSERT_TRUE(d.save());
        }
        EXPECT_EQ(test::sessionCopiesIn(dir.path()).size(), 1)
            << "kept for the settings still offered";
        {
            test::SaidWarnings said;
            Defaults d(path);
            EXPECT_EQ(d.earlierRuns().records, 0);
            EXPECT_TRUE(d.earlierRuns().said) << "said once";
            EXPECT_EQ(said.count("merged"), 0);
            EXPECT_EQ(d.earlierRuns().offered.size(), 1);
            expectEachRecordOnce(d);
            if (take)
                d.takeOffered();
            else
                d.leaveOffered();
        }
        EXPECT_EQ(test::sessionCopiesIn(dir.path()), QStringList());
        const Defaults after(path);
        EXPECT_EQ(after.integerForKey("sensitivity"), take ? 0 : 2);
        EXPECT_TRUE(after.earlierRuns().copies.isEmpty());
        expectEachRecordOnce(after);
    }
}

// A copy whose records are all in the file, settings alike, goes with the next write, said by
// nothing; a copy that does not read stays as it is.
TEST(EarlierRuns, ACopyTheFileHoldsGoesAndOneThatDoesNotReadStays) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    {
        Defaults file(path);
        file.set("sensitivity", qint64(2));
        addRecords(file, true);
        Defaults copy(path + ".session");  // an older version's name
        copy.set("sensitivity", qint64(2));
        addRecords(copy, false);
    }
    put(path + ".session.20261201-000000-7", "{\"postureLog\": [1, 2");
    Defaults d(path);
    EXPECT_EQ(d.earlierRuns().records, 0);
    EXPECT_TRUE(d.earlierRuns().offered.isEmpty());
    ASSERT_TRUE(d.save());
    EXPECT_EQ(test::sessionCopiesIn(dir.path()),
              QStringList{"defaults.json.session.20261201-000000-7"});
    expectEachRecordOnce(d);
}

// A git round trip while the program runs: another branch's file, then the same bytes back as
// a new file. Saves stop while the other file is there (kept beside the link instead) and go on
// once the file holds what the run last wrote again, whatever its inode; the kept copy goes.
TEST(EarlierRuns, ARoundTripResumesSaves) {
    Dotfiles f;
    Defaults d(f.settings);
    ASSERT_TRUE(d.set("pillEars", qint64(1)));
    const QByteArray ours = contents(f.target);
    const ino_t before = inodeOf(f.target);
    // Held open, the file read keeps its inode number from the files checked out after it.
    QFile held(f.target);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    const QByteArray theirs = R"({"guideDone": false})";
    checkOut(f.target, theirs);
    EXPECT_FALSE(d.set("sensitivity", qint64(0)));
    EXPECT_EQ(d.writeError(), ESTALE);
    ASSERT_FALSE(d.sessionCopy().isEmpty());
    EXPECT_TRUE(d.sessionCopy().startsWith(Defaults::stateDir() + "/settings-"));
    EXPECT_TRUE(QFileInfo(d.sessionCopy()).fileName().startsWith("defaults.json.session."));
    const QString copy = d.sessionCopy();
    EXPECT_EQ(contents(f.target), theirs) << "another branch's file written over";
    EXPECT_EQ(Defaults(d.sessionCopy()).integerForKey("sensitivity"), 0);

    checkOut(f.target, ours);
    EXPECT_NE(inodeOf(f.target), before);
    EXPECT_TRUE(d.set("pillEars", qint64(3)));
    EXPECT_FALSE(d.writeFailing());
    EXPECT_TRUE(d.sessionCopy().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
    EXPECT_EQ(modeOf(f.target), 0644u) << "the user's mode";
    const Defaults next(f.settings);
    EXPECT_EQ(next.integerForKey("sensitivity"), 0);
    EXPECT_EQ(next.integerForKey("pillEars"), 3);
    EXPECT_TRUE(next.earlierRuns().copies.isEmpty());
}

// What the file could not take at the quit, for each cause, is kept whole in the settings
// folder and merged at the next start once the file takes writes: a file holding another's
// bytes in the very inode read (a checkout that reused the inode number on a kernel without
// the privacy lock, an edit in place), a read-only file, a full disk, a second copy's save.
TEST(EarlierRuns, WhatTheFileCouldNotTakeIsMergedAtTheNextStart) {
    enum class Cause { sameInode, readOnly, fullDisk, secondCopy };
    const struct {
        const char* name;
        Cause cause;
        int error;
        int records;  // the copy's records the file lacks at the next start
    } cases[] = {
        // The file there holds none of the run's lists: what the run started from went from
        // the file (an edit in place), and only the records the run made join it: the span it
        // added to a day it started with comes back with that day, alone.
        {"another file's bytes in the inode read", Cause::sameInode, ESTALE, 7},
        {"read-only", Cause::readOnly, EACCES, kMoreRecords},
        {"a full disk", Cause::fullDisk, ENOSPC, kMoreRecords},
        {"a second copy saved first", Cause::secondCopy, ESTALE, kMoreRecords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dotfiles f;
        std::unique_ptr<test::SmallDisk> disk;
        if (c.cause == Cause::fullDisk) {
            // The dotfiles folder on a small disk of its own, the settings folder elsewhere.
            const QByteArray users = contents(f.target);
            QFile::remove(f.target);
            disk = std::make_unique<test::SmallDisk>(f.dotfiles, 64);
            if (!disk->mounted()) {
                std::printf("  (%s: not tried, this machine cannot mount a small disk)\n", c.name);
                continue;
            }
            put(f.target, users);
            ::chmod(QFile::encodeName(f.target).constData(), 0644);
        }
        Defaults d(f.settings);
        ASSERT_TRUE(d.set("pillEars", qint64(1)));
        QByteArray left;
        std::unique_ptr<Defaults> other;
        switch (c.cause) {
            case Cause::sameInode: {
                const ino_t inode = inodeOf(f.target);
                QFile file(f.target);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
                file.write(R"({"guideDone": false})");
                file.close();
                ASSERT_EQ(inodeOf(f.target), inode);
                break;
            }
            case Cause::readOnly:
                ::chmod(QFile::encodeName(f.target).constData(), 0444);
                break;
            case Cause::fullDisk:
                ASSERT_TRUE(disk->fill());
                break;
            case Cause::secondCopy: {
                // Another settings folder whose file links to the same one.
                const QString config = f.tmp.path() + "/config2";
                QDir().mkpath(config);
                QFile::link(f.target, config + "/defaults.json");
                other = std::make_unique<Defaults>(config + "/defaults.json");
                ASSERT_TRUE(other->set("shareStatus", true));
                break;
            }
        }
        left = contents(f.target);
        // The quit's state: this run's records and a setting.
        addRecords(d, true);
        EXPECT_FALSE(d.set("sensitivity", qint64(0)));
        EXPECT_EQ(d.writeError(), c.error);
        EXPECT_EQ(contents(f.target), left) << "written over";
        const QStringList kept = test::sessionCopiesIn(f.config);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(modeOf(f.config + "/" + kept[0]), 0600u);
        if (c.cause == Cause::readOnly) EXPECT_EQ(modeOf(f.target), 0444u);

        // The next start, the file writable again.
        if (c.cause == Cause::readOnly) ::chmod(QFile::encodeName(f.target).constData(), 0644);
        if (c.cause == Cause::fullDisk) disk->empty();
        {
            Defaults next(f.settings);
            EXPECT_EQ(next.earlierRuns().records, c.records);
            if (c.cause == Cause::sameInode) {
                // Changed in the file too (gone from it): the file's stands, nothing offered.
                EXPECT_TRUE(next.earlierRuns().offered.isEmpty());
                ASSERT_TRUE(next.save());
                EXPECT_EQ(stored(next, "focusRecords").size(), 1);
                // The day the run started with, with the span it added and not the one the file
                // dropped; the day it made, whole.
                const QJsonArray days = stored(next, "workDays");
                ASSERT_EQ(days.size(), 2);
                EXPECT_EQ(days[0].toObject().value("spans").toArray(),
                          QJsonArray({QJsonObject{{"start", 100000}, {"end", 101000}}}));
                EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
                continue;
            }
            EXPECT_EQ(next.earlierRuns().offered.value("sensitivity"), QVariant(qint64(0)));
            expectEachRecordOnce(next);
            ASSERT_TRUE(next.save());
        }
        const Defaults after(f.target);
        expectEachRecordOnce(after);
        EXPECT_EQ(after.object("sensitivity"), QVariant(qint64(2)))
            << "the file's stand until taken";
        if (c.cause == Cause::secondCopy) EXPECT_TRUE(after.boolForKey("shareStatus"));
        EXPECT_EQ(modeOf(f.target), 0644u);
        // Only what is still offered stays.
        EXPECT_EQ(test::sessionCopiesIn(f.config).size(), 1);
        EXPECT_FALSE(
            QJsonDocument::fromJson(contents(f.config + "/" + test::sessionCopiesIn(f.config)[0]))
                .object()
                .contains("postureLog"));
    }
}

// Neither the file nor the settings folder takes a write: the run's state holds in memory,
// and nothing claims a copy that is not there.
TEST(EarlierRuns, ACopyThatCannotBeWrittenIsNotClaimed) {
    Dotfiles f;
    Defaults d(f.settings);
    ASSERT_TRUE(d.set("pillEars", qint64(1)));
    test::SaidWarnings said;
    {
        test::FileSizeLimit limit(16);
        EXPECT_FALSE(d.set("sensitivity", qint64(0)));
    }
    EXPECT_TRUE(d.writeFailing());
    EXPECT_TRUE(d.sessionCopy().isEmpty());
    EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
    EXPECT_EQ(said.count("could not be kept either"), 1);
    EXPECT_TRUE(d.set("pillEars", qint64(2)));
    EXPECT_EQ(Defaults(f.target).integerForKey("sensitivity"), 0);
}

// Each failing run keeps a copy of its own: a later run's never takes an earlier one's place.
// A later run that cannot write the file either takes the earlier copies' records into its own
// copy, so that they do not pile up, and the first start that can write the file holds every
// run's records.
TEST(EarlierRuns, EachRunsRecordsReachTheFile) {
    Dotfiles f;
    ::chmod(QFile::encodeName(f.target).constData(), 0444);
    for (int run = 0; run < 10; ++run) {
        Defaults d(f.settings);
        QJsonArray records = stored(d, "focusRecords");
        records.append(QJsonObject{{"id", QString("run %1").arg(run)},
                                   {"start", 1000 + run},
                                   {"end", 1100 + run}});
        EXPECT_FALSE(d.set("focusRecords", QJsonDocument(records).toJson(QJsonDocument::Compact)));
        EXPECT_FALSE(d.sessionCopy().isEmpty());
        EXPECT_EQ(test::sessionCopiesIn(f.config).size(), 1)
            << "the earlier ones taken into this run's";
    }
    ::chmod(QFile::encodeName(f.target).constData(), 0644);
    {
        Defaults d(f.settings);
        EXPECT_EQ(stored(d, "focusRecords").size(), 11);  // the user's and each run's
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(stored(Defaults(f.target), "focusRecords").size(), 11);
    EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
}

// The merge on its own: a record's identity is its adapter's, and a list of another kind in the
// copy is left as it is.
TEST(EarlierRuns, RecordsAreToldByTheirListsNames) {
    const records::MergeAdapter* focus = records::mergedList("focusRecords");
    ASSERT_NE(focus, nullptr);
    const auto merged =
        records::merge(*focus, list(R"([{"id":"A","start":100,"end":200}])"),
                       list(R"([{"id":"A","start":100,"end":260},{"id":"B","start":50,"end":60}])"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->added, 2);
    const QJsonArray out = QJsonDocument::fromJson(merged->value.toByteArray()).array();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].toObject().value("id").toString(), "B") << "in date order";
    EXPECT_EQ(out[1].toObject().value("end").toDouble(), 260) << "the longer session";
    EXPECT_FALSE(records::merge(*focus, QVariant(), QVariant(qint64(3))));
    EXPECT_FALSE(records::merge(*focus, list(R"([{"id":"A","start":100,"end":200}])"),
                                list(R"([{"id":"A","start":100,"end":200}])")))
        << "nothing to add";
    EXPECT_EQ(records::mergedList("sensitivity"), nullptr);

    // A run of checks in the file stays one element: a check of the copy in it adds nothing
    // and never stands in for the run (its other checks would go with it).
    const auto checks = records::merge(
        *records::mergedList("postureLog"), list(R"([{"t":1000,"k":0,"i":[],"more":[1000]}])"),
        list(R"([{"t":1000,"k":0,"i":[],"m":{"tilt":1,"close":1}},{"t":1001,"k":0,"i":[]},
                 {"t":1005,"k":0,"i":[]}])"));
    ASSERT_TRUE(checks);
    EXPECT_EQ(checks->added, 1);
    const QJsonArray kept = QJsonDocument::fromJson(checks->value.toByteArray()).array();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].toObject().value("more").toArray(), QJsonArray{1000});

    // A work day is its calendar date wherever it was begun: the copy's day of 2001-01-02 made
    // in Seoul (keyed at Seoul's midnight) is the file's day of that date made in UTC.
    const auto days = records::merge(
        *records::mergedList("workDays"),
        list(R"([{"day":86400,"zone":0,"spans":[{"start":90000,"end":93600}]}])"),
        list(R"([{"day":54000,"zone":32400,"spans":[{"start":60000,"end":61000}]},
                 {"day":172800,"zone":0,"spans":[]}])"));
    ASSERT_TRUE(days);
    const QJsonArray both = QJsonDocument::fromJson(days->value.toByteArray()).array();
    ASSERT_EQ(both.size(), 2) << "one day per date";
    EXPECT_EQ(both[0].toObject().value("spans").toArray().size(), 2);
}

// What a run removed stays removed: a focus record deleted, the camera's events cleared
// ("기록 지우기") and a setting reset to its default, in a run that could only keep its copy.
// A record the file changed since keeps the file's version, said; the start after changes
// nothing more.
TEST(EarlierRuns, WhatARunRemovedStaysRemoved) {
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "a removed record changed in the file since" : "file as found");
        Dotfiles f;
        {
            Defaults users(f.target);
            users.set("focusRecords", list(R"([{"id":"A","start":100,"end":200},
                                               {"id":"B","start":300,"end":400}])"));
            users.set("watchEvents", list(R"([{"id":"e1","time":700,"count":1,"end":760},
                                              {"id":"e2","time":900,"count":2}])"));
        }
        ::chmod(QFile::encodeName(f.target).constData(), 0444);
        {
            Defaults run(f.settings);
            run.set("focusRecords", list(R"([{"id":"B","start":300,"end":400}])"));
            run.set("watchEvents", list("[]"));
            run.remove("sensitivity");
            EXPECT_EQ(run.writeError(), EACCES);
            ASSERT_EQ(test::sessionCopiesIn(f.config).size(), 1);
        }
        ::chmod(QFile::encodeName(f.target).constData(), 0644);
        if (changedSince) {
            // Another machine's session A ran on, its event e2 saw its end.
            Defaults other(f.target);
            other.set("focusRecords", list(R"([{"id":"A","start":100,"end":260},
                                               {"id":"B","start":300,"end":400}])"));
            other.set("watchEvents", list(R"([{"id":"e1","time":700,"count":1,"end":760},
                                              {"id":"e2","time":900,"count":2,"end":960}])"));
        }
        {
            test::SaidWarnings said;
            Defaults d(f.settings);
            EXPECT_EQ(d.earlierRuns().records, 0);
            EXPECT_EQ(d.earlierRuns().removed, changedSince ? 1 : 3);
            EXPECT_EQ(d.earlierRuns().aged, 0) << "removed by the user, not aged out";
            EXPECT_EQ(said.count("changed in"), changedSince ? 1 : 0);
            QStringList ids;
            for (const QJsonValue& r : stored(d, "focusRecords"))
                ids << r.toObject().value("id").toString();
            EXPECT_EQ(ids, changedSince ? QStringList({"A", "B"}) : QStringList({"B"}));
            EXPECT_EQ(stored(d, "watchEvents").size(), changedSince ? 1 : 0);
            // The reset is offered as any change the file did not make.
            ASSERT_TRUE(d.earlierRuns().offered.contains("sensitivity"));
            EXPECT_FALSE(d.earlierRuns().offered.value("sensitivity").isValid());
            EXPECT_EQ(d.integerForKey("sensitivity"), 2) << "the file's stand until taken";
            d.takeOffered();
        }
        EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
        const Defaults after(f.settings);
        EXPECT_FALSE(after.contains("sensitivity"));
        EXPECT_EQ(stored(after, "focusRecords").size(), changedSince ? 2 : 1);
        EXPECT_EQ(stored(after, "watchEvents").size(), changedSince ? 1 : 0);
        EXPECT_TRUE(after.earlierRuns().copies.isEmpty());
    }
}

// A run's record kept while the file's list was written by hand (plain JSON) or damaged joins at
// the first start that can write, though nothing changes the list then: the file's value there
// is kept aside as its owner keeps it before writing a list, said once, and the copy goes. Only
// a value too large to be kept whole makes the records wait in the copy, said at each start.
TEST(EarlierRuns, ARunsRecordsJoinAListWrittenByHandAtTheFirstStartThatWrites) {
    QJsonArray large;
    for (int i = 0; i < 1500; ++i)
        large.append(QJsonObject{{"id", QStringLiteral("by-hand-%1").arg(i)},
                                 {"start", 1000 + i * 100},
                                 {"end", 1050 + i * 100}});
    const struct {
        const char* name;
        QJsonValue inFile;
        bool waits;
    } cases[] = {
        {"a list written by hand",
         QJsonArray{QJsonObject{{"id", "A"}, {"start", 100}, {"end", 200}}}, false},
        {"damaged data", QJsonObject{{"$data", "not base64 !"}}, false},
        {"a list by hand too large to keep aside", large, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dotfiles f;
        ::chmod(QFile::encodeName(f.target).constData(), 0444);
        {
            Defaults run(f.settings);
            run.set("focusRecords", list(R"([{"id":"A","start":100,"end":200},
                                             {"id":"C","start":500,"end":600}])"));
            EXPECT_EQ(run.writeError(), EACCES);
        }
        ::chmod(QFile::encodeName(f.target).constData(), 0644);
        QJsonObject o = QJsonDocument::fromJson(contents(f.target)).object();
        o["focusRecords"] = c.inFile;
        checkOut(f.target, QJsonDocument(o).toJson());
        for (int start = 0; start < 2; ++start) {
            test::SaidWarnings said;
            Defaults d(f.settings);
            ASSERT_TRUE(d.save());
            if (c.waits) {
                EXPECT_EQ(d.earlierRuns().waiting, QStringList{"focusRecords"});
                EXPECT_EQ(said.count("wait in its copy"), 1);
                EXPECT_EQ(test::sessionCopiesIn(f.config).size(), 1)
                    << "the copy went with the run's records";
                EXPECT_EQ(
                    QJsonDocument::fromJson(contents(f.target)).object().value("focusRecords"),
                    c.inFile)
                    << "the user's value that could not be kept aside written over";
                continue;
            }
            EXPECT_TRUE(d.earlierRuns().waiting.isEmpty());
            EXPECT_EQ(d.earlierRuns().records, start == 0 ? 1 : 0);
            EXPECT_EQ(said.count("wait"), 0);
            QStringList ids;
            for (const QJsonValue& r : stored(d, "focusRecords"))
                ids << r.toObject().value("id").toString();
            EXPECT_EQ(ids, QStringList{"C"}) << "the run's record, once";
            const QJsonObject file = QJsonDocument::fromJson(contents(f.target)).object();
            EXPECT_EQ(file.value("focusRecords.unreadable"), c.inFile)
                << "the file's value kept aside as it was";
            EXPECT_FALSE(file.contains("focusRecords.unreadable.1")) << "kept twice";
            EXPECT_EQ(test::sessionCopiesIn(f.config), QStringList());
        }
    }
}

// A model writing back the value the store holds chooses nothing: the setting an earlier run's
// copy offers stays offered, right after the merge and in a run that cannot write alike. A value
// of the user's own ends the offer: the older choice is never offered again.
TEST(EarlierRuns, AValueWrittenBackUnchangedIsNoChoice) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "a run that cannot write" : "right after the merge");
        Dotfiles f;
        ::chmod(QFile::encodeName(f.target).constData(), 0444);
        { Defaults(f.settings).set("sensitivity", qint64(0)); }
        if (!readOnly) ::chmod(QFile::encodeName(f.target).constData(), 0644);
        {
            Defaults d(f.settings);
            ASSERT_EQ(d.earlierRuns().offered, (QVariantMap{{"sensitivity", qint64(0)}}));
            d.set("sensitivity", d.object("sensitivity"));
            EXPECT_EQ(d.earlierRuns().offered.size(), 1) << "written back, taken for a choice";
        }
        {
            Defaults d(f.settings);
            EXPECT_EQ(d.earlierRuns().offered, (QVariantMap{{"sensitivity", qint64(0)}}));
            d.set("sensitivity", qint64(1));
            EXPECT_TRUE(d.earlierRuns().offered.isEmpty());
        }
        const Defaults after(f.settings);
        const QVariant offered = after.earlierRuns().offered.value("sensitivity");
        EXPECT_EQ(readOnly ? offered : after.object("sensitivity"), QVariant(qint64(1)))
            << "the newer choice stands";
    }
}

// A model's own value for a key the store held none of (the first place, the focus presets,
// made as it starts) is no choice: a run that could not write its file, or could not read it at
// all, never offers it at a later start, and the file's own value stands. The user's edit of it
// in that run is a choice, offered as any other.
TEST(EarlierRuns, AModelsFilledInValueIsNoChoiceButAnEditOfItIs) {
    struct Case {
        const char* name;
        bool unread;  // the run's start could not read the file at all
        bool edited;  // the user changed the filled-in value in the run
    };
    for (const Case& c : {Case{"filled in by a run that cannot write", false, false},
                          Case{"filled in, then edited", false, true},
                          Case{"filled in by a run that could not read", true, false},
                          Case{"filled in by a run that could not read, then edited", true,
                               true}}) {
        SCOPED_TRACE(c.name);
        Dotfiles f;
        // The user's own places, where the file has any (it could not be read: the run knew
        // none).
        const QByteArray own = list(R"([{"id":"home"}])");
        if (c.unread) {
            Defaults(f.target).set("places", own);
            ::chmod(QFile::encodeName(f.target).constData(), 0644);
            ASSERT_TRUE(QFile::rename(f.target, f.target + ".away"));
            ASSERT_EQ(::mkfifo(QFile::encodeName(f.target).constData(), 0600), 0);
        } else {
            ::chmod(QFile::encodeName(f.target).constData(), 0444);
        }
        {
            Defaults run(f.settings);
            ASSERT_EQ(run.leftAsItIs(), c.unread);
            ASSERT_FALSE(run.contains("places"));
            run.fillIn("places", list(R"([{"id":"first"}])"));
            if (c.edited) run.set("places", list(R"([{"id":"first"},{"id":"desk"}])"));
            EXPECT_FALSE(run.sessionCopy().isEmpty());
        }
        if (c.unread) {
            ASSERT_TRUE(QFile::remove(f.target));
            ASSERT_TRUE(QFile::rename(f.target + ".away", f.target));
        } else {
            ::chmod(QFile::encodeName(f.target).constData(), 0644);
        }
        Defaults next(f.settings);
        EXPECT_EQ(next.earlierRuns().offered.contains("places"), c.edited);
        EXPECT_EQ(next.object("places"), c.unread ? QVariant(own) : QVariant())
            << "the file's own stands";
        // The run's records and other choices merge as ever.
        EXPECT_EQ(next.earlierRuns().copies.size(), 1);
        QDir(Defaults::copiesDir(f.settings)).removeRecursively();
    }
}

// An earlier version's copy (saying nothing of what its run started from) holding a value of
// another kind under a list's key, where the file holds a list: kept in the copy at this start
// and at every later one, never taken for the file's value as its run found it.
TEST(EarlierRuns, AnEarlierVersionsValueOfAnotherKindUnderAListStaysKept) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    {
        Defaults file(path);
        addRecords(file, false);
    }
    put(path + ".session", R"({"focusRecords": "written by hand"})");
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Defaults d(path);
        EXPECT_EQ(d.earlierRuns().kept, QStringList{"focusRecords"});
        ASSERT_TRUE(d.save());
        EXPECT_EQ(stored(d, "focusRecords").size(), 1);
        const QStringList copies = test::sessionCopiesIn(dir.path());
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(contents(dir.path() + "/" + copies[0]))
                      .object()
                      .value("focusRecords"),
                  QJsonValue("written by hand"));
    }
}
