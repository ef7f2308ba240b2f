#include "system/DefaultsParts.h"
#include "system/OwnerOnly.h"
#include "system/StoredKeys.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>

// The settings store's writing: the thread that writes a store's file, and what a write does
// (the bound on the file's size, the copies kept before it, a linked file written in place and
// one replaced outside the program left as it is).

namespace sv {

Defaults::Writer::~Writer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        owner_ = nullptr;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Defaults::Writer::post(Job job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_) {
            // Its changed keys go with the newer one.
            QStringList keys = pending_->keys;
            keys += job.keys;
            job.keys = keys;
            job.covers += pending_->covers;
        }
        pending_ = std::move(job);
        failed_.reset();
        // Started with the first write: after the privacy lock, which binds only threads
        // started after it.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

bool Defaults::Writer::idle() {
    std::lock_guard<std::mutex> hold(lock_);
    return !pending_ && !busy_;
}

void Defaults::Writer::retryFailed() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_ || busy_ || !failed_ || stop_) return;
        pending_ = std::move(failed_);
        failed_.reset();
        // Its keys were said when it failed; it stands for no job the store counts.
        pending_->covers = 0;
        pending_->keys.clear();
    }
    wake_.notify_all();
}

void Defaults::Writer::finish() {
    retryFailed();
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return !pending_ && !busy_; });
}

bool Defaults::Writer::finish(double seconds) {
    retryFailed();
    std::unique_lock<std::mutex> hold(lock_);
    return done_.wait_for(hold, std::chrono::duration<double>(seconds),
                          [this] { return !pending_ && !busy_; });
}

void Defaults::Writer::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return pending_ || stop_; });
            if (!pending_) return;
            job = std::move(*pending_);
            pending_.reset();
            busy_ = true;
        }
        const Written w = Defaults::write(job);
        {
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
            if (!w.ok && !pending_) failed_ = std::move(job);
            // Posted under the lock: the store clears owner_ under it before it goes.
            if (owner_)
                QMetaObject::invokeMethod(
                    owner_, [owner = owner_, w] { owner->written(w); }, Qt::QueuedConnection);
        }
        done_.notify_all();
    }
}

namespace {

bool refusedHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Keeps a copy written by `keep` beside `target` (where the settings file is a link, the link
// stays), or where that folder takes no new file (the privacy lock grants a linked file alone)
// beside the settings file `path`; the copy's name in `as`.
platform::FileWrite keepBeside(const QString& target, const QString& path, QString* as,
                               const std::function<platform::FileWrite(const QString&)>& keep) {
    static const QString suffix = QStringLiteral(".unreadable");
    // Never in a repository's working tree, where it could be committed.
    const QString beside =
        stored::inWorkingTree(QFileInfo(target).absolutePath())
            ? stored::asideFolder(path) + QLatin1Char('/') + QFileInfo(target).fileName()
            : target;
    makeOwnerOnlyFolder(QFileInfo(beside).absolutePath());
    *as = stored::keptFileName(beside, suffix);
    platform::FileWrite kept = keep(*as);
    if (kept.ok || !refusedHere(kept.error) ||
        QFileInfo(beside).absolutePath() == stored::asideFolder(path))
        return kept;
    *as = stored::keptFileName(
        stored::asideFolder(path) + QLatin1Char('/') + QFileInfo(path).fileName(), suffix);
    return keep(*as);
}

}  // namespace

Defaults::Written Defaults::write(const Job& job) {
    Written w;
    w.keys = job.keys;
    w.covers = job.covers;
    const QString target = platform::writtenPath(job.path);
    w.writtenPath = target;
    makeOwnerOnlyFolder(QFileInfo(job.path).absolutePath());
    Progress& progress = *job.progress;
    std::lock_guard<std::mutex> hold(progress.lock);
    // Earlier runs' copies merged at the load, once what is written (the file, or this run's
    // own copy) holds their records: they go, the newest keeping what is still offered.
    const auto settleMerged = [&progress, &job] {
        std::vector<std::pair<QString, QByteArray>> copies;
        {
            std::lock_guard<std::mutex> held(progress.asideLock);
            copies = std::exchange(progress.copiesAfterWrite, {});
        }
        for (const auto& [copy, keep] : copies) {
            // The name of a copy gone already, taken again by this run's own (one process runs
            // several stores in a second): this run's copy stays.
            if (!copy.isEmpty() && copy == progress.sessionCopy) continue;
            if (keep.isEmpty()) {
                // On disk before the next goes: a copy back after a power loss would be merged
                // again.
                stored::removeCopy(copy);
                stored::dropEmptyCopiesFolder(copy);
                continue;
            }
            const QString as = copy.isEmpty() ? stored::sessionCopyName(job.path) : copy;
            makeOwnerOnlyFolder(QFileInfo(as).absolutePath());
            const platform::FileWrite kept = platform::writeWholeFile(as, keep, kOwnerOnlyMode);
            if (!kept.ok) {
                qWarning("settings: %s", qPrintable(kept.why));
                continue;
            }
            stored::copyRewritten(as);
            std::lock_guard<std::mutex> held(progress.asideLock);
            progress.keptCopy = as;
        }
    };
    QVariantMap aside, filled;
    QSet<QString> chosen;
    {
        std::lock_guard<std::mutex> held(progress.asideLock);
        aside = progress.setAside;
        filled = progress.filled;
        chosen = progress.chosenUnread;
    }
    // What the run carries of earlier runs, with the settings it chose knowing nothing of the
    // file.
    const auto carried = [&] {
        QJsonObject out = progress.carried;
        if (!chosen.isEmpty()) out.insert(QLatin1String("$chosen"), QJsonArray::fromStringList(chosen.values()));
        return out;
    };
    // The state a copy of the run's starts from: what the file held, and what models filled in
    // for keys it held none of, while that stands.
    const auto base = [&] {
        QVariantMap out = progress.base;
        for (auto it = filled.cbegin(); it != filled.cend(); ++it)
            if (!out.contains(it.key()) && job.values.value(it.key()) == it.value())
                out.insert(it.key(), it.value());
        return out;
    };
    QJsonObject o;
    for (auto it = job.values.begin(); it != job.values.end(); ++it) {
        // Kept aside by an earlier write, not yet out of the store; another value is written.
        if (const auto kept = aside.constFind(it.key()); kept != aside.cend()) {
            if (*kept == it.value()) {
                w.stillAside.insert(it.key(), it.value());
                continue;
            }
            std::lock_guard<std::mutex> held(progress.asideLock);
            progress.setAside.remove(it.key());
        }
        bool ok = true;
        const QJsonValue j = stored::encode(it.value(), &ok);
        if (ok) o.insert(it.key(), j);
    }
    const auto text = [&o] {
        const QJsonDocument doc(o);
        QByteArray t = doc.toJson(QJsonDocument::Compact);
        if (t.size() <= kIndentedBytes) t = doc.toJson(QJsonDocument::Indented);
        return t;
    };
    QByteArray bytes = text();
    const QJsonObject whole = o;
    QStringList leftOut;
    if (bytes.size() > kMaxFileBytes) {
        // Values left out until it fits, the largest first, of those `which` takes. A file this
        // large is written compact: each takes its member's bytes with it.
        const auto leave = [&](const std::function<bool(const QString&)>& which, QStringList& out) {
            std::vector<std::pair<qint64, QString>> sized;
            for (auto it = o.begin(); it != o.end(); ++it)
                if (which(it.key()))
                    sized.emplace_back(QJsonDocument(QJsonObject{{it.key(), it.value()}})
                                               .toJson(QJsonDocument::Compact)
                                               .size() -
                                           1,
                                       it.key());
            std::sort(sized.begin(), sized.end(), std::greater<>());
            qint64 estimate = bytes.size();
            for (const auto& [size, key] : sized) {
                if (estimate <= kMaxFileBytes) break;
                o.remove(key);
                out << key;
                estimate -= size;
            }
            if (!out.isEmpty()) bytes = text();
        };
        // What the program does not store goes first (another version's keys, kept copies):
        // the store's whole document is kept beside the file before they are left out of it.
        QStringList unknown;
        leave([](const QString& key) { return !keys::isStored(key); }, unknown);
        for (const QString& key : unknown) w.setAside.insert(key, job.values.value(key));
        // Of a file read over the limit, which is kept aside whole, the largest values not yet
        // written again are left out next: they hold in memory, and their owners write them
        // back bounded.
        if (job.tooLarge && bytes.size() > kMaxFileBytes)
            leave([&job](const QString& key) { return job.fromFile.contains(key); }, leftOut);
    }
    // Never a file its own reader would not read whole: the last good one stays.
    if (bytes.size() > kMaxFileBytes) {
        w.setAside.clear();
        w.why = QStringLiteral(
                    "%1: not written, it would be %2 bytes, more than the %3 it is read "
                    "up to")
                    .arg(target)
                    .arg(bytes.size())
                    .arg(kMaxFileBytes);
        w.error = EFBIG;
        return w;
    }
    // What the file could not take (replaced, read-only, full, gone) is kept whole in the
    // settings folder, under this run's own name, for a later start to merge into the file.
    const auto keptInstead = [&](const QString& what, int error) {
        w.setAside.clear();
        if (progress.sessionCopy.isEmpty()) progress.sessionCopy = stored::sessionCopyName(job.path);
        makeOwnerOnlyFolder(Defaults::stateDir());
        makeOwnerOnlyFolder(QFileInfo(progress.sessionCopy).absolutePath());
        // With what the run started from, for the next start's merge with the file as it is then.
        const platform::FileWrite kept = platform::writeWholeFile(
            progress.sessionCopy, stored::sessionCopyBytes(o, base(), job.values,
                                                          carried(), progress.origin),
            kOwnerOnlyMode);
        w.sessionCopy = kept.ok ? progress.sessionCopy : QString();
        if (kept.ok) settleMerged();
        w.why = what + (kept.ok ? QStringLiteral("; this run's settings and records are kept in ") +
                                      w.sessionCopy
                                : QStringLiteral("; this run's settings and records could not be "
                                                 "kept either: ") +
                                      kept.why);
        w.error = error;
        return w;
    };
    const auto failed = [&](const platform::FileWrite& f) { return keptInstead(f.why, f.error); };
    // A file that could not be opened as a regular file (a FIFO, a device, no permission), or the
    // user's file that does not read whole (merge conflict markers, broken JSON), is left as it is:
    // the run goes on in its copy, merged when the file reads again.
    if (job.leftAsItIs)
        return keptInstead(job.path + QStringLiteral(": not written over, it could not be read"),
                           EEXIST);
    if (job.heldAside)
        return keptInstead(target + (job.tooLarge ? QStringLiteral(": not written over, it is "
                                                                   "larger than it is read up to")
                                                  : QStringLiteral(": not written over, it does "
                                                                   "not read whole")),
                           EBADMSG);
    // Every settings file, linked or not, is the user's or a tool's too (a folder linked into a
    // dotfiles repository takes a pull like a linked file). It is written only while it holds
    // what this run read or last wrote there, told by its bytes: a file put there since (a pull,
    // an editor's save, another branch's file that took the old one's inode number, another copy
    // of the program's save) is newer than this run's state or another's, and never written
    // over. The same bytes put back (a checkout and back, a stash and pop) are this run's file
    // again, whatever its inode. Looked at here cheaply (there or not, its size), and by its
    // bytes as the new file is swapped in (writeWholeFile's stillOurs).
    // So is a settings file that has become a link since (stow run while the program runs):
    // its path leads to another place than the one read.
    const bool moved = target != progress.target;
    // A file that cannot be read now (an I/O error of a network or FUSE home, no descriptor
    // left) says nothing of another writer: the save waits in the run's copy, with what the run
    // last knew the file to hold, and the file is read again by the next write.
    int unreadError = 0;
    const auto unreadable = [&](const QString& why) {
        w.unknown = true;
        return keptInstead(target + QStringLiteral(": ") + why + QStringLiteral(" (") +
                               QString::fromLocal8Bit(std::strerror(unreadError)) +
                               QStringLiteral("); read again with the next save"),
                           unreadError);
    };
    // Which file is there: -1 none, 0 one that could not be looked at, else 1 (its size).
    const auto lookAt = [&unreadError](const QString& file, qint64* size) {
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
            *size = qint64(st.st_size);
            return S_ISREG(st.st_mode) ? 1 : 2;
        }
        if (errno == ENOENT || errno == ENOTDIR) return -1;
        unreadError = errno;
        return 0;
    };
    // A save whose outcome was not known: the file holds its bytes (it landed), what the run
    // last knew (it did not), or another's.
    if (progress.unknown && !moved) {
        const platform::FileContent now = platform::contentOf(target);
        if (now.exists && now.digest.isEmpty()) {
            unreadError = EIO;
            return unreadable(QStringLiteral("could not be read to tell whether the last save "
                                             "reached it"));
        }
        if (now == progress.unknown->content) {
            progress.content = progress.unknown->content;
            progress.base = progress.unknown->base;
            progress.file = platform::identify(target);
            progress.carried = {};
        }
        progress.unknown.reset();
    }
    progress.unknown.reset();
    const auto holdsOurs = [&progress, &unreadError](const QString& file) {
        const platform::FileIdentity there = platform::identify(file);
        if (there.exists != progress.content.exists) return false;
        if (!there.exists) return true;
        if (QFileInfo(file).size() != progress.content.size) return false;
        const platform::FileContent now = platform::contentOf(file);
        if (now.exists && now.digest.isEmpty()) unreadError = EIO;
        return now == progress.content;
    };
    const auto replacedWhy = [&] {
        const bool gone = !QFileInfo::exists(target);
        return (moved ? QStringLiteral("%1 now names %2, not %3 that was read")
                            .arg(job.path, target, progress.target)
                : gone ? QStringLiteral("%1 is gone since it was read").arg(target)
                       : QStringLiteral("%1 holds another file than the one read").arg(target)) +
               QStringLiteral("; not written over");
    };
    // Something that is no regular file there is refused as such by the write below (EEXIST).
    qint64 thereSize = 0;
    const int there = lookAt(target, &thereSize);
    if (there == 0 && !moved) return unreadable(QStringLiteral("could not be looked at"));
    if (there != 2) {
        const bool exists = there == 1;
        if (moved || exists != progress.content.exists ||
            (exists && thereSize != progress.content.size)) {
            w.replaced = true;
            // Not a missing permission: the file there is another one.
            return keptInstead(replacedWhy(), ESTALE);
        }
    }
    // A file the user made read-only is left as it is, whatever the kernel would let through
    // (a rename over it in a folder that takes new files, or a process that may write anything).
    if (struct stat st {}; ::stat(QFile::encodeName(target).constData(), &st) == 0 &&
                           S_ISREG(st.st_mode) &&
                           ((st.st_mode & 0222) == 0 ||
                            (::access(QFile::encodeName(target).constData(), W_OK) != 0 &&
                             errno == EACCES)))
        return keptInstead(target + QStringLiteral(": read-only, left as it is"), EACCES);
    // Never overwrite a file we could not read whole without keeping it.
    if (job.keepFileAside && !progress.fileKept && QFileInfo::exists(target)) {
        QString as;
        const platform::FileWrite kept =
            keepBeside(target, job.path, &as, [&](const QString& copy) -> platform::FileWrite {
                if (!job.tooLarge)
                    return platform::writeWholeFile(copy, job.unreadBytes, kOwnerOnlyMode);
                // Too large to hold: kept by its name, or copied a piece at a time where its
                // folder takes no new name.
                if (::rename(QFile::encodeName(target).constData(),
                             QFile::encodeName(copy).constData()) == 0) {
                    // It keeps its mode, which an older version left readable to all.
                    QFile::setPermissions(copy, kOwnerOnlyFile);
                    // Nothing is there now for the write to replace.
                    progress.content = {};
                    return {true, 0, {}};
                }
                const int error = errno;
                if (refusedHere(error) || error == EXDEV)
                    return platform::copyWholeFile(target, copy, kOwnerOnlyMode);
                return {false, error ? error : EACCES,
                        target + QStringLiteral(": could not be kept aside as ") + copy};
            });
        if (!kept.ok) return failed(kept);
        progress.fileKept = w.keptFile = true;
    }
    if (!w.setAside.isEmpty()) {
        const platform::FileWrite kept =
            keepBeside(target, job.path, &w.setAsideIn, [&](const QString& copy) {
                return platform::writeWholeFile(
                    copy, QJsonDocument(whole).toJson(QJsonDocument::Compact), kOwnerOnlyMode);
            });
        if (!kept.ok) {
            w.setAside.clear();
            return failed(kept);
        }
        std::lock_guard<std::mutex> held(progress.asideLock);
        for (auto it = w.setAside.cbegin(); it != w.setAside.cend(); ++it)
            progress.setAside.insert(it.key(), it.value());
    }
    w.leftOut = leftOut;
    // A new file would follow the umask and a replaced one keep its old mode. Where the privacy
    // lock grants a linked file alone (its folder takes no new file), it is rewritten in place,
    // its bytes kept whole in the settings folder first, marked with the file they stand for.
    // The user's own file (a link's, outside the settings folder) keeps the mode the user gave
    // it; the program's own is its owner's alone.
    mode_t mode = kOwnerOnlyMode;
    struct stat st {};
    if (progress.linked && ::stat(QFile::encodeName(target).constData(), &st) == 0)
        mode = st.st_mode & 07777;
    const QString copy = wholeCopyOf(job.path);
    if (!copy.isEmpty()) makeOwnerOnlyFolder(QFileInfo(copy).absolutePath());
    // This run's copy, kept while the file could not take its state, first says what the file
    // is about to hold: back after a power loss (its removal not yet on disk), it is merged
    // into the file as the file already is, nothing the run removed since coming back.
    if (!progress.sessionCopy.isEmpty() &&
        platform::writeWholeFile(progress.sessionCopy,
                                 stored::sessionCopyBytes(o, base(), job.values, carried(),
                                                          progress.origin),
                                 kOwnerOnlyMode)
            .ok)
        stored::copyRewritten(progress.sessionCopy);
    const platform::FileWrite file = platform::writeWholeFile(
        job.path, bytes, mode,
        copy.isEmpty() ? platform::WriteMode::atomic : platform::WriteMode::atomicOrInPlace, copy,
        [&](const platform::FileIdentity& rewritten) {
            // With what the save's run started from: a copy not read back (the file restored,
            // the link pointed elsewhere and back) goes on as the run's copy.
            return stored::markedCopy(stored::sessionCopyDoc(o, base(), job.values, carried(),
                                                             progress.origin),
                                      target, rewritten);
        },
        holdsOurs, progress.content.exists ? progress.content.digest : QByteArray());
    if (!file.ok && file.unknown) {
        // Written, but not read back: the next write reads it again and takes it as landed
        // only where it holds these bytes. Until then the run's copy holds the save, measured
        // from what the run last knew the file to hold, which the next start merges once
        // whatever the file holds (the save's own bytes included: merging them again changes
        // nothing).
        progress.unknown = Progress::Unknown{target, platform::contentOf(file.left), job.values};
        unreadError = file.error;
        w.unknown = true;
        return keptInstead(file.why, file.error);
    }
    if (!file.ok && file.error == ESTALE && unreadError != 0 && file.displacedKept.isEmpty()) {
        // The file displaced by the swap could not be read to tell whose it is: it was given
        // back, and nothing says another writer's is there.
        return unreadable(QStringLiteral("could not be read to tell whether it holds what this "
                                         "run last wrote; not written"));
    }
    if (!file.ok && file.overtaken) {
        // Another writer's file took the name as the save was made (a pull renamed over it, an
        // edit in place): it stays the file, and what this save carried stays the run's to add,
        // measured from what the run last knew the file to hold, for the next start to merge.
        w.replaced = true;
        return keptInstead(file.why, ESTALE);
    }
    if (!file.ok && file.error == ESTALE) {
        w.replaced = true;
        // Another's file the swap displaced and could not give back is kept, and said where.
        return keptInstead(replacedWhy() + (file.displacedKept.isEmpty()
                                                ? QString()
                                                : QStringLiteral("; the file the save displaced "
                                                                 "is kept as ") +
                                                      file.displacedKept),
                           ESTALE);
    }
    if (!file.ok) {
        // The same bytes put back as a new file, which the privacy lock does not let this run
        // write (it grants the file it read): not a missing permission of the user's.
        const platform::FileIdentity now = platform::identify(target);
        if (progress.linked && (file.error == EACCES || file.error == EPERM) && now.exists &&
            progress.file.exists && now != progress.file)
            return keptInstead(target + QStringLiteral(" was put back as a new file since it was "
                                                       "read, which the privacy lock does not "
                                                       "let this run write"),
                               ESTALE);
        return failed(file);
    }
    {
        progress.target = target;
        progress.file = file.written;
        progress.content = platform::contentOf(bytes);
        progress.base = job.values;
        progress.carried = {};
        // The file holds this run's settings again: what was kept while it did not is older,
        // and goes last, after the earlier runs' copies it took in.
        settleMerged();
        if (!progress.sessionCopy.isEmpty()) {
            const QString copy = std::exchange(progress.sessionCopy, QString());
            stored::removeCopy(copy);
            stored::dropEmptyCopiesFolder(copy);
        }
    }
    w.ok = true;
    return w;
}

}  // namespace sv
