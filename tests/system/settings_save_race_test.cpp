// Another writer landing inside a settings save, between any two of its steps: a pull renaming
// its file over the name, an edit in place, a truncate and a write a step apart, the link
// pointed at another profile; a kill at any step too. The save runs in a child process stopped
// after each step of its write; the writer acts from the test process, then a real start reads
// what was left. Whatever the order, every record is there once, the save's record survives
// (in the file, or in the run's copy for the start to merge), and so does the other writer's
// file (as the file, or kept aside and said). The start's cleanup takes only its own
// temporaries: another profile's save in flight beside the file goes through.
#include "platform/files/StoredFile.h"
#include "platform/lockdown/Sandbox.h"
#include "support/FullDisk.h"
#include "system/Defaults.h"
#include "system/Lockdown.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace sv;
using test::contents;
using test::put;

namespace {

const char* const kFocus = "focusRecords";

// The child's ends of the pipes its save talks to the test through, and the steps it stops
// after (the others go by without a word: each stop costs the two processes a turn).
int gToTest = -1, gFromTest = -1;
int gFirst = 0, gLast = 0, gTaken = 0;

// After each step of the child's write: at a step the test stops it at, the step's name goes to
// the test, which answers when its writer is done: go on, or end here as a kill would.
void stepTaken(const char* step) {
    const int at = gTaken++;
    if (at < gFirst || at > gLast) return;
    const std::string line = std::to_string(at) + " " + step + "\n";
    (void)!::write(gToTest, line.data(), line.size());
    char answer = 0;
    if (::read(gFromTest, &answer, 1) != 1 || answer == 'k') ::_exit(9);
}

struct Save {
    std::vector<std::string> stops;  // the name of each step it stopped after
    bool killed = false;
    int status = 0;
};

// Runs `save` in a child whose write stops after its steps `first` to `last` (counted from 0);
// `at` is called then with the step's number and name, and says whether the child is killed
// there.
Save raceSave(const std::function<void()>& save, int first, int last,
              const std::function<bool(int step, const std::string& name)>& at) {
    int up[2], down[2];
    Save s;
    if (::pipe(up) != 0 || ::pipe(down) != 0) return s;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        gToTest = up[1];
        gFromTest = down[0];
        gFirst = first;
        gLast = last;
        save();
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    std::string line;
    char c;
    while (::read(up[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const size_t space = line.find(' ');
        s.stops.push_back(line.substr(space + 1));
        const bool kill = at(std::stoi(line.substr(0, space)), s.stops.back());
        line.clear();
        s.killed = s.killed || kill;
        (void)!::write(down[1], kill ? "k" : "g", 1);
    }
    ::close(up[0]);
    ::close(down[1]);
    ::waitpid(child, &s.status, 0);
    return s;
}

void watchSteps() { platform::watchWriteSteps(&stepTaken); }

QByteArray compact(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

double referenceNow() { return double(QDateTime::currentSecsSinceEpoch()) - 978307200.0; }

// The focus records' ids a store holds (an id twice is there twice).
std::multiset<std::string> idsIn(const Defaults& d) {
    std::multiset<std::string> ids;
    for (const QJsonValue& e :
         QJsonDocument::fromJson(d.typedData(kFocus).value_or(QByteArray())).array())
        ids.insert(e.toObject().value("id").toString().toStdString());
    return ids;
}

// When the focus record `id` ends, to the millisecond, in a store.
std::string endOf(const Defaults& d, const std::string& id) {
    for (const QJsonValue& e :
         QJsonDocument::fromJson(d.typedData(kFocus).value_or(QByteArray())).array())
        if (e.toObject().value("id").toString().toStdString() == id)
            return QString::number(e.toObject().value("end").toDouble(), 'f', 3).toStdString();
    return "never";
}

// A settings file's bytes as the program writes them.
QByteArray fileOf(const QString& scratch, int sensitivity, const QJsonArray& focus) {
    QFile::remove(scratch);
    {
        Defaults d(scratch);
        d.set("sensitivity", qint64(sensitivity));
        d.set(kFocus, compact(focus));
    }
    return contents(scratch);
}

bool rename(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Every file under `folder` (links not followed), by path.
QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

enum class Layout { plain, linked, locked };
enum class Writer { none, pull, editInPlace, truncateThenWrite, relink, remove };
const char* nameOf(Layout l) {
    return l == Layout::plain    ? "a plain file"
           : l == Layout::linked ? "a link into dotfiles"
                                 : "a link under the lock";
}
const char* nameOf(Writer w) {
    switch (w) {
        case Writer::none:
            return "no other writer";
        case Writer::pull:
            return "a pull renames its file over the name";
        case Writer::editInPlace:
            return "an edit in place";
        case Writer::truncateThenWrite:
            return "a truncate, the write a step later";
        case Writer::relink:
            return "the link pointed at another profile";
        case Writer::remove:
            return "the file removed (a checkout without it)";
    }
    return "";
}

struct Case {
    uint64_t seed = 0;
    Layout layout = Layout::plain;
    Writer writer = Writer::none;
    bool kill = false;  // the save killed at the step the writer lands at (its last part)
    int step = 0;
};

struct Outcome {
    bool reached = false;                                     // the save took that many steps
    std::string step;                                         // the step's name
    std::vector<std::pair<std::string, std::string>> broken;  // cause, what
};

// One save of a run that read the file, with the writer landing after step `step` (a truncate
// there and its write after the next), then a real start and a look at what it left.
Outcome race(const Case& c) {
    Outcome out;
    std::mt19937_64 random(c.seed);
    const auto below = [&](int n) { return int(random() % uint64_t(n)); };
    // In memory where the system has a place for it: the saves' syncs would be most of the time.
    QTemporaryDir tmp(QFileInfo("/dev/shm").isWritable() ? "/dev/shm/sv-race-XXXXXX"
                                                         : QDir::tempPath() + "/sv-race-XXXXXX");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(tmp.path() + "/state"));
    struct Back {
        QByteArray state;
        ~Back() { qputenv("XDG_STATE_HOME", state); }
    } back{state};
    const QString home = tmp.path() + "/home", config = home + "/.config/sorvelimak";
    const QString dotfiles = tmp.path() + "/dotfiles", path = config + "/defaults.json";
    const QString target = c.layout == Layout::plain ? path : dotfiles + "/sorvelimak.json";
    const QString other = dotfiles + "/work.json";
    QDir().mkpath(config);
    QDir().mkpath(dotfiles);
    // The file as the run read it: records at any fraction of a second, of the last days.
    const double now = referenceNow();
    const auto record = [&](const std::string& id) {
        const double start = now - below(5 * 86400) - below(1000000) / 1e6;
        return QJsonObject{{"id", QString::fromStdString(id)},
                           {"start", start},
                           {"end", start + 60 + below(3600)}};
    };
    QJsonArray before;
    std::set<std::string> had;
    for (int i = 0, n = 1 + below(4); i < n; ++i) {
        const std::string id = "f" + std::to_string(i);
        before.append(record(id));
        had.insert(id);
    }
    QJsonArray saved = before, theirs = before;
    // The save adds a record and lengthens one the file held (a focus session that went on).
    const qsizetype grown = below(int(before.size()));
    QJsonObject longer = before[grown].toObject();
    const double end = longer.value("end").toDouble() + 1 + below(600) + below(1000) / 1e3;
    longer["end"] = end;
    saved[grown] = longer;
    saved.insert(below(int(saved.size()) + 1), record("s"));
    theirs.insert(below(int(theirs.size()) + 1), record("w"));
    const QByteArray file = fileOf(tmp.path() + "/scratch.json", 2, before);
    const QByteArray pulled = fileOf(tmp.path() + "/scratch.json", 1, theirs);
    const QByteArray profile = fileOf(tmp.path() + "/scratch.json", 3, QJsonArray{record("o")});
    put(target, file);
    put(other, profile);
    if (c.layout != Layout::plain) QFile::link(target, path);
    int truncated = -1;
    const auto land = [&](int part) {
        switch (c.writer) {
            case Writer::none:
                break;
            case Writer::pull:
                put(QFileInfo(target).path() + "/.pulled", pulled);
                rename(QFileInfo(target).path() + "/.pulled", target);
                break;
            case Writer::editInPlace: {
                // As an editor that keeps the file's inode: written over, then cut to size.
                QFile f(target);
                if (f.open(QIODevice::ReadWrite)) {
                    f.write(pulled);
                    f.resize(pulled.size());
                }
                break;
            }
            case Writer::truncateThenWrite:
                if (part == 0) {
                    truncated = ::open(QFile::encodeName(target).constData(),
                                       O_WRONLY | O_TRUNC | O_CLOEXEC);
                } else if (truncated >= 0) {
                    (void)!::write(truncated, pulled.constData(), size_t(pulled.size()));
                    ::close(truncated);
                    truncated = -1;
                }
                break;
            case Writer::relink:
                QFile::link(other, config + "/.next");
                rename(config + "/.next", path);
                break;
            case Writer::remove:
                QFile::remove(target);
                break;
        }
    };
    const int last = c.step + (c.writer == Writer::truncateThenWrite ? 1 : 0);
    const Save s = raceSave(
        [&] {
            if (c.layout == Layout::locked) {
                ::setenv("HOME", QFile::encodeName(home).constData(), 1);
                for (const char* name :
                     {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "SORVELIMAK_CONFIG_DIR"})
                    ::unsetenv(name);
                if (!Lockdown::engage().sandboxed()) ::_exit(3);
            }
            Defaults run(path);
            watchSteps();
            run.set(kFocus, compact(saved));
            platform::watchWriteSteps(nullptr);
        },
        c.step, last,
        [&](int step, const std::string& name) {
            if (step == c.step) {
                out.reached = true;
                out.step = name;
            }
            if (step >= c.step && step <= last) land(step - c.step);
            return c.kill && step == last;
        });
    // A writer whose write spans steps finishes it, whenever the save ended.
    if (truncated >= 0) land(1);
    if (!out.reached) return out;
    const auto broke = [&](const char* cause, const std::string& what) {
        out.broken.emplace_back(cause, what);
    };
    if (!s.killed && !(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0)) {
        broke("the save's process failed", "status " + std::to_string(s.status));
        return out;
    }
    // The next start, as the program's: what it merged is written at once.
    QStringList displaced;
    {
        Defaults start(path);
        start.save();
        displaced = start.displacedKept();
    }
    const bool relinked = c.writer == Writer::relink;
    const Defaults after(relinked ? target : path);
    if (!after.loadedCleanly()) broke("the file damaged", "the start did not read it whole");
    const std::multiset<std::string> ids = idsIn(after);
    for (const std::string& id : std::set<std::string>(ids.begin(), ids.end()))
        if (ids.count(id) > 1) broke("a record doubled", id);
    // What the other writer removed is gone for good; nothing else is.
    if (c.writer != Writer::remove)
        for (const std::string& id : had)
            if (!ids.count(id)) broke("a record the file held lost", id);
    if (!s.killed && !ids.count("s")) broke("the save's record lost", "s");
    const std::string grownId = longer.value("id").toString().toStdString();
    if (!s.killed && c.writer != Writer::remove &&
        endOf(after, grownId) != QString::number(end, 'f', 3).toStdString())
        broke("the save's change lost", grownId + " ends at " + endOf(after, grownId));
    if (ids.count("o")) broke("another profile's record taken", "o");
    if (c.writer == Writer::none || c.writer == Writer::remove || relinked) {
        if (ids.count("w")) broke("a record from nowhere", "w");
    } else {
        // The other writer's file: the file, or kept aside and said.
        bool kept = false;
        for (const QString& f : displaced) kept = kept || contents(f) == pulled;
        if (!kept && (!ids.count("w") || after.integerForKey("sensitivity") != 1))
            broke("the other writer's file lost", ids.count("w") ? "its setting" : "its record w");
    }
    if (relinked) {
        const Defaults work(other);
        const std::multiset<std::string> theirIds = idsIn(work);
        if (theirIds != std::multiset<std::string>{"o"} || work.integerForKey("sensitivity") != 3)
            broke("another profile's file changed", "work.json");
    }
    // Nothing of the program's left beside the files a start looks after.
    if (!relinked)
        for (const QString& f : filesUnder(tmp.path()))
            if (f.contains(".sv-")) broke("a temporary left", f.toStdString());
    return out;
}

std::string describe(const Case& c) {
    return "seed " + std::to_string(c.seed) + " (" + nameOf(c.layout) + ", " + nameOf(c.writer) +
           (c.kill ? ", killed there" : "") + ")";
}

// The cases of a seed: its layout, writer and ending, every step of its save.
Case caseOf(uint64_t seed) {
    static const Layout layouts[] = {Layout::plain, Layout::linked, Layout::locked};
    static const Writer writers[] = {Writer::none,        Writer::pull,
                                     Writer::editInPlace, Writer::truncateThenWrite,
                                     Writer::relink,      Writer::remove};
    Case c;
    c.seed = seed;
    c.layout = layouts[seed % 3];
    c.writer = writers[(seed / 3) % 6];
    c.kill = (seed / 18) % 2 == 1;
    // Of a plain file there is no link to point elsewhere: a kill alone.
    if (c.layout == Layout::plain && c.writer == Writer::relink) c.writer = Writer::none;
    return c;
}

}  // namespace

// SV_RACE_SEED replays one seed, SV_RACE_SEEDS runs more (the first 36 cover every layout,
// writer and ending once).
TEST(SettingsSaveRace, AnotherWriterInsideASaveLosesNothingOfEither) {
    if (platform::landlockAbi() <= 0)
        std::fprintf(stderr, "this kernel has no Landlock: links under the lock are left out\n");
    std::vector<uint64_t> seeds;
    if (const char* one = std::getenv("SV_RACE_SEED")) {
        seeds.push_back(std::strtoull(one, nullptr, 10));
    } else {
        const char* more = std::getenv("SV_RACE_SEEDS");
        const uint64_t n = more ? std::strtoull(more, nullptr, 10) : 36;
        for (uint64_t s = 0; s < n; ++s) seeds.push_back(s);
    }
    std::map<std::string, int> byCause;
    int saves = 0, failed = 0;
    for (const uint64_t seed : seeds) {
        Case c = caseOf(seed);
        if (c.layout == Layout::locked && platform::landlockAbi() <= 0) continue;
        for (c.step = 0;; ++c.step) {
            const Outcome o = race(c);
            if (!o.reached) break;
            ++saves;
            if (o.broken.empty()) continue;
            ++failed;
            std::set<std::string> causes;
            std::string what;
            for (const auto& [cause, detail] : o.broken) {
                causes.insert(cause);
                what += "\n  " + cause + ": " + detail;
            }
            for (const std::string& cause : causes) ++byCause[cause];
            ADD_FAILURE() << describe(c) << ", the writer after step " << c.step << " \"" << o.step
                          << "\":" << what;
        }
    }
    std::fprintf(stderr, "%d raced saves, %d failed\n", saves, failed);
    for (const auto& [cause, n] : byCause) std::fprintf(stderr, "  %s: %d\n", cause.c_str(), n);
    EXPECT_GT(saves, 100) << "the saves took fewer steps than they have";
}

// The start removes what a write of its own left (the file's, its set-asides', its whole copy's,
// a run's copy's), and nothing of a file whose name only begins with the file's: another
// profile beside it ("defaults.json.work") whose save is in flight saves all the same.
TEST(SettingsSaveRace, TheStartTakesOnlyItsOwnTemporaries) {
    const struct {
        const char* name;
        bool removed;
    } rows[] = {
        {".defaults.json.sv-new-Ab12Cd", true},
        {".defaults.json.unreadable.sv-new-Ab12Cd", true},
        {".defaults.json.unreadable.3.sv-new-Ab12Cd", true},
        {".defaults.json.whole.sv-new-Ab12Cd", true},
        {".defaults.json.whole.kept.1.sv-new-Ab12Cd", true},
        {".defaults.json.displaced.sv-new-Ab12Cd", true},
        {".defaults.json.session.20261218-020304-4242.sv-new-Ab12Cd", true},
        {".defaults.json.home.sv-new-Ab12Cd", false},
        {".defaults.json.unreadable.work.sv-new-Ab12Cd", false},
        {".defaults.json.bak.sv-new-Ab12Cd", false},
        {".defaults.json.sv-new-Ab12", false},
        {".defaults.json.backup", false},
    };
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json", work = dir.path() + "/defaults.json.work";
    { Defaults(path).set("sensitivity", qint64(2)); }
    { Defaults(work).set("sensitivity", qint64(1)); }
    for (const auto& row : rows) put(dir.path() + "/" + row.name, "{\"half");
    // In the file's own folder of copies, every temporary named for it is the program's.
    const QString own = Defaults::copiesDir(path) + "/.defaults.json.anything.sv-new-Ab12Cd";
    QDir().mkpath(QFileInfo(own).path());
    put(own, "{");
    const Save s = raceSave(
        [&] {
            Defaults other(work);
            watchSteps();
            const bool saved = other.set("sensitivity", qint64(3));
            platform::watchWriteSteps(nullptr);
            ::_exit(saved ? 0 : 4);
        },
        1, 1,
        [&](int, const std::string&) {
            // This profile starts as the other's new file is filled.
            const Defaults start(path);
            EXPECT_EQ(start.integerForKey("sensitivity"), 2);
            return false;
        });
    ASSERT_EQ(s.stops, std::vector<std::string>{"filled"});
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "the other profile's save";
    EXPECT_EQ(Defaults(work).integerForKey("sensitivity"), 3);
    for (const auto& row : rows)
        EXPECT_EQ(QFileInfo::exists(dir.path() + "/" + row.name), !row.removed) << row.name;
    EXPECT_FALSE(QFileInfo::exists(own));
}

// A rewrite in place (a link under the privacy lock) killed after each of its steps, the link
// then pointed at another profile that runs and saves, and back: the cut save's copy waits for
// its own file whatever the link names meanwhile, and reaches it, whether the file is still cut
// when the link points back or the user put its last commit back first (a checkout). The other
// profile takes nothing of it. A save that adds a record makes the file longer; one that removes
// a record makes it shorter, so a rewrite cut before its file is cut to size leaves it unreadable.
TEST(SettingsSaveRace, ACutRewriteWaitsForItsOwnFileWhereverTheLinkPoints) {
    if (platform::landlockAbi() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    std::map<std::string, int> byCause;
    int tries = 0, failed = 0;
    for (const bool shorter : {false, true})
        for (const bool checkout : {false, true}) {
            for (int step = 0;; ++step) {
                QTemporaryDir tmp(QFileInfo("/dev/shm").isWritable()
                                      ? "/dev/shm/sv-cut-XXXXXX"
                                      : QDir::tempPath() + "/sv-cut-XXXXXX");
                const QByteArray state = qgetenv("XDG_STATE_HOME");
                qputenv("XDG_STATE_HOME", QFile::encodeName(tmp.path() + "/state"));
                struct Back {
                    QByteArray state;
                    ~Back() { qputenv("XDG_STATE_HOME", state); }
                } back{state};
                const QString home = tmp.path() + "/home", config = home + "/.config/sorvelimak";
                const QString dotfiles = tmp.path() + "/dotfiles", path = config + "/defaults.json";
                const QString work = dotfiles + "/work.json", other = dotfiles + "/home.json";
                QDir().mkpath(config);
                QDir().mkpath(dotfiles);
                const double now = referenceNow();
                const auto rec = [&](const char* id) {
                    return QJsonObject{{"id", id}, {"start", now - 3600}, {"end", now - 600}};
                };
                const QByteArray workBefore =
                    shorter ? fileOf(tmp.path() + "/scratch", 1, {rec("w0"), rec("w1")})
                            : fileOf(tmp.path() + "/scratch", 1, {rec("w0")});
                put(work, workBefore);
                put(other, fileOf(tmp.path() + "/scratch", 2, {rec("h0")}));
                QFile::link(work, path);
                const auto relink = [&](const QString& to) {
                    QFile::remove(config + "/.next");
                    QFile::link(to, config + "/.next");
                    rename(config + "/.next", path);
                };
                bool reached = false;
                std::string name;
                const Save s = raceSave(
                    [&] {
                        ::setenv("HOME", QFile::encodeName(home).constData(), 1);
                        for (const char* v :
                             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "SORVELIMAK_CONFIG_DIR"})
                            ::unsetenv(v);
                        if (!Lockdown::engage().sandboxed()) ::_exit(3);
                        Defaults run(path);
                        watchSteps();
                        run.set(kFocus,
                                shorter ? compact({rec("w0")}) : compact({rec("w0"), rec("s")}));
                        platform::watchWriteSteps(nullptr);
                    },
                    step, step,
                    [&](int, const std::string& at) {
                        reached = true;
                        name = at;
                        return true;
                    });
                if (!reached) break;
                ++tries;
                // What the kill left of the save: its record is the run's to keep only where some
                // of it was written (the whole copy, or the file).
                bool begun = contents(work) != workBefore;
                for (const QString& f : filesUnder(tmp.path()))
                    begun = begun || f.contains(".whole");
                // Another profile behind the link runs and saves.
                relink(other);
                {
                    Defaults h(path);
                    h.set(kFocus, compact({rec("h0"), rec("h1")}));
                }
                if (checkout) put(work, workBefore);
                relink(work);
                std::set<std::string> broken;
                {
                    Defaults start(path);
                    start.takeOffered();
                    start.save();
                }
                const Defaults w(work), h(other);
                const std::multiset<std::string> wi = idsIn(w), hi = idsIn(h);
                if (!w.loadedCleanly()) broken.insert("the profile's file left damaged");
                if (wi.count("w0") != 1) broken.insert("the file's record lost or doubled");
                if (begun && !shorter && wi.count("s") != 1)
                    broken.insert("the cut save's record lost");
                if (shorter && wi.count("w1") != (begun ? 0u : 1u))
                    broken.insert(begun ? "the cut save's removal undone"
                                        : "a record the save never removed lost");
                if (wi.count("h0") || wi.count("h1"))
                    broken.insert("the other profile's records taken");
                if (hi != std::multiset<std::string>{"h0", "h1"})
                    broken.insert("the other profile took the save or lost its own");
                if (broken.empty()) continue;
                ++failed;
                std::string what;
                for (const std::string& b : broken) {
                    ++byCause[b];
                    what += "\n  " + b;
                }
                ADD_FAILURE() << (shorter ? "a removal, " : "an addition, ")
                              << (checkout ? "checked out, " : "still cut, ")
                              << "killed after step " << step << " \"" << name << "\":" << what;
            }
        }
    std::fprintf(stderr, "%d cut rewrites, %d failed\n", tries, failed);
    for (const auto& [cause, n] : byCause) std::fprintf(stderr, "  %s: %d\n", cause.c_str(), n);
    EXPECT_GT(tries, 6);
}
