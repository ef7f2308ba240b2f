#include "support/SettingsHistory.h"

#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "system/Defaults.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace sv::test::history {

namespace {

namespace fs = std::filesystem;

constexpr double kStart = 1797000000.123;  // 2026-12-12, the sequences' first moment
constexpr double kDay = 86400;
const char* const kFocus = "focusRecords";
const char* const kEvents = "watchEvents";
const char* const kChecks = "postureLog";
const char* const kDays = "workDays";
const char* const kSettings[] = {"sensitivity", "alertStyle"};

// Time that moves only when the sequence says so.
class SequenceClock final : public Clock {
public:
    double now() const override { return t; }
    double elapsed() const override { return t; }
    double awake() const override { return t; }
    QTimeZone timeZone() const override { return zone_; }
    double t = kStart;

private:
    QTimeZone zone_{"Asia/Seoul"};
};

class NoTimers final : public Scheduler {
public:
    Timer after(double, const QObject*, std::function<void()>, double) override { return made(); }
    Timer every(double, const QObject*, std::function<void()>) override { return made(); }

private:
    static Timer made() { return Timer(std::make_shared<Timer::State>()); }
};

// What the store did to its copies (removed, rewritten: with what it wrote), in order, since the
// step began: a power loss after a removal undoes it and all that came after.
struct CopyStep {
    std::string step;
    QString path;
    QByteArray bytes;
    struct timespec changed {};
};
std::vector<CopyStep> gCopySteps;
void copyStep(const char* step, const char* path) {
    CopyStep s{step, QFile::decodeName(path), {}, {}};
    if (s.step == "rewritten") {
        QFile f(s.path);
        if (f.open(QIODevice::ReadOnly)) s.bytes = f.readAll();
        struct stat st {};
        ::stat(path, &st);
        s.changed = st.st_mtim;
    }
    gCopySteps.push_back(std::move(s));
}

// What the program says while a sequence runs, the last lines kept for a failure's report.
std::deque<std::string> gSaid;
void keepSaid(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
    gSaid.push_back(text.toStdString());
    if (gSaid.size() > 12) gSaid.pop_front();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// As git or an editor saves: a new file renamed over the old one, with the mode asked for.
void replaceFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QString next = path + QStringLiteral(".incoming");
    writeFile(next, bytes);
    ::chmod(QFile::encodeName(next).constData(), mode);
    ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData());
}

QByteArray compact(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

// A stored list as the file holds it: data, base64.
QJsonObject asData(const QJsonArray& a) {
    return {{"$data", QString::fromLatin1(compact(a).toBase64())}};
}

// The records of a list as the file holds it: as data, else (written by hand) as plain JSON.
std::optional<QJsonArray> fileList(const QJsonObject& doc, const char* key) {
    const QJsonValue v = doc.value(QLatin1String(key));
    if (v.isUndefined()) return QJsonArray();
    if (v.isObject() && v.toObject().value("$data").isString()) {
        const QJsonDocument d = QJsonDocument::fromJson(
            QByteArray::fromBase64(v.toObject().value("$data").toString().toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors));
        if (d.isArray()) return d.array();
    }
    return std::nullopt;
}

// The records of a list as a store holds it (none: not a list that reads).
std::optional<QJsonArray> storeList(const Defaults& d, const char* key) {
    const QVariant v = d.object(QLatin1String(key));
    if (!v.isValid()) return QJsonArray();
    if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(v.toByteArray(), &e);
    if (!doc.isArray()) return std::nullopt;
    return doc.array();
}

struct Check {
    double t = 0;  // Unix seconds, as first written
    int k = 0;
};

// A stored posture list as its checks (a run of plain checks as each of them).
std::vector<Check> checksOf(const QJsonArray& list) {
    std::vector<Check> out;
    for (const QJsonValue& e : list) {
        const QJsonObject o = e.toObject();
        if (!o.value("t").isDouble()) continue;
        const double t = fromReferenceDate(o.value("t").toDouble());
        const int k = o.value("k").toInt();
        out.push_back({t, k});
        double ms = std::round(o.value("t").toDouble() * 1000);
        for (const QJsonValue& step : o.value("more").toArray()) {
            ms += step.toDouble();
            out.push_back({fromReferenceDate(ms / 1000), k});
        }
    }
    std::sort(out.begin(), out.end(), [](const Check& a, const Check& b) { return a.t < b.t; });
    return out;
}

// The spans of stored work days, by their start to the millisecond, with their ends.
std::multimap<qint64, double> spansOf(const QJsonArray& days) {
    std::multimap<qint64, double> out;
    for (const QJsonValue& d : days)
        for (const QJsonValue& span : d.toObject().value("spans").toArray())
            out.emplace(std::llround(span.toObject().value("start").toDouble() * 1000),
                        span.toObject().value("end").toDouble());
    return out;
}

// One check of `a` for each of `b` (the same kind, within a millisecond, as a time stored to
// the millisecond is): what `a` holds that `b` lacks, and what `b` holds that `a` lacks.
std::pair<std::vector<Check>, std::vector<Check>> unmatched(const std::vector<Check>& a,
                                                            const std::vector<Check>& b) {
    std::vector<bool> used(b.size());
    std::vector<Check> onlyA;
    for (const Check& c : a) {
        bool found = false;
        for (size_t i = 0; i < b.size() && !found; ++i)
            if (!used[i] && b[i].k == c.k && std::abs(b[i].t - c.t) < 0.0011)
                used[i] = found = true;
        if (!found) onlyA.push_back(c);
    }
    std::vector<Check> onlyB;
    for (size_t i = 0; i < b.size(); ++i)
        if (!used[i]) onlyB.push_back(b[i]);
    return {onlyA, onlyB};
}

std::string describe(const Check& c, double now) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "check %.6f (kind %d, %.1f days old)", toReferenceDate(c.t), c.k,
                  (now - c.t) / kDay);
    return buf;
}

// The records and settings of one settings file by their identities: "f:<id>" a focus record,
// "e:<id>" a camera event, "w:<start in ms>" a span of a work day (its end), "s:<key>" a
// setting. A missing member is a record or setting that is not there.
using State = std::map<QString, QJsonValue>;

QJsonValue at(const State& s, const QString& key) {
    const auto it = s.find(key);
    return it == s.end() ? QJsonValue(QJsonValue::Undefined) : it->second;
}

void putLists(State& s, const std::optional<QJsonArray>& focus,
              const std::optional<QJsonArray>& events, const std::optional<QJsonArray>& days) {
    for (const QJsonValue& r : focus.value_or(QJsonArray()))
        s["f:" + r.toObject().value("id").toString()] = r;
    for (const QJsonValue& r : events.value_or(QJsonArray()))
        s["e:" + r.toObject().value("id").toString()] = r;
    for (const auto& [start, end] : spansOf(days.value_or(QJsonArray())))
        s[QStringLiteral("w:%1").arg(start)] = end;
}

// What a file holds (a list that does not read holds nothing).
State stateOf(const QJsonObject& doc) {
    State s;
    putLists(s, fileList(doc, kFocus), fileList(doc, kEvents), fileList(doc, kDays));
    for (const char* key : kSettings)
        if (doc.value(QLatin1String(key)).isDouble())
            s[QStringLiteral("s:") + key] = doc.value(QLatin1String(key)).toInteger();
    return s;
}

// What a store holds.
State stateOf(const Defaults& d) {
    State s;
    putLists(s, storeList(d, kFocus), storeList(d, kEvents), storeList(d, kDays));
    for (const char* key : kSettings)
        if (const QVariant v = d.object(QLatin1String(key)); v.isValid())
            s[QStringLiteral("s:") + key] = v.toLongLong();
    return s;
}

// What a run changed: its state against the one it started from (the file as it read or last
// wrote it), for a start to apply where the file did not change the same since.
struct Changes {
    State base, mine;
    // The copy the run kept them in (a later start may go on from it).
    QString copy;
    // A later run's start took its records into that run's state (a list the file holds as no
    // list too: its value is kept aside and the records make the list). Left are the settings
    // it offered (those the file, `file`, did not change since).
    void keepOffered(const State& file) {
        const State was = base;
        const auto gone = [&](const auto& m) {
            return !m.first.startsWith(QLatin1String("s:")) ||
                   at(file, m.first) != at(was, m.first);
        };
        std::erase_if(base, gone);
        std::erase_if(mine, gone);
    }
    // A setting the user left (or took into a later run): no longer this run's change.
    void drop(const QString& key) {
        if (base.count(key))
            mine[key] = base[key];
        else
            mine.erase(key);
    }
    bool empty() const { return base == mine; }
};

struct Profile {
    int index = 0;
    QString path;    // the settings file, as the program is given it
    QString target;  // the file it is (a link's)
    QString name;    // how it is told in the trail
    // Checks are only ever added (by a run or another writer) or gone with a file reset to an
    // older version: followed as they come and go.
    std::vector<Check> checks;
    // Runs whose state waits in their copies, oldest first.
    std::vector<Changes> waiting;
    // Records other writers added and nobody removed since: never destroyed. A record a run
    // removed is the runs' from then on: a file put back as a run last found it (a reset) is
    // that run's to write again.
    std::set<QString> others;
    std::set<QString> removed;
    // The settings folder lies in a work tree (a repository's, a bare repository's of the home):
    // nothing of the program's may go there.
    bool tracked = false;
    bool readOnly = false;
    bool conflict = false;
    // This machine's side of the conflict does not read (a stray line in it): a start goes on
    // from the newest whole copy, and what the file holds is out of its sight.
    bool oursUnread = false;
    bool large = false;  // holds notes of the user's own past the size limit
    // The copies put in the other order by their times: of two runs' changes to one setting,
    // either may be the one offered.
    bool reordered = false;
    QByteArray ours, theirs;  // the two sides of a conflict
    // Copies an earlier version kept of it in the state folder every settings file shared.
    std::set<QString> sharedCopies;
    // A power loss brought back copies whose merge had reached the file: the next start that
    // reads the file merges them again, which changes nothing, unless another writer changed
    // the same records meanwhile (no mark in the user's file tells what it holds): other
    // writers wait for that start.
    bool restored = false;
    std::vector<QByteArray> versions;  // whole files it held, for a reset to one of them
};

// A run of the program on one profile.
struct Run {
    Profile* profile = nullptr;
    std::unique_ptr<Defaults> store;
    std::unique_ptr<PostureLog> log;
    State base;   // what the run started from: the file as it read or last wrote it
    State found;  // the file as it read it
    // Earlier runs' changes its start took in: theirs until it writes (its copy or the file).
    std::vector<Changes> taken;
    bool wrote = false;
    // Started with the earlier runs' copies out of sight: two copies stand side by side.
    bool beside = false;
    ~Run() {
        log.reset();
        store.reset();
    }
};

// The files of a folder tree, by path, for a write cut short to be put back.
using Files = std::map<std::string, std::string>;

Files filesUnder(const fs::path& root) {
    Files out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const QByteArray bytes = readAll(QString::fromStdString(it->path().string()));
        out[it->path().string()] = bytes.toStdString();
    }
    return out;
}

QString temporaryName(Choices& c) {
    static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    for (int i = 0; i < 6; ++i) s += QLatin1Char(kAlnum[c.below(62)]);
    return s;
}

std::string text(const QJsonValue& v) {
    if (v.isUndefined()) return "none";
    if (v.isDouble()) return std::to_string(v.toInteger());
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

class Sequence {
public:
    Sequence(Choices& choices, const Options& options) : c_(choices), options_(options) {}

    std::optional<Failure> run();
    int steps() const { return step_; }

private:
    void setUp();
    // The folder of the program's own copies of the profile's file.
    QString ownFolder(const Profile& p) const;
    // The copies runs kept of the profile's file, newest first.
    QFileInfoList copiesOf(const Profile& p) const;
    void step();
    // The checks after each step; a failure's text, or empty.
    std::string check();
    std::string checkProfile(Profile& p);

    // Steps of a run.
    // `hide`: now and then the earlier runs' copies are out of sight at the start.
    void start(Profile& p, bool hide = true);
    void runStep(Run& r);
    // After a write: the file took the run's state, or its copy did.
    void written(Run& r);
    void end(Run& r, int how);
    // Steps of others.
    void external(Profile& p);
    void replaceWith(Profile& p, const QJsonObject& doc, bool inPlace, const char* what);
    QJsonObject othersEdit(Profile& p, QJsonObject doc, bool addOnly);
    // Follows the checks and the others' records between two whole files.
    void noteDiff(Profile& p, const QJsonObject& before, const QJsonObject& after);
    void orderCopies(Profile& p);
    // The conflicted file as a merge leaves it, this machine's side read or not.
    QByteArray conflictBytes(const Profile& p) const;
    // Two profiles behind one link: it is pointed at the other (no run under way).
    void relink();
    // What a start finds of the file with no copy in sight (this machine's side of a conflict,
    // or as much as reads of it).
    State startState(const Profile& p);
    // A copy of the earlier version's kind (naming no file) in the state folder every settings
    // file shared, of a run that added a focus record and maybe changed a setting.
    void previousCopy(Profile& p, const QJsonObject& doc);
    void previousInConflict(Profile& p);
    // The copies the program keeps, by path, with their bytes and times.
    struct Copy {
        QByteArray bytes;
        struct timespec changed {};
    };
    std::map<QString, Copy> copies() const;
    // After a step of a run that removed copies, now and then a power loss: the removal of one
    // of them never reached the disk, nor anything the store did after it; the run ends there.
    // Whether it came.
    bool powerLoss(Run& r, const std::map<QString, Copy>& was);

    void played(const char* shape) {
        if (options_.played && shapes_.insert(shape).second) ++(*options_.played)[shape];
    }
    std::set<std::string> shapes_;
    Run* runOf(const Profile& p) {
        for (auto& r : runs_)
            if (r->profile == &p) return r.get();
        return nullptr;
    }
    void say(const QString& s) {
        trail_.push_back(std::to_string(step_) + ": " + s.toStdString());
        if (options_.say) std::fprintf(stderr, "  %d: %s\n", step_, qPrintable(s));
    }
    QString newId(const Profile& p, const char* kind) {
        return QStringLiteral("p%1-%2%3").arg(p.index).arg(QLatin1String(kind)).arg(++ids_);
    }
    // A check's time another writer gave it: in the last 25 days, any fraction of a millisecond.
    double otherCheckTime() {
        const double back = c_.below(2) ? 7.5 * kDay + c_.below(17 * 86400) : c_.below(6 * 86400);
        return std::floor(clock_.t - back) + c_.below(1000000) / 1e6;
    }
    // The file as a whole document: this machine's side of a conflict.
    QJsonObject fileDoc(const Profile& p) const {
        return QJsonDocument::fromJson(p.conflict ? p.ours : readAll(p.target)).object();
    }

    Choices& c_;
    Options options_;
    SequenceClock clock_;
    NoTimers timers_;
    std::unique_ptr<QTemporaryDir> root_;
    QString home_;
    std::vector<std::unique_ptr<Profile>> profiles_;
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<std::string> trail_;
    int step_ = 0;
    int length_ = 0;  // the steps of this history
    int ids_ = 0;
    // Two profiles' folders behind one link, `~/.config/sorvelimak`, pointed at one at a time.
    bool oneLink_ = false;
    size_t active_ = 0;
    // Before a run's step whose write a kill cuts short.
    struct Before {
        Run* run = nullptr;
        int step = 0;
        Files files;
        std::vector<Check> checks;
        std::set<QString> others;
        State base, mine;
        bool failing = false;
        std::vector<Changes> waiting, taken;
        bool wrote = false;
    } before_;
};

QString Sequence::ownFolder(const Profile& p) const {
    return home_ + "/.local/state/sorvelimak/settings-" +
           QString::fromLatin1(
               QCryptographicHash::hash(QFile::encodeName(QFileInfo(p.path).absoluteFilePath()),
                                        QCryptographicHash::Sha256)
                   .toHex()
                   .left(32));
}

QFileInfoList Sequence::copiesOf(const Profile& p) const {
    // Beside the file, in the state folder (a file in a repository), or in a folder of the
    // state folder's own for the file.
    const QString state = home_ + "/.local/state/sorvelimak";
    const QString own = ownFolder(p);
    QFileInfoList out;
    const QString target = QFileInfo(p.target).canonicalFilePath();
    for (const QString& folder : {QFileInfo(p.path).absolutePath(), state, own})
        for (const QFileInfo& f :
             QDir(folder).entryInfoList({"defaults.json.session*"}, QDir::Files)) {
            // Another profile's: named for its file, or an earlier version's it left there.
            const QJsonValue file =
                QJsonDocument::fromJson(readAll(f.absoluteFilePath())).object().value("$file");
            if (file.isString() && file.toString() != target) continue;
            // An earlier version's, where another profile's may lie too.
            if (!file.isString() && (folder == state || oneLink_) &&
                !p.sharedCopies.count(f.absoluteFilePath()))
                continue;
            out << f;
        }
    std::sort(out.begin(), out.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    return out;
}

void Sequence::setUp() {
    // In memory where the machine has it: thousands of files are written.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm")
                             : QDir::tempPath();
    root_ = std::make_unique<QTemporaryDir>(base + "/sv-history-XXXXXX");
    if (options_.keep) {
        root_->setAutoRemove(false);
        std::fprintf(stderr, "  kept in %s\n", qPrintable(root_->path()));
    }
    home_ = root_->path() + "/home";
    QDir().mkpath(home_ + "/.config");
    QDir().mkpath(home_ + "/.local/state");
    qputenv("HOME", QFile::encodeName(home_));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home_ + "/.local/state"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root_->path() + "/run"));
    const int count = 1 + int(c_.below(3) == 0 && options_.on("profiles"));
    oneLink_ = count == 2 && options_.on("relink") && c_.below(2) == 0;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<Profile>();
        p->index = i;
        const QString folder = home_ + "/.config/sorvelimak" + (i && !oneLink_ ? "-work" : "");
        const QString repo = home_ + "/dotfiles" + QString::number(i);
        p->path = folder + "/defaults.json";
        switch (oneLink_ ? 2 : c_.below(3)) {
            case 0:  // a file of the program's own folder, the home maybe kept in a bare repository
                QDir().mkpath(folder);
                p->target = p->path;
                p->name = QStringLiteral("file");
                if (c_.below(2) && options_.on("bare")) {
                    QDir().mkpath(home_ + "/.cfg/refs");
                    writeFile(home_ + "/.cfg/HEAD", "ref: refs/heads/main\n");
                    writeFile(home_ + "/.cfg/config",
                              "[core]\n\tbare = true\n[status]\n\tshowUntrackedFiles = no\n");
                    p->tracked = true;
                    p->name = QStringLiteral("file in a home kept in a bare repository");
                }
                break;
            case 1:  // a file linked into a dotfiles repository
                QDir().mkpath(folder);
                QDir().mkpath(repo + "/.git");
                p->target = repo + "/sorvelimak.json";
                QFile::link("../../dotfiles" + QString::number(i) + "/sorvelimak.json", p->path);
                p->name = QStringLiteral("linked file");
                p->tracked = true;
                break;
            default:  // the folder linked into one (stow)
                QDir().mkpath(repo + "/.git");
                QDir().mkpath(repo + "/sorvelimak");
                // Of two profiles behind one link, the first is where it points.
                if (!oneLink_ || i == 0)
                    QFile::link("../dotfiles" + QString::number(i) + "/sorvelimak", folder);
                p->target = repo + "/sorvelimak/defaults.json";
                p->name = oneLink_ ? QStringLiteral("one of two folders behind one link")
                                   : QStringLiteral("linked folder");
                p->tracked = true;
                break;
        }
        // The file as another writer left it (an older version, another machine): checks of
        // the last weeks at any fraction of a millisecond, focus records, camera events.
        QJsonObject doc;
        QJsonArray checks, focus, events;
        std::vector<double> times;
        for (int n = int(c_.below(6)); n > 0; --n) times.push_back(otherCheckTime());
        std::sort(times.begin(), times.end());
        for (double t : times) {
            static const int kKinds[] = {0, 2, 3, 4};  // good, corrected, absent, away
            const int k = kKinds[c_.below(4)];
            checks.append(QJsonObject{{"t", toReferenceDate(t)}, {"k", k}, {"i", QJsonArray()}});
            p->checks.push_back({t, k});
        }
        for (int n = int(c_.below(4)); n > 0; --n) {
            const QString id = newId(*p, "focus");
            const double s = toReferenceDate(clock_.t - c_.below(20 * 86400));
            focus.append(QJsonObject{{"id", id}, {"start", s}, {"end", s + 1500}});
            p->others.insert("f:" + id);
        }
        for (int n = int(c_.below(4)); n > 0; --n) {
            const QString id = newId(*p, "event");
            events.append(QJsonObject{{"id", id},
                                      {"time", toReferenceDate(clock_.t - c_.below(86400 * 9))},
                                      {"count", 1}});
            p->others.insert("e:" + id);
        }
        if (!checks.isEmpty()) doc.insert(kChecks, asData(checks));
        if (!focus.isEmpty()) doc.insert(kFocus, asData(focus));
        if (!events.isEmpty()) doc.insert(kEvents, asData(events));
        if (c_.below(2)) doc.insert("sensitivity", 2);
        doc.insert("guideDone", true);
        const QByteArray bytes = QJsonDocument(doc).toJson();
        replaceFile(p->target, bytes, 0644);
        p->versions.push_back(bytes);
        // The earlier version left a run's copy in the state folder all settings files shared
        // (one that holds a record of the file's, so that it can be told whose it is).
        const bool previous = options_.on("previous") &&
                              (!checks.isEmpty() || !focus.isEmpty() || !events.isEmpty()) &&
                              c_.below(3) == 0;
        say(QStringLiteral("profile %1: a %2 holding %3 checks, %4 focus records, %5 events")
                .arg(i)
                .arg(p->name)
                .arg(checks.size())
                .arg(focus.size())
                .arg(events.size()));
        if (previous) previousCopy(*p, doc);
        profiles_.push_back(std::move(p));
    }
}

void Sequence::previousCopy(Profile& p, const QJsonObject& doc) {
    QJsonObject copy = doc;
    QJsonArray focus = fileList(doc, kFocus).value_or(QJsonArray());
    const QString id = newId(p, "focus");
    const double s = toReferenceDate(clock_.t - 3600 - c_.below(86400));
    focus.append(QJsonObject{{"id", id}, {"start", s}, {"end", s + 600}});
    copy.insert(kFocus, asData(focus));
    QJsonObject base;
    if (c_.below(2)) {
        const QJsonValue was = doc.value("sensitivity");
        base.insert("sensitivity", was.isUndefined() ? QJsonValue(QJsonValue::Null) : was);
        copy.insert("sensitivity", was.toInt() == 3 ? 1 : 3);
    }
    copy.insert("$base", base);
    copy.insert("$added", QJsonObject{{kFocus, QJsonArray{id}}});
    copy.insert("$removed", QJsonObject());
    // In the state folder every settings file shared, or, of two profiles behind one link, in
    // the folder of the settings file the link makes.
    const QString state = home_ + "/.local/state/sorvelimak";
    const QString folder = oneLink_ && c_.below(2) ? ownFolder(p) : state;
    QDir().mkpath(folder);
    const QString path =
        folder +
        QStringLiteral("/defaults.json.session.20261211-0900%1-%2").arg(p.index).arg(400 + p.index);
    writeFile(path, QJsonDocument(copy).toJson(QJsonDocument::Compact));
    p.sharedCopies.insert(path);
    p.waiting.push_back({stateOf(doc), stateOf(copy), path});
    say(QStringLiteral("profile %1: an earlier version's run kept focus record %2 in the shared "
                       "state folder")
            .arg(p.index)
            .arg(id));
}

std::map<QString, Sequence::Copy> Sequence::copies() const {
    std::map<QString, Copy> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_.toStdString(), ec); it != fs::end(it);
         it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (it->is_symlink() || !it->is_regular_file() ||
            (name.find(".session") == std::string::npos && name.find(".whole") == std::string::npos))
            continue;
        const QString path = QString::fromStdString(it->path().string());
        struct stat st {};
        ::stat(it->path().c_str(), &st);
        out[path] = {readAll(path), st.st_mtim};
    }
    return out;
}

bool Sequence::powerLoss(Run& r, const std::map<QString, Copy>& was) {
    const std::vector<CopyStep> steps = std::exchange(gCopySteps, {});
    std::vector<size_t> removals;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].step == "removed") removals.push_back(i);
    if (removals.empty() || !options_.on("powerloss") || c_.below(4) != 0) return false;
    // Each removal is on disk before the store goes on: after the k-th, it and whatever came
    // after (removals, rewrites) never reached the disk; each copy it touched is back as it was
    // then (as last written before).
    const size_t k = c_.below(uint32_t(removals.size()));
    std::map<QString, Copy> then = was;
    for (size_t i = 0; i < removals[k]; ++i)
        if (steps[i].step == "rewritten") then[steps[i].path] = {steps[i].bytes, steps[i].changed};
    std::set<QString> back;
    for (size_t i = removals[k]; i < steps.size(); ++i) {
        const QString& path = steps[i].path;
        if (!back.insert(path).second) continue;
        if (!then.count(path)) {
            QFile::remove(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, then.at(path).bytes);
        const struct timespec times[2] = {then.at(path).changed, then.at(path).changed};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    r.profile->restored = true;
    played("a power loss after a copy's removal");
    say(QStringLiteral("profile %1: the power fails after %2 of %3 copies removed, the rest back "
                       "as they were")
            .arg(r.profile->index)
            .arg(k + 1)
            .arg(removals.size()));
    end(r, 4);
    return true;
}

QByteArray Sequence::conflictBytes(const Profile& p) const {
    return "<<<<<<< HEAD\n" + p.ours + (p.oursUnread ? "# both kept, see below\n" : "") +
           "=======\n" + p.theirs + ">>>>>>> laptop\n";
}

void Sequence::relink() {
    const size_t to = 1 - active_;
    const QString folder = home_ + "/.config/sorvelimak";
    const QString next = folder + ".next";
    QFile::link("../dotfiles" + QString::number(to) + "/sorvelimak", next);
    ::rename(QFile::encodeName(next).constData(), QFile::encodeName(folder).constData());
    active_ = to;
    say(QStringLiteral("the link pointed at profile %1's folder (ln -sfn)").arg(to));
}

State Sequence::startState(const Profile& p) {
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QString none = root_->path() + "/no-copies";
    QDir().mkpath(none);
    qputenv("XDG_STATE_HOME", QFile::encodeName(none));
    State out;
    {
        const Defaults probe(p.path);
        out = stateOf(probe);
    }
    qputenv("XDG_STATE_HOME", state);
    return out;
}

void Sequence::noteDiff(Profile& p, const QJsonObject& before, const QJsonObject& after) {
    const State was = stateOf(before), is = stateOf(after);
    for (const auto& [key, v] : is)
        if (!was.count(key) && !key.startsWith(QLatin1String("s:")) && !p.removed.count(key))
            p.others.insert(key);
    for (const auto& [key, v] : was)
        if (!is.count(key)) p.others.erase(key);
    const auto [gone, came] = unmatched(checksOf(fileList(before, kChecks).value_or(QJsonArray())),
                                        checksOf(fileList(after, kChecks).value_or(QJsonArray())));
    for (const Check& c : gone)
        for (auto it = p.checks.begin(); it != p.checks.end(); ++it)
            if (it->k == c.k && std::abs(it->t - c.t) < 0.0011) {
                p.checks.erase(it);
                break;
            }
    for (const Check& c : came) p.checks.push_back(c);
}

// Another machine's or the user's changes, as a pull or an edit brings them.
QJsonObject Sequence::othersEdit(Profile& p, QJsonObject doc, bool addOnly) {
    const auto edit = [&](const char* key, const char* kind, bool timed) {
        const std::optional<QJsonArray> read = fileList(doc, key);
        if (!read) return;  // damaged: left to whoever mends it
        QJsonArray list = *read;
        if (!addOnly && !list.isEmpty() && c_.below(3) == 0) list.removeAt(c_.below(list.size()));
        if (!addOnly && !list.isEmpty() && c_.below(3) == 0) {
            const qsizetype i = c_.below(list.size());
            QJsonObject r = list[i].toObject();
            if (timed)
                r["end"] = r.value("end").toDouble() + 30;
            else
                r["count"] = r.value("count").toInt() + 1;
            list[i] = r;
        }
        for (int n = int(c_.below(3)); n > 0; --n) {
            const double when = toReferenceDate(clock_.t - c_.below(86400 * 3));
            list.append(
                timed ? QJsonObject{{"id", newId(p, kind)}, {"start", when}, {"end", when + 900}}
                      : QJsonObject{{"id", newId(p, kind)}, {"time", when}, {"count", 1}});
        }
        doc.insert(key, asData(list));
    };
    edit(kFocus, "focus", true);
    edit(kEvents, "event", false);
    if (addOnly) return doc;
    if (const auto read = fileList(doc, kDays); read && !read->isEmpty() && c_.below(3) == 0) {
        // Another machine sat on one of the days too.
        QJsonArray days = *read;
        const qsizetype i = c_.below(uint32_t(days.size()));
        QJsonObject day = days[i].toObject();
        QJsonArray spans = day.value("spans").toArray();
        const double start =
            day.value("day").toDouble() + c_.below(80000) + c_.below(1000000) / 1e6;
        spans.append(QJsonObject{{"start", start}, {"end", start + 300}});
        day.insert("spans", spans);
        days[i] = day;
        doc.insert(kDays, asData(days));
    }
    if (const auto read = fileList(doc, kChecks); read && c_.below(2)) {
        QJsonArray list = *read;
        for (int n = 1 + int(c_.below(3)); n > 0; --n)
            list.append(QJsonObject{
                {"t", toReferenceDate(otherCheckTime())}, {"k", 0}, {"i", QJsonArray()}});
        doc.insert(kChecks, asData(list));
    }
    if (c_.below(3) == 0) {
        const char* key = kSettings[c_.below(2)];
        if (c_.below(4) == 0)
            doc.remove(QLatin1String(key));
        else
            doc.insert(QLatin1String(key), int(c_.below(4)));
    }
    return doc;
}

void Sequence::replaceWith(Profile& p, const QJsonObject& doc, bool inPlace, const char* what) {
    const QJsonObject was = fileDoc(p);
    p.versions.push_back(QJsonDocument(was).toJson());
    const QByteArray bytes = QJsonDocument(doc).toJson();
    if (inPlace && !p.readOnly)
        writeFile(p.target, bytes);
    else
        replaceFile(p.target, bytes, p.readOnly ? 0444 : 0644);
    noteDiff(p, was, doc);
    p.versions.push_back(bytes);
    p.large = doc.contains("notes");
    say(QStringLiteral("profile %1: %2").arg(p.index).arg(QLatin1String(what)));
}

void Sequence::previousInConflict(Profile& p) {
    // The previous version ran on the file in conflict, this machine's side not reading (made
    // so here), and kept its run's whole state beside the file (naming nothing, its records all its run's):
    // a start of this version goes on from that copy, and the next, still in conflict, from the
    // copy of the run before.
    if (!p.oursUnread) {
        p.oursUnread = true;
        replaceFile(p.target, conflictBytes(p), p.readOnly ? 0444 : 0644);
    }
    const QJsonObject ours = QJsonDocument::fromJson(p.ours).object();
    QJsonObject copy = ours;
    QJsonArray focus = fileList(ours, kFocus).value_or(QJsonArray());
    const QString id = newId(p, "focus");
    const double at = toReferenceDate(clock_.t - 600);
    focus.append(QJsonObject{{"id", id}, {"start", at}, {"end", at + 300}});
    copy.insert(kFocus, asData(focus));
    const QString path = QFileInfo(p.path).absolutePath() +
                         QStringLiteral("/defaults.json.session.previous%1").arg(ids_);
    writeFile(path, QJsonDocument(copy).toJson(QJsonDocument::Compact));
    // Naming nothing of what its run started from, every record of it is its run's.
    State found = stateOf(ours);
    std::erase_if(found, [](const auto& m) { return !m.first.startsWith(QLatin1String("s:")); });
    p.waiting.push_back({found, stateOf(copy), path});
    played("a start from an earlier version's copy of a file in conflict, then another");
    say(QStringLiteral("profile %1: the previous version ran on the file in conflict and kept "
                       "focus record %2 beside it")
            .arg(p.index)
            .arg(id));
    for (int run = 0; run < 2; ++run) {
        start(p, false);
        if (Run* r = runOf(p)) {
            if (c_.below(2)) runStep(*r);
            if (Run* still = runOf(p)) end(*still, 0);
        }
    }
}

void Sequence::external(Profile& p) {
    if (p.restored) return;
    if (p.conflict) {
        // Where the previous version would have kept its copy beside the file (the program's
        // own folder, no copy of this version's waiting: going back a version with copies
        // waiting is not safe), it ran on the file in conflict now and then.
        if (options_.on("previous") && options_.on("blind") && p.target == p.path &&
            !p.tracked && !runOf(p) && p.waiting.empty() && copiesOf(p).isEmpty() &&
            c_.below(2) == 0)
            return previousInConflict(p);
        // This machine's side stops reading (an edit inside the conflict): starts go on from
        // the runs' copies.
        if (!p.oursUnread && options_.on("blind") && c_.below(3) == 0) {
            p.oursUnread = true;
            replaceFile(p.target, conflictBytes(p), p.readOnly ? 0444 : 0644);
            say(QStringLiteral("profile %1: this machine's side of the conflict no longer reads")
                    .arg(p.index));
            return;
        }
        // Mended: one side or the other.
        p.oursUnread = false;
        const bool theirs = c_.below(2);
        const QJsonObject was = QJsonDocument::fromJson(p.ours).object();
        const QByteArray bytes = theirs ? p.theirs : p.ours;
        p.conflict = false;
        // This machine's side kept: what only theirs added goes by the user's choice.
        if (!theirs)
            for (const auto& [key, v] : stateOf(QJsonDocument::fromJson(p.theirs).object()))
                if (!stateOf(was).count(key)) p.others.erase(key);
        replaceFile(p.target, bytes, p.readOnly ? 0444 : 0644);
        noteDiff(p, was, QJsonDocument::fromJson(bytes).object());
        p.versions.push_back(bytes);
        say(QStringLiteral("profile %1: the conflict mended, %2 side kept")
                .arg(p.index)
                .arg(theirs ? "their" : "this machine's"));
        return;
    }
    const QByteArray now = readAll(p.target);
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(now, &error).object();
    if (error.error != QJsonParseError::NoError) return;
    // The file's growth past the size limit ends a long history now and then: it costs.
    const bool last = step_ == options_.steps && length_ == options_.steps && c_.below(3) == 0;
    switch (c_.below(last ? 8 : 7)) {
        case 0:
            if (!options_.on("readonly")) return;
            p.readOnly = !p.readOnly;
            ::chmod(QFile::encodeName(p.target).constData(), p.readOnly ? 0444 : 0644);
            say(QStringLiteral("profile %1: the file made %2")
                    .arg(p.index)
                    .arg(p.readOnly ? "read-only" : "writable"));
            return;
        case 1:
            if (!options_.on("pull")) return;
            replaceWith(p, othersEdit(p, doc, false), false, "a pull replaces the file");
            return;
        case 2:
            if (!options_.on("edit")) return;
            replaceWith(p, othersEdit(p, doc, false), true, "the file edited in place");
            return;
        case 3: {
            // Two machines' files merged by git: the whole document conflicts.
            if (!options_.on("conflict")) return;
            p.ours = now;
            const QJsonObject other = othersEdit(p, doc, false);
            p.theirs = QJsonDocument(other).toJson();
            // What their side added is theirs from now on, whichever side is kept.
            for (const auto& [key, v] : stateOf(other))
                if (!stateOf(doc).count(key) && !key.startsWith(QLatin1String("s:")))
                    if (!p.removed.count(key)) p.others.insert(key);
            p.conflict = true;
            p.oursUnread = options_.on("blind") && c_.below(4) == 0;
            replaceFile(p.target, conflictBytes(p), p.readOnly ? 0444 : 0644);
            say(QStringLiteral("profile %1: a pull leaves the file in conflict%2")
                    .arg(p.index)
                    .arg(p.oursUnread ? ", this machine's side not reading" : ""));
            return;
        }
        case 4: {
            if (p.versions.size() < 2 || !options_.on("reset")) return;
            const QByteArray older = p.versions[c_.below(uint32_t(p.versions.size() - 1))];
            replaceWith(p, QJsonDocument::fromJson(older).object(), false,
                        "the file reset to an older version");
            return;
        }
        case 5: {
            // A list that no longer reads as one: damaged data, or plain JSON written by hand.
            const char* key = c_.below(2) ? kFocus : kEvents;
            if (!options_.on("damage")) return;
            const std::optional<QJsonArray> list = fileList(doc, key);
            if (!list) return;
            QJsonObject damaged = doc;
            const bool plain = c_.below(2);
            if (plain)
                damaged.insert(key, *list);
            else
                damaged.insert(key, QJsonObject{{"$data", "@@ not base64 @@"}});
            p.versions.push_back(now);
            replaceFile(p.target, QJsonDocument(damaged).toJson(), p.readOnly ? 0444 : 0644);
            // Its records are gone from the file by another's hand.
            noteDiff(p, doc, damaged);
            say(QStringLiteral("profile %1: the file's %2 %3")
                    .arg(p.index)
                    .arg(QLatin1String(key))
                    .arg(plain ? "rewritten by hand as plain JSON" : "damaged"));
            return;
        }
        case 6:
            orderCopies(p);
            return;
        default: {
            // The user's linked file grows past what the program reads whole (notes of their
            // own in it): the same rules hold, the file is theirs. At the last step alone: the file
            // is large.
            if (!options_.on("large") || p.target == p.path || p.large) return;
            QJsonObject big = doc;
            big.insert("notes", QString(int(Defaults::kMaxFileBytes + 4096), QLatin1Char('n')));
            replaceWith(p, big, false, "the file grows past the size limit");
            // And the program meets it: a start, or a change of the run under way.
            if (Run* r = runOf(p))
                runStep(*r);
            else if (!oneLink_ || &p == profiles_[active_].get())
                start(p);
            return;
        }
    }
}

void Sequence::orderCopies(Profile& p) {
    const QFileInfoList copies = copiesOf(p);
    if (copies.size() < 2) return;
    // The oldest made the newest and the other way round.
    std::vector<struct timeval> times;
    for (const QFileInfo& f : copies) {
        struct stat st {};
        ::stat(QFile::encodeName(f.absoluteFilePath()).constData(), &st);
        times.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000});
    }
    for (qsizetype i = 0; i < copies.size(); ++i) {
        const struct timeval both[2] = {times[size_t(copies.size() - 1 - i)],
                                        times[size_t(copies.size() - 1 - i)]};
        ::utimes(QFile::encodeName(copies[i].absoluteFilePath()).constData(), both);
    }
    std::reverse(p.waiting.begin(), p.waiting.end());
    p.reordered = true;
    say(QStringLiteral("profile %1: the %2 earlier runs' copies in the other order")
            .arg(p.index)
            .arg(copies.size()));
}

void Sequence::written(Run& r) {
    Profile& p = *r.profile;
    if (!r.store->writeFailing()) {
        r.base = stateOf(*r.store);
    } else if (r.store->sessionCopy().isEmpty()) {
        return;
    }
    if (std::exchange(r.wrote, true)) return;
    // Its first write: the earlier runs' copies it took in go, but for the settings they offer.
    for (Changes& c : r.taken) {
        c.keepOffered(r.found);
        if (!c.empty()) p.waiting.push_back(std::move(c));
    }
    r.taken.clear();
}

void Sequence::start(Profile& p, bool hide) {
    auto r = std::make_unique<Run>();
    r->profile = &p;
    // Now and then the earlier runs' copies are out of sight at the start (another machine's
    // run, a copy restored from a backup), so that two copies stand side by side.
    std::vector<std::pair<QString, QString>> hidden;
    if (hide && c_.below(6) == 0 && options_.on("beside")) {
        for (const QFileInfo& f : copiesOf(p)) {
            const QString away = root_->path() + "/" + f.fileName();
            if (QFile::rename(f.absoluteFilePath(), away))
                hidden.push_back({f.absoluteFilePath(), away});
        }
        r->beside = !hidden.empty();
    }
    r->base = r->found = stateOf(fileDoc(p));
    if (!r->beside) r->taken = std::exchange(p.waiting, {});
    const std::map<QString, Copy> before = copies();
    gCopySteps.clear();
    r->store = std::make_unique<Defaults>(p.path);
    Defaults& d = *r->store;
    if (!d.heldAside() && !d.leftAsItIs() && !r->beside) p.restored = false;
    // A copy the start left as it is (one it could not tell whose it is) waits on.
    for (auto it = r->taken.begin(); it != r->taken.end();) {
        if (it->copy.isEmpty() || d.earlierRuns().copies.contains(it->copy)) {
            ++it;
            continue;
        }
        p.waiting.push_back(std::move(*it));
        it = r->taken.erase(it);
    }
    // Of a file in conflict whose own side does not read: the copy the run goes on from (its
    // run's changes and this one's are one from then on), else as much as reads of the file.
    if (d.startedFrom() == Defaults::StartedFrom::copy) {
        const auto from = std::find_if(r->taken.begin(), r->taken.end(), [&](const Changes& c) {
            return c.copy == d.startedFromCopy();
        });
        if (from != r->taken.end()) {
            r->base = from->base;
            r->found = from->mine;
        } else {
            r->base = r->found =
                stateOf(QJsonDocument::fromJson(readAll(d.startedFromCopy())).object());
        }
    } else if (p.conflict && p.oursUnread) {
        r->base = r->found = startState(p);
    }
    // As the program's start: what it merged is written at once.
    d.save();
    // What the start did to the copies, for a power loss right after it (where nothing else
    // writes: no offer taken or left).
    std::vector<CopyStep> started = std::exchange(gCopySteps, {});
    bool more = false;
    const Defaults::EarlierRuns earlier = d.earlierRuns();
    QString offered;
    if (!earlier.offered.isEmpty()) {
        const uint32_t choice = c_.below(3);
        for (auto it = earlier.offered.cbegin(); it != earlier.offered.cend(); ++it) {
            // Taken, the run sets them; left, the file's stand: either way no earlier run's now.
            if (choice == 0) continue;
            for (Changes& c : r->taken) c.drop("s:" + it.key());
            for (Changes& c : p.waiting) c.drop("s:" + it.key());
        }
        if (choice == 1) d.takeOffered();
        if (choice == 2) d.leaveOffered();
        more = choice != 0;
        offered = choice == 0   ? " with settings offered"
                  : choice == 1 ? ", takes the settings offered"
                                : ", leaves the settings offered";
    }
    r->log = std::make_unique<PostureLog>(d);
    r->log->entries();
    for (const auto& [was, away] : hidden) {
        QString back = was;
        // Under a name of its own, as another process's copy would have had.
        while (QFileInfo::exists(back)) back += QStringLiteral("1");
        QDir().mkpath(QFileInfo(back).absolutePath());
        QFile::rename(away, back);
        for (Changes& c : p.waiting)
            if (c.copy == was) c.copy = back;
        if (p.sharedCopies.erase(was)) p.sharedCopies.insert(back);
    }
    say(QStringLiteral("profile %1: a run starts%2%3 (%4 copies merged, %5 records)")
            .arg(p.index)
            .arg(r->beside ? " with the earlier copies out of sight"
                 : d.startedFrom() == Defaults::StartedFrom::copy ? " from the newest whole copy"
                                                                  : "")
            .arg(offered)
            .arg(earlier.copies.size())
            .arg(earlier.records));
    written(*r);
    runs_.push_back(std::move(r));
    if (!more && !runs_.back()->beside) {
        gCopySteps = std::move(started);
        powerLoss(*runs_.back(), before);
    }
    gCopySteps.clear();
}

void Sequence::runStep(Run& r) {
    Profile& p = *r.profile;
    Defaults& d = *r.store;
    // Now and then the program is killed in this step's write: what it would leave behind.
    const bool cut = options_.on("kill") && c_.below(8) == 0;
    if (cut)
        before_ = {&r,
                   step_,
                   filesUnder(fs::path(root_->path().toStdString()) / "home"),
                   p.checks,
                   p.others,
                   r.base,
                   stateOf(d),
                   d.writeFailing(),
                   p.waiting,
                   r.taken,
                   r.wrote};
    const std::map<QString, Copy> was = copies();
    gCopySteps.clear();
    const auto listStep = [&](const char* key, const char* kind, const char* tag, bool timed) {
        QJsonArray list = storeList(d, key).value_or(QJsonArray());
        const uint32_t what = r.beside || list.isEmpty() ? 0 : c_.below(timed ? 3 : 4);
        QString id;
        QString said;
        switch (what) {
            case 0: {
                id = newId(p, kind);
                const double now = toReferenceDate(clock_.t);
                list.append(timed ? QJsonObject{{"id", id}, {"start", now - 600}, {"end", now}}
                                  : QJsonObject{{"id", id}, {"time", now}, {"count", 1}});
                said = "adds";
                break;
            }
            case 1: {
                const qsizetype i = c_.below(uint32_t(list.size()));
                id = list[i].toObject().value("id").toString();
                list.removeAt(i);
                p.others.erase(tag + id);
                p.removed.insert(tag + id);
                said = "deletes";
                break;
            }
            case 2: {
                const qsizetype i = c_.below(uint32_t(list.size()));
                QJsonObject rec = list[i].toObject();
                id = rec.value("id").toString();
                if (timed)
                    rec["end"] = rec.value("end").toDouble() + 60;
                else
                    rec["end"] = toReferenceDate(clock_.t);
                list[i] = rec;
                said = timed ? "lengthens" : "ends";
                break;
            }
            default: {
                // The camera page's "기록 지우기".
                for (const QJsonValue& e : list) {
                    p.others.erase(tag + e.toObject().value("id").toString());
                    p.removed.insert(tag + e.toObject().value("id").toString());
                }
                list = QJsonArray();
                said = "clears";
                break;
            }
        }
        d.set(QLatin1String(key), compact(list));
        say(QStringLiteral("profile %1: the run %2 %3 %4")
                .arg(p.index)
                .arg(said)
                .arg(QLatin1String(kind))
                .arg(what == 3 ? QString() : id));
    };
    switch (r.beside ? c_.below(3) : c_.below(6)) {
        case 0: {
            const bool alert = c_.below(4) == 0;
            r.log->record(
                alert ? PostureEntry::Kind::alert : PostureEntry::Kind::good,
                alert ? std::vector<IssueKind>{IssueKind::slouch} : std::vector<IssueKind>{},
                std::nullopt);
            p.checks.push_back({clock_.t, alert ? 1 : 0});
            say(QStringLiteral("profile %1: the run records a check at %2")
                    .arg(p.index)
                    .arg(toReferenceDate(clock_.t), 0, 'f', 6));
            break;
        }
        case 1:
            listStep(kFocus, "focus", "f:", true);
            break;
        case 2:
            listStep(kEvents, "event", "e:", false);
            break;
        case 3: {
            // Sitting: today's last span grows, or a new one begins (today's day made first).
            QJsonArray days = storeList(d, kDays).value_or(QJsonArray());
            const double midnight = toReferenceDate(sv::clock().startOfDay(clock_.t));
            const double now = toReferenceDate(clock_.t);
            qsizetype today = -1;
            for (qsizetype i = 0; i < days.size(); ++i)
                if (days[i].toObject().value("day").toDouble() == midnight) today = i;
            if (today < 0) {
                days.append(QJsonObject{{"day", midnight},
                                        {"zone", 32400},
                                        {"spans", QJsonArray()},
                                        {"eyeBreaks", 0},
                                        {"breathes", 0},
                                        {"stands", 0}});
                today = days.size() - 1;
            }
            QJsonObject day = days[today].toObject();
            QJsonArray spans = day.value("spans").toArray();
            QJsonObject last = spans.isEmpty() ? QJsonObject() : spans.last().toObject();
            const bool grows =
                !spans.isEmpty() && last.value("end").toDouble() < now && c_.below(2);
            qint64 start = 0;
            if (grows) {
                last.insert("end", now);
                spans[spans.size() - 1] = last;
                start = std::llround(last.value("start").toDouble() * 1000);
            } else {
                const double from = std::max(midnight, now - 0.5 - c_.below(300));
                spans.append(QJsonObject{{"start", from}, {"end", now}});
                start = std::llround(from * 1000);
            }
            day.insert("spans", spans);
            days[today] = day;
            d.set(kDays, compact(days));
            say(QStringLiteral("profile %1: the run %2 span %3")
                    .arg(p.index)
                    .arg(grows ? "grows the" : "sits a new")
                    .arg(start));
            break;
        }
        default: {
            const char* key = kSettings[c_.below(2)];
            const bool reset = c_.below(3) == 0;
            const QVariant value = reset ? QVariant() : QVariant(qint64(c_.below(4)));
            if (d.object(key) == value) {
                // A model writes back what it read: no choice, an offer stands.
                if (!value.isValid()) return;
                d.set(key, value);
                say(QStringLiteral("profile %1: the run writes %2 back as it holds it")
                        .arg(p.index)
                        .arg(key));
                written(r);
                return;
            }
            // Chosen again in the run, a setting an earlier run's copy offers is no longer
            // offered: the newer choice stands.
            if (d.earlierRuns().offered.contains(QLatin1String(key))) {
                for (Changes& c : r.taken) c.drop(QStringLiteral("s:") + key);
                for (Changes& c : p.waiting) c.drop(QStringLiteral("s:") + key);
            }
            d.set(key, value);
            say(QStringLiteral("profile %1: the run %2")
                    .arg(p.index)
                    .arg(reset ? QStringLiteral("resets %1").arg(key)
                               : QStringLiteral("sets %1 to %2").arg(key).arg(value.toLongLong())));
            break;
        }
    }
    written(r);
    if (cut) return end(r, 2);
    powerLoss(r, was);
}

void Sequence::end(Run& r, int how) {
    Profile& p = *r.profile;
    const QFileInfo target(QFileInfo(p.target).canonicalFilePath());
    const QString temporary =
        target.absolutePath() + "/." + target.fileName() + "." + temporaryName(c_);
    State mine = stateOf(*r.store);
    bool failing = r.store->writeFailing();
    switch (how) {
        case 0:
            say(QStringLiteral("profile %1: the run ends").arg(p.index));
            break;
        case 4:
            // The power failed: the store dropped as it is, nothing more written.
            break;
        case 1:
            // Killed: the store dropped as it is, a temporary of a write left behind.
            writeFile(temporary, "{\"sensitivity\": 1, \"postureLog\": {\"$da");
            say(QStringLiteral("profile %1: the run is killed, a write's temporary left")
                    .arg(p.index));
            break;
        case 2: {
            // Killed in the write of its last step: the files as they were before it, the new
            // file still under its temporary name.
            if (before_.run != &r || before_.step != step_) return end(r, 1);
            const Files now = filesUnder(fs::path(root_->path().toStdString()) / "home");
            QString cut;
            for (const auto& [path, bytes] : now) {
                const auto was = before_.files.find(path);
                if (was != before_.files.end() && was->second == bytes) continue;
                if (cut.isEmpty()) {
                    const QFileInfo f(QString::fromStdString(path));
                    cut = f.absolutePath() + "/." + f.fileName() + "." + temporaryName(c_);
                    writeFile(cut, QByteArray::fromStdString(bytes));
                }
                if (was == before_.files.end()) {
                    fs::remove(path);
                } else {
                    const QString file = QString::fromStdString(path);
                    const bool locked = !QFileInfo(file).isWritable();
                    if (locked) ::chmod(QFile::encodeName(file).constData(), 0644);
                    writeFile(file, QByteArray::fromStdString(was->second));
                    if (locked) ::chmod(QFile::encodeName(file).constData(), 0444);
                }
            }
            for (const auto& [path, bytes] : before_.files)
                if (!now.count(path)) {
                    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
                    writeFile(QString::fromStdString(path), QByteArray::fromStdString(bytes));
                    ::chmod(path.c_str(), 0600);
                }
            p.checks = before_.checks;
            p.others = before_.others;
            r.base = before_.base;
            mine = before_.mine;
            failing = before_.failing;
            p.waiting = before_.waiting;
            r.taken = before_.taken;
            r.wrote = before_.wrote;
            say(QStringLiteral("profile %1: the run is killed in its last write").arg(p.index));
            break;
        }
        default: {
            // Killed between the swap of its save and the look at what it displaced: a pull that
            // came meanwhile lies under the save's temporary name.
            if (p.conflict || failing || p.readOnly) return end(r, 1);
            const QJsonObject doc = QJsonDocument::fromJson(readAll(p.target)).object();
            const QJsonObject pulled = othersEdit(p, doc, true);
            writeFile(temporary, QJsonDocument(pulled).toJson());
            for (const auto& [key, v] : stateOf(pulled))
                if (!stateOf(doc).count(key)) p.others.insert(key);
            say(QStringLiteral("profile %1: the run is killed in a save a pull came into, the "
                               "pull under the save's temporary name")
                    .arg(p.index));
            break;
        }
    }
    // What the file could not take waits in the run's copy; what it took in of earlier runs
    // waits in theirs while it wrote nothing.
    if (!r.wrote)
        for (Changes& c : r.taken) p.waiting.push_back(std::move(c));
    if (failing) p.waiting.push_back({r.base, mine, r.store->sessionCopy()});
    before_ = {};
    const auto it =
        std::find_if(runs_.begin(), runs_.end(), [&](auto& x) { return x.get() == &r; });
    runs_.erase(it);
}

void Sequence::step() {
    clock_.t += c_.below(4) ? 0.01 + c_.below(100000) / 1e4 : c_.below(7200) * 10.0 + 0.0137;
    Profile* chosen = profiles_[c_.below(uint32_t(profiles_.size()))].get();
    const uint32_t kind = c_.below(10);
    if (oneLink_ && kind >= 7 && !runOf(*profiles_[active_]) && c_.below(4) == 0) return relink();
    // Behind one link, the program runs on the profile it points at.
    if (oneLink_ && kind < 7) chosen = profiles_[active_].get();
    Profile& p = *chosen;
    Run* r = runOf(p);
    if (kind < 5) {
        // One run per profile at a time; the two profiles' may run side by side.
        if (!r)
            start(p);
        else
            runStep(*r);
    } else if (kind < 7) {
        if (r) {
            // Ended, killed, or killed in a save another writer's file came into.
            const int how = int(c_.below(3));
            end(*r, !options_.on("kill") ? 0 : how < 2 ? how : options_.on("displaced") ? 3 : 1);
        }
    } else {
        external(p);
    }
}

std::string Sequence::checkProfile(Profile& p) {
    // What a start should find: the file as it is, with each run's change applied where the file
    // did not change the same since the run started (runs whose state waits in their copies,
    // oldest first, then the one under way).
    const State file = stateOf(fileDoc(p));
    State expected = file;
    std::set<QString> byRun;
    std::vector<const Changes*> runs;
    const Defaults d(p.path);
    // An earlier version's copy in the shared state folder that holds none of the file's records
    // now is nobody's known: left as it is, its records beside the file.
    std::vector<const Changes*> unplaced;
    for (const Changes& c : p.waiting)
        (p.sharedCopies.count(c.copy) && !d.earlierRuns().copies.contains(c.copy) ? unplaced : runs)
            .push_back(&c);
    Changes open;
    if (Run* r = runOf(p)) {
        for (const Changes& c : r->taken) runs.push_back(&c);
        open = {r->base, stateOf(*r->store)};
        runs.push_back(&open);
    }
    for (const Changes* c : runs) {
        std::set<QString> keys;
        for (const auto& m : c->base) keys.insert(m.first);
        for (const auto& m : c->mine) keys.insert(m.first);
        for (const QString& key : keys) {
            // A setting is offered where the file holds what the run started from, the newest
            // run's offer standing; a record is merged into what the file and the runs before
            // made of it.
            const QJsonValue was = at(c->base, key), is = at(c->mine, key);
            const bool setting = key.startsWith(QLatin1String("s:"));
            if (was == is || at(setting ? file : expected, key) != was) continue;
            if (is.isUndefined())
                expected.erase(key);
            else
                expected[key] = is;
            byRun.insert(key);
        }
    }

    std::string out;
    const auto fail = [&](const std::string& s) {
        if (out.empty())
            out = "profile " + std::to_string(p.index) + " (" + p.name.toStdString() + "): " + s;
    };
    // Every file a record may be kept in beside the settings file, as text with its data read.
    std::optional<QByteArray> beside;
    const auto besides = [&]() -> const QByteArray& {
        if (beside) return *beside;
        beside = QByteArray();
        static const QRegularExpression data(
            QStringLiteral("\"\\$data\"\\s*:\\s*\"([A-Za-z0-9+/=]*)\""));
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_.toStdString(), ec); it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file() || it->is_symlink()) continue;
            const QByteArray text = readAll(QString::fromStdString(it->path().string()));
            *beside += text;
            for (auto m = data.globalMatch(QString::fromUtf8(text)); m.hasNext();)
                *beside += QByteArray::fromBase64(m.next().captured(1).toLatin1());
        }
        return *beside;
    };
    const State loaded = stateOf(d);
    // A file in conflict whose own side does not read is out of a start's sight: it is left as
    // it is, and only what the runs made must be there or kept beside it, each once.
    const bool blind = p.conflict && p.oursUnread;
    // The lists: each record there once, none nobody left there, none lost.
    const std::pair<const char*, const char*> lists[] = {{kFocus, "f:"}, {kEvents, "e:"}};
    for (const auto& [key, tag] : lists) {
        const std::optional<QJsonArray> list = storeList(d, key);
        std::map<QString, int> seen;
        for (const QJsonValue& r : list.value_or(QJsonArray()))
            ++seen[tag + r.toObject().value("id").toString()];
        for (const auto& [id, n] : seen) {
            const std::string name = std::string(key) + ": " + id.mid(2).toStdString();
            if (n > 1) fail(name + " there " + std::to_string(n) + " times");
            if (!id.mid(2).startsWith(QStringLiteral("p%1-").arg(p.index)))
                fail(name + ", another profile's, taken");
            else if (!expected.count(id) && !blind)
                fail(name + " is back, though " +
                     (byRun.count(id) ? "a run" : "another writer or a reset") + " removed it");
        }
        for (const auto& [id, v] : expected) {
            if (!id.startsWith(QLatin1String(tag)) || seen.count(id)) continue;
            // A run's record while the file's list does not read: kept beside it meanwhile.
            if ((!list || blind) && byRun.count(id) && besides().contains(id.mid(2).toUtf8()))
                continue;
            if (blind && !byRun.count(id)) continue;
            fail(std::string(key) + ": " + id.mid(2).toStdString() + " (" +
                 (byRun.count(id) ? "a run's" : "the file's") + ") is lost" +
                 (list ? "" : " (the file's list does not read)"));
        }
    }
    for (const Changes* c : unplaced)
        for (const auto& [id, v] : c->mine)
            if (!c->base.count(id) && id.startsWith(QLatin1String("f:")) &&
                !besides().contains(id.mid(2).toUtf8()))
                fail("focusRecords: " + id.mid(2).toStdString() +
                     " (an earlier version's run's, its copy left as it is) is lost");
    // What other writers added and nobody removed: in the store, or kept beside it (unless a
    // run removed it where the file kept it as the run found it).
    for (const QString& id : p.others)
        if (!loaded.count(id) && !(byRun.count(id) && !expected.count(id)) &&
            !id.startsWith(QLatin1String("w:")) && !besides().contains(id.mid(2).toUtf8()))
            fail(id.mid(2).toStdString() + ", another writer's, is gone");
    // The user's own notes stay in their file, however large.
    if (p.large && !readAll(p.target).contains("\"notes\""))
        fail("the user's file over the size limit was replaced");
    // Nothing of the program's in a work tree, where it could be committed.
    if (p.tracked) {
        const QString file = QFileInfo(p.target).canonicalFilePath();
        // The folder of the file itself (a linked one's settings folder is not in the tree).
        for (const QString& folder : {QFileInfo(file).absolutePath()}) {
            const QStringList found =
                QDir(folder).entryList({"*.session*", "*.unreadable*", "*.whole*", "*.displaced*"},
                                       QDir::Files | QDir::Hidden);
            if (!found.isEmpty())
                fail("the program's " + found.join(", ").toStdString() + " in the work tree");
        }
    }
    // The work days: each span once.
    if (const std::optional<QJsonArray> days = storeList(d, kDays); !days) {
        fail("workDays do not read");
    } else {
        const auto spans = spansOf(*days);
        for (auto it = spans.begin(); it != spans.end(); it = spans.upper_bound(it->first)) {
            const QString key = QStringLiteral("w:%1").arg(it->first);
            const size_t n = spans.count(it->first);
            if (n > 1)
                fail("workDays: the span from " + std::to_string(it->first) + " there " +
                     std::to_string(n) + " times");
            bool others = false;
            for (const auto& q : profiles_)
                if (q.get() != &p) {
                    for (const Changes& c : q->waiting) others = others || c.mine.count(key);
                    if (Run* r = runOf(*q)) others = others || stateOf(*r->store).count(key);
                }
            if (!expected.count(key) && !blind)
                fail("workDays: the span from " + std::to_string(it->first) +
                     (others ? ", another profile's, taken" : " is back or nobody sat it"));
        }
        for (const auto& [key, v] : expected)
            if (!blind && key.startsWith(QLatin1String("w:")) &&
                !spans.count(key.mid(2).toLongLong()))
                fail("workDays: the span from " + key.mid(2).toStdString() + " (" +
                     (byRun.count(key) ? "a run's" : "the file's") + ") is lost");
    }
    // The checks: each once.
    const std::optional<QJsonArray> checks = storeList(d, kChecks);
    if (!checks) {
        fail("postureLog does not read");
    } else {
        // Past 29 days the history lets them go.
        const auto recent = [&](std::vector<Check> list) {
            std::erase_if(list, [&](const Check& c) { return c.t < clock_.t - 29 * kDay; });
            return list;
        };
        const auto [missing, extra] = unmatched(recent(p.checks), recent(checksOf(*checks)));
        for (const Check& c : missing)
            if (!blind) fail("postureLog: " + describe(c, clock_.t) + " is lost");
        for (const Check& c : extra) {
            bool twice = false, others = false;
            for (const Check& t : p.checks)
                twice = twice || (t.k == c.k && std::abs(t.t - c.t) < 0.0011);
            for (const auto& q : profiles_)
                for (const Check& t : q->checks)
                    others =
                        others || (q.get() != &p && t.k == c.k && std::abs(t.t - c.t) < 0.0011);
            if (blind && !twice && !others) continue;
            fail("postureLog: " + describe(c, clock_.t) +
                 (twice    ? " is there twice"
                  : others ? ", another profile's, taken"
                           : " nobody made"));
        }
    }
    // The settings: the file's, else a run's change where the file did not change it since,
    // which may stand offered.
    const QVariantMap offered = d.earlierRuns().offered;
    for (const char* name : kSettings) {
        const QString key = QStringLiteral("s:") + name;
        const QJsonValue want = at(expected, key), got = at(loaded, key);
        if (want == got || blind) continue;
        if (byRun.count(key) && offered.contains(name)) {
            const QVariant o = offered.value(name);
            const QJsonValue said =
                o.isValid() ? QJsonValue(o.toLongLong()) : QJsonValue(QJsonValue::Undefined);
            if (p.reordered || said == want) continue;
        }
        // Copies put in the other order: the newer's value may be the file's, which then
        // stands, nothing offered.
        if (byRun.count(key) && p.reordered && got == at(file, key)) continue;
        fail(std::string(name) + ": " + text(got) +
             (offered.contains(name) ? " (offered " +
                                           text(offered.value(name).isValid()
                                                    ? QJsonValue(offered.value(name).toLongLong())
                                                    : QJsonValue(QJsonValue::Undefined)) +
                                           ")"
                                     : std::string()) +
             ", but " + (byRun.count(key) ? "a run" : "the file") + " made it " + text(want));
    }
    return out;
}

std::string Sequence::check() {
    // A start where the files lie, as one could come at any moment: it writes nothing until it
    // is asked to, and what it removes or renames (its own temporaries, what it keeps aside) a
    // start would have.
    std::string out;
    for (auto& p : profiles_) {
        // Behind one link, only the profile it points at is what a start finds.
        if (oneLink_ && p.get() != profiles_[active_].get()) continue;
        out = checkProfile(*p);
        if (!out.empty()) break;
    }
    return out;
}

std::optional<Failure> Sequence::run() {
    // Its own clock, for the posture history's dates and prunes.
    installTime(&clock_, &timers_);
    // Short histories find most faults and cost little; every fourth goes on to the most steps.
    length_ = c_.below(4) ? std::min(options_.steps, 10 + int(c_.below(8))) : options_.steps;
    setUp();
    std::string broken = check();
    while (broken.empty() && step_ < length_ && !c_.exhausted()) {
        ++step_;
        step();
        broken = check();
    }
    runs_.clear();
    if (broken.empty()) return std::nullopt;
    Failure f;
    f.step = step_;
    f.what = broken;
    f.last = trail_.empty() ? std::string() : trail_.back();
    for (const std::string& s : trail_) f.trail += "  " + s + "\n";
    f.trail += "  the program said last:\n";
    for (const std::string& s : gSaid) f.trail += "    " + s.substr(0, 400) + "\n";
    return f;
}

}  // namespace

std::optional<Failure> runSequence(Choices& choices, const Options& options, int* steps) {
    Clock* const clock = &sv::clock();
    Scheduler* const scheduler = &sv::scheduler();
    const QByteArray home = qgetenv("HOME"), state = qgetenv("XDG_STATE_HOME"),
                     runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    gSaid.clear();
    gCopySteps.clear();
    Defaults::watchCopies(&copyStep);
    const QtMessageHandler previous = qInstallMessageHandler(keepSaid);
    std::optional<Failure> out;
    {
        Sequence s(choices, options);
        out = s.run();
        if (steps) *steps = s.steps();
    }
    qInstallMessageHandler(previous);
    Defaults::watchCopies(nullptr);
    installTime(clock, scheduler);
    qputenv("HOME", home);
    if (hadState)
        qputenv("XDG_STATE_HOME", state);
    else
        qunsetenv("XDG_STATE_HOME");
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    return out;
}

}  // namespace sv::test::history
