// The helper child: its request rules, its recorder of node holders, and the real process.
#include "camerawatch/LogHelper.h"
#include "node_holder.h"
#include "platform/camerawatch/DesktopNames.h"
#include "platform/camerawatch/Recorder.h"
#include "platform/camerawatch/VideoNodes.h"
#include "support/Paths.h"
#include "support/StalledMount.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <future>

namespace sv {
namespace {

using Query = platform::LogSource::Query;

platform::LogEntry entry(double t, const QString& message, long long pid = 0,
                         const QString& path = {}) {
    platform::LogEntry e;
    e.time = t;
    e.pid = pid;
    e.path = path;
    e.message = message;
    return e;
}

TEST(LogHelperSession, AnswersEveryLineWithExactBytes) {
    platform::LogSource source;
    source.add(Query::indicator, entry(100.5, "Sorted active attributions: [cam] Cam (org.x.Cam)"));
    source.add(Query::client, entry(101.9, "open", 512, "/opt/cam/cam"));
    source.add(Query::permission,
               entry(102, "AUTHREQ_CTX: msgID=7, service=kTCCServiceCamera, preflight=no"));
    source.add(Query::permission,
               entry(102,
                     "AUTHREQ_ATTRIBUTION: msgID=7, responsible={TCCDProcess: "
                     "identifier=org.x.Cam, pid=512, binary_path=/opt/cam/cam}"));
    std::vector<bool> streams;
    LogHelper::Session s(source, {1, "/self"}, [&](bool on) { streams.push_back(on); });

    const QByteArray client =
        R"({"client":true,"identifier":"cam","key":"c512@101","path":"/opt/cam/cam","pid":512,"preflight":false,"time":101.9})";
    const QByteArray permission =
        R"({"client":false,"identifier":"org.x.Cam","key":"7@102","path":"/opt/cam/cam","pid":512,"preflight":false,"time":102})";
    struct Case {
        QByteArray line;
        QByteArray answer;
    };
    const Case cases[] = {
        {"S 1", ".\n"},
        {"S 1", ".\n"},
        {"S 0", ".\n"},
        {"S yes", ".\n"},
        {"I 100 101", R"({"cams":[{"id":"org.x.Cam","name":"Cam"}],"time":100.5})"
                      "\n.\n"},
        {"I 0 99", ".\n"},
        {"  C   100   103  ", client + "\n" + permission + "\n.\n"},
        {"Q 100 103\r", permission + "\n.\n"},
        {"Q 103 100", ".\n"},
        {"Q 100 100", ".\n"},
        {"Q nan 103", ".\n"},
        {"Q 1e400 103", ".\n"},
        {"Q 100", ".\n"},
        {"Q 100 103 104", ".\n"},
        {"q 100 103", ".\n"},
        {"X 100 103", ".\n"},
        {"", ".\n"},
        {".", ".\n"},
        {"Q \xff 103", ".\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.answer(c.line), c.answer) << c.line.constData();
    EXPECT_EQ(streams, (std::vector<bool>{true, true, false, false}));
}

using test::NodeHolder;

TEST(Recorder, NewHoldersAreLoggedWithPidAndExe) {
    QTemporaryDir dir;
    const QString node = dir.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);
    QFile(dir.path() + "/videoX").open(QIODevice::WriteOnly);  // not a node name
    ASSERT_EQ(platform::listNodes(dir.path()).size(), 1u);

    platform::LogSource log;
    platform::Recorder rec(log, getpid(), LogHelper::ownIdentifier(), dir.path());
    rec.now = [] { return 500.0; };
    QStringList pushed;
    rec.onUsers = [&](const QString& m) { pushed << m; };
    rec.scan();
    EXPECT_EQ(pushed, QStringList{"Sorted active attributions: "});

    NodeHolder holder(node);
    rec.scan();
    const auto clients = log.entries(Query::client, 0, 1000);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].pid, holder.pid());
    EXPECT_EQ(clients[0].path, platform::processExe(holder.pid()));
    EXPECT_FALSE(clients[0].path.isEmpty());
    ASSERT_EQ(pushed.size(), 2);
    const auto users = LogHelper::cams(pushed.last());
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].name, "sleep");

    rec.scan();  // nothing new: no second client, no second users line
    EXPECT_EQ(log.entries(Query::client, 0, 1000).size(), 1u);
    EXPECT_EQ(pushed.size(), 2);

    // Our own hold is named with our own identifier.
    QFile mine(node);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    rec.scan();
    EXPECT_TRUE(pushed.last().contains("(kr.vostrel.sorvelimak)"));
}

TEST(VideoNodes, ProcessesThatGoOrHideAreSkipped) {
    QTemporaryDir dir;
    const QString node = dir.path() + "/video3";
    QFile(node).open(QIODevice::WriteOnly);
    const auto nodes = platform::listNodes(dir.path());
    // A stand-in /proc: one process holding the node, one whose files vanished, one unreadable,
    // one whose descriptor dangles, and an executable that was deleted.
    QTemporaryDir proc;
    QDir(proc.path()).mkpath("10/fd");
    QFile::link(node, proc.path() + "/10/fd/3");
    QFile::link("/nonexistent/bin/app (deleted)", proc.path() + "/10/exe");
    QDir(proc.path()).mkpath("11");  // gone mid-scan: no fd folder
    QDir(proc.path()).mkpath("12/fd");
    chmod(QFile::encodeName(proc.path() + "/12/fd").constData(), 0);
    QDir(proc.path()).mkpath("13/fd");
    QFile::link(dir.path() + "/gone", proc.path() + "/13/fd/4");
    QDir(proc.path()).mkpath("self");

    const auto held = platform::holders(nodes, proc.path());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.at(node), (std::set<long long>{10}));
    EXPECT_EQ(platform::processExe(10, proc.path()), "/nonexistent/bin/app");
    EXPECT_EQ(platform::processExe(11, proc.path()), "");
    chmod(QFile::encodeName(proc.path() + "/12/fd").constData(), 0700);
}

// An open file is looked at itself only when its link's text may name a node: under /dev, or a
// node's very path. The same file by another name (a hard link of the stand-in node, as any
// file outside /dev is to the scan) is never looked at, so it is no holder.
TEST(VideoNodes, OnlyAFileThatMayBeANodeIsLookedAt) {
    QTemporaryDir dir, other;
    const QString node = dir.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);
    const QString sameFile = other.path() + "/elsewhere";
    ASSERT_EQ(link(QFile::encodeName(node).constData(), QFile::encodeName(sameFile).constData()),
              0);
    const auto nodes = platform::listNodes(dir.path());
    QTemporaryDir proc;
    QDir(proc.path()).mkpath("20/fd");
    QFile::link(node, proc.path() + "/20/fd/3");
    QDir(proc.path()).mkpath("21/fd");
    QFile::link(sameFile, proc.path() + "/21/fd/3");
    QFile::link("/dev/null", proc.path() + "/21/fd/4");
    const auto held = platform::holders(nodes, proc.path());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held.at(node), (std::set<long long>{20}));
}

// A process keeps a file open on a mount whose server has gone: any stat of that file waits in
// the kernel for as long as the mount stalls. The scan of every process's open files never
// makes one, and ends at once.
TEST(VideoNodes, AFileOnAStalledMountNeverHoldsTheScan) {
    test::StalledMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    QTemporaryDir dir;
    const QString node = dir.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);
    NodeHolder camera(node);
    mount.stall();
    // A desktop entry of the user's names a program on the mount.
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications");
    QFile entry(data.path() + "/applications/org.example.Remote.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Remote\nExec=" +
                QFile::encodeName(mount.file()) + " %U\n");
    entry.close();
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    platform::reloadDesktopApps();
    const auto nodes = platform::listNodes(dir.path());
    auto scan = std::async(std::launch::async, [&] {
        // Programs are named as their paths read, never looked at.
        const auto named = platform::desktopAppForExe(mount.file());
        EXPECT_TRUE(named && named->name == "Remote");
        EXPECT_EQ(platform::processExe(mount.holder()), "/usr/bin/sleep");
        return platform::holders(nodes);
    });
    const bool ended = scan.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the scan waits on the stalled mount";
    EXPECT_EQ(mount.waitingFrom(::getpid()), 0) << qPrintable(mount.waiters());
    mount.release();  // a scan still waiting fails now, and ends
    const auto held = scan.get();
    qputenv("XDG_DATA_HOME", savedData);
    platform::reloadDesktopApps();
    ASSERT_EQ(held.count(node), 1u);
    EXPECT_EQ(held.at(node), (std::set<long long>{camera.pid()}));
}

// Starts the real program as the camera-log helper, looking for video nodes in `videoDir`,
// with `more` in its environment.
bool startHelper(QProcess& p, const QString& videoDir, const QStringList& more = {}) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("SORVELIMAK_VIDEO_DIR", videoDir);
    for (const QString& setting : more)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(test::appProgram(), {"--camera-log-helper"});
    return p.waitForStarted(test::kEventBound);
}

TEST(LogHelperProcess, ScriptGivesExactOutputAndEndsAtEndOfInput) {
    QTemporaryDir dir;
    QProcess p;
    ASSERT_TRUE(startHelper(p, dir.path()));
    p.write("Q 1 2\nq 1 2\n   \nI 1 0\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), ".\n.\n.\n.\n");
}

// The helper parses messages from any bus peer and reads /proc, so it locks itself once its
// connections are made: no new privileges, and one seccomp filter that allows only the calls it
// makes. The lock must not blind it: it still sees another process holding the camera. Qt's
// own event loop (QT_NO_GLIB, a setting the helper inherits from the user) waits with other
// calls than GLib's: it runs as well, and nothing it needs is refused.
TEST(LogHelperProcess, RunsLockedAndStillSeesWhoHoldsTheCamera) {
    QTemporaryDir dir;
    const QString node = dir.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);
    NodeHolder holder(node);

    for (const QStringList& loop : {QStringList{}, QStringList{"QT_NO_GLIB=1"}}) {
        SCOPED_TRACE(loop.join(' ').toStdString());
        QProcess p;
        ASSERT_TRUE(startHelper(p, dir.path(), loop));
        // An answer means the helper is past its start and its first look at the nodes.
        p.write("C 0 4000000000\n");
        QByteArray answer;
        QElapsedTimer t;
        t.start();
        while (!answer.endsWith(".\n") && t.elapsed() < test::kEventBound) {
            p.waitForReadyRead(200);
            answer += p.readAllStandardOutput();
        }
        ASSERT_TRUE(answer.endsWith(".\n"))
            << answer.constData() << p.readAllStandardError().constData();

        QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
        ASSERT_TRUE(status.open(QIODevice::ReadOnly));
        QMap<QByteArray, QByteArray> fields;
        for (const QByteArray& line : status.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
        }
        EXPECT_EQ(fields.value("NoNewPrivs"), "1");
        EXPECT_EQ(fields.value("Seccomp"), "2");  // filter mode
        EXPECT_EQ(fields.value("Seccomp_filters"), "1");

        QList<long long> pids;
        for (const QByteArray& line : answer.split('\n'))
            if (line.startsWith('{'))
                pids << QJsonDocument::fromJson(line).object().value("pid").toInteger();
        EXPECT_TRUE(pids.contains(holder.pid())) << answer.constData();

        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(test::kEventBound));
        EXPECT_EQ(p.exitCode(), 0);
        const QByteArray log = p.readAllStandardError();
        EXPECT_FALSE(log.contains("refused")) << log.constData();
    }
}

// A helper whose loop cannot run, its every turn refused (as Qt's event loop was when its wait
// was not allowed), ends and says so once, rather than spin at a full core and flood its log.
TEST(LogHelperProcess, ALoopOfRefusedCallsEndsTheHelperWithOneLine) {
    QTemporaryDir dir;
    QProcess p;
    ASSERT_TRUE(startHelper(
        p, dir.path(),
        {"LD_PRELOAD=" + test::binDir() + "/libinside_helper.so", "SV_INSIDE_FLOOD=spin"}));
    ASSERT_TRUE(p.waitForFinished(test::kEventBound));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.exitCode(), 0);
    const QByteArray log = p.readAllStandardError();
    EXPECT_EQ(log.count("refused without end"), 1) << log.constData();
    EXPECT_LE(log.count('\n'), 25) << log.constData();
}

}  // namespace
}  // namespace sv
