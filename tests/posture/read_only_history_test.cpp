// A history whose settings file could not be written for a spell of runs: each run's checks
// reach the file once, however the history stored the older ones meanwhile (to their
// millisecond, rounded down), and every check the file held is there once.
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/SessionCopies.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <set>

namespace sv {
namespace {

constexpr double kNow = 1.79e9;

// Checks every five minutes for three weeks back from now, at fractions of a millisecond from
// .5 to .9 (and one at .2): the week line runs through them, so a start stores the older ones
// to their millisecond.
QByteArray threeWeeksOfChecks() {
    QJsonArray out;
    for (int i = 6048; i > 0; --i) {
        const double t = kNow - i * 300.0 + 0.0005 + (i % 5) * 0.0001 - (i % 7 == 0) * 0.0003;
        QJsonObject o{{"t", toReferenceDate(t)}, {"k", i % 9 == 4 ? 1 : 0}, {"i", QJsonArray{}}};
        if (i % 9 == 4) o["i"] = QJsonArray{"slouch"};
        out.append(o);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Each check once: distinct times to the millisecond.
void expectEachCheckOnce(const PostureLog& history) {
    std::set<qint64> ms;
    for (const PostureEntry& e : history.entries()) ms.insert(qint64(std::floor(e.t * 1000 + 0.5)));
    EXPECT_EQ(ms.size(), history.entries().size()) << "a check there twice";
}

void setWritable(const QString& path, bool writable) {
    ::chmod(QFile::encodeName(path).constData(), writable ? 0644 : 0444);
}

}  // namespace

// A file read-only for one run (a switch of home-manager), or for three, then writable: every
// start holds the file's checks and each run's one check once, and the start that merges says
// it took one record a run.
TEST(ReadOnlyHistory, EachCheckOnceAfterASpell) {
    for (const int spell : {1, 3}) {
        SCOPED_TRACE(spell);
        test::VirtualTime time{kNow};
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        { Defaults(path).set("postureLog", threeWeeksOfChecks()); }
        size_t checks = 0;
        {
            Defaults d(path);
            checks = PostureLog(d).entries().size();
        }
        ASSERT_EQ(checks, 6048u);
        for (int run = 0; run < spell; ++run) {
            setWritable(path, false);
            time.advance(60);
            Defaults d(path);
            PostureLog history(d);
            EXPECT_EQ(history.entries().size(), checks + run);
            expectEachCheckOnce(history);
            // Two hours on, the run's check moves the week line over two hours of checks.
            time.advance(2 * 3600);
            history.record(PostureEntry::Kind::good, {}, std::nullopt);
            EXPECT_EQ(d.writeError(), EACCES);
            EXPECT_EQ(test::sessionCopiesIn(dir.path()).size(), 1u);
        }
        setWritable(path, true);
        time.advance(3600);
        {
            Defaults d(path);
            EXPECT_EQ(d.earlierRuns().records, spell) << "the runs' own checks, and no more";
            EXPECT_EQ(d.earlierRuns().removed, 0);
            PostureLog history(d);
            EXPECT_EQ(history.entries().size(), checks + spell);
            expectEachCheckOnce(history);
            ASSERT_TRUE(d.save());
        }
        EXPECT_EQ(test::sessionCopiesIn(dir.path()), QStringList());
        Defaults after(path);
        EXPECT_TRUE(after.earlierRuns().copies.isEmpty());
        const PostureLog history(after);
        EXPECT_EQ(history.entries().size(), checks + spell);
        expectEachCheckOnce(history);
    }
}

}  // namespace sv
