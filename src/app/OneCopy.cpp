#include "app/OneCopy.h"

#include "app/Reopen.h"
#include "platform/desktop/Desktop.h"
#include "platform/files/FolderLock.h"
#include "platform/files/StoredFile.h"
#include "system/Defaults.h"
#include "system/OwnerOnly.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sv::OneCopy {

namespace {

// How long a later copy waits for the running one to answer: it may still be loading.
constexpr int kHandOverMs = 60000;

// Held for the life of the process: its descriptor is the lock.
platform::FolderLock* lock() {
    static platform::FolderLock* held = [] {
        const QString folder = Defaults::configDir();
        makeOwnerOnlyFolder(folder);
        return new platform::FolderLock(folder);
    }();
    return held;
}

// The file a linked settings file names, which copies with other settings folders may link to
// too: one of them writes it at a time. Locked through a lock file of the program's own named
// for it (Defaults::lockFileFor), never the file itself, which every save replaces. None for a
// settings file that is no link.
platform::FolderLock* fileLock() {
    static platform::FolderLock* held = []() -> platform::FolderLock* {
        const QString settings = Defaults::defaultPath();
        const QString file = platform::writtenPath(settings);
        if (file == QFileInfo(settings).absoluteFilePath()) return nullptr;
        const QString lock = Defaults::lockFileFor(settings);
        makeOwnerOnlyFolder(QFileInfo(lock).absolutePath());
        return new platform::FolderLock(lock, platform::FolderLock::LockFile{});
    }();
    return held;
}

}  // namespace

bool take(int argc, char** argv, const std::function<void()>& answered) {
    platform::FolderLock& l = *lock();
    platform::FolderLock* file = fileLock();
    // The folder first: a copy on this folder hands over as before; then the file it links to.
    const auto both = [&] {
        return (!l.usable() || l.tryLock()) && (!file || !file->usable() || file->tryLock());
    };
    const bool free = both();
    if (answered) answered();
    if (free) {
        // Without a lock the bus alone keeps a later copy out.
        if (!l.usable()) qWarning("one copy: %s; not locked", qPrintable(l.why()));
        return true;
    }
    const bool sharedFile = !l.usable() || l.held();
    bool restart = false;
    {
        QCoreApplication app(argc, argv);
        QElapsedTimer waited;
        waited.start();
        bool said = false;
        while (waited.elapsed() < kHandOverMs) {
            if (ReopenService::askRunning()) {
                if (sharedFile)
                    qWarning("one copy: another copy writes %s, which %s links to; it is shown "
                             "instead",
                             qPrintable(platform::writtenPath(Defaults::defaultPath())),
                             qPrintable(Defaults::defaultPath()));
                return false;
            }
            if (both()) {
                restart = true;  // the running copy ended meanwhile
                break;
            }
            // No answer on this session's bus: a copy of another login (or one still loading)
            // holds the folder. The wait is said at once, not after a silent minute.
            if (!said) {
                said = true;
                // The folder answered: its lock is held by another copy of the program. Said
                // now, never taken for a folder that stalls.
                if (sharedFile)
                    qWarning("one copy: another copy of the program holds the lock on %s, which "
                             "%s links to, and does not answer on this session's bus; waiting up "
                             "to %d s for it to end",
                             qPrintable(platform::writtenPath(Defaults::defaultPath())),
                             qPrintable(Defaults::defaultPath()), kHandOverMs / 1000);
                else
                    qWarning("one copy: another copy of the program (of another login, or still "
                             "loading) holds the lock on %s and does not answer on this "
                             "session's bus; waiting up to %d s for it to end",
                             qPrintable(Defaults::configDir()), kHandOverMs / 1000);
                platform::notify(QStringLiteral("솔벨리막이 이미 실행 중이에요"),
                                 QStringLiteral("같은 설정을 쓰는 솔벨리막이 끝나기를 1분까지 "
                                                "기다렸다가 시작해요"),
                                 QDBusConnection::sessionBus());
            }
            QThread::msleep(100);
        }
        if (!restart) {
            // A copy with another settings folder whose file links to the same one: two writing
            // it would each take the other's changes for the user's.
            if (sharedFile)
                qWarning(
                    "one copy: another copy, with another settings folder, writes %s, which %s "
                    "links to, and does not answer; this one ends",
                    qPrintable(platform::writtenPath(Defaults::defaultPath())),
                    qPrintable(Defaults::defaultPath()));
            else
                qWarning("one copy: another copy holds %s but does not answer; this one ends",
                         qPrintable(Defaults::configDir()));
            platform::notify(QStringLiteral("솔벨리막을 시작하지 않았어요"),
                             sharedFile ? QStringLiteral("다른 솔벨리막이 같은 설정 파일을 쓰고 "
                                                         "있어요. 그쪽을 끝낸 뒤 다시 열어 주세요")
                                        : QStringLiteral("다른 로그인에서 같은 설정으로 실행 "
                                                         "중이에요. 그쪽을 끝낸 뒤 다시 열어 "
                                                         "주세요"),
                             QDBusConnection::sessionBus(), true);
            return false;
        }
    }
    // Started over as the program, as if launched now: the lock's descriptor closes on exec and
    // is taken again there.
    ::execv("/proc/self/exe", argv);
    qWarning("one copy: could not start over: %s", std::strerror(errno));
    return false;
}

}  // namespace sv::OneCopy
