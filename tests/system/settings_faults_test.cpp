// The settings file of a user who keeps it in dotfiles, through what the outside does to it:
// reads that fail for a while (an I/O error or a stale handle of a network or FUSE home, a
// process out of descriptors) at a start or at any save, the dotfiles folder moved or a
// profile's folder renamed between runs, profiles made by copying one file with an earlier
// version's copies of each, a home reached through a link, runs that could not write their file.
// Seeded sequences of real runs of the store against a small model of each profile's records and
// last chosen setting; each fault ends (the reads answer again, the file is writable, the link
// names each profile in turn), and then every profile holds each of its records once, none it
// removed, none of another's, and its last chosen setting. A sequence that breaks it fails the
// test with its seed; the figures by cause and by shape are printed. SV_FAULTS_SEED=<n> replays
// one sequence and prints its steps (SV_FAULTS_KEEP=1 leaves its files); SV_FAULTS_SEEDS=<n>
// runs that many.
#include "platform/files/StoredFile.h"
#include "support/FullDisk.h"
#include "system/Defaults.h"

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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

using namespace sv;
using test::contents;
using test::put;

namespace {

const char* const kFocus = "focusRecords";

// What the store did to its copies (removed, rewritten: with what it wrote), in order, since
// the step began.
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
        s.bytes = contents(s.path);
        struct stat st {};
        ::stat(path, &st);
        s.changed = st.st_mtim;
    }
    gCopySteps.push_back(std::move(s));
}

// The reads the fault hook fails: the next `gLeft` of files named like the settings file.
std::atomic<int> gLeft{0};
std::atomic<int> gErrno{EIO};
int failRead(const char* path) {
    if (!std::strstr(path, "defaults.json")) return 0;
    if (gLeft.fetch_sub(1) <= 0) {
        gLeft = 0;
        return 0;
    }
    return gErrno;
}

struct Env {
    std::map<std::string, std::string> saved;
    std::set<std::string> unset;
    void set(const char* name, const QString& value) {
        keep(name);
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    void clear(const char* name) {
        keep(name);
        ::unsetenv(name);
    }
    void keep(const char* name) {
        if (saved.count(name) || unset.count(name)) return;
        if (const char* v = std::getenv(name))
            saved[name] = v;
        else
            unset.insert(name);
    }
    ~Env() {
        for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
        for (const std::string& k : unset) ::unsetenv(k.c_str());
    }
};

QByteArray compact(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

struct Profile {
    QString name;                // its folder in the dotfiles folder
    std::set<std::string> ids;   // its records, as its runs left them
    std::set<std::string> gone;  // records its runs removed
    int sensitivity = 1;         // its last chosen
};

enum class Layout { plain, fileLink, folderLink };

struct Failure {
    std::string what, trail;
};

class Sequence {
public:
    explicit Sequence(uint64_t seed, bool say) : random_(seed), say_(say) {}
    std::optional<Failure> run();
    // The kinds of fault the sequence played, for the figures.
    std::set<std::string> played;

private:
    int below(int n) { return int(random_() % uint64_t(n)); }
    void note(const std::string& s) {
        trail_ += "  " + s + "\n";
        if (say_) std::fprintf(stderr, "  %s\n", s.c_str());
    }
    QString fileOf(const Profile& p) const {
        return layout_ == Layout::plain ? config_ + "/defaults.json"
                                        : dotfiles_ + "/" + p.name + "/defaults.json";
    }
    void relink();
    void runOnce();
    void conflicted();
    enum Fault { none, startRead, saveRead, readOnly };
    // The end of a run: what its fault changed put right (a read-only file writable).
    void endRun(Fault fault, const QString& file);
    struct Copy {
        QByteArray bytes;
        struct timespec changed {};
    };
    std::map<QString, Copy> copies() const;
    std::string check();

    std::mt19937_64 random_;
    bool say_;
    std::string trail_;
    QTemporaryDir tmp_{QFileInfo("/dev/shm").isWritable() ? "/dev/shm/sv-faults-XXXXXX"
                                                          : QDir::tempPath() + "/sv-faults-XXXXXX"};
    QString home_, config_, path_, dotfiles_;
    Layout layout_ = Layout::plain;
    std::vector<Profile> profiles_;
    size_t active_ = 0;
    int ids_ = 0;
    double now_ = double(QDateTime::currentSecsSinceEpoch()) - 978307200.0;
};

void Sequence::relink() {
    const Profile& p = profiles_[active_];
    const QString link = layout_ == Layout::fileLink ? path_ : config_;
    const QString to = layout_ == Layout::fileLink ? fileOf(p) : dotfiles_ + "/" + p.name;
    const QString next = QFileInfo(link).path() + "/.next-link";
    QFile::remove(next);
    QFile::link(to, next);
    ::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData());
}

void Sequence::runOnce() {
    Profile& p = profiles_[active_];
    const Fault fault = Fault(below(4));
    static const int kErrnos[] = {EIO, ESTALE, EMFILE};
    gErrno = kErrnos[below(3)];
    // Once (read again at once), a few times, or for a while (past every read of the step).
    static const int kTimes[] = {1, 2, 5, 40};
    const int times = kTimes[below(4)];
    const QString file = fileOf(p);
    std::string said = "run on " + p.name.toStdString();
    if (fault == readOnly) {
        ::chmod(QFile::encodeName(file).constData(), 0444);
        said += ", its file read-only";
        played.insert("a run that cannot write its file");
    }
    if (fault == startRead) {
        gLeft = times;
        said += ", " + std::to_string(times) + " reads failing (" + std::strerror(gErrno) +
                ") at its start";
        played.insert(times > 4 ? "reads failing through a start" : "a read failing at a start");
    }
    note(said);
    // A power loss may come right after a step removed earlier copies (the removal not yet on
    // disk, the removed files back, nothing after it done): the run ends there.
    std::map<QString, Copy> before = copies();
    gCopySteps.clear();
    const auto powerLoss = [&] {
        const std::map<QString, Copy> was = std::exchange(before, copies());
        const std::vector<CopyStep> steps = std::exchange(gCopySteps, {});
        std::vector<size_t> removals;
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].step == "removed") removals.push_back(i);
        if (removals.empty() || below(4) != 0) return false;
        // Each removal is on disk before the store goes on: the power fails after the k-th,
        // which and whatever came after it (removals, rewrites) never reached the disk. Each
        // copy it touched is back as it was before (as last written before then).
        const size_t k = size_t(below(int(removals.size())));
        std::map<QString, Copy> then = was;
        for (size_t i = 0; i < removals[k]; ++i)
            if (steps[i].step == "rewritten") then[steps[i].path] = {steps[i].bytes, steps[i].changed};
        std::set<QString> back;
        for (size_t i = removals[k]; i < steps.size(); ++i) {
            const QString& path = steps[i].path;
            if (!back.insert(path).second) continue;
            // Made after the cut: it never was.
            if (!then.count(path)) {
                QFile::remove(path);
                continue;
            }
            QDir().mkpath(QFileInfo(path).path());
            const Copy& copy = then.at(path);
            put(path, copy.bytes);
            // Back as it was, its time too (the order of copies is their times').
            const struct timespec times[2] = {copy.changed, copy.changed};
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        }
        before = copies();
        played.insert("a power loss after a copy's removal");
        note("  the power fails after " + std::to_string(k + 1) + " of " +
             std::to_string(removals.size()) + " copies removed, the rest back as they were");
        return true;
    };
    {
        Defaults d(path_);
        gLeft = 0;
        if (powerLoss()) return endRun(fault, file);
        d.save();
        if (powerLoss()) return endRun(fault, file);
        const int ops = 1 + below(4);
        const int faulted = below(ops);
        for (int op = 0; op < ops; ++op) {
            if (fault == saveRead && op == faulted) {
                gLeft = times;
                played.insert(times > 4 ? "reads failing through a save"
                                        : "a read failing at a save");
            }
            QJsonArray list = QJsonDocument::fromJson(d.typedData(kFocus).value_or(QByteArray()))
                                  .array();
            const int what = below(3);
            if (what == 0 || list.isEmpty()) {
                const std::string id = "p" + p.name.left(4).toStdString() + "-r" +
                                       std::to_string(++ids_);
                const double start = now_ - 86400 + ids_ * 60.0;
                list.append(QJsonObject{{"id", QString::fromStdString(id)},
                                        {"start", start},
                                        {"end", start + 30}});
                d.set(kFocus, compact(list));
                p.ids.insert(id);
                note("  adds " + id + (gLeft > 0 ? " (its reads failing)" : ""));
            } else if (what == 1) {
                const qsizetype i = below(int(list.size()));
                const std::string id = list[i].toObject().value("id").toString().toStdString();
                list.removeAt(i);
                d.set(kFocus, compact(list));
                p.ids.erase(id);
                p.gone.insert(id);
                note("  removes " + id + (gLeft > 0 ? " (its reads failing)" : ""));
            } else {
                const int s = below(3);
                // The value the store holds, written again, is no choice (the settings page
                // cannot pick what it shows; a model writes back what it read): an earlier run's
                // offer stands.
                const bool held = d.typedInteger("sensitivity") == qint64(s);
                d.set("sensitivity", qint64(s));
                if (!held) p.sensitivity = s;
                note((held ? "  writes sensitivity " : "  chooses sensitivity ") +
                     std::to_string(s) + (held ? " back" : "") +
                     (gLeft > 0 ? " (its reads failing)" : ""));
            }
            gLeft = 0;
            if (powerLoss()) break;
        }
    }
    endRun(fault, file);
}

void Sequence::conflicted() {
    // A pull leaves the file in conflict, this machine's side not reading (a line of the user's
    // inside it), and an earlier version's run on it kept its whole state beside the file: a
    // start of this version goes on from that copy, and the next, still in conflict, from the
    // copy of the run before; then the conflict is resolved (this machine's side kept).
    Profile& p = profiles_[active_];
    const QString file = fileOf(p);
    const QByteArray ours = contents(file);
    QJsonObject doc = QJsonDocument::fromJson(ours).object();
    if (doc.isEmpty()) return runOnce();
    // That version ran before this one, on a file in conflict since: no copy of this version's
    // waits (going back a version with copies waiting is not safe, as the README says).
    for (const auto& [path, copy] : copies())
        if (QJsonDocument::fromJson(copy.bytes).object().contains("$base")) return runOnce();
    // Read as bytes: a store made here would merge what waits beside it.
    QJsonArray list = QJsonDocument::fromJson(
                          QByteArray::fromBase64(
                              doc.value(kFocus).toObject().value("$data").toString().toLatin1()))
                          .array();
    // Beside a linked file, where any profile's copies may lie, a copy holding none of the
    // file's records is nobody's known, left as it is by design.
    if (layout_ == Layout::fileLink && list.isEmpty()) return runOnce();
    const std::string id =
        "p" + p.name.left(4).toStdString() + "-old" + std::to_string(++ids_);
    list.append(QJsonObject{{"id", QString::fromStdString(id)},
                            {"start", now_ - 7200 + ids_ * 60.0},
                            {"end", now_ - 7000 + ids_ * 60.0}});
    doc.insert(kFocus, QJsonObject{{"$data", QString::fromLatin1(compact(list).toBase64())}});
    // Beside the settings file, where that version kept its runs' copies.
    put(QFileInfo(path_).absolutePath() + "/defaults.json.session." + QString::number(ids_),
        QJsonDocument(doc).toJson());
    p.ids.insert(id);
    put(file, "<<<<<<< HEAD\n" + ours + "# both kept, see below\n=======\n" + ours +
                  ">>>>>>> laptop\n");
    played.insert("a start from an earlier version's copy of a file in conflict, then another");
    note("an earlier version's run kept " + id + " beside the file; a pull leaves " +
         p.name.toStdString() + " in conflict, this machine's side not reading");
    runOnce();
    runOnce();
    put(file, ours);
    note("the conflict resolved, this machine's side kept");
}

void Sequence::endRun(Fault fault, const QString& file) {
    gLeft = 0;
    if (fault == readOnly) ::chmod(QFile::encodeName(file).constData(), 0644);
}

std::map<QString, Sequence::Copy> Sequence::copies() const {
    // Every copy the program keeps of a settings file, wherever it lies (the state folder, the
    // settings folder, a dotfiles folder).
    std::map<QString, Copy> out;
    QDirIterator it(home_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (!name.contains(".session") && !name.contains(".whole")) continue;
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        out[path] = {contents(path), st.st_mtim};
    }
    return out;
}

std::string Sequence::check() {
    // The end of every fault: the reads answer, each profile is the settings file in turn.
    gLeft = 0;
    const size_t was = active_;
    std::string out;
    std::map<std::string, std::string> whose;
    for (const Profile& p : profiles_)
        for (const std::string& id : p.ids) whose[id] = p.name.toStdString();
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < profiles_.size(); ++i) {
            active_ = i;
            if (layout_ != Layout::plain) relink();
            Defaults start(path_);
            start.takeOffered();
            start.save();
        }
    for (size_t i = 0; i < profiles_.size(); ++i) {
        const Profile& p = profiles_[i];
        // Read as bytes: a store made here would merge what waits beside it.
        QJsonParseError e{};
        const QJsonObject doc = QJsonDocument::fromJson(contents(fileOf(p)), &e).object();
        std::multiset<std::string> ids;
        const QJsonValue list = doc.value(kFocus);
        const QByteArray bytes =
            list.isObject() ? QByteArray::fromBase64(
                                  list.toObject().value("$data").toString().toLatin1())
                            : QByteArray();
        for (const QJsonValue& r : QJsonDocument::fromJson(bytes).array())
            ids.insert(r.toObject().value("id").toString().toStdString());
        const int sensitivity = doc.value("sensitivity").toInt(1);
        const std::string name = p.name.toStdString();
        if (e.error != QJsonParseError::NoError) out += "the file damaged: " + name + "\n";
        for (const std::string& id : p.ids)
            if (ids.count(id) == 0)
                out += "a record lost: " + id + " of " + name + "\n";
            else if (ids.count(id) > 1)
                out += "a record doubled: " + id + " of " + name + "\n";
        for (const std::string& id : std::set<std::string>(ids.begin(), ids.end())) {
            if (p.ids.count(id)) continue;
            if (p.gone.count(id))
                out += "a removed record back: " + id + " in " + name + "\n";
            else if (whose.count(id))
                out += "another profile's record taken: " + id + " (" + whose[id] + "'s) in " +
                       name + "\n";
            else
                out += "a record from nowhere: " + id + " in " + name + "\n";
        }
        if (sensitivity != p.sensitivity)
            out += "a chosen setting lost: " + name + " has sensitivity " +
                   std::to_string(sensitivity) + ", chose " +
                   std::to_string(p.sensitivity) + "\n";
    }
    active_ = was;
    if (layout_ != Layout::plain) relink();
    return out;
}

std::optional<Failure> Sequence::run() {
    Env env;
    const QString root = tmp_.path();
    // A replay may keep its files for a look afterwards.
    if (say_ && qEnvironmentVariableIsSet("SV_FAULTS_KEEP")) {
        tmp_.setAutoRemove(false);
        std::fprintf(stderr, "  kept in %s\n", qPrintable(root));
    }
    // A home reached through a link above it (/home -> /data/home) now and then.
    const bool homeLink = below(4) == 0;
    home_ = root + "/home";
    if (homeLink) {
        QDir().mkpath(root + "/data/home");
        QFile::link(root + "/data/home", home_);
        played.insert("a home reached through a link");
    } else {
        QDir().mkpath(home_);
    }
    env.set("HOME", home_);
    env.set("XDG_STATE_HOME", home_ + "/.local/state");
    env.clear("XDG_CONFIG_HOME");
    env.clear("SORVELIMAK_CONFIG_DIR");
    layout_ = Layout(below(3));
    config_ = home_ + "/.config/sorvelimak";
    path_ = config_ + "/defaults.json";
    dotfiles_ = home_ + "/dotfiles";
    const int count = layout_ == Layout::plain ? 1 : 1 + below(2);
    const bool copied = count == 2 && below(2) == 0;
    note(std::string(layout_ == Layout::plain      ? "a plain settings file"
                     : layout_ == Layout::fileLink ? "a settings file linked into dotfiles"
                                                   : "a settings folder linked into dotfiles") +
         (count == 2 ? (copied ? ", two profiles made by copying one" : ", two profiles") : "") +
         (homeLink ? ", the home reached through a link" : ""));
    for (int i = 0; i < count; ++i) profiles_.push_back({i ? "home" : "work", {}, {}, 1});
    if (layout_ == Layout::plain)
        QDir().mkpath(config_);
    else
        QDir().mkpath(QFileInfo(config_).path());
    if (layout_ == Layout::fileLink) QDir().mkpath(config_);
    // Each profile's file, as the program writes it.
    for (Profile& p : profiles_) {
        QDir().mkpath(QFileInfo(fileOf(p)).path());
        Defaults d(fileOf(p));
        const std::string id = "p" + p.name.left(4).toStdString() + "-r" + std::to_string(++ids_);
        const double start = now_ - 2 * 86400 + ids_ * 60.0;
        if (copied && &p != &profiles_.front()) {
            // `cp -r work home`, then home's own choice.
            d.set(kFocus, Defaults(fileOf(profiles_.front())).typedData(kFocus).value());
            p.ids = profiles_.front().ids;
            p.sensitivity = 2;
        } else {
            d.set(kFocus, compact({QJsonObject{{"id", QString::fromStdString(id)},
                                               {"start", start},
                                               {"end", start + 30}}}));
            p.ids.insert(id);
        }
        d.set("sensitivity", qint64(p.sensitivity));
    }
    if (layout_ != Layout::plain) relink();
    if (copied) {
        // A run of each under the previous version that could not write its file: a copy of its
        // whole state, naming no file, in the state folder every settings file shared.
        played.insert("profiles made by copying one file, an earlier version's copy of each");
        const QString state = home_ + "/.local/state/sorvelimak";
        QDir().mkpath(state);
        int n = 0;
        for (Profile& p : profiles_) {
            QJsonObject doc = QJsonDocument::fromJson(contents(fileOf(p))).object();
            const QJsonArray had =
                QJsonDocument::fromJson(Defaults(fileOf(p)).typedData(kFocus).value()).array();
            QJsonArray list = had;
            const std::string id = "p" + p.name.left(4).toStdString() + "-old" + std::to_string(++ids_);
            list.append(QJsonObject{{"id", QString::fromStdString(id)},
                                    {"start", now_ - 3600 - n * 60.0},
                                    {"end", now_ - 3000}});
            doc.insert(kFocus, QJsonObject{{"$data", QString::fromLatin1(compact(list).toBase64())}});
            put(state + "/defaults.json.session." + QString::number(++n),
                QJsonDocument(doc).toJson());
            p.ids.insert(id);
            note("an earlier version's run of " + p.name.toStdString() + " kept " + id +
                 " in the shared state folder");
        }
    }
    ::chmod(QFile::encodeName(home_).constData(), 0755);
    const int steps = 4 + below(8);
    for (int step = 0; step < steps; ++step) {
        const int kind = below(11);
        if (kind == 10) {
            conflicted();
        } else if (kind < 6 || layout_ == Layout::plain) {
            runOnce();
        } else if (kind == 6) {
            // `mv ~/dotfiles ~/.dotfiles` and the link made again.
            const QString moved = home_ + (dotfiles_.endsWith("/dotfiles") ? "/.dotfiles"
                                                                          : "/dotfiles");
            ::rename(QFile::encodeName(dotfiles_).constData(), QFile::encodeName(moved).constData());
            dotfiles_ = moved;
            relink();
            played.insert("the dotfiles folder moved");
            note("the dotfiles folder moved to " + moved.toStdString() + ", the link made again");
        } else if (kind == 7) {
            Profile& p = profiles_[size_t(below(int(profiles_.size())))];
            const QString from = dotfiles_ + "/" + p.name;
            p.name += "2";
            ::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(dotfiles_ + "/" + p.name).constData());
            relink();
            played.insert("a profile's folder renamed");
            note("a profile's folder renamed to " + p.name.toStdString() +
                 ", the link made again");
        } else if (profiles_.size() > 1) {
            active_ = (active_ + 1) % profiles_.size();
            relink();
            note("the link pointed at " + profiles_[active_].name.toStdString());
        } else {
            runOnce();
        }
    }
    const std::string broken = check();
    if (broken.empty()) return std::nullopt;
    return Failure{broken, trail_};
}

}  // namespace

TEST(SettingsFaults, EveryProfileKeepsItsRunsThroughReadsThatFailAndFoldersThatMove) {
    platform::watchReads(&failRead);
    Defaults::watchCopies(&copyStep);
    bool replay = false;
    const qint64 one = qEnvironmentVariable("SV_FAULTS_SEED").toLongLong(&replay);
    bool more = false;
    const int count = qEnvironmentVariableIntValue("SV_FAULTS_SEEDS", &more);
    const qint64 first = replay ? one : 1, last = replay ? one : (more ? count : 120);
    std::map<std::string, int> byCause, byShape, shapes;
    int failed = 0, sequences = 0;
    for (qint64 seed = first; seed <= last; ++seed) {
        Sequence s(uint64_t(seed), replay);
        const std::optional<Failure> f = s.run();
        ++sequences;
        for (const std::string& shape : s.played) ++shapes[shape];
        if (!f) continue;
        ++failed;
        std::set<std::string> causes;
        for (size_t at = 0, end; at < f->what.size(); at = end + 1) {
            end = f->what.find('\n', at);
            causes.insert(f->what.substr(at, f->what.find(':', at) - at));
        }
        for (const std::string& c : causes) ++byCause[c];
        for (const std::string& shape : s.played) ++byShape[shape];
        // Every failing sequence fails the test, its seed printed; the first few with their
        // steps.
        if (failed <= 3 || replay)
            ADD_FAILURE() << "seed " << seed << ":\n" << f->what << "replay with SV_FAULTS_SEED="
                          << seed << "\n" << f->trail;
        else
            ADD_FAILURE() << "seed " << seed << ":\n" << f->what << "replay with SV_FAULTS_SEED="
                          << seed;
    }
    platform::watchReads(nullptr);
    Defaults::watchCopies(nullptr);
    std::fprintf(stderr, "%d sequences, %d failed\n", sequences, failed);
    for (const auto& [cause, n] : byCause) std::fprintf(stderr, "  %s: %d\n", cause.c_str(), n);
    for (const auto& [shape, n] : shapes)
        std::fprintf(stderr, "  shape %s: %d played, %d of them failed\n", shape.c_str(), n,
                     byShape[shape]);
}
