// Camera files read in a decoder process of their own: its frames, its limits (memory, CPU),
// its lock, and how its end is said.
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/Stills.h"
#include "platform/lockdown/Sandbox.h"
#include "support/Paths.h"
#include "support/SaidWarnings.h"
#include "support/StalledMount.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
using sv::platform::DecodedSource;
using sv::platform::DecoderLimits;

namespace {

using Said = sv::test::SaidWarnings;

class DecoderProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // What no decoder may be handed: the program's environment is not theirs.
        ::setenv("SORVELIMAK_TEST_SECRET", "hunter2", 1);
        ASSERT_TRUE(sv::platform::startDecoders(QFile::encodeName(sv::test::appProgram()).toStdString()));
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("decoder-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

cv::Mat noise(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, 0, 255);
    return m;
}

// A PPM of w×h whose pixels are a hole in a sparse file: next to nothing on disk.
void writeSparsePpm(const std::string& path, int w, int h) {
    std::ofstream(path) << "P6\n" << w << " " << h << "\n255\n";
    fs::resize_file(path, fs::file_size(path) + size_t(w) * size_t(h) * 3);
}

bool readsAFrame(DecodedSource& source, cv::Mat& frame) { return source.open() && source.read(frame); }

TEST_F(DecoderProcess, AStillComesWholeThroughTheDecoder) {
    const cv::Mat picture = noise(96, 64);
    ASSERT_TRUE(cv::imwrite(file("still.png"), picture));
    DecodedSource source(file("still.png"), 200);
    cv::Mat first, second;
    ASSERT_TRUE(readsAFrame(source, first));
    ASSERT_TRUE(source.read(second));
    EXPECT_EQ(cv::norm(first, picture, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(second, picture, cv::NORM_INF), 0);
    EXPECT_EQ(source.started(), 1);
    source.close();
    // A closed source starts a new decoder as it opens again.
    ASSERT_TRUE(readsAFrame(source, first));
    EXPECT_EQ(source.started(), 2);
}

// A source that hands back one picture's buffer until told to change it.
class OnePicture final : public sv::platform::FrameSource {
public:
    bool open() override { return true; }
    bool read(cv::Mat& frame) override {
        if (change) {
            picture = noise(32, 24);
            change = false;
        }
        frame = picture;
        return true;
    }
    void close() override {}
    std::string describe() const override { return "one picture"; }
    cv::Mat picture = noise(32, 24);
    std::atomic<bool> change{false};
};

TEST_F(DecoderProcess, TheSameBufferAgainIsSentWithoutItsPixels) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    OnePicture picture;
    std::thread decoder([&] { sv::platform::serveDecoder(pair[1], "picture", picture); });
    {
        DecodedSource source("picture", pair[0], ::getpid());
        ASSERT_TRUE(source.open());
        cv::Mat frames[4];
        for (cv::Mat& f : frames) ASSERT_TRUE(source.read(f));
        EXPECT_EQ(source.sentAgain(), 3);
        EXPECT_EQ(frames[3].data, frames[0].data);
        EXPECT_EQ(cv::norm(frames[3], picture.picture, cv::NORM_INF), 0);
        picture.change = true;
        cv::Mat changed;
        ASSERT_TRUE(source.read(changed));
        EXPECT_EQ(source.sentAgain(), 3);
        EXPECT_EQ(cv::norm(changed, picture.picture, cv::NORM_INF), 0);
    }
    decoder.join();
    ::close(pair[1]);
}

// A decoder past its memory or its CPU is ended, said once in one line with the file and why,
// and not started again until the file changes; then it is read again.
TEST_F(DecoderProcess, ADecoderPastItsLimitIsSaidOnceAndStartedAgainOnlyForAChangedFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        DecoderLimits limits;
        std::string why;
        int tries;         // decoders started before it stays ended for the file as it is
        std::string last;  // the last one's ending, where it is another
    };
    DecoderLimits memory;
    memory.memoryBytes = 96ULL << 20;
    DecoderLimits cpu;
    cpu.frameCpuSeconds = 0.05;
    // A frame past its CPU is tried again with the limit doubled, up to eight times it: four
    // decoders, the first said.
    const std::vector<Case> cases = {
        {"memory.ppm", [](const std::string& p) { writeSparsePpm(p, 5000, 5000); }, memory,
         "the decoder ended, it says it needed more than 96 MB", 1, ""},
        {"cpu.jpg",
         [](const std::string& p) { sv::test::writeFile(p, sv::test::manyScans(4000, 4000, 90)); }, cpu,
         "the decoder ended, a frame cost more than 0.05 s of CPU", 4,
         "the decoder ended, a frame cost more than 0.4 s of CPU"},
    };
    for (const Case& c : cases) {
        // An AddressSanitizer build sets no memory limit (its shadow reserves terabytes).
        if (sv::platform::kLeakCheckerAttaches &&
            c.limits.memoryBytes != DecoderLimits{}.memoryBytes)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        c.write(path);
        Said said;
        DecodedSource source(path, 200, c.limits);
        cv::Mat frame;
        for (int i = 0; i < c.tries + 1; ++i) {
            EXPECT_FALSE(readsAFrame(source, frame)) << i;
            source.close();
        }
        EXPECT_EQ(source.started(), c.tries);
        EXPECT_FALSE(source.ending().passes());
        const std::string line = path + ": " + c.why;
        EXPECT_EQ(said.lines, std::vector<std::string>{line});
        const std::string last = path + ": " + (c.last.empty() ? c.why : c.last);
        EXPECT_NE(source.describe().find(last), std::string::npos) << source.describe();
        EXPECT_EQ(source.ending().line(), last);

        // The same name, another file: read again.
        fs::remove(path);
        ASSERT_TRUE(cv::imwrite(path.substr(0, path.size() - 4) + ".png", noise(40, 30)));
        fs::rename(path.substr(0, path.size() - 4) + ".png", path);
        EXPECT_TRUE(readsAFrame(source, frame)) << source.describe();
        EXPECT_EQ(source.started(), c.tries + 1);
        EXPECT_EQ(frame.size(), cv::Size(40, 30));
        EXPECT_FALSE(source.ending());
    }
}

// The decoder's lock, in a forked child: its one file reads, nothing else opens, no socket is
// made.
TEST_F(DecoderProcess, TheLockedDecoderReadsItsFileAndNothingElse) {
    if (sv::platform::landlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
    const std::string allowed = file("allowed.png"), other = file("other.png");
    std::ofstream(allowed) << "allowed";
    std::ofstream(other) << "other";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (sv::platform::limitToReading(allowed) != sv::platform::ReadLimit::applied ||
            !sv::platform::confineDecoder())
            ::_exit(2);
        const auto tell = [&](const char* what, bool held) {
            if (held) return;
            (void)!::write(report[1], what, std::strlen(what));
            (void)!::write(report[1], "\n", 1);
        };
        const int mine = ::open(allowed.c_str(), O_RDONLY);
        char byte = 0;
        tell("its file reads", mine >= 0 && ::read(mine, &byte, 1) == 1 && byte == 'a');
        errno = 0;
        tell("another file is refused", ::open(other.c_str(), O_RDONLY) < 0 && errno == EACCES);
        tell("a file is not made", ::open(file("made").c_str(), O_WRONLY | O_CREAT, 0600) < 0);
        errno = 0;
        tell("a local socket is refused", ::socket(AF_UNIX, SOCK_STREAM, 0) < 0 && errno == EPERM);
        errno = 0;
        tell("a network socket is refused", ::socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EPERM);
        bool threaded = true;
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            threaded = false;
        }
        // A sanitizer build's leak checker needs its tracer task, so threads are allowed there.
        if (!sv::platform::kLeakCheckerAttaches) tell("no thread is started", !threaded);
        tell("its refusals are counted", sv::platform::refusedCalls() >= 3);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failures;
    char buf[256];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0) failures.append(buf, size_t(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lock could not be engaged";
    EXPECT_EQ(failures, "");
    EXPECT_FALSE(fs::exists(file("made")));
}

// Descriptors this process holds.
int openDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

using sv::platform::decoderwire::Reply;
using sv::platform::decoderwire::Request;

// Sends a decoder's reply, with a descriptor when `passing` is one.
void answer(int control, char what, int passing = -1) {
    Reply r{};
    r.what = what;
    iovec iov{&r, sizeof r};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    if (passing >= 0) {
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passing, sizeof(int));
    }
    (void)!::sendmsg(control, &msg, MSG_NOSIGNAL);
}

// The next request, or false at the end of the program's side.
bool nextRequest(int control, Request& q) { return ::read(control, &q, sizeof q) == ssize_t(sizeof q); }

// A decoder stand-in: forked, limited and locked as a decoder is (Landlock on `file` where the
// kernel has it, its seccomp filter), then doing `act` on its end of the pair.
struct StandIn {
    pid_t pid = -1;
    int control = -1;
};
StandIn standIn(const std::string& file, const std::function<void(int control)>& act) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        if (!sv::platform::limitDecoder(sv::platform::kDecoderMemoryBytes)) ::_exit(2);
        sv::platform::limitToReading(file);
        if (!sv::platform::confineDecoder()) ::_exit(2);
        act(pair[1]);
        ::_exit(0);
    }
    ::close(pair[1]);
    return {pid, pair[0]};
}

}  // namespace

// A decoder starts with an environment of its own: nothing of the program's but what narrows
// what it reads.
TEST_F(DecoderProcess, ADecoderHasNoneOfTheProgramsEnvironment) {
    // The decoder mode is this process's child, started with its flag.
    std::string environment;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        std::istringstream(line.substr(close + 1)) >> state >> parent;
        std::ifstream command(e.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(command)), {});
        if (parent != ::getpid() || args.find(sv::platform::kDecoderFlag) == std::string::npos) continue;
        std::ifstream env(e.path() / "environ");
        environment.assign((std::istreambuf_iterator<char>(env)), {});
    }
    ASSERT_NE(std::getenv("SORVELIMAK_TEST_SECRET"), nullptr);
    for (const char* name : {"SORVELIMAK_TEST_SECRET=", "HOME=", "PATH=", "DBUS_SESSION_BUS_ADDRESS=",
                             "LD_PRELOAD=", "LD_LIBRARY_PATH="})
        EXPECT_EQ(environment.find(name), std::string::npos) << name;
    // And its decoders read as they did.
    ASSERT_TRUE(cv::imwrite(file("still.png"), noise(16, 16)));
    DecodedSource source(file("still.png"), 200);
    cv::Mat frame;
    EXPECT_TRUE(readsAFrame(source, frame));
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Frames read after a rename until `now` is shown: how many of them were the picture before
// it, and whether every read gave one of the two.
struct Across {
    int before = 0, reads = 0;
    bool whole = true;
    bool shown = false;
};
Across readUntilShown(DecodedSource& source, const cv::Mat& was, const cv::Mat& now,
                      int most = 5000) {
    Across a;
    cv::Mat frame;
    while (a.reads < most && !a.shown) {
        ++a.reads;
        if (!source.read(frame)) {
            a.whole = false;
            break;
        }
        if (same(frame, now))
            a.shown = true;
        else if (same(frame, was))
            ++a.before;
        else
            a.whole = false;
    }
    return a;
}

// A still saved the usual way (written beside it, renamed over it) while it is shown is the
// changed file: a new decoder reads it at once, and while it decodes the picture before is
// handed out at the source's pace, so no frame is missed and nothing is refused.
TEST_F(DecoderProcess, AStillRenamedOverWhileShownIsReadAtOnce) {
    // Large enough that decoding one takes far longer than the source's frame (1 ms).
    const cv::Mat first = noise(1600, 1200), second = noise(1920, 1440);
    ASSERT_TRUE(cv::imwrite(file("cam.png"), first));
    Said said;
    DecodedSource source(file("cam.png"), 1000);
    cv::Mat frame;
    ASSERT_TRUE(readsAFrame(source, frame));
    EXPECT_EQ(cv::norm(frame, first, cv::NORM_INF), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const cv::Mat& was = round == 0 ? first : second;
        const cv::Mat& now = round == 0 ? second : first;
        ASSERT_TRUE(cv::imwrite(file("cam.new.png"), now));
        fs::rename(file("cam.new.png"), file("cam.png"));
        const int bridged = source.bridged();
        const Across a = readUntilShown(source, was, now);
        EXPECT_TRUE(a.whole) << source.describe();
        EXPECT_TRUE(a.shown);
        // The grab that saw the rename did not wait for the decode: the picture before came
        // first, once a frame, until the new one was ready; and from then on only the new one.
        EXPECT_GE(a.before, 1);
        EXPECT_EQ(source.bridged() - bridged, a.before);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(source.read(frame));
            EXPECT_TRUE(same(frame, now));
        }
        EXPECT_EQ(source.replaced(), round + 1);
    }
    EXPECT_FALSE(source.ending());
    EXPECT_EQ(said.lines, std::vector<std::string>{});
}

// Renamed over again while the new picture is still being decoded, the newest file is shown;
// renamed over by a file no reader takes, the source ends saying why, once.
TEST_F(DecoderProcess, AStillRenamedOverAgainOrByABrokenFile) {
    const cv::Mat first = noise(1600, 1200), second = noise(1920, 1440), third = noise(64, 48);
    ASSERT_TRUE(cv::imwrite(file("cam.png"), first));
    Said said;
    DecodedSource source(file("cam.png"), 1000);
    cv::Mat frame;
    ASSERT_TRUE(readsAFrame(source, frame));
    ASSERT_TRUE(cv::imwrite(file("cam.new.png"), second));
    ASSERT_TRUE(cv::imwrite(file("cam.newer.png"), third));
    fs::rename(file("cam.new.png"), file("cam.png"));
    ASSERT_TRUE(source.read(frame));
    EXPECT_TRUE(same(frame, first));
    fs::rename(file("cam.newer.png"), file("cam.png"));
    int shown = 0;
    for (int i = 0; i < 5000 && shown < 3; ++i) {
        ASSERT_TRUE(source.read(frame)) << source.describe();
        if (same(frame, third))
            ++shown;
        else
            // Only ever a whole picture: the first, or the second if its decoder opened first.
            EXPECT_TRUE(same(frame, first) || same(frame, second));
    }
    EXPECT_EQ(shown, 3);
    EXPECT_GE(source.replaced(), 1);
    EXPECT_FALSE(source.ending());
    EXPECT_EQ(said.lines, std::vector<std::string>{});
    // A file that is no picture: the grab that meets it fails, the reader's reason said once.
    std::ofstream(file("cam.broken.png")) << "\x89PNG\r\n\x1a\n not a picture";
    fs::rename(file("cam.broken.png"), file("cam.png"));
    bool failed = false;
    for (int i = 0; i < 5000 && !failed; ++i) failed = !source.read(frame);
    EXPECT_TRUE(failed);
    EXPECT_NE(source.describe().find(file("cam.png")), std::string::npos) << source.describe();
    ASSERT_EQ(said.lines.size(), 1u) << ::testing::PrintToString(said.lines);
    EXPECT_EQ(said.lines[0].rfind("camera decoder says: " + file("cam.png"), 0), 0u)
        << said.lines[0];
}

// What a decoder says of a file, a folder's member or a path that names nothing says what
// happened, not what its lock refused.
TEST_F(DecoderProcess, ReasonsSayWhatHappened) {
    if (sv::platform::landlockAbi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
    // A folder holding a link to a picture outside it.
    fs::create_directories(dir_ / "folder");
    fs::create_directories(dir_ / "outside");
    ASSERT_TRUE(cv::imwrite(file("folder/a.png"), noise(20, 10)));
    ASSERT_TRUE(cv::imwrite(file("outside/b.png"), noise(20, 10)));
    sv::test::writtenLongAgo(file("folder/a.png"));
    sv::test::writtenLongAgo(file("outside/b.png"));
    fs::create_symlink(dir_ / "outside/b.png", dir_ / "folder/b.png");
    {
        Said said;
        DecodedSource source(file("folder"), 200);
        cv::Mat frame;
        ASSERT_TRUE(readsAFrame(source, frame));
        for (int i = 0; i < 3; ++i) source.read(frame);
        const std::string line =
            "camera decoder says: " + file("folder/b.png") + ": not read, a link that leads outside the folder";
        EXPECT_NE(std::find(said.lines.begin(), said.lines.end(), line), said.lines.end())
            << ::testing::PrintToString(said.lines);
    }
    // A file gone before its decoder starts is missing, not unlocked; once there it is read.
    {
        Said said;
        DecodedSource source(file("later.png"), 200);
        cv::Mat frame;
        EXPECT_FALSE(readsAFrame(source, frame));
        EXPECT_EQ(source.ending().why, sv::platform::SourceEnding::Why::refused) << source.ending().line();
        EXPECT_FALSE(source.open()) << "not again while it is as it was";
        EXPECT_NE(source.describe().find("No such file or directory"), std::string::npos) << source.describe();
        ASSERT_TRUE(cv::imwrite(file("later.png"), noise(20, 10)));
        source.close();
        EXPECT_TRUE(readsAFrame(source, frame)) << source.describe();
    }
}

// A decoder that breaks the protocol or its limits from inside its lock is ended or bounded,
// and said once.
TEST_F(DecoderProcess, AMisbehavingDecoderIsEndedOrBoundedAndSaidOnce) {
    const std::string path = file("still.png");
    ASSERT_TRUE(cv::imwrite(path, noise(16, 16)));
    using Why = sv::platform::SourceEnding::Why;
    // Descriptors attached to replies that carry none: closed, and the decoder ended.
    for (const char letter : {'o', 'g', 's', 'x'}) {
        SCOPED_TRACE(std::string(1, letter));
        const int before = openDescriptors();
        Said said;
        {
            const StandIn d = standIn(path, [letter](int control) {
                Request q{};
                while (nextRequest(control, q)) {
                    const char plain = q.what == 'O' ? 'o' : q.what == 'G' ? 'g' : 'x';
                    const char what = letter == 's' && q.what == 'R' ? 's' : plain;
                    const bool attach = what == letter;
                    answer(control, what, attach ? STDERR_FILENO : -1);
                }
            });
            ASSERT_GT(d.pid, 0);
            DecodedSource source(path, d.control, d.pid);
            cv::Mat frame;
            for (int i = 0; i < 3 && source.ending().why == Why::none; ++i) {
                if (source.open()) source.read(frame);
            }
            EXPECT_EQ(source.ending().why, Why::descriptor);
            EXPECT_EQ(said.lines, std::vector<std::string>{source.ending().line()});
        }
        EXPECT_EQ(openDescriptors(), before);
    }
    // Between requests: a thread it would start is refused, and the CPU it then spins on is
    // charged: it is ended within a fraction of a second, not left to run.
    {
        Said said;
        const StandIn d = standIn(path, [](int control) {
            Request q{};
            if (!nextRequest(control, q)) return;
            bool started = false;
            try {
                // (A sanitizer build allows threads for its leak checker's tracer task.)
                if (!sv::platform::kLeakCheckerAttaches) {
                    std::thread([] {}).detach();
                    started = true;
                }
            } catch (const std::system_error&) {
            }
            answer(control, started ? 'n' : 'o');
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        });
        DecodedSource source(path, d.control, d.pid);
        ASSERT_TRUE(source.open()) << "a thread was started";
        // Nothing is asked of it: the watch ends it on its own (a zombie until reaped).
        const auto ended = [&] {
            std::ifstream stat("/proc/" + std::to_string(d.pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
        };
        for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(ended());
        cv::Mat frame;
        EXPECT_FALSE(source.read(frame));
        EXPECT_EQ(source.ending().why, Why::gapCpu);
        EXPECT_EQ(said.lines, std::vector<std::string>{source.ending().line()});
    }
    // Shared memory: none of its own, and what it maps is held by its address space.
    {
        const StandIn d = standIn(path, [](int control) {
            Request q{};
            if (!nextRequest(control, q)) return;
            const bool made = ::memfd_create("hoard", MFD_CLOEXEC) >= 0;
            std::uint64_t mapped = 0;
            constexpr size_t kChunk = 100u << 20;
            for (int i = 0; i < 64; ++i) {
                void* m = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (m == MAP_FAILED) break;
                mapped += kChunk;
            }
            answer(control, made ? 'n' : 'o');
            ::_exit(int(mapped >> 20) / 100);
        });
        DecodedSource source(path, d.control, d.pid);
        EXPECT_TRUE(source.open()) << "it made shared memory of its own";
        // It ends by itself once it has answered, its figure in its status.
        int status = 0;
        ASSERT_EQ(::waitpid(d.pid, &status, 0), d.pid);
        ASSERT_TRUE(WIFEXITED(status));
        const std::uint64_t hoarded = std::uint64_t(WEXITSTATUS(status)) * (100u << 20);
        if (!sv::platform::kLeakCheckerAttaches) {  // no address-space limit there (above)
            EXPECT_LT(hoarded,
                      sv::platform::decoderAddressBytes(sv::platform::kDecoderMemoryBytes));
        }
        EXPECT_GT(hoarded, 0u);
    }
    // One that stops answering is ended at its time limit; one that ignores the end of its
    // input is ended as it is closed.
    {
        Said said;
        DecoderLimits limits;
        limits.frameSeconds = 0.5;
        const StandIn d = standIn(path, [](int control) {
            Request q{};
            nextRequest(control, q);
            for (;;) ::usleep(100000);
        });
        DecodedSource source(path, d.control, d.pid, limits);
        EXPECT_FALSE(source.open());
        EXPECT_EQ(source.ending().why, Why::time);
        EXPECT_EQ(said.lines, std::vector<std::string>{source.ending().line()});
    }
    {
        Said said;
        const StandIn d = standIn(path, [](int control) {
            Request q{};
            nextRequest(control, q);
            answer(control, 'o');
            for (;;) ::usleep(100000);
        });
        {
            DecodedSource source(path, d.control, d.pid);
            EXPECT_TRUE(source.open());
            source.close();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(d.pid, &status, 0), d.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(said.lines, std::vector<std::string>{});
    }
}

// A picture that says which it is: its index in every pixel's first two channels.
cv::Mat numbered(int index) {
    return cv::Mat(24, 32, CV_8UC3, cv::Scalar(index & 0xff, index >> 8, 77));
}
int numberOf(const cv::Mat& frame) {
    if (frame.size() != cv::Size(32, 24) || frame.type() != CV_8UC3) return -1;
    const cv::Vec3b first = frame.at<cv::Vec3b>(0, 0);
    if (first[2] != 77 || cv::norm(frame, cv::Mat(frame.size(), frame.type(), cv::Scalar(first)), cv::NORM_INF) != 0)
        return -1;
    return first[0] | first[1] << 8;
}

// A still saved again and again by rename, a fresh one every few milliseconds, whatever the
// frame rate: every read gives a whole picture, never an older one than the last, nothing is
// said of a harmless rename, and once the renames stop the newest picture is shown.
TEST_F(DecoderProcess, ABurstOfRenamesEndsOnTheNewestPicture) {
    for (const double fps : {2.0, 15.0}) {
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(::testing::Message() << fps << " frames a second, run " << run);
            const std::string path = file("burst.png"), fresh = file("burst.new.png");
            ASSERT_TRUE(cv::imwrite(path, numbered(0)));
            Said said;
            DecodedSource source(path, fps);
            cv::Mat frame;
            ASSERT_TRUE(readsAFrame(source, frame));
            ASSERT_EQ(numberOf(frame), 0);
            // Renames for three frames' time, every 2 to 5 ms.
            std::atomic<int> newest{0};
            std::atomic<bool> done{false};
            std::thread writer([&] {
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::duration<double>(3 / fps);
                for (int i = 1; std::chrono::steady_clock::now() < until; ++i) {
                    cv::imwrite(fresh, numbered(i));
                    fs::rename(fresh, path);
                    newest = i;
                    std::this_thread::sleep_for(std::chrono::microseconds(2000 + 1000 * (i % 4)));
                }
                done = true;
            });
            int last = 0, failed = 0, broken = 0, backwards = 0;
            // Reads while the renames go on, then until the newest is shown three times. The
            // last picture is handed out again while a new decoder starts on the newest file,
            // which on a busy machine takes many frames' time.
            int after = 0, shown = 0;
            std::optional<std::chrono::steady_clock::time_point> stoppedAt;
            while (shown < 3 && failed < 10) {
                const bool stopped = done;
                if (stopped && !stoppedAt) stoppedAt = std::chrono::steady_clock::now();
                if (stoppedAt && std::chrono::steady_clock::now() - *stoppedAt >
                                     std::chrono::milliseconds(sv::test::kEventBound))
                    break;
                if (!source.read(frame)) {
                    ++failed;
                    source.close();
                    if (!source.open()) break;
                    continue;
                }
                const int n = numberOf(frame);
                if (n < 0) ++broken;
                if (n >= 0 && n < last) ++backwards;
                last = std::max(last, n);
                if (!stopped) continue;
                ++after;
                if (n == newest) ++shown;
            }
            writer.join();
            std::cout << fps << " fps run " << run << ": " << source.replaced() << " replaced, "
                      << failed << " failed reads, newest shown after " << after
                      << " reads once the renames stopped\n";
            EXPECT_EQ(failed, 0) << source.describe();
            EXPECT_EQ(broken, 0);
            EXPECT_EQ(backwards, 0);
            EXPECT_EQ(shown, 3) << "the picture stayed at " << last << " of " << newest.load();
            EXPECT_FALSE(source.ending()) << source.ending().line();
            EXPECT_EQ(said.lines, std::vector<std::string>{});
            fs::remove(path);
        }
    }
}

namespace {

// Sends a message of `bytes` bytes whose first says `what` (a reply's kind).
void sendBytes(int control, char what, size_t bytes) {
    std::vector<char> b(bytes, 0);
    if (!b.empty()) b[0] = what;
    iovec iov{b.data(), b.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    (void)!::sendmsg(control, &msg, MSG_NOSIGNAL);
}

// CPU this process has spent, in seconds.
double ownCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
void spinCpu(double seconds) {
    const double until = ownCpu() + seconds;
    while (ownCpu() < until) {
    }
}

// Stand-in decoders had one after another, each acting alike; whether each has ended.
struct StandIns {
    std::vector<pid_t> pids;
    sv::platform::DecoderStarter starter(const std::string& file, std::function<void(int)> act) {
        return [this, file, act] {
            const StandIn d = standIn(file, act);
            if (d.pid > 0) pids.push_back(d.pid);
            return sv::platform::DecoderStart{d.control, d.pid};
        };
    }
    // Each has ended (reaped here, or by its source already): none is left idle.
    bool allEnded() {
        for (const pid_t pid : pids) {
            bool gone = false;
            for (int i = 0; i < 6000 && !gone; ++i) {
                int status = 0;
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                gone = r == pid || (r < 0 && errno == ECHILD);
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!gone) return false;
        }
        return true;
    }
};

// The decoder mode's live decoders: its children (zombies left out) but the first, its look
// server.
std::set<pid_t> liveDecoders(pid_t mode) {
    std::set<pid_t> out;
    std::ifstream list("/proc/" + std::to_string(mode) + "/task/" + std::to_string(mode) + "/children");
    pid_t looks = -1;
    list >> looks;
    for (pid_t child; list >> child;) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z')
            out.insert(child);
    }
    return out;
}

}  // namespace

// Every way a decoder can break its wire or end is said once, in the program's words, what the
// program can tell from outside first and the decoder's own word marked as such; and the
// decoder is gone then, not left idle.
TEST_F(DecoderProcess, EachEndingIsSaidOnceAndLeavesNoDecoder) {
    const std::string path = file("still.png");
    ASSERT_TRUE(cv::imwrite(path, noise(16, 16)));
    using Why = sv::platform::SourceEnding::Why;
    // Answers open and grab as a decoder does, and a frame's request with `frame`.
    const auto onFrame = [](std::function<void(int)> frame) {
        return [frame](int control) {
            Request q{};
            while (nextRequest(control, q)) {
                if (q.what == 'R') frame(control);
                answer(control, q.what == 'O' ? 'o' : 'g');
            }
        };
    };
    DecoderLimits limits, tight;
    tight.frameCpuSeconds = 0.3;
    const struct Case {
        const char* name;
        std::function<void(int)> act;
        DecoderLimits limits;
        Why why;
        const char* said;
    } cases[] = {
        {"a reply of another kind",
         [](int control) {
             Request q{};
             while (nextRequest(control, q)) answer(control, 'g');
         },
         limits, Why::wrongReply, "it answered a request with a reply of another kind"},
        {"a short message",
         [](int control) {
             Request q{};
             while (nextRequest(control, q)) {
                 if (q.what == 'G')
                     sendBytes(control, 'g', 3);
                 else
                     answer(control, 'o');
             }
         },
         limits, Why::shortMessage, "it sent a message shorter than any reply"},
        {"a long message",
         [](int control) {
             Request q{};
             while (nextRequest(control, q)) {
                 if (q.what == 'G')
                     sendBytes(control, 'g', 8192);
                 else
                     answer(control, 'o');
             }
         },
         limits, Why::longMessage, "it sent a message longer than"},
        {"an end mid-frame", onFrame([](int) { ::_exit(0); }), limits, Why::unanswered,
         "it ended while a request waited for its answer"},
        {"a signal mid-frame", onFrame([](int) { ::kill(::getpid(), SIGTERM); }), limits,
         Why::signal, "ended on signal 15"},
        {"its own word", onFrame([](int) { ::_exit(86); }), limits, Why::memory,
         "it says it needed more than 768 MB"},
        {"a limit before its word",
         onFrame([](int) {
             spinCpu(10);
             ::_exit(86);
         }),
         tight, Why::cpu, "a frame cost more than 0.3 s of CPU"},
        {"its start said again and again",
         [](int control) {
             Request q{};
             if (!nextRequest(control, q)) return;
             // Each start would count the request's CPU afresh.
             for (int i = 0; i < 20; ++i) {
                 spinCpu(0.1);
                 sendBytes(control, 'd', sizeof(Reply));
             }
             answer(control, 'o');
             while (nextRequest(control, q)) answer(control, q.what == 'G' ? 'g' : 'x');
         },
         tight, Why::cpu, "a frame cost more than 0.3 s of CPU"},
        {"replaced at every open",
         [](int control) {
             Request q{};
             while (nextRequest(control, q)) answer(control, 'r');
         },
         limits, Why::replaced, "its file was put in its place more than 32 times in a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Said said;
        StandIns standIns;
        DecodedSource source(path, standIns.starter(path, c.act), c.limits);
        cv::Mat frame;
        EXPECT_FALSE(source.open() && source.read(frame) && source.read(frame));
        EXPECT_EQ(source.ending().why, c.why) << source.ending().line();
        EXPECT_NE(source.ending().line().find(c.said), std::string::npos) << source.ending().line();
        EXPECT_EQ(source.ending().decodersWord(), c.why == Why::memory);
        EXPECT_TRUE(standIns.allEnded()) << "a decoder was left";
        const std::string line = source.ending().line();
        // Not again for the same file, and not said again; a frame past its cost limits is
        // tried again with them raised.
        if (c.why == Why::cpu)
            EXPECT_TRUE(source.ending().passes());
        else
            EXPECT_FALSE(source.open());
        EXPECT_EQ(said.lines, std::vector<std::string>{line});
    }
}

// A start the decoder mode answers only after it was given up on (the mode stopped, as a
// machine that swaps or a freezer stops it): the decoder started for it is ended as it is heard
// of, and the next source watches its own decoder, whose limits hold.
TEST_F(DecoderProcess, AStartGivenUpOnIsEndedAndTheNextSourceKeepsItsLimits) {
    const pid_t mode = sv::platform::decoderModePid();
    ASSERT_GT(mode, 0);
    ASSERT_TRUE(cv::imwrite(file("small.png"), noise(16, 16)));
    cv::Mat large(3000, 4000, CV_8UC3);
    for (int r = 0; r < large.rows; ++r) large.row(r).setTo(cv::Scalar(r % 256, (r * 7) % 256, 9));
    ASSERT_TRUE(cv::imwrite(file("large.png"), large));
    using Why = sv::platform::SourceEnding::Why;
    cv::Mat frame;
    {
        // The decoder mode is up (its readers loaded): a start now waits only its limit.
        DecodedSource first(file("small.png"), 200);
        ASSERT_TRUE(readsAFrame(first, frame));
    }
    DecoderLimits quick;
    quick.startSeconds = 0.2;
    ASSERT_EQ(::kill(mode, SIGSTOP), 0);
    {
        DecodedSource late(file("small.png"), 200, quick);
        EXPECT_FALSE(late.open());
        EXPECT_EQ(late.ending().why, Why::noDecoder);
    }
    ASSERT_EQ(::kill(mode, SIGCONT), 0);
    DecoderLimits cpu;
    cpu.frameCpuSeconds = 0.05;
    DecodedSource source(file("large.png"), 200, cpu);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(readsAFrame(source, frame));
    std::cout << "after a start given up on: ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                     .count()
              << " ms after the read was asked for\n";
    EXPECT_EQ(source.ending().why, Why::cpu) << source.ending().line();
    EXPECT_EQ(source.started(), 1);
    source.close();
    // Neither the decoder started late nor the one the limit ended is left.
    bool none = false;
    for (int i = 0; i < 6000 && !none; ++i) {
        none = liveDecoders(mode).empty();
        if (!none) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(none);
}

// Decoders a source ends itself (closed, replaced) leave no status behind: what is kept for the
// sources stays bounded by what they will take.
TEST_F(DecoderProcess, StatusesOfDecodersEndedByTheirSourcesAreNotKept) {
    ASSERT_TRUE(cv::imwrite(file("still.png"), noise(16, 16)));
    DecodedSource source(file("still.png"), 200);
    cv::Mat frame;
    for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(readsAFrame(source, frame));
        source.close();
    }
    // Their ends are heard as later decoders start. On a busy machine the decoder mode may reap
    // a closed decoder only after the next one has started: a pause, longer each time, lets it.
    int kept = sv::platform::decoderStatusesKept();
    for (int i = 0; i < 200 && kept > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i));
        ASSERT_TRUE(readsAFrame(source, frame));
        source.close();
        kept = sv::platform::decoderStatusesKept();
    }
    EXPECT_LE(kept, 1);
}

// A camera file on a mount that stopped answering (a network share whose server went away):
// only processes of the decoder mode's wait on it. A look at it has begun and not answered; a
// source's decoder, held by it, is ended and that said once (the folder stopped answering); and
// the source is not started again while the file cannot be looked at.
TEST_F(DecoderProcess, AFileOnAStalledMountHoldsOnlyItsOwnProcesses) {
    sv::test::StalledMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    const std::string path = QFile::encodeName(mount.file()).toStdString();
    mount.stall();
    using Now = sv::platform::FileLook::Now;
    {
        sv::platform::FileLook look(path);
        ASSERT_TRUE(look.start());
        Now now = Now::unstarted;
        for (int i = 0; i < 600 && now == Now::unstarted; ++i)
            now = look.wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        EXPECT_EQ(now, Now::looking);
        // Its process asked the mount, which holds it.
        bool asked = false;
        for (int i = 0; i < 6000 && !asked; ++i) {
            asked = mount.waiting() >= 1;
            if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(asked);
    }
    Said said;
    DecodedSource source(path, 15);
    cv::Mat frame;
    EXPECT_FALSE(readsAFrame(source, frame));
    EXPECT_EQ(source.ending().why, sv::platform::SourceEnding::Why::stalled) << source.ending().line();
    EXPECT_EQ(said.lines, std::vector<std::string>{source.ending().line()});
    // Its file is still being looked at: nothing is started meanwhile.
    EXPECT_FALSE(source.open());
    EXPECT_EQ(source.started(), 1);
    EXPECT_EQ(said.lines.size(), 1u);
    mount.release();
}

namespace {

// The decoder mode paused, as a machine too busy to run it leaves it, until this goes.
class PausedDecoderMode {
public:
    PausedDecoderMode() : pid_(sv::platform::decoderModePid()) {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~PausedDecoderMode() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    PausedDecoderMode(const PausedDecoderMode&) = delete;
    PausedDecoderMode& operator=(const PausedDecoderMode&) = delete;

private:
    const pid_t pid_;
};

}  // namespace

// A decoder start that timed out (the decoder mode paused as the source opens, or as its still
// is renamed over while it is read) ends the source for a cause that passes: it is tried again
// while the mode stays paused, and once the mode answers the source opens again and reads the
// file as it is, untouched since.
TEST_F(DecoderProcess, AStartThatTimedOutOpensAgainOnceTheDecoderModeAnswers) {
    using Why = sv::platform::SourceEnding::Why;
    // The mode has loaded its readers (and forked its look server) before it is paused.
    ASSERT_TRUE(cv::imwrite(file("warm.png"), noise(8, 8)));
    DecodedSource warm(file("warm.png"), 200);
    cv::Mat warmFrame;
    ASSERT_TRUE(readsAFrame(warm, warmFrame));
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed over while it is read" : "as it opens");
        const cv::Mat first = noise(64, 48), second = noise(64, 48);
        ASSERT_TRUE(cv::imwrite(file("still.png"), first));
        DecoderLimits limits;
        limits.startSeconds = 0.5;
        DecodedSource source(file("still.png"), 200, limits);
        cv::Mat frame;
        if (renamed) {
            ASSERT_TRUE(readsAFrame(source, frame));
        }
        {
            const PausedDecoderMode paused;
            if (renamed) {
                ASSERT_TRUE(cv::imwrite(file("next.png"), second));
                fs::rename(file("next.png"), file("still.png"));
                int reads = 0;
                while (reads < 100 && source.read(frame)) ++reads;
                EXPECT_LT(reads, 100);
            } else {
                EXPECT_FALSE(source.open());
            }
            EXPECT_EQ(source.ending().why, Why::noDecoder) << source.ending().line();
            EXPECT_TRUE(source.ending().passes());
            EXPECT_FALSE(source.open());
            EXPECT_EQ(source.ending().why, Why::noDecoder);
        }
        // Tried again at intervals, as the capture does.
        bool opened = false;
        for (int i = 0; i < 1200 && !opened; ++i) {
            opened = source.open();
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(opened) << source.describe();
        EXPECT_FALSE(source.ending());
        ASSERT_TRUE(source.read(frame));
        EXPECT_EQ(cv::norm(frame, renamed ? second : first, cv::NORM_INF), 0);
        EXPECT_EQ(source.describe().find("refused"), std::string::npos) << source.describe();
    }
}

// A camera file whose mount stops answering while it is read, then answers again (a network
// share's server back): the source ends as stalled, a cause that passes; nothing is started
// while its file cannot be looked at, and once the mount answers the source opens again and
// reads the file, untouched. How long after the mount answered the next frame came is printed.
TEST_F(DecoderProcess, AFileBackFromAStalledMountIsReadAgain) {
    using Why = sv::platform::SourceEnding::Why;
    const cv::Mat picture = noise(64, 48);
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", picture, png));
    sv::test::StalledMount mount(QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())));
    if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    const std::string path = QFile::encodeName(mount.file()).toStdString();
    DecodedSource source(path, 15);
    cv::Mat frame;
    ASSERT_TRUE(readsAFrame(source, frame)) << source.describe();
    EXPECT_EQ(cv::norm(frame, picture, cv::NORM_INF), 0);

    mount.stall();
    int reads = 0;
    while (reads < 600 && source.read(frame)) ++reads;
    EXPECT_LT(reads, 600);
    EXPECT_EQ(source.ending().why, Why::stalled) << source.ending().line();
    EXPECT_TRUE(source.ending().passes());
    const int started = source.started();
    EXPECT_FALSE(source.open());
    EXPECT_EQ(source.started(), started);

    mount.resume();
    const auto answered = std::chrono::steady_clock::now();
    bool opened = false;
    for (int i = 0; i < 1200 && !opened; ++i) {
        opened = source.open();
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(opened) << source.describe();
    ASSERT_TRUE(source.read(frame));
    std::cout << "the first frame came "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered).count()
              << " ms after the mount answered again\n";
    EXPECT_EQ(cv::norm(frame, picture, cv::NORM_INF), 0);
    EXPECT_FALSE(source.ending());
    EXPECT_EQ(source.started(), started + 1);
    mount.release();
}

// A capture script that saves its snapshot beside the still and renames it over five times a
// second, two pictures in turn (one a JPEG, one a PNG): through the decoders each rename is
// shown, a frame or two after it, and only whole pictures come. How many frames a second
// followed the renames is printed.
TEST_F(DecoderProcess, AStillRenamedOverFiveTimesASecondIsFollowed) {
    const cv::Mat first = noise(320, 240), second = noise(320, 240);
    std::vector<uchar> bytes[2];
    ASSERT_TRUE(cv::imencode(".jpg", first, bytes[0]));
    ASSERT_TRUE(cv::imencode(".png", second, bytes[1]));
    const cv::Mat pictures[2] = {cv::imdecode(bytes[0], cv::IMREAD_COLOR), second};
    const std::string path = file("cam.jpg"), fresh = file("cam.new");
    const auto save = [&](int n) {
        std::ofstream(fresh, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes[n % 2].data()), std::streamsize(bytes[n % 2].size()));
        fs::rename(fresh, path);
    };
    save(0);
    Said said;
    DecodedSource source(path, 15);
    cv::Mat frame;
    ASSERT_TRUE(readsAFrame(source, frame)) << source.describe();
    constexpr int kRenames = 15;
    int cut = 0, changes = 0, last = 0, frames = 1;
    const auto began = std::chrono::steady_clock::now();
    for (int n = 1; n <= kRenames; ++n) {
        save(n);
        // Read for the rest of the 200 ms, and on until the new picture is in.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        bool followed = false;
        for (int reads = 0; reads < 2000 && (!followed || std::chrono::steady_clock::now() < next); ++reads) {
            ASSERT_TRUE(source.read(frame)) << source.describe();
            ++frames;
            const int which = same(frame, pictures[0]) ? 0 : same(frame, pictures[1]) ? 1 : -1;
            if (which < 0) ++cut;
            if (which >= 0 && which != last) ++changes;
            if (which >= 0) last = which;
            followed = followed || which == n % 2;
        }
        EXPECT_TRUE(followed) << "rename " << n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << kRenames << " renames in " << seconds << " s: " << changes << " shown, "
              << frames / seconds << " frames a second\n";
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(changes, kRenames);
    EXPECT_GE(source.replaced(), kRenames);
    EXPECT_FALSE(source.ending()) << source.ending().line();
    EXPECT_EQ(said.lines, std::vector<std::string>{});
}

// A decoder stopped in a request (as by a job control stop, or held by its file system) until
// its time limit runs out has waited on something outside it: its ending passes, and the next
// open reads the file with a new decoder. One that works through its time is past it for good.
TEST_F(DecoderProcess, ATimeLimitThatRanWhileTheDecoderWaitedPasses) {
    using Why = sv::platform::SourceEnding::Why;
    const cv::Mat picture = noise(64, 48);
    ASSERT_TRUE(cv::imwrite(file("still.png"), picture));
    DecoderLimits limits;
    limits.frameSeconds = 1.5;
    DecodedSource source(file("still.png"), 15, limits);
    cv::Mat frame;
    const std::set<pid_t> before = liveDecoders(sv::platform::decoderModePid());
    ASSERT_TRUE(readsAFrame(source, frame)) << source.describe();
    std::set<pid_t> mine;
    for (const pid_t pid : liveDecoders(sv::platform::decoderModePid()))
        if (!before.count(pid)) mine.insert(pid);
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(::kill(*mine.begin(), SIGSTOP), 0);
    int reads = 0;
    while (reads < 1000 && source.read(frame)) ++reads;
    EXPECT_EQ(source.ending().why, Why::stalled) << source.ending().line();
    EXPECT_TRUE(source.ending().passes());
    ASSERT_TRUE(readsAFrame(source, frame)) << source.describe();
    EXPECT_EQ(cv::norm(frame, picture, cv::NORM_INF), 0);
    EXPECT_FALSE(source.ending());

    // A stand-in that spins in its request without end: past its time, tried again with more.
    StandIns standIns;
    limits.frameCpuSeconds = 100;
    DecodedSource busy(file("still.png"), standIns.starter(file("still.png"), [](int control) {
        char q[64];
        (void)!::recv(control, q, sizeof q, 0);
        spinCpu(1000);
    }), limits);
    EXPECT_FALSE(busy.open());
    EXPECT_EQ(busy.ending().why, Why::time) << busy.ending().line();
    EXPECT_TRUE(busy.ending().raised);
    EXPECT_TRUE(standIns.allEnded());
}
