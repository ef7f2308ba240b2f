// A camera file on a mount whose server has gone (a network share, an sshfs): what the program
// does on its window's thread (the permission check at start and at each posture check, the
// probe) answers while the mount stalls, says so once with the path, and looks again later; a
// file that stalls once it is being read is said as its folder that stopped answering; and the
// probe, run as a program, ends at its time.
#include "platform/camera/DecoderProcess.h"
#include "support/Paths.h"
#include "support/SaidWarnings.h"
#include "support/StalledMount.h"
#include "support/Wait.h"
#include "system/LidSensor.h"
#include "vision/Capture.h"
#include "vision/LiveFeed.h"
#include "vision/Probe.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace sv;

namespace {

using Said = sv::test::SaidWarnings;

// A small picture's bytes, for the mount to serve as its file.
QByteArray picture() {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(30, 90, 150)), png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
}

class CameraFileOnAStalledMount : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As the program does for a camera file: its looks and decoders are processes of their
        // own.
        ASSERT_TRUE(platform::startDecoders(QFile::encodeName(test::appProgram()).toStdString()));
    }
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
        path_ = QFile::encodeName(mount_.file()).toStdString();
        ::setenv("SORVELIMAK_CAMERA", path_.c_str(), 1);
        Capture::clearPermissionCache();
    }
    void TearDown() override {
        ::unsetenv("SORVELIMAK_CAMERA");
        Capture::clearPermissionCache();
        mount_.release();
    }
    static std::string notAnswering(const std::string& path) {
        return path + ": not readable yet, the file's folder does not answer (what looks at it "
                      "waits in the kernel until it does, even after the program has quit)";
    }
    std::string notAnswering() const { return notAnswering(path_); }

    test::StalledMount mount_{picture()};
    std::string path_;
};

}  // namespace

// The window's own checks: a start of the camera's page (its access asked as it is made), a
// posture check (authorized, and the problem it shows) and an answer asked for; each answers
// while the mount stalls, the file not readable yet, said once; one look at a time; once the
// mount answers the file is looked at again.
TEST_F(CameraFileOnAStalledMount, ThePermissionCheckAnswersAndSaysItOnce) {
    mount_.stall();
    Said said;
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(); })};
    Capture capture({}, {});
    LiveFeed feed(capture, lid);
    EXPECT_FALSE(feed.authorized());
    for (int i = 0; i < 3; ++i) {
        Capture::clearPermissionCache();
        EXPECT_FALSE(Capture::authorized());
        // What a skipped posture check shows.
        EXPECT_EQ(Capture::problem(), Capture::Problem::notReadableYet);
    }
    EXPECT_EQ(Capture::problemText(Capture::Problem::notReadableYet),
              QString::fromUtf8("카메라 파일을 아직 읽을 수 없어요"));
    std::optional<bool> granted;
    Capture::authorize([&](bool g) { granted = g; });
    ASSERT_TRUE(test::waitUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    EXPECT_EQ(said.lines, std::vector<std::string>{"camera: " + notAnswering()});
    // Only the first look asked the mount: none is started while one is under way.
    EXPECT_TRUE(test::waitUntil([&] { return mount_.waitingFrom(::getpid()) >= 1; }));
    EXPECT_EQ(mount_.waitingFrom(::getpid()), 1) << qPrintable(mount_.waiters());

    // Gone, the mount answers every call with a failure: the file is looked at again.
    mount_.release();
    ASSERT_TRUE(test::waitUntil([&] {
        Capture::clearPermissionCache();
        Capture::authorized();
        return said.lines.size() > 1;
    }));
    EXPECT_EQ(Said::count("not readable yet"), 1) << ::testing::PrintToString(said.lines);
}

// The probe says the same of the file, looks again until its time is up, and ends then.
TEST_F(CameraFileOnAStalledMount, TheProbeSaysItAndEndsAtItsTime) {
    mount_.stall();
    ::setenv("PROBE_SECONDS", "1", 1);
    std::vector<std::string> lines;
    Probe::Options o;
    o.log = [&](const std::string& l) { lines.push_back(l); };
    EXPECT_EQ(Probe::run(o), 1);
    ::unsetenv("PROBE_SECONDS");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "probe no camera: " + notAnswering());
    EXPECT_TRUE(test::waitUntil([&] { return mount_.waiting() >= 1; }));
}

// The probe run as a program: it ends by itself while the mount still stalls, a look held by
// the mount notwithstanding.
TEST_F(CameraFileOnAStalledMount, TheProbeAsAProgramEndsWhileTheMountStalls) {
    mount_.stall();
    QTemporaryDir home;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PROBE_SECONDS"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.start(test::appProgram(), {QString::fromUtf8(Probe::flag)});
    ASSERT_TRUE(probe.waitForStarted(test::kEventBound));
    const bool ended = probe.waitForFinished(test::kEventBound);
    EXPECT_TRUE(ended) << "the probe is held";
    // It ended while the mount still held what the probe asked of it.
    EXPECT_TRUE(test::waitUntil([&] { return mount_.waiting() >= 1; }));
    if (!ended) {
        mount_.release();
        probe.waitForFinished(test::kEventBound);
    }
    EXPECT_EQ(probe.exitCode(), 1);
    const QByteArray out = probe.readAllStandardError();
    EXPECT_TRUE(out.contains(QByteArray::fromStdString("probe no camera: " + notAnswering())))
        << out.toStdString();
}

// A file read while its mount answers, then held by it: the capture's source ends saying that
// the file's folder stopped answering, in the log once and in the user's words, and the camera
// stops without waiting for the mount.
TEST_F(CameraFileOnAStalledMount, AFileThatStallsWhileReadIsSaidAsItsFolderStoppedAnswering) {
    Said said;
    Capture capture([](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; }, {});
    capture.setFrameInterval(0);
    bool stopped = false;
    QObject::connect(&capture, &Capture::sourceStopped, [&] { stopped = true; });
    capture.start();
    ASSERT_TRUE(test::waitUntil([&] { return capture.progress().decoded >= 3 || stopped; }))
        << capture.sourceDescription();
    ASSERT_FALSE(stopped) << capture.sourceDescription();
    mount_.stall();
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }));
    EXPECT_EQ(capture.sourceEnding().why, platform::SourceEnding::Why::stalled)
        << capture.sourceEnding().line();
    EXPECT_TRUE(capture.sourceEndingText().contains(QString::fromUtf8("폴더가 응답하지 않아요")))
        << capture.sourceEndingText().toStdString();
    EXPECT_EQ(Said::count("the file's folder stopped answering"), 1) << ::testing::PrintToString(said.lines);
    EXPECT_TRUE(capture.stopWithin(test::kEventBound / 1000.0));
}

// A path spelled through /dev ("/dev/../mnt/…") names no camera node: it is a file, looked at
// in a process of its own like any.
TEST_F(CameraFileOnAStalledMount, APathSpelledThroughDevIsAFile) {
    const std::string spelled = "/dev/.." + path_;
    ::setenv("SORVELIMAK_CAMERA", spelled.c_str(), 1);
    mount_.stall();
    Said said;
    EXPECT_FALSE(platform::cameraNodeStandIn());
    EXPECT_FALSE(Capture::authorized());
    EXPECT_EQ(said.lines, std::vector<std::string>{"camera: " + notAnswering(spelled)});
}

// A mount whose names still answer but whose reads hang (a server that stalls on data) for
// 45 s, then answer: the decoder's read that does not return in its time is the folder that
// stopped answering, a cause that passes; the camera is opened again at its intervals while it
// runs, and pictures come once the mount answers, without a restart. How long after the mount
// answered the first frame came is printed.
TEST_F(CameraFileOnAStalledMount, AReadThatHangsIsAFolderThatStoppedAnsweringAndComesBack) {
    mount_.stallReads();
    Said said;
    Capture capture([](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; }, {});
    capture.setFrameInterval(0);
    int stopped = 0, back = 0;
    QObject::connect(&capture, &Capture::sourceStopped, [&] { ++stopped; });
    QObject::connect(&capture, &Capture::sourceBack, [&] { ++back; });
    const auto began = std::chrono::steady_clock::now();
    capture.start();
    ASSERT_TRUE(test::waitUntil([&] { return stopped >= 1; }, 2 * test::kEventBound));
    EXPECT_EQ(capture.sourceEnding().why, platform::SourceEnding::Why::stalled)
        << capture.sourceEnding().line();
    EXPECT_TRUE(capture.running());
    EXPECT_TRUE(capture.reopening());
    EXPECT_EQ(capture.progress().decoded, 0);
    const auto hang = std::chrono::seconds(45) - (std::chrono::steady_clock::now() - began);
    test::spinFor(int(std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(hang).count())));
    EXPECT_EQ(capture.progress().decoded, 0);
    mount_.resume();
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return back == 1 && capture.progress().decoded >= 3; },
                                2 * test::kEventBound))
        << capture.sourceDescription();
    std::cout << "the first frame came "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered).count()
              << " ms after the mount answered again (" << stopped << " tries ended meanwhile)\n";
    EXPECT_TRUE(capture.running());
    EXPECT_FALSE(capture.reopening());
    EXPECT_EQ(Said::count("the file's folder stopped answering"), 1) << ::testing::PrintToString(said.lines);
    EXPECT_TRUE(capture.stopWithin(test::kEventBound / 1000.0));
}
