// The built program with its camera file on a mount whose server has gone (a network share, an
// sshfs): it starts and answers on its bus while the mount stalls, says once that the file is
// not readable yet, and ends on a stop signal while the mount still stalls.
#include "program_rig.h"
#include "support/StalledMount.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <iostream>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class CameraFileMountTest : public test::ProgramTest {};

TEST_F(CameraFileMountTest, TheProgramStartsAnswersAndEndsWhileItsCameraFileStalls) {
    test::StalledMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    mount.stall();
    launch(mount.file());
    ASSERT_TRUE(test::waitUntil([&] { return up(); })) << qPrintable(logText());
    // Said with what stays after the quit: the look the kernel holds.
    const QString notReadable = mount.file() + u": not readable yet, the file's folder does not answer "
                                               u"(what looks at it waits in the kernel until it does, "
                                               u"even after the program has quit)"_s;
    ASSERT_TRUE(test::waitUntil([&] { return said(notReadable); })) << qPrintable(logText());
    // Asked again (a reopened window), it answers, and says nothing again.
    EXPECT_TRUE(answers(test::kEventBound));
    EXPECT_EQ(logText().count(notReadable), 1) << qPrintable(logText());

    QElapsedTimer quitting;
    quitting.start();
    app_.terminate();
    const bool ended = app_.waitForFinished(test::kEventBound);
    EXPECT_TRUE(ended) << "held by the mount";
    std::cout << "ended " << quitting.elapsed() << " ms after SIGTERM while the mount stalled\n";
    // It ended while the mount still held what the program asked of it.
    EXPECT_GE(mount.waiting(), 1);
    mount.release();
    if (!ended) app_.waitForFinished(test::kEventBound);
    EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
}

}  // namespace
