// A settings file kept with dotfiles: whatever is there is the user's, linked or not, a file or a
// folder that is a link; a run that could not write it keeps its state in a copy outside the
// repository, and the next start merges it once, three ways (what the run started from, the
// run's copy, the file as it is now), each record known by its identity.
#include "support/FullDisk.h"
#include "support/ManualTime.h"
#include "support/SaidWarnings.h"
#include "support/SessionCopies.h"
#include "support/YearOfUse.h"
#include "system/Defaults.h"
#include "system/RecordMerge.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>

using namespace sv;
using test::contents;
using test::put;

namespace {

QByteArray list(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }
QByteArray list(const char* json) { return list(QJsonDocument::fromJson(json).array()); }
QJsonArray array(const QVariant& v) { return QJsonDocument::fromJson(v.toByteArray()).array(); }

// Seconds since 2001 of a date's midnight in a zone `east` seconds ahead of UTC.
double midnight(QDate date, int east) {
    return double(QDateTime(date, QTime(0, 0), QTimeZone(east)).toSecsSinceEpoch() - 978307200);
}

QJsonObject span(double start, double end) { return {{"start", start}, {"end", end}}; }
QJsonObject day(double midnight, int zone, const QJsonArray& spans) {
    return {{"day", midnight}, {"zone", zone},  {"spans", spans},
            {"eyeBreaks", 0},  {"breathes", 0}, {"stands", 0}};
}

// Records of a stored list, a run of checks counting as its checks.
int countOf(const char* key, const QVariant& value) {
    const records::MergeAdapter* adapter = records::mergedList(key);
    if (!adapter) return -1;
    int n = 0;
    for (const QJsonValue& e : array(value)) {
        ++n;
        n += int(e.toObject().value("more").toArray().size());
    }
    return adapter->form == records::MergeAdapter::Form::dictionary ? int(value.toMap().size()) : n;
}

int spansOf(const QVariant& workDays) {
    int n = 0;
    for (const QJsonValue& d : array(workDays))
        n += int(d.toObject().value("spans").toArray().size());
    return n;
}

// The sitting total the work days hold, in seconds.
double sitting(const QVariant& workDays) {
    double total = 0;
    for (const QJsonValue& d : array(workDays))
        for (const QJsonValue& s : d.toObject().value("spans").toArray())
            total += s.toObject().value("end").toDouble() - s.toObject().value("start").toDouble();
    return total;
}

// As git checks a file out: a new file renamed over it.
void checkOut(const QString& path, const QByteArray& bytes) {
    put(path + ".checkout", bytes);
    ASSERT_EQ(::rename(QFile::encodeName(path + ".checkout").constData(),
                       QFile::encodeName(path).constData()),
              0);
}

// A stored data value, as the file holds it.
QJsonObject data(const QByteArray& bytes) {
    return {{"$data", QString::fromLatin1(bytes.toBase64())}};
}

// The file edited outside the program (by hand, or a pull): its members changed as `edit` says.
void edit(const QString& path, const std::function<void(QJsonObject&)>& change) {
    QJsonObject o = QJsonDocument::fromJson(contents(path)).object();
    change(o);
    checkOut(path, QJsonDocument(o).toJson());
}

}  // namespace

// The merge of one list, each case with its counts before and after, merged twice: the second
// time adds nothing. `added` is what the run's copy says it made (none: an older version's copy,
// every record counting as the run's).
TEST(DotfilesMerge, RecordsAreKnownByTheirIdentityAndMergedOnce) {
    const QDate date(2026, 12, 1);
    const double seoul = midnight(date, 9 * 3600), angeles = midnight(date, -8 * 3600);
    const double s = 819014959.201229;  // a span's start as one writer stored it
    const struct Case {
        const char* name;
        const char* key;
        QByteArray file, copy;
        std::optional<QStringList> added;
        int fileCount, copyCount, after;
        int spans = -1;  // the work days' spans after
        double sittingAfter = -1;
    } cases[] = {
        {"a span grown (today's, still open when the file took its last write)", "workDays",
         list({day(seoul, 32400, {span(s, s + 600)})}),
         list({day(seoul, 32400, {span(s, s + 1800)})}), std::nullopt, 1, 1, 1, 1, 1800},
        {"a check rewritten by another writer, a last digit apart", "postureLog",
         list(R"([{"t":819014959.201229,"k":0,"i":[]}])"),
         list(R"([{"t":819014959.2012291,"k":0,"i":[]},{"t":819015019.5,"k":2,"i":["slouch"]}])"),
         std::nullopt, 1, 2, 2},
        {"a span rewritten by another writer, a last digit apart", "workDays",
         list({day(seoul, 32400, {span(s, s + 600)})}),
         list({day(seoul, 32400, {span(819014959.2012291, s + 600)})}), std::nullopt, 1, 1, 1, 1,
         600},
        {"two work days of one date (a trip): each keeps its own spans", "workDays",
         list({day(seoul, 32400, {span(seoul + 3600, seoul + 7200)}),
               day(angeles, -28800, {span(angeles + 3600, angeles + 5400)})}),
         list({day(seoul, 32400, {span(seoul + 3600, seoul + 7200)}),
               day(angeles, -28800,
                   {span(angeles + 3600, angeles + 6000), span(angeles + 9000, angeles + 9600)})}),
         std::nullopt, 2, 2, 2, 3, 3600 + 2400 + 600},
        {"a second day of a date the file holds once", "workDays",
         list({day(seoul, 32400, {span(seoul + 3600, seoul + 7200)})}),
         list({day(seoul, 32400, {span(seoul + 3600, seoul + 7200)}),
               day(angeles, -28800, {span(angeles + 3600, angeles + 5400)})}),
         std::nullopt, 1, 2, 2, 2, 3600 + 1800},
        {"a record gone from the file since the run started is not brought back", "focusRecords",
         list(R"([{"id":"B","start":300,"end":400}])"),
         list(R"([{"id":"A","start":100,"end":200},{"id":"B","start":300,"end":460},
                  {"id":"C","start":500,"end":600}])"),
         QStringList{"C"}, 1, 3, 2},
        {"the mascot's days: one the run made joins, one the file let go stays out",
         "pomiroDays",
         {},
         {},
         QStringList{"2026-12-03"},
         1,
         3,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const records::MergeAdapter* adapter = records::mergedList(c.key);
        ASSERT_NE(adapter, nullptr);
        QVariant file = c.file, copy = c.copy;
        if (adapter->form == records::MergeAdapter::Form::dictionary) {
            file = QVariantMap{{"2026-12-02", 5}};
            copy = QVariantMap{{"2026-12-01", 4}, {"2026-12-02", 7}, {"2026-12-03", 2}};
        }
        EXPECT_EQ(countOf(c.key, file), c.fileCount);
        EXPECT_EQ(countOf(c.key, copy), c.copyCount);
        QSet<QString> made;
        if (c.added) made = QSet<QString>(c.added->begin(), c.added->end());
        // Nothing to take: the file's list as it is.
        const auto merged = records::merge(*adapter, file, copy, c.added ? &made : nullptr);
        const QVariant once = merged ? merged->value : file;
        EXPECT_EQ(countOf(c.key, once), c.after);
        if (c.spans >= 0) {
            EXPECT_EQ(spansOf(once), c.spans);
            EXPECT_NEAR(sitting(once), c.sittingAfter, 1e-3);
        }
        EXPECT_FALSE(records::merge(*adapter, once, copy, c.added ? &made : nullptr))
            << "the same copy merged twice";
    }
}

// What a run changed, and only that, is offered: a setting the file changed since (the user's
// edit, a pull) and the places the run never touched are the file's; a setting both changed is
// the file's too. Records the run made join once.
TEST(DotfilesMerge, OnlyWhatTheRunChangedIsOffered) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    {
        Defaults d(path);
        d.set("sensitivity", qint64(2));
        d.set("pillEars", qint64(1));
        d.set("alertStyle", qint64(0));
        d.set("places", list(R"([{"id":"{p1}","name":"집","kind":0,"radius":150}])"));
        d.set("focusRecords", list(R"([{"id":"A","start":100,"end":200}])"));
    }
    ::chmod(QFile::encodeName(path).constData(), 0444);
    QString copy;
    {
        Defaults run(path);
        run.set("pillEars", qint64(3));
        run.set("alertStyle", qint64(1));
        run.set("focusRecords",
                list(R"([{"id":"A","start":100,"end":200},{"id":"B","start":300,"end":400}])"));
        EXPECT_EQ(run.writeError(), EACCES);
        copy = run.sessionCopy();
        ASSERT_FALSE(copy.isEmpty());
    }
    // Meanwhile the file changes outside the program: the user's own edit.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    edit(path, [](QJsonObject& o) {
        o["sensitivity"] = 0;
        o["alertStyle"] = 2;
        o["places"] = data(list(R"([{"id":"{p2}","name":"사무실","kind":3,"radius":150}])"));
    });
    const QByteArray kept = contents(copy);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "the same copy merged again" : "first start");
        if (start) put(copy, kept);
        Defaults d(path);
        EXPECT_EQ(d.earlierRuns().offered, (QVariantMap{{"pillEars", qint64(3)}}));
        EXPECT_EQ(d.integerForKey("sensitivity"), 0) << "the user's edit stands";
        EXPECT_EQ(d.integerForKey("alertStyle"), 2) << "changed on both sides: the file's";
        EXPECT_EQ(array(d.object("places"))[0].toObject().value("name").toString(), "사무실");
        EXPECT_EQ(array(d.object("focusRecords")).size(), 2);
        ASSERT_TRUE(d.save());
    }
}

// A settings folder that is itself a link into a dotfiles repository (stow linked the whole
// folder): the file is a plain file there, and a pull that replaces it during a run is never
// written over. The run's state goes to the program's state folder, not the working tree, and
// the next start merges it.
TEST(DotfilesMerge, AFolderLinkKeepsAPulledFile) {
    QTemporaryDir tmp;
    const QString repo = tmp.path() + "/dotfiles";
    const QString real = repo + "/sorvelimak";
    const QString config = tmp.path() + "/config/sorvelimak";
    QDir().mkpath(repo + "/.git");
    QDir().mkpath(real);
    QDir().mkpath(tmp.path() + "/config");
    ASSERT_TRUE(QFile::link(real, config));
    const QString path = config + "/defaults.json";
    {
        Defaults first(path);
        first.set("sensitivity", qint64(2));
        first.set("focusRecords", list(R"([{"id":"A","start":100,"end":200}])"));
    }
    Defaults d(path);
    ASSERT_TRUE(d.set("pillEars", qint64(1)));
    // Another machine's file, brought in by a pull.
    const QByteArray pulled =
        QJsonDocument(QJsonObject{{"sensitivity", 1},
                                  {"pillEars", 1},
                                  {"focusRecords", data(list(R"([{"id":"A","start":100,"end":200},
                                                                 {"id":"X","start":700,"end":800}])"))}})
            .toJson();
    checkOut(real + "/defaults.json", pulled);
    d.set("focusRecords",
          list(R"([{"id":"A","start":100,"end":200},{"id":"B","start":300,"end":400}])"));
    EXPECT_FALSE(d.set("pillEars", qint64(3)));
    EXPECT_EQ(d.writeError(), ESTALE);
    EXPECT_EQ(contents(real + "/defaults.json"), pulled) << "the pulled file written over";
    ASSERT_FALSE(d.sessionCopy().isEmpty());
    EXPECT_TRUE(d.sessionCopy().startsWith(Defaults::stateDir() + "/"))
        << qPrintable(d.sessionCopy());
    QStringList inTree;
    for (const QString& name : QDir(real).entryList(QDir::Files | QDir::Hidden))
        if (name != "defaults.json") inTree << name;
    EXPECT_EQ(inTree, QStringList()) << "the program's files in the working tree";
    d.finishWrites();
    {
        Defaults next(path);
        EXPECT_EQ(next.integerForKey("sensitivity"), 1) << "the pulled setting";
        EXPECT_EQ(next.earlierRuns().offered, (QVariantMap{{"pillEars", qint64(3)}}));
        QStringList ids;
        for (const QJsonValue& r : array(next.object("focusRecords")))
            ids << r.toObject().value("id").toString();
        EXPECT_EQ(ids, (QStringList{"A", "B", "X"}));
        next.leaveOffered();
    }
    EXPECT_EQ(test::sessionCopiesIn(config), QStringList());
    QDir(Defaults::stateDir()).removeRecursively();
}

// A linked file a merge left in conflict at the start: never written over (no fresh profile in
// the repository); the run goes on in its copy, and once the file is resolved the next start
// merges the run's records into it.
TEST(DotfilesMerge, AFileInConflictIsLeftThenMergedOnceResolved) {
    QTemporaryDir tmp;
    const QString repo = tmp.path() + "/dotfiles";
    const QString config = tmp.path() + "/config";
    QDir().mkpath(repo + "/.git");
    QDir().mkpath(config);
    const QString target = repo + "/sorvelimak.json";
    const QString path = config + "/defaults.json";
    const QByteArray ours = R"({"sensitivity": 2, "guideDone": true})";
    const QByteArray conflicted = "<<<<<<< HEAD\n" + ours + "\n=======\n" +
                                  R"({"sensitivity": 1, "guideDone": true})" + "\n>>>>>>> laptop\n";
    put(target, conflicted);
    ASSERT_TRUE(QFile::link(target, path));
    QString copy;
    {
        test::SaidWarnings said;
        Defaults d(path);
        EXPECT_TRUE(d.heldAside());
        EXPECT_FALSE(d.set("focusRecords", list(R"([{"id":"B","start":300,"end":400}])")));
        EXPECT_EQ(d.writeError(), EBADMSG);
        EXPECT_EQ(contents(target), conflicted) << "the file in conflict written over";
        copy = d.sessionCopy();
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_FALSE(copy.startsWith(repo));
        EXPECT_GE(said.count("merge conflict markers"), 1);
    }
    {
        // Started again, still in conflict: the earlier run's records go on in this run's copy.
        Defaults d(path);
        EXPECT_TRUE(d.heldAside());
        EXPECT_EQ(array(d.object("focusRecords")).size(), 1);
        EXPECT_EQ(contents(target), conflicted);
    }
    // Resolved: the user keeps their side.
    checkOut(target, ours);
    {
        Defaults d(path);
        EXPECT_FALSE(d.heldAside());
        EXPECT_EQ(d.integerForKey("sensitivity"), 2);
        EXPECT_EQ(d.earlierRuns().records, 1);
        EXPECT_EQ(array(d.object("focusRecords")).size(), 1);
        ASSERT_TRUE(d.save());
    }
    EXPECT_EQ(array(Defaults(target).object("focusRecords")).size(), 1);
    EXPECT_EQ(test::sessionCopiesIn(config) + test::sessionCopiesIn(Defaults::stateDir()),
              QStringList());
}

// A copy goes only once all it holds is in the file or not needed: a focus session's
// checkpoint, records kept aside as unreadable and another version's key are taken where the
// file has none of its own since; where the file has, the copy keeps them. A record of the copy's
// lists that does not read is kept aside in the file, as the file's own are.
TEST(DotfilesMerge, ACopyKeepsWhatTheFileCouldNotTake) {
    for (const bool fileHasItsOwn : {false, true}) {
        SCOPED_TRACE(fileHasItsOwn ? "the file has its own" : "the file has none");
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        { Defaults(path).set("sensitivity", qint64(2)); }
        ::chmod(QFile::encodeName(path).constData(), 0444);
        const QByteArray checkpoint = list(R"([{"id":"S","start":900,"end":960}])");
        const QByteArray unreadable = list(R"([{"t":"not a date"}])");
        QString copy;
        {
            Defaults run(path);
            run.set("focusSession", checkpoint);
            run.set("postureLog.unreadable", unreadable);
            run.set("keyOfANewerVersion", QStringLiteral("kept"));
            // A record of a list that does not read, beside one that does.
            run.set("stretchLog",
                    list(R"([{"t":500,"ids":["a"],"seconds":30},{"t":"not a date"}])"));
            copy = run.sessionCopy();
            ASSERT_FALSE(copy.isEmpty());
        }
        ::chmod(QFile::encodeName(path).constData(), 0644);
        if (fileHasItsOwn)
            edit(path, [](QJsonObject& o) {
                o["focusSession"] = data(list(R"([{"id":"T","start":1900,"end":1960}])"));
                o["postureLog.unreadable"] = data(list(R"([{"t":"other"}])"));
                o["keyOfANewerVersion"] = "theirs";
            });
        {
            Defaults d(path);
            EXPECT_EQ(d.earlierRuns().kept.size(), fileHasItsOwn ? 3 : 0);
            EXPECT_EQ(array(d.object("stretchLog")).size(), 1);
            EXPECT_EQ(d.typedData("stretchLog.unreadable"), list(R"([{"t":"not a date"}])"))
                << "the record that did not read, kept as the file's own are";
            if (!fileHasItsOwn) {
                EXPECT_EQ(d.typedData("focusSession"), checkpoint);
                EXPECT_EQ(d.typedData("postureLog.unreadable"), unreadable);
                EXPECT_EQ(d.typedString("keyOfANewerVersion"), "kept");
            }
            ASSERT_TRUE(d.save());
        }
        const QStringList left = test::sessionCopiesIn(dir.path());
        ASSERT_EQ(left.size(), fileHasItsOwn ? 1 : 0);
        if (fileHasItsOwn) {
            const QJsonObject still =
                QJsonDocument::fromJson(contents(dir.path() + "/" + left[0])).object();
            EXPECT_TRUE(still.contains("focusSession"));
            EXPECT_TRUE(still.contains("postureLog.unreadable"));
            EXPECT_TRUE(still.contains("keyOfANewerVersion"));
            // Started again, nothing is lost and nothing is said twice.
            const Defaults again(path);
            EXPECT_EQ(again.earlierRuns().kept.size(), 3);
        }
    }
}

namespace {

// Every record list's count and the sitting total of a settings file.
struct Figures {
    int checks = 0, stretches = 0, days = 0, spans = 0, focus = 0, events = 0, ledger = 0;
    double sitting = 0;
    bool operator==(const Figures&) const = default;
};

Figures figuresOf(const Defaults& d) {
    Figures f;
    f.checks = countOf("postureLog", d.object("postureLog"));
    f.stretches = countOf("stretchLog", d.object("stretchLog"));
    f.days = countOf("workDays", d.object("workDays"));
    f.spans = spansOf(d.object("workDays"));
    f.focus = countOf("focusRecords", d.object("focusRecords"));
    f.events = countOf("watchEvents", d.object("watchEvents"));
    f.ledger = countOf("pomiroDays", d.object("pomiroDays"));
    f.sitting = sitting(d.object("workDays"));
    return f;
}

void say(const char* what, const Figures& f) {
    std::printf(
        "  %-34s checks %6d  stretches %3d  days %3d  spans %4d  focus %4d  events %4d  "
        "ledger %4d  sitting %.0f s\n",
        what, f.checks, f.stretches, f.days, f.spans, f.focus, f.events, f.ledger, f.sitting);
}

// What one run does: a check, today's last span 300 s longer, a focus record; and, as another
// writer would, every span's start written back a last digit apart.
void aRun(Defaults& d, int n, double now) {
    QJsonArray checks = array(d.object("postureLog"));
    checks.append(
        QJsonObject{{"t", now - 978307200 + n * 60.0 + 0.25}, {"k", 0}, {"i", QJsonArray{}}});
    d.set("postureLog", list(checks));
    QJsonArray days = array(d.object("workDays"));
    for (qsizetype i = 0; i < days.size(); ++i) {
        QJsonObject day = days[i].toObject();
        QJsonArray spans = day.value("spans").toArray();
        for (qsizetype k = 0; k < spans.size(); ++k) {
            QJsonObject s = spans[k].toObject();
            s["start"] = s.value("start").toDouble() + 1e-7;
            if (i == days.size() - 1 && k == spans.size() - 1)
                s["end"] = s.value("end").toDouble() + 300;
            spans[k] = s;
        }
        day["spans"] = spans;
        days[i] = day;
    }
    if (!days.isEmpty()) d.set("workDays", list(days));
    QJsonArray focus = array(d.object("focusRecords"));
    focus.append(QJsonObject{{"id", QString("run %1").arg(n)},
                             {"start", now - 978307200 + n * 60.0},
                             {"end", now - 978307200 + n * 60.0 + 1500}});
    d.set("focusRecords", list(focus));
}

// The file's text with one focus record more, as another machine's pull brings it.
QByteArray withPulledRecord(const QByteArray& text) {
    QJsonObject o = QJsonDocument::fromJson(text).object();
    QJsonArray focus =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(
                o.value("focusRecords").toObject().value("$data").toString().toLatin1()))
            .array();
    focus.append(QJsonObject{{"id", "pulled"}, {"start", 100.0}, {"end", 1600.0}});
    o["focusRecords"] = data(list(focus));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

// A year of history through each shape of the user's file: a read-only spell of four runs, a
// folder link with a pull during a run, a file in conflict at the start. Every record list
// keeps its count but for what the runs (and the pull) added, and the sitting total grows only
// by what the runs sat; the figures are printed.
TEST(DotfilesMerge, AYearOfHistoryThroughEachSpell) {
    // An afternoon: the runs lengthen today's last span, which a day has none of before its first
    // hours of use.
    test::VirtualTime time{double(
        QDateTime(QDate(2026, 3, 11), QTime(15, 20), QTimeZone("Asia/Seoul")).toSecsSinceEpoch())};
    const double now = time.clock.now();
    test::YearOfUse y;
    y.now = now;
    // Checks every 60 to 90 s: a month of live ones is more than one write may hold.
    y.live = false;
    const auto year = [&](const QString& path) {
        Defaults d(path);
        d.set("sensitivity", qint64(2));
        test::writeYearOfUse(d, y);
    };
    std::printf("\n");
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        year(path);
        const Figures before = figuresOf(Defaults(path));
        say("read-only spell: before", before);
        for (int run = 0; run < 4; ++run) {
            ::chmod(QFile::encodeName(path).constData(), 0444);
            {
                Defaults d(path);
                aRun(d, run, now);
                EXPECT_EQ(d.writeError(), EACCES);
            }
            ::chmod(QFile::encodeName(path).constData(), 0644);
            Defaults next(path);
            ASSERT_TRUE(next.save());
        }
        const Figures after = figuresOf(Defaults(path));
        say("read-only spell: after 4 runs", after);
        Figures expected = before;
        expected.checks += 4;
        expected.focus += 4;
        expected.sitting += 4 * 300;
        EXPECT_EQ(after.spans, expected.spans);
        EXPECT_NEAR(after.sitting, expected.sitting, 1e-3);
        expected.sitting = after.sitting;
        EXPECT_EQ(after, expected);
    }
    {
        QTemporaryDir tmp;
        const QString real = tmp.path() + "/dotfiles/sorvelimak";
        QDir().mkpath(tmp.path() + "/dotfiles/.git");
        QDir().mkpath(real);
        QDir().mkpath(tmp.path() + "/config");
        const QString config = tmp.path() + "/config/sorvelimak";
        ASSERT_TRUE(QFile::link(real, config));
        const QString path = config + "/defaults.json";
        year(path);
        const Figures before = figuresOf(Defaults(path));
        say("folder link with a pull: before", before);
        {
            Defaults d(path);
            checkOut(real + "/defaults.json", withPulledRecord(contents(real + "/defaults.json")));
            aRun(d, 0, now);
            EXPECT_EQ(d.writeError(), ESTALE);
        }
        {
            Defaults next(path);
            ASSERT_TRUE(next.save());
        }
        const Figures after = figuresOf(Defaults(path));
        say("folder link with a pull: after", after);
        Figures expected = before;
        expected.checks += 1;
        expected.focus += 2;  // the run's and the pulled one
        EXPECT_NEAR(after.sitting, before.sitting + 300, 1e-3);
        expected.sitting = after.sitting;
        EXPECT_EQ(after, expected);
        EXPECT_EQ(test::sessionCopiesIn(config), QStringList());
        QDir(Defaults::stateDir()).removeRecursively();
    }
    {
        QTemporaryDir tmp;
        const QString repo = tmp.path() + "/dotfiles";
        QDir().mkpath(repo + "/.git");
        QDir().mkpath(tmp.path() + "/config");
        const QString target = repo + "/sorvelimak.json";
        const QString path = tmp.path() + "/config/defaults.json";
        year(target);
        const QByteArray ours = contents(target);
        const Figures before = figuresOf(Defaults(target));
        say("file in conflict: before", before);
        const QByteArray theirs = withPulledRecord(ours);
        put(target, "<<<<<<< HEAD\n" + ours + "\n=======\n" + theirs + "\n>>>>>>> laptop\n");
        ASSERT_TRUE(QFile::link(target, path));
        {
            Defaults d(path);
            EXPECT_TRUE(d.heldAside());
            say("file in conflict: the run reads", figuresOf(d));
            aRun(d, 0, now);
            EXPECT_EQ(d.writeError(), EBADMSG);
        }
        checkOut(target, theirs);
        {
            Defaults next(path);
            ASSERT_TRUE(next.save());
        }
        const Figures after = figuresOf(Defaults(path));
        say("file in conflict: resolved, after", after);
        Figures expected = before;
        expected.checks += 1;
        expected.focus += 2;
        expected.sitting = after.sitting;
        EXPECT_EQ(after, expected);
        EXPECT_NEAR(after.sitting, before.sitting, 300 + 1e-3);
    }
}
