// The built program quits soon after a stop signal whatever its camera's reader or its
// camera-log helper is doing, with what the quit saves saved, and leaves no helper behind.
#include "platform/camera/Stills.h"
#include "program_rig.h"
#include "support/StalledMount.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

// Bytes a thread has read so far (/proc's I/O count).
long long bytesRead(qint64 pid, const QString& tid) {
    QFile io(u"/proc/%1/task/%2/io"_s.arg(pid).arg(tid));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return 0;
}

// Holds the thread of a process that reads a file as it next enters a read of it, the way a
// file system that stops answering holds a reader: the thread stays in the call until its
// process ends. Its tracer (the test) waits for its end.
class HeldReader {
public:
    ~HeldReader() { release(); }
    void release() {
        if (tid_ > 0 && !gone_) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
        tid_ = 0;
    }

    // The reader is the thread that reads the most over a second.
    bool hold(qint64 pid, const QString& file) {
        const QString tasks = u"/proc/%1/task"_s.arg(pid);
        std::map<QString, long long> before;
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            before[tid] = bytesRead(pid, tid);
        test::spinFor(1000);
        long long most = 0;
        for (const auto& [tid, read] : before) {
            const long long more = bytesRead(pid, tid) - read;
            if (more > most) {
                most = more;
                tid_ = pid_t(tid.toLongLong());
            }
        }
        if (tid_ <= 0 || ptrace(PTRACE_SEIZE, tid_, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
            tid_ = 0;
            return false;
        }
        ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr);
        QElapsedTimer t;
        t.start();
        int status = 0;
        // A reader of a recording reads many times a second.
        while (t.elapsed() < 10000) {
            const pid_t got = waitpid(tid_, &status, __WALL | WNOHANG);
            if (got == 0) {
                usleep(1000);
                continue;
            }
            if (got < 0 || !WIFSTOPPED(status)) break;
            int pass = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                ptrace(PTRACE_GET_SYSCALL_INFO, tid_, sizeof info, &info);
                const bool reading = info.entry.nr == SYS_read || info.entry.nr == SYS_pread64;
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY && reading &&
                    readsFile(pid, int(info.entry.args[0]), file))
                    return true;
            } else if (status >> 16 == 0) {
                pass = WSTOPSIG(status);  // a signal for it, not a stop of ours
            }
            ptrace(PTRACE_SYSCALL, tid_, nullptr, pass);
        }
        release();
        return false;
    }

    // Waits on the held thread, whose end its tracer must take; true once it has ended.
    bool ended() {
        int status = 0;
        if (!gone_ && tid_ > 0 && waitpid(tid_, &status, __WALL | WNOHANG) == tid_ &&
            (WIFEXITED(status) || WIFSIGNALED(status)))
            gone_ = true;
        return gone_;
    }

private:
    static bool readsFile(qint64 pid, int fd, const QString& file) {
        return QFileInfo(u"/proc/%1/fd/%2"_s.arg(pid).arg(fd)).symLinkTarget() ==
               QFileInfo(file).canonicalFilePath();
    }
    pid_t tid_ = 0;
    bool gone_ = false;
};

// Makes this process the one that adopts what its program leaves behind (a child subreaper),
// so that it can see how a helper the program did not reap ended. Adopted processes are reaped
// as the test ends.
class Adopter {
public:
    Adopter() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopter() {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (const pid_t pid : adopted_) waitpid(pid, nullptr, WNOHANG);
    }

    // How `pid`, a child of the program that has ended, ended: its wait status, once it has
    // come here and ended; nothing while it runs, or when it never came (the program reaped it).
    std::optional<int> end(pid_t pid) const {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got == 0) adopted_.push_back(pid);
        return std::nullopt;
    }

private:
    mutable std::vector<pid_t> adopted_;
};

// A motion-JPEG recording of noise: large frames, so its reader reads all the time.
void writeRecording(const QString& path) {
    cv::VideoWriter out(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                        cv::Size(640, 480));
    cv::Mat frame(480, 640, CV_8UC3);
    for (int i = 0; i < 30; ++i) {
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
        out.write(frame);
    }
    // Written just now and finished: its container says so, and it is played over and over.
}

class QuitTest : public test::ProgramTest {};

TEST_F(QuitTest, AStopSignalEndsTheProgramWhateverTheReaderDoes) {
    struct Case {
        const char* name;
        QString file;
        std::function<void(const QString&)> make;
        // The reader is at it: held, or done with the file (refused).
        std::function<bool(const QString&)> reading;
    };
    HeldReader held;
    // The file is read in a decoder process, the program waiting for its frames.
    const Case cases[] = {
        {"a decoder held in a read", u"recording.avi"_s, writeRecording,
         [this, &held](const QString& path) { return up() && decoder() > 0 && held.hold(decoder(), path); }},
        {"a JPEG of endless scans", u"scans.jpg"_s,
         [](const QString& path) {
             test::writeFile(path.toStdString(), test::manyScans(8000, 8000, 2000));
         },
         [this](const QString&) {
             return said(u"scans.jpg: the decoder ended"_s) || said(u"scans.jpg: unreadable"_s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString camera = home_.path() + u"/"_s + c.file;
        c.make(camera);
        launch(camera, {u"--start=watch"_s});
        ASSERT_TRUE(test::waitUntil([&] { return c.reading(camera); })) << "the camera never read";
        EXPECT_FALSE(saved(u"SorvelimakPanel"_s));
        // Its camera-log helper stopped too: nothing but the end of the process can end it.
        const pid_t helper = this->helper();
        ASSERT_GT(helper, 0);
        kill(helper, SIGSTOP);

        QElapsedTimer quitting;
        quitting.start();
        app_.terminate();
        // The reader stays held and the helper stopped for as long as the program runs: a quit
        // that waited for either would never end. How soon it ends is bench/start's to time.
        // The held reader's end is its tracer's to take, or its process never ends.
        // The wait spins the event loop, which may take the program's end itself: then
        // waitForFinished has nothing left to wait for and says false.
        const bool ended = test::waitUntil([&] {
            held.ended();
            return app_.state() == QProcess::NotRunning || app_.waitForFinished(10);
        });
        EXPECT_TRUE(ended) << "the quit waits for its reader or its helper";
        if (ended) {
            std::cout << c.name << ": ended " << quitting.elapsed() << " ms after SIGTERM\n";
            EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app_.exitCode(), 0);
            EXPECT_TRUE(saved(u"SorvelimakPanel"_s)) << "the window's frame, saved at the quit";
            // The process ended without its destructors: the helper went with it.
            EXPECT_TRUE(test::waitUntil([&] { return !running(helper); }))
                << "the helper is still there";
        } else {
            held.release();
            app_.kill();
            app_.waitForFinished(5000);
        }
        QFile::remove(settings());
    }
}

// The helper keeps nothing to save: a quit closes its input and, when it does not end at
// once (stopped here, as a stuck one would be), kills it, and waits for no more. Stopped for as
// long as the program runs, the helper holds a quit that waits for it for ever; it cannot end
// by itself, so it ends killed, reaped by the program or, left to be reaped, by this process.
TEST_F(QuitTest, AStopSignalEndsTheProgramAndKillsAStoppedHelper) {
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    const Adopter adopter;
    launch(photo);
    pid_t helper = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (helper = this->helper()) > 0 && up(); }));
    // Started by the program's own path, it shows under its name, not as "exe".
    QFile comm(u"/proc/%1/comm"_s.arg(helper));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(comm.readAll().trimmed(), QFileInfo(test::appProgram()).fileName().toUtf8());
    ASSERT_EQ(kill(helper, SIGSTOP), 0);

    QElapsedTimer quitting;
    quitting.start();
    app_.terminate();
    const bool ended = app_.waitForFinished(test::kEventBound);
    ASSERT_TRUE(ended) << "the quit waits for its stopped helper";
    // Measured beside a quit with a running helper by bench/start.
    std::cout << "ended " << quitting.elapsed() << " ms after SIGTERM\n";
    EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_.exitCode(), 0);
    EXPECT_TRUE(saved(u"SorvelimakPanel"_s)) << "the window's frame, saved at the quit";
    // Killed as the program ended, it may end a little later on a busy machine. Gone from
    // /proc: the program reaped it.
    std::optional<int> status;
    EXPECT_TRUE(test::waitUntil([&] {
        status = adopter.end(helper);
        return status || !QFile::exists(u"/proc/%1"_s.arg(helper));
    })) << "the helper is still there";
    if (status) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            << "the helper ended otherwise than killed: status " << *status;
    }
    if (running(helper)) kill(helper, SIGKILL);
}

// A program holds a file open on a mount whose server has gone (an sshfs, a desktop smb: mount
// after the network changed): any stat of that file waits in the kernel, where not even SIGKILL
// ends it. Neither the helper's scan of open files nor, without Landlock (an older kernel), the
// program's own ever makes one: while the mount stays stalled, the program answers on its bus
// and ends on a stop signal, leaving no helper behind (how soon is bench/start's to time).
TEST_F(QuitTest, AStalledMountHoldsNeitherTheProgramNorItsQuit) {
    for (const bool landlock : {true, false}) {
        SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
        test::StalledMount mount;
        if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
        // A camera node stands in the video folder, so that both look at every open file.
        QFile(home_.path() + u"/video0"_s).open(QIODevice::WriteOnly);
        mount.stall();
        if (!landlock) {
            // The kernel as an older one: no Landlock to take.
            app_.setChildProcessModifier([] {
                static sock_filter code[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                static sock_fprog program{sizeof code / sizeof code[0], code};
                prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
            });
        }
        const QString photo = home_.path() + u"/photo.png"_s;
        ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
        launch(photo);
        pid_t helper = 0;
        ASSERT_TRUE(test::waitUntil([&] { return (helper = this->helper()) > 0 && up(); }))
            << qPrintable(logText());
        EXPECT_EQ(said(u"Landlock is unavailable"_s), !landlock) << qPrintable(logText());
        test::spinFor(1500);
        // The mount stays stalled: a thread held by it would never answer.
        EXPECT_TRUE(answers(test::kEventBound)) << "no answer on the bus";
        EXPECT_EQ(mount.waitingFrom(pid_t(app_.processId())), 0)
            << "a stat of the file on the stalled mount: " << qPrintable(mount.waiters());
        std::cout << "waiting on the mount: " << qPrintable(mount.waiters()) << "\n";
        EXPECT_FALSE(said(u"it has not answered a request"_s)) << qPrintable(logText());

        QElapsedTimer quitting;
        quitting.start();
        app_.terminate();
        const bool ended = app_.waitForFinished(test::kEventBound);
        EXPECT_TRUE(ended) << "the quit waits for the stalled mount";
        std::cout << (landlock ? "with" : "without") << " Landlock: ended " << quitting.elapsed()
                  << " ms after SIGTERM\n";
        if (!ended) {
            mount.release();
            app_.waitForFinished(test::kEventBound);
        }
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        mount.release();
        EXPECT_TRUE(test::waitUntil([&] { return !running(helper); }))
            << "the helper is still there";
        app_.setChildProcessModifier({});
        QFile::remove(settings());
    }
}

}  // namespace
