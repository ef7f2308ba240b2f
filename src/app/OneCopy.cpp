#include "app/OneCopy.h"

#include "app/Reopen.h"
#include "platform/desktop/Desktop.h"
#include "platform/files/FolderLock.h"
#include "system/Defaults.h"
#include "system/OwnerOnly.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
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

}  // namespace

bool take(int argc, char** argv) {
    platform::FolderLock& l = *lock();
    if (l.tryLock()) return true;
    if (!l.usable()) {
        // Without a lock the bus alone keeps a later copy out.
        qWarning("one copy: %s; not locked", qPrintable(l.why()));
        return true;
    }
    bool restart = false;
    {
        QCoreApplication app(argc, argv);
        QElapsedTimer waited;
        waited.start();
        bool said = false;
        while (waited.elapsed() < kHandOverMs) {
            if (ReopenService::askRunning()) return false;
            if (l.tryLock()) {
                restart = true;  // the running copy ended meanwhile
                break;
            }
            // No answer on this session's bus: a copy of another login (or one still loading)
            // holds the folder. The wait is said at once, not after a silent minute.
            if (!said) {
                said = true;
                platform::notify(QStringLiteral("솔벨리막이 이미 실행 중이에요"),
                                 QStringLiteral("같은 설정을 쓰는 솔벨리막이 끝나기를 1분까지 "
                                                "기다렸다가 시작해요"),
                                 QDBusConnection::sessionBus());
            }
            QThread::msleep(100);
        }
        if (!restart) {
            qWarning("one copy: another copy holds %s but does not answer; this one ends",
                     qPrintable(Defaults::configDir()));
            platform::notify(QStringLiteral("솔벨리막을 시작하지 않았어요"),
                             QStringLiteral("다른 로그인에서 같은 설정으로 실행 중이에요. 그쪽을 "
                                            "끝낸 뒤 다시 열어 주세요"),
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
