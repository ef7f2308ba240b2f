// Camera files read in a decoder process of their own: its frames, its limits (memory, CPU),
// its lock, and how its end is said.
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/Stills.h"
#include "platform/lockdown/Sandbox.h"
#include "support/Paths.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using sv::platform::DecodedSource;
using sv::platform::DecoderLimits;

namespace {

// Warnings said while it lives.
struct Said {
    static inline std::vector<std::string> lines;
    QtMessageHandler previous;
    Said() {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) lines.push_back(m.toStdString());
        });
    }
    ~Said() { qInstallMessageHandler(previous); }
};

class DecoderProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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
    };
    DecoderLimits memory;
    memory.memoryBytes = 96ULL << 20;
    DecoderLimits cpu;
    cpu.frameCpuSeconds = 0.25;
    const std::vector<Case> cases = {
        {"memory.ppm", [](const std::string& p) { writeSparsePpm(p, 5000, 5000); }, memory,
         "the decoder ended, needed more than 96 MB"},
        {"cpu.jpg",
         [](const std::string& p) { sv::test::writeFile(p, sv::test::manyScans(4000, 4000, 90)); }, cpu,
         "the decoder ended, a frame cost more than 0.25 s of CPU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        c.write(path);
        Said said;
        DecodedSource source(path, 200, c.limits);
        cv::Mat frame;
        EXPECT_FALSE(readsAFrame(source, frame));
        source.close();
        EXPECT_FALSE(readsAFrame(source, frame));
        EXPECT_EQ(source.started(), 1);
        const std::string line = path + ": " + c.why;
        EXPECT_EQ(said.lines, std::vector<std::string>{line});
        EXPECT_NE(source.describe().find(line), std::string::npos) << source.describe();
        EXPECT_EQ(source.ending().line(), line);

        // The same name, another file: read again.
        fs::remove(path);
        ASSERT_TRUE(cv::imwrite(path.substr(0, path.size() - 4) + ".png", noise(40, 30)));
        fs::rename(path.substr(0, path.size() - 4) + ".png", path);
        EXPECT_TRUE(readsAFrame(source, frame));
        EXPECT_EQ(source.started(), 2);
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
        if (!sv::platform::limitToReading(allowed) || !sv::platform::confineDecoder()) ::_exit(2);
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
        tell("its refusals are counted", sv::platform::refusedCalls() >= 2);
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

}  // namespace
