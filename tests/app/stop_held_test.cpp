// A stop signal while the window's thread is held in the kernel (a folder that does not
// answer): the program ends all the same, once the settings write it had under way is on disk.
#include "app/Ending.h"
#include "support/StalledFolder.h"
#include "support/StalledMount.h"
#include "support/Wait.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sv::test {
namespace {

// Whether the process's main thread waits in a look at a file's attributes.
bool heldInAStat(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const long call = f.readAll().split(' ').value(0).toLong();
    for (long stat : {long(SYS_newfstatat), long(SYS_statx)
#ifdef SYS_stat
                      , long(SYS_stat)
#endif
         })
        if (call == stat) return true;
    return false;
}

TEST(StopWhileHeld, ASignalEndsTheProgramOnceThePendingWriteIsOnDisk) {
    StalledFolder settings;
    StalledMount fonts;
    if (!settings.mounted() || !fonts.mounted())
        GTEST_SKIP() << "no right to mount a FUSE file system here";
    fonts.stallUnread();
    settings.hold();
    const QByteArray path = QFile::encodeName(settings.path() + QStringLiteral("/defaults.json"));
    const QByteArray held = QFile::encodeName(fonts.file());
    int ready[2], said[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe2(said, O_NONBLOCK), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program's start as main makes it, then its window's thread held in the kernel.
        ::dup2(said[1], STDERR_FILENO);
        takeStopSignals();
        static Defaults store{QString::fromLocal8Bit(path)};
        store.writeInBackground();
        endAfterWritesOf(&store);
        store.set(QStringLiteral("heldWrite"), 7);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
        struct stat st;
        ::stat(held.constData(), &st);
        ::_exit(99);
    }
    ::close(ready[1]);
    ::close(said[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ASSERT_TRUE(waitUntil([&] { return heldInAStat(child); })) << "not held";
    ASSERT_TRUE(waitUntil([&] { return settings.waiting() >= 1; })) << "no write under way";

    ::kill(child, SIGTERM);
    QByteArray out;
    const auto read = [&] {
        char buf[512];
        for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) out.append(buf, int(n));
        return out;
    };
    // The signal is not taken by the held thread: the end waits only for the write.
    ASSERT_TRUE(waitUntil([&] { return read().contains("ends without it"); }, 3 * kEventBound))
        << out.toStdString();
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "ended before its write";
    settings.answer();
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    QFile file(settings.backing() + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("heldWrite"));
    ::close(ready[0]);
    ::close(said[0]);
    fonts.release();
}

}  // namespace
}  // namespace sv::test
