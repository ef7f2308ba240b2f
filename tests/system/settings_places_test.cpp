// Where the settings store keeps what is not the file, and what it never destroys: what a save's
// swap displaced, a file of the user's named like a temporary, a file above the size limit, the
// copies of two profiles, and a file in conflict, which the run starts from this machine's side
// of.
#include "platform/files/StoredFile.h"
#include "support/FullDisk.h"
#include "support/SaidWarnings.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using namespace sv;
using test::contents;
using test::put;

namespace {

QByteArray list(const char* json) {
    return QJsonDocument(QJsonDocument::fromJson(json).array()).toJson(QJsonDocument::Compact);
}
int countOf(const QVariant& v) {
    return int(QJsonDocument::fromJson(v.toByteArray()).array().size());
}
QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// As git checks a file out: a new file renamed over it.
void checkOut(const QString& path, const QByteArray& bytes) {
    put(path + ".checkout", bytes);
    ASSERT_EQ(::rename(QFile::encodeName(path + ".checkout").constData(),
                       QFile::encodeName(path).constData()),
              0);
}

// Every file under `folder` whose name holds `part`, by its path under it.
QStringList filesUnder(const QString& folder, const QString& part) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(part)) found << QDir(folder).relativeFilePath(path);
    }
    return found;
}

// A settings file linked into a dotfiles repository, as the user keeps it.
struct LinkedIntoRepository {
    QTemporaryDir tmp;
    QString repo = tmp.path() + "/dotfiles";
    QString target = repo + "/sorvelimak.json";
    QString path = tmp.path() + "/config/defaults.json";
    LinkedIntoRepository() {
        QDir().mkpath(repo + "/.git");
        QDir().mkpath(tmp.path() + "/config");
    }
};

}  // namespace

// A save killed between its swap and its look at what the swap displaced: a pull put there by
// another writer sits under the swap's name. The next start keeps it under a name that says what
// it is and says where, and no later start removes it; what the save itself expected there (the
// program's own file) goes. A file of the user's named like a temporary stays; the program's own
// temporary of a write cut short goes.
TEST(SettingsPlaces, WhatASwapDisplacedIsKeptAndSaid) {
    const struct {
        const char* name;
        bool pulled;
    } rows[] = {{"a pull displaced", true}, {"the program's own file displaced", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        { Defaults(path).set("sensitivity", qint64(2)); }
        const QByteArray ours = contents(path);
        const QByteArray pulled = R"({"sensitivity": 1, "guideDone": true})";
        if (row.pulled) checkOut(path, pulled);
        put(dir.path() + "/.defaults.json.backup", "the user's own");
        put(dir.path() + "/.defaults.json.sv-new-Ab12Cd", "{\"half");
        // The save of a run that read `ours`, killed as it looks at what it displaced.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::writeWholeFile(
                path, R"({"sensitivity": 3})", 0600, platform::WriteMode::atomic, {}, {},
                [](const QString&) -> bool { ::_exit(9); }, sha(ours));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "killed after the swap";
        ASSERT_EQ(filesUnder(dir.path(), ".sv-swap-").size(), 1);
        QString kept;
        {
            test::SaidWarnings said;
            const Defaults d(path);
            EXPECT_EQ(d.integerForKey("sensitivity"), 3) << "the save had reached the file";
            EXPECT_EQ(filesUnder(dir.path(), ".sv-"), QStringList()) << "the swap's name stays";
            EXPECT_EQ(contents(dir.path() + "/.defaults.json.backup"), "the user's own");
            ASSERT_EQ(d.displacedKept().size(), row.pulled ? 1 : 0);
            if (!row.pulled) {
                EXPECT_EQ(filesUnder(dir.path(), "displaced"), QStringList());
                continue;
            }
            kept = d.displacedKept()[0];
            EXPECT_EQ(kept, dir.path() + "/defaults.json.displaced");
            EXPECT_EQ(contents(kept), pulled) << "the pull";
            EXPECT_EQ(said.count(kept.toStdString()), 1);
        }
        // Said once; never removed by a later start.
        const Defaults again(path);
        EXPECT_TRUE(again.displacedKept().isEmpty());
        EXPECT_EQ(contents(kept), pulled);
    }
}

// A settings file over the size limit that is the user's (linked into a repository, valid JSON
// or in conflict in its middle; or anywhere with conflict markers in its middle) is left byte for
// byte, never kept aside by its name and replaced: the run goes to its copy, and of a file in
// conflict starts from this machine's side.
TEST(SettingsPlaces, AFileOverTheLimitThatIsTheUsersIsLeftAsItIs) {
    const QByteArray filler(Defaults::kMaxFileBytes + 4096, 'x');
    const QByteArray valid = "{\"sensitivity\": 2,\n \"notes\": \"" + filler + "\"}\n";
    const QByteArray conflicted = "{\"notes\": \"" + filler +
                                  "\",\n<<<<<<< HEAD\n \"sensitivity\": 2\n=======\n"
                                  " \"sensitivity\": 1\n>>>>>>> laptop\n}\n";
    const struct {
        const char* name;
        bool linked;
        const QByteArray& bytes;
    } rows[] = {
        {"linked, valid", true, valid},
        {"linked, in conflict in its middle", true, conflicted},
        {"the program's folder, in conflict in its middle", false, conflicted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        const QString repo = tmp.path() + "/dotfiles";
        QDir().mkpath(repo + "/.git");
        QDir().mkpath(tmp.path() + "/config");
        const QString path = tmp.path() + "/config/defaults.json";
        const QString target = row.linked ? repo + "/sorvelimak.json" : path;
        put(target, row.bytes);
        if (row.linked) ASSERT_TRUE(QFile::link(target, path));
        const QByteArray before = sha(contents(target));
        {
            Defaults d(path);
            EXPECT_TRUE(d.heldAside());
            EXPECT_FALSE(d.startedAfresh());
            EXPECT_EQ(d.integerForKey("sensitivity"), 2);
            EXPECT_FALSE(d.set("focusRecords", list(R"([{"id":"A","start":300,"end":400}])")));
            EXPECT_EQ(d.writeError(), EBADMSG);
            EXPECT_FALSE(d.sessionCopy().isEmpty());
        }
        EXPECT_EQ(sha(contents(target)), before) << "the user's file written over";
        EXPECT_TRUE(QFileInfo(path).isSymLink() == row.linked);
        EXPECT_EQ(filesUnder(tmp.path(), "unreadable"), QStringList()) << "kept aside by name";
        // The next start goes on from the run's copy.
        EXPECT_EQ(countOf(Defaults(path).object("focusRecords")), 1);
        QDir(Defaults::stateDir()).removeRecursively();
    }
}

// Two profiles, each linked into its own repository, each with a run its file could not take
// (read-only): each start takes its own run's copy alone. A settings folder in a bare
// repository's work tree (no `.git` in it) gets no copy inside.
TEST(SettingsPlaces, EachSettingsFileKeepsItsOwnCopies) {
    QTemporaryDir tmp;
    const QString names[] = {"work", "home"};
    QString paths[2], targets[2];
    for (int i = 0; i < 2; ++i) {
        const QString repo = tmp.path() + "/" + names[i] + "-dotfiles";
        QDir().mkpath(repo + "/.git");
        QDir().mkpath(tmp.path() + "/" + names[i]);
        targets[i] = repo + "/sorvelimak.json";
        paths[i] = tmp.path() + "/" + names[i] + "/defaults.json";
        { Defaults(targets[i]).set("sensitivity", qint64(i)); }
        ASSERT_TRUE(QFile::link(targets[i], paths[i]));
        ::chmod(QFile::encodeName(targets[i]).constData(), 0444);
    }
    for (int i = 0; i < 2; ++i) {
        Defaults d(paths[i]);
        EXPECT_TRUE(d.earlierRuns().copies.isEmpty()) << "another profile's run taken";
        EXPECT_FALSE(
            d.set("focusRecords", list(QStringLiteral(R"([{"id":"%1","start":300,"end":400}])")
                                           .arg(names[i])
                                           .toUtf8()
                                           .constData())));
        EXPECT_EQ(d.writeError(), EACCES);
        ASSERT_TRUE(d.sessionCopy().startsWith(Defaults::stateDir() + "/"));
    }
    for (int i = 0; i < 2; ++i) {
        ::chmod(QFile::encodeName(targets[i]).constData(), 0644);
        Defaults d(paths[i]);
        ASSERT_EQ(d.earlierRuns().copies.size(), 1);
        ASSERT_TRUE(d.save());
        const QJsonArray focus =
            QJsonDocument::fromJson(d.object("focusRecords").toByteArray()).array();
        ASSERT_EQ(focus.size(), 1);
        EXPECT_EQ(focus[0].toObject().value("id").toString(), names[i]);
    }
    EXPECT_EQ(filesUnder(tmp.path(), ".session"), QStringList());

    // `git --git-dir=$HOME/.cfg --work-tree=$HOME`: the repository is bare, the tree has no `.git`.
    const QString home = tmp.path() + "/bare-home";
    QDir().mkpath(home + "/.cfg/objects");
    put(home + "/.cfg/HEAD", "ref: refs/heads/main\n");
    put(home + "/.cfg/config", "[core]\n\tbare = true\n");
    const QString path = home + "/.config/sorvelimak/defaults.json";
    QDir().mkpath(QFileInfo(path).path());
    { Defaults(path).set("sensitivity", qint64(2)); }
    ::chmod(QFile::encodeName(path).constData(), 0444);
    {
        Defaults d(path);
        EXPECT_FALSE(d.set("sensitivity", qint64(1)));
        EXPECT_FALSE(d.sessionCopy().isEmpty());
    }
    EXPECT_EQ(filesUnder(home, ".session"), QStringList()) << "a copy in the work tree";
    ::chmod(QFile::encodeName(path).constData(), 0644);
    Defaults after(path);
    EXPECT_EQ(after.earlierRuns().offered.value("sensitivity"), qint64(1));
    after.leaveOffered();
    EXPECT_EQ(filesUnder(Defaults::stateDir(), ".session"), QStringList());
    QDir(Defaults::stateDir()).removeRecursively();
}

// A settings file in conflict (a large one conflicts whole, on its one line): the run starts
// from this machine's side, its history, settings and place, says so, and writes nothing into
// the file. Where that side does not read whole, from the newest whole copy kept of the file.
TEST(SettingsPlaces, AFileInConflictStartsFromThisMachinesSide) {
    const LinkedIntoRepository f;
    const QString &target = f.target, &path = f.path;
    {
        Defaults mine(target);
        mine.set("sensitivity", qint64(2));
        mine.set("guideDone", true);
        mine.set("focusRecords", list(R"([{"id":"A","start":100,"end":200},
                                          {"id":"B","start":300,"end":400}])"));
    }
    const QByteArray ours = QJsonDocument(QJsonDocument::fromJson(contents(target)).object())
                                .toJson(QJsonDocument::Compact);
    const QByteArray theirs = R"({"sensitivity": 1})";
    const QByteArray conflicted =
        "<<<<<<< HEAD\n" + ours + "\n=======\n" + theirs + "\n>>>>>>> laptop\n";
    put(target, conflicted);
    ASSERT_TRUE(QFile::link(target, path));
    {
        test::SaidWarnings said;
        Defaults d(path);
        EXPECT_TRUE(d.heldAside());
        EXPECT_EQ(d.startedFrom(), Defaults::StartedFrom::ours);
        EXPECT_FALSE(d.startedAfresh());
        EXPECT_EQ(d.integerForKey("sensitivity"), 2);
        EXPECT_TRUE(d.boolForKey("guideDone"));
        EXPECT_EQ(countOf(d.object("focusRecords")), 2);
        EXPECT_EQ(said.count("this machine's side"), 1);
        EXPECT_FALSE(d.set("focusRecords", list(R"([{"id":"A","start":100,"end":200},
            {"id":"B","start":300,"end":400},{"id":"C","start":500,"end":600}])")));
        EXPECT_EQ(d.writeError(), EBADMSG);
    }
    EXPECT_EQ(contents(target), conflicted) << "the file in conflict written";
    // This side broken too: the newest copy the program kept of the file.
    const QByteArray broken =
        "<<<<<<< HEAD\n{\"sensitivity\": \n=======\n" + theirs + "\n>>>>>>> laptop\n";
    put(target, broken);
    {
        Defaults d(path);
        EXPECT_EQ(d.startedFrom(), Defaults::StartedFrom::copy);
        EXPECT_EQ(d.integerForKey("sensitivity"), 2);
        EXPECT_EQ(countOf(d.object("focusRecords")), 3);
    }
    EXPECT_EQ(contents(target), broken);
    // Resolved as the other machine had it: the runs' records merged once.
    put(target, theirs);
    {
        Defaults d(path);
        EXPECT_FALSE(d.heldAside());
        EXPECT_EQ(d.startedFrom(), Defaults::StartedFrom::file);
        EXPECT_EQ(d.integerForKey("sensitivity"), 1);
        EXPECT_EQ(countOf(d.object("focusRecords")), 1) << "the run's record, once";
    }
    QDir(Defaults::stateDir()).removeRecursively();
}

namespace {

QStringList focusIds(const Defaults& d) {
    QStringList ids;
    for (const QJsonValue& r :
         QJsonDocument::fromJson(d.object("focusRecords").toByteArray()).array())
        ids << r.toObject().value("id").toString();
    return ids;
}

QByteArray focusList(const QStringList& ids) {
    QJsonArray records;
    int start = 100;
    for (const QString& id : ids) {
        records.append(QJsonObject{{"id", id}, {"start", start}, {"end", start + 50}});
        start += 100;
    }
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// `ln -sfn target link`: the link pointed elsewhere at once.
void pointLink(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link + ".next"));
    ASSERT_EQ(::rename(QFile::encodeName(link + ".next").constData(),
                       QFile::encodeName(link).constData()),
              0);
}

}  // namespace

// A file in conflict: a run goes on from this machine's side and adds a record; that side stops
// reading; the next run goes on from the newest copy that holds a run's whole state (not one a
// start kept only for a setting still offered, however new), adds another and keeps its copy.
// What both runs made reaches the file once the conflict is mended, the offer too: a record the
// first lengthened and the second deleted goes, as the file still holds it as the first found it.
TEST(SettingsPlaces, ARunStartedFromACopyCarriesThatCopysRunForward) {
    const LinkedIntoRepository f;
    const QString &target = f.target, &path = f.path;
    {
        Defaults mine(target);
        mine.set("sensitivity", qint64(2));
        mine.set("focusRecords", focusList({"A", "B"}));
    }
    ASSERT_TRUE(QFile::link(target, path));
    const QByteArray ours = contents(target);
    // A run that could not write chose another sensitivity: offered from then on.
    ::chmod(QFile::encodeName(target).constData(), 0444);
    { Defaults(path).set("sensitivity", qint64(3)); }
    ::chmod(QFile::encodeName(target).constData(), 0644);
    put(target, "<<<<<<< HEAD\n" + ours + "=======\n{\"sensitivity\": 1}\n>>>>>>> laptop\n");
    {
        Defaults d(path);
        EXPECT_EQ(d.startedFrom(), Defaults::StartedFrom::ours);
        EXPECT_EQ(d.earlierRuns().offered.value("sensitivity"), qint64(3));
        // B lengthened: the next run's removal of it names it as the file holds it.
        EXPECT_FALSE(d.set("focusRecords", QByteArray(R"([{"id":"A","start":100,"end":150},
            {"id":"B","start":200,"end":290},{"id":"C","start":300,"end":350}])")));
    }
    // The copy kept for the offer is the newest.
    QString offering;
    for (const QString& copy : QDir(Defaults::copiesDir(path)).entryList(QDir::Files))
        if (contents(Defaults::copiesDir(path) + "/" + copy).contains("\"$offered\""))
            offering = Defaults::copiesDir(path) + "/" + copy;
    ASSERT_FALSE(offering.isEmpty()) << "no copy kept for the offer";
    const QDateTime later = QDateTime::currentDateTime().addSecs(60);
    QFile offered(offering);
    ASSERT_TRUE(offered.open(QIODevice::ReadWrite));
    ASSERT_TRUE(offered.setFileTime(later, QFileDevice::FileModificationTime));
    offered.close();
    put(target,
        "<<<<<<< HEAD\n{\"sensitivity\": \n=======\n{\"sensitivity\": 1}\n>>>>>>> laptop\n");
    {
        Defaults d(path);
        ASSERT_EQ(d.startedFrom(), Defaults::StartedFrom::copy);
        EXPECT_NE(d.startedFromCopy(), offering);
        EXPECT_EQ(focusIds(d), (QStringList{"A", "B", "C"})) << "started from what holds no run";
        EXPECT_EQ(d.integerForKey("sensitivity"), 2);
        EXPECT_FALSE(d.set("focusRecords", QByteArray(R"([{"id":"A","start":100,"end":150},
            {"id":"C","start":300,"end":350},{"id":"D","start":400,"end":450}])")));
    }
    // Mended, this machine's side kept.
    put(target, ours);
    Defaults d(path);
    EXPECT_EQ(focusIds(d), (QStringList{"A", "C", "D"})) << "each run's record, once";
    EXPECT_EQ(d.earlierRuns().offered.value("sensitivity"), qint64(3));
    d.takeOffered();
    EXPECT_EQ(Defaults(path).integerForKey("sensitivity"), 3);
    EXPECT_EQ(filesUnder(Defaults::stateDir(), ".session"), QStringList());
    QDir(Defaults::stateDir()).removeRecursively();
}

// Two profiles behind one link (`~/.config/sorvelimak -> dotfiles/work`, then `ln -sfn
// dotfiles/home`): a run of work's that could not write keeps its copy, which home's start
// leaves as it is and says so; pointed back, work takes it. An earlier version's copies of
// both in the state folder every settings file shared name no file: each profile takes the one
// holding its records, and one holding nobody's known record stays, said.
TEST(SettingsPlaces, ACopyGoesOnlyToTheFileItWasMadeFor) {
    QTemporaryDir tmp;
    const QString dotfiles = tmp.path() + "/dotfiles";
    QDir().mkpath(dotfiles + "/.git");
    QDir().mkpath(tmp.path() + "/config");
    const QString link = tmp.path() + "/config/sorvelimak";
    const QString path = link + "/defaults.json";
    for (const char* name : {"work", "home"}) {
        QDir().mkpath(dotfiles + "/" + name);
        Defaults(dotfiles + "/" + name + "/defaults.json")
            .set("focusRecords", focusList({QString(name) + "-0"}));
    }
    const QString work = dotfiles + "/work/defaults.json";
    ASSERT_TRUE(QFile::link(dotfiles + "/work", link));
    ::chmod(QFile::encodeName(work).constData(), 0444);
    { EXPECT_FALSE(Defaults(path).set("focusRecords", focusList({"work-0", "work-1"}))); }
    ::chmod(QFile::encodeName(work).constData(), 0644);
    pointLink(dotfiles + "/home", link);
    {
        test::SaidWarnings said;
        Defaults d(path);
        EXPECT_TRUE(d.earlierRuns().copies.isEmpty()) << "another profile's run taken";
        EXPECT_EQ(focusIds(d), QStringList{"home-0"});
        EXPECT_TRUE(d.earlierRuns().offered.isEmpty());
        EXPECT_EQ(said.count("of another settings file, not merged"), 1);
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(filesUnder(Defaults::stateDir(), ".session").size(), 1) << "work's copy removed";
    pointLink(dotfiles + "/work", link);
    {
        Defaults d(path);
        EXPECT_EQ(focusIds(d), (QStringList{"work-0", "work-1"}));
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(filesUnder(Defaults::stateDir(), ".session"), QStringList());

    // The earlier version's: a run's whole state, with what it added.
    const auto previous = [&](const QString& name, const QStringList& ids) {
        const QString copy = Defaults::stateDir() + "/defaults.json.session." + name;
        { Defaults(copy).set("focusRecords", focusList(ids)); }
        QJsonObject o = QJsonDocument::fromJson(contents(copy)).object();
        o.insert("$base", QJsonObject());
        o.insert("$added", QJsonObject{{"focusRecords", QJsonArray{ids.last()}}});
        o.insert("$removed", QJsonObject());
        put(copy, QJsonDocument(o).toJson());
        return copy;
    };
    previous("20261101-080000-11", {"work-0", "work-1", "work-2"});
    previous("20261101-090000-12", {"home-0", "home-2"});
    const QString stray = previous("20261101-100000-13", {"elsewhere-2"});
    for (const char* name : {"home", "work"}) {
        SCOPED_TRACE(name);
        pointLink(dotfiles + "/" + name, link);
        test::SaidWarnings said;
        Defaults d(path);
        EXPECT_EQ(focusIds(d).last(), QString(name) + "-2");
        EXPECT_EQ(focusIds(d).filter("-2").size(), 1) << "another profile's run taken";
        EXPECT_EQ(said.count("holds no record of"), 1);
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(filesUnder(Defaults::stateDir(), ".session"),
              QStringList{QFileInfo(stray).fileName()});
    QDir(Defaults::stateDir()).removeRecursively();
}
