// One running copy per user, whatever the timing: the built program, two copies on one config
// folder and one session bus.
#include "platform/files/FolderLock.h"
#include "program_rig.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QImage>

#include <signal.h>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class OneCopyTest : public test::ProgramTest {
protected:
    void TearDown() override {
        if (other_.state() != QProcess::NotRunning) {
            other_.kill();
            other_.waitForFinished(5000);
        }
        ProgramTest::TearDown();
    }
    QString photo() {
        const QString path = home_.path() + u"/photo.png"_s;
        if (!QFile::exists(path)) QImage(64, 48, QImage::Format_RGB32).save(path);
        return path;
    }
    // A second copy as the user would start it again: same home, folder and bus.
    void startOther() {
        other_.setProcessEnvironment(app_.processEnvironment());
        other_.setStandardOutputFile(QProcess::nullDevice());
        other_.setStandardErrorFile(home_.path() + u"/other.log"_s);
        other_.start(test::appProgram(), {});
        ASSERT_TRUE(other_.waitForStarted(10000));
    }
    // Started while another holds `holder`'s lock: the program waits, showing nothing, and runs
    // once the lock is let go. The log says at once that another copy holds the lock, and never
    // takes the wait, past the 2 s a stalled folder is said after, for a folder that stalls.
    void waitsUntilLetGo(std::unique_ptr<platform::FolderLock> holder) {
        ASSERT_TRUE(holder->tryLock());
        launch(photo());
        EXPECT_TRUE(test::waitUntil([&] { return said(u"holds the lock"_s); }))
            << qPrintable(logText());
        EXPECT_TRUE(said(u"another copy of the program"_s)) << qPrintable(logText());
        test::spinFor(2500);
        EXPECT_EQ(app_.state(), QProcess::Running) << "it waits";
        EXPECT_FALSE(answers(100)) << "and shows nothing yet";
        holder.reset();
        EXPECT_TRUE(test::waitUntil([&] { return up(); }));
        EXPECT_EQ(app_.state(), QProcess::Running);
        EXPECT_FALSE(said(u"has not answered"_s)) << qPrintable(logText());
    }
    QProcess other_;
};

// Started at the same moment, one copy runs and the other hands over to it and ends.
TEST_F(OneCopyTest, TwoCopiesStartedAtOnceLeaveOneRunning) {
    launch(photo());
    startOther();
    ASSERT_TRUE(test::waitUntil([&] {
        return app_.state() == QProcess::NotRunning || other_.state() == QProcess::NotRunning;
    }));
    QProcess& ended = app_.state() == QProcess::NotRunning ? app_ : other_;
    QProcess& running = &ended == &app_ ? other_ : app_;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return up(); }));
    EXPECT_EQ(running.state(), QProcess::Running);

    // A copy killed outright holds nothing: the next one runs.
    running.kill();
    running.waitForFinished(5000);
    launch(photo());
    EXPECT_TRUE(test::waitUntil([&] { return up(); }));
    EXPECT_EQ(app_.state(), QProcess::Running);
}

// A copy that finds the folder held waits for the holder to answer; when the holder ends
// instead, it starts over as the program.
TEST_F(OneCopyTest, ACopyWaitingForOneThatEndsRunsItself) {
    const QString folder = home_.path() + u"/config"_s;
    QDir().mkpath(folder);
    auto holder = std::make_unique<platform::FolderLock>(folder);
    waitsUntilLetGo(std::move(holder));
}

// A copy whose settings folder is its own but whose file links to one another copy writes (a
// dotfiles repository shared by two settings folders) waits for that copy as for one on its own
// folder, and runs once it ends: two copies never write one file.
TEST_F(OneCopyTest, ACopyWhoseSettingsFileAnotherWritesWaits) {
    const QString dotfiles = home_.path() + u"/dotfiles"_s;
    QDir().mkpath(dotfiles);
    const QString dotfile = dotfiles + u"/sorvelimak.json"_s;
    test::storeLearnedUser(dotfile);
    config_ = home_.path() + u"/config"_s;
    QDir().mkpath(config_);
    ASSERT_TRUE(QFile::link(dotfile, settings()));
    // The lock is the program's own file named for the one linked to, in the runtime folder: a
    // save replaces the settings file, never that one.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home_.path() + u"/run"_s));
    const QString lock = Defaults::lockFileFor(settings());
    QDir().mkpath(QFileInfo(lock).absolutePath());
    auto holder = std::make_unique<platform::FolderLock>(lock, platform::FolderLock::LockFile{});
    waitsUntilLetGo(std::move(holder));
    // Held through the program's saves of the file, which replace it.
    test::spinFor(1500);
    platform::FolderLock again(lock, platform::FolderLock::LockFile{});
    EXPECT_FALSE(again.tryLock());
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
