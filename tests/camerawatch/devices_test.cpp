// Who holds the camera nodes: the look that reads again only what may have changed, and the
// application's devices, which count the kernel's reports on the main thread and leave reading
// /proc to a worker of their own.
#include "camerawatch/NodeDevices.h"
#include "node_holder.h"
#include "platform/camerawatch/VideoNodes.h"
#include "support/Crowd.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sv {
namespace {

using test::NodeHolder;

// A stand-in /proc: processes with open files and threads whose time on the CPU the test sets.
class FakeProc {
public:
    // Process `pid` with threads (their ids and times) and open files (descriptor → target).
    void process(long long pid, const std::vector<std::pair<long long, long long>>& threads,
                 const std::map<int, QString>& files) {
        const QString dir = root.path() + '/' + QString::number(pid);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + "/fd");
        for (const auto& [fd, target] : files)
            QFile::link(target, dir + "/fd/" + QString::number(fd));
        for (const auto& [tid, ns] : threads) ran(pid, tid, ns);
    }
    // Thread `tid` of `pid` has run `ns` nanoseconds so far (the main thread's are the
    // process's own too).
    void ran(long long pid, long long tid, long long ns) {
        const QString dir = root.path() + QStringLiteral("/%1/task/%2").arg(pid).arg(tid);
        QDir().mkpath(dir);
        for (const QString& at : {dir, root.path() + '/' + QString::number(pid)}) {
            QFile f(at + "/schedstat");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::number(ns) + " 0 1\n");
            if (tid != pid) break;
        }
    }
    void open(long long pid, int fd, const QString& target) {
        QFile::link(target, root.path() + QStringLiteral("/%1/fd/%2").arg(pid).arg(fd));
    }
    void end(long long pid) { QDir(root.path() + '/' + QString::number(pid)).removeRecursively(); }
    void endThread(long long pid, long long tid) {
        QDir(root.path() + QStringLiteral("/%1/task/%2").arg(pid).arg(tid)).removeRecursively();
    }
    QTemporaryDir root;
};

// Held sets of process ids by node, as a look answers.
using Held = std::map<QString, std::set<long long>>;

TEST(HolderScan, ALookReadsOnlyWhatMayHaveChanged) {
    QTemporaryDir dir;
    const QString node = dir.path() + "/video0", other = dir.path() + "/video1";
    QFile(node).open(QIODevice::WriteOnly);
    QFile(other).open(QIODevice::WriteOnly);
    const auto nodes = platform::listNodes(dir.path());
    ASSERT_EQ(nodes.size(), 2u);
    std::map<int, QString> many;
    for (int fd = 0; fd < 100; ++fd) many[fd] = "/elsewhere/" + QString::number(fd);

    FakeProc proc;
    proc.process(10, {{10, 100}}, {{3, node}});            // a holder
    proc.process(11, {{11, 200}}, {{3, "/elsewhere/x"}});  // holds something else
    proc.process(12, {{12, 300}, {13, 5}}, many);          // many files, two threads
    proc.process(14, {}, {{3, other}});                    // its threads cannot be read
    platform::HolderScan scan(proc.root.path());

    struct Step {
        const char* what;
        std::function<void()> change;
        bool opened;
        int read;  // processes whose files are read
        Held held;
    };
    const Step steps[] = {
        {"the first look reads all", [] {}, true, 4, {{node, {10}}, {other, {14}}}},
        // Holders are read at every look, for they may let go; so is one whose threads'
        // times cannot be read. The rest did not run.
        {"nothing ran", [] {}, true, 2, {{node, {10}}, {other, {14}}}},
        {"one that ran opened the node",
         [&] { proc.ran(11, 11, 201), proc.open(11, 4, node); },
         true,
         3,
         {{node, {10, 11}}, {other, {14}}}},
        {"a thread ended",
         [&] { proc.endThread(12, 13); },
         true,
         4,
         {{node, {10, 11}}, {other, {14}}}},
        {"a thread came", [&] { proc.ran(12, 15, 0); }, true, 4, {{node, {10, 11}}, {other, {14}}}},
        // Without an open since, one that ran is not read: it cannot have come to hold one.
        {"no open since",
         [&] { proc.ran(12, 12, 400); },
         false,
         3,
         {{node, {10, 11}}, {other, {14}}}},
        // A new process is read, with an open since or not (it may have inherited a holder's).
        {"a new process",
         [&] {
             proc.process(16, {{16, 1}}, {{5, node}});
         },
         false,
         4,
         {{node, {10, 11, 16}}, {other, {14}}}},
        {"a holder ended", [&] { proc.end(10); }, true, 4, {{node, {11, 16}}, {other, {14}}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(scan.look(nodes, s.opened), s.held);
        EXPECT_EQ(scan.work().read, s.read);
    }
    EXPECT_EQ(scan.work().processes, 4);

    // Other nodes: everything is read again.
    const std::vector<platform::VideoNode> one(nodes.begin(), nodes.begin() + 1);
    EXPECT_EQ(scan.look(one), (Held{{node, {11, 16}}}));
    EXPECT_EQ(scan.work().read, 4);
    EXPECT_GE(scan.work().files, 104);
}

// The real kernel: a process that was looked at before it opened the node is found at the next
// look (its time on the CPU moved), among a crowd of sleepers with many files that are not read
// again; one that lets go is seen to.
TEST(HolderScan, FindsALateOpenerAmongSleepersWithManyFiles) {
    QTemporaryDir dir;
    const QString node = dir.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);
    const auto nodes = platform::listNodes(dir.path());
    test::Crowd crowd(4, 3000);
    ASSERT_EQ(crowd.pids().size(), 4u);
    NodeHolder late(node, true);
    platform::HolderScan scan;
    EXPECT_TRUE(scan.look(nodes).empty());
    const long long first = scan.work().files;
    EXPECT_GE(first, 4 * 3000);

    late.open();
    EXPECT_EQ(scan.look(nodes), (Held{{node, {late.pid()}}}));
    // The crowd slept: none of its 12,000 files was read again.
    for (const pid_t pid : crowd.pids()) EXPECT_FALSE(scan.readLast(pid)) << pid;
    EXPECT_TRUE(scan.readLast(late.pid()));

    late.p.kill();
    late.p.waitForFinished();
    EXPECT_TRUE(scan.look(nodes, false).empty());
}

// The application's devices: the counts of opens and closes say the node runs, less this
// process's own files on it, all read on a thread of their own.
class NodeDevicesTest : public ::testing::Test {
protected:
    NodeDevicesTest() {
        node = dir.path() + "/video0";
        QFile(node).open(QIODevice::WriteOnly);
    }
    // The devices, once their first look has told the nodes.
    std::unique_ptr<NodeDevices> make() {
        auto d = std::make_unique<NodeDevices>(dir.path());
        d->onRunningChanged = [this] { ++changes; };
        EXPECT_TRUE(test::waitUntil([&] { return d->told() >= 1; }));
        return d;
    }
    bool runs(NodeDevices& d) { return d.running(d.list()); }
    QTemporaryDir dir;
    QString node;
    int changes = 0;
};

TEST_F(NodeDevicesTest, AnotherProcesssUseRunsTheNodeAndOursDoesNot) {
    auto d = make();
    EXPECT_FALSE(runs(*d));
    // Our own open is counted, and taken back by the reading of our files.
    QFile mine(node);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    const int looks = d->looks();
    ASSERT_TRUE(test::waitUntil([&] { return d->looks() > looks; }));
    QCoreApplication::processEvents();  // what the look told, if anything
    EXPECT_FALSE(runs(*d));
    EXPECT_EQ(changes, 0);
    {
        NodeHolder other(node);
        ASSERT_TRUE(test::waitUntil([&] { return runs(*d); }));
        EXPECT_EQ(changes, 1);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !runs(*d); }));
    EXPECT_EQ(changes, 2);
    mine.close();
}

// A process that held the node before the devices were made (its open was never counted) is
// found by the worker's reading, and its end is seen too.
TEST_F(NodeDevicesTest, AHolderFromBeforeTheWatchIsFound) {
    auto holder = std::make_unique<NodeHolder>(node);
    auto d = make();
    EXPECT_TRUE(runs(*d));
    holder.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !runs(*d); }));
}

// Another program opens and closes the node without end while one holds it: the kernel's queue
// overflows over and over, the counts start afresh each time, and the holder is found by
// reading (at most once a second): the node runs throughout, and stops once the holder lets go.
TEST_F(NodeDevicesTest, AHolderStaysSeenWhileAnotherFloodsTheNode) {
    NodeHolder holder(node);
    auto d = make();
    ASSERT_TRUE(test::waitUntil([&] { return runs(*d); }));
    const int ran = changes;
    const QByteArray path = QFile::encodeName(node);
    const pid_t flood = fork();
    if (flood == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that ends early
        for (;;)
            if (const int fd = open(path.constData(), O_RDONLY); fd >= 0) close(fd);
    }
    ASSERT_GT(flood, 0);
    const int looks = d->looks();
    ASSERT_TRUE(test::waitUntil([&] { return d->looks() > looks + 10 && d->overflows() > 2; }));
    EXPECT_TRUE(runs(*d));
    EXPECT_EQ(changes, ran) << "the node stopped running meanwhile";
    kill(flood, SIGKILL);
    waitpid(flood, nullptr, 0);
    holder.p.kill();
    holder.p.waitForFinished();
    EXPECT_TRUE(test::waitUntil([&] { return !runs(*d); }));
}

// A use that ends while another program floods the node, or right after: its close may be
// dropped by the kernel without a word (one overflow is said at a time), with the queue it
// left still to read. The counts start afresh once that is read through, and the end is seen.
TEST_F(NodeDevicesTest, AUseThatEndsAroundAFloodIsSeenToEnd) {
    const struct {
        const char* what;
        bool holderFirst;
    } cases[] = {{"the holder ends before the flood", true}, {"the flood ends first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = std::make_unique<NodeHolder>(node);
        auto d = make();
        ASSERT_TRUE(test::waitUntil([&] { return runs(*d); }));
        const QByteArray path = QFile::encodeName(node);
        const pid_t flood = fork();
        if (flood == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;)
                if (const int fd = open(path.constData(), O_RDONLY); fd >= 0) close(fd);
        }
        ASSERT_GT(flood, 0);
        // Ended soon after the first overflow, while the kernel's queue is still full.
        ASSERT_TRUE(test::waitUntil([&] { return d->overflows() > 0; }));
        test::spinFor(300);
        if (c.holderFirst) holder.reset();
        kill(flood, SIGKILL);
        waitpid(flood, nullptr, 0);
        holder.reset();
        EXPECT_TRUE(test::waitUntil([&] { return !runs(*d); }));
    }
}

}  // namespace
}  // namespace sv
