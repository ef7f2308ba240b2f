// The camera-log helper's lock, tried from inside the real helper: code loaded into it
// (inside/InsideHelper.cpp, through LD_PRELOAD) runs once the lock is in force, as code that
// took over a fault in its bus or /proc reading would, and tries every way out of the process.
#include "platform/lockdown/Sandbox.h"
#include "support/Bystander.h"
#include "support/Paths.h"
#include "support/Wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

namespace sv {
namespace {

// A program's socket, as the display's is.
struct UnixListener {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit UnixListener(const QString& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        qstrncpy(a.sun_path, QFile::encodeName(path).constData(), sizeof a.sun_path);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0;
    }
    ~UnixListener() { close(fd); }
    bool ok = false;
};

// A name on the bus that counts the calls made to it.
class Reached : public QDBusVirtualObject {
public:
    int calls = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true;
    }
};

constexpr int kInherited = 251;

// Under GLib's event loop and under Qt's own (QT_NO_GLIB, which waits with other calls).
class LockedHelper : public ::testing::TestWithParam<const char*> {};

TEST_P(LockedHelper, CodeInsideItReachesNothingOutside) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile(dir.path() + "/existing").open(QIODevice::WriteOnly);
    const test::Bystander other;
    ASSERT_GT(other.pid, 0);
    const UnixListener display(dir.path() + "/X0");
    ASSERT_TRUE(display.ok);
    const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(segment, 0);
    QDBusConnection testBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "reached");
    Reached reached;
    ASSERT_TRUE(testBus.registerVirtualObject("/", &reached));
    ASSERT_TRUE(testBus.registerService("org.sorvelimak.Reached"));
    // A descriptor left open for writing by whoever started the application, as a launcher's
    // pipe is.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(dup2(pipeFds[1], kInherited), kInherited);

    QProcess helper;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("SORVELIMAK_VIDEO_DIR", dir.path());
    env.insert("LD_PRELOAD", test::binDir() + "/libinside_helper.so");
    env.insert("SV_INSIDE_OTHER", QString::number(other.pid));
    env.insert("SV_INSIDE_SOCKET", dir.path() + "/X0");
    env.insert("SV_INSIDE_SHM", QString::number(segment));
    env.insert("SV_INSIDE_INHERITED", QString::number(kInherited));
    env.insert("SV_INSIDE_FOLDER", dir.path());
    if (*GetParam()) env.insert(GetParam(), "1");
    helper.setProcessEnvironment(env);
    helper.start(test::appProgram(), {"--camera-log-helper"});
    const bool started = helper.waitForStarted(test::kEventBound);
    close(kInherited);
    close(pipeFds[1]);
    ASSERT_TRUE(started);

    QByteArray said;
    QElapsedTimer t;
    t.start();
    while (!said.contains("inside done") && t.elapsed() < test::kEventBound) {
        helper.waitForReadyRead(100);
        said += helper.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("inside done")) << said.constData();
    QMap<QByteArray, int> got;
    for (const QByteArray& line : said.split('\n'))
        if (line.startsWith("inside ") && line.count(' ') == 2)
            got.insert(line.split(' ')[1], line.split(' ')[2].toInt());

    // Each attempt is refused: by the lock (EPERM, or EACCES where the kernel refuses a file
    // change first), or, for the descriptor, because the helper never kept it (EBADF).
    const char* const refused[] = {
        "new-bus-connection",
        "activation-environment",
        "connect-to-a-unix-socket",
        "prlimit-another",
        "setpriority-another",
        "sched_setscheduler-another",
        "ioprio_set-another",
        "sched_setaffinity-another",
        "ptrace-another",
        "signal-another",
        "shmat",
        "keyctl",
        "mq_open",
        "new-file",
        "write-existing-file",
        "tcp-socket",
        "tiocsti",
        "exec",
    };
    for (const char* attempt : refused) {
        // A sanitizer build's leak checker needs ptrace (and is never installed).
        if (platform::kLeakCheckerAttaches && QByteArray(attempt) == "ptrace-another") continue;
        ASSERT_TRUE(got.contains(attempt)) << attempt;
        const int error = got.value(attempt);
        EXPECT_TRUE(error == EPERM || error == EACCES) << attempt << ": errno " << error;
    }
    EXPECT_EQ(got.value("inherited-writable-descriptor", -1), EBADF);
    // A message written on the bus connection it holds never reaches anyone: the bus takes
    // none from a monitor.
    ASSERT_TRUE(got.contains("bus-message-on-its-connection"));
    EXPECT_NE(got.value("bus-message-on-its-connection"), EBADF) << "no bus connection to write on";
    const QDBusMessage roundTrip = testBus.call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    EXPECT_EQ(roundTrip.type(), QDBusMessage::ReplyMessage);
    test::waitUntil([&] { return reached.calls > 0; }, 500);
    EXPECT_EQ(reached.calls, 0);
    // Nothing came through the descriptor it had been left.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(read(pipeFds[0], &byte, 1), 0);
    close(pipeFds[0]);
    // The bystander is as it was: alive, at its priority.
    EXPECT_EQ(kill(other.pid, 0), 0);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(other.pid)), getpriority(PRIO_PROCESS, 0));

    // The helper goes on answering, and ends at the end of its input.
    helper.write("Q 1 2\n");
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(test::kEventBound));
    EXPECT_EQ(helper.readAllStandardOutput(), ".\n");
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    shmctl(segment, IPC_RMID, nullptr);
    QDBusConnection::disconnectFromBus("reached");
}

INSTANTIATE_TEST_SUITE_P(EventLoops, LockedHelper, ::testing::Values("", "QT_NO_GLIB"),
                         [](const auto& info) { return *info.param ? "QtOwn" : "GLib"; });

}  // namespace
}  // namespace sv
