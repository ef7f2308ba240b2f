// The program's start with a Secret Service that holds its name on the bus and never answers
// (stopped, as one left over from an earlier session may be): the start does not wait on it.
#include "program_rig.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>

#include <csignal>
#include <iostream>

namespace sv {
namespace {

using namespace Qt::StringLiterals;

class KeyringStartTest : public test::ProgramTest {
protected:
    void TearDown() override {
        if (keyring_.state() != QProcess::NotRunning) {
            ::kill(pid_t(keyring_.processId()), SIGCONT);
            keyring_.kill();
            keyring_.waitForFinished(5000);
        }
        ProgramTest::TearDown();
    }
    QProcess keyring_;
};

TEST_F(KeyringStartTest, AKeyringThatNeverAnswersHoldsNoStart) {
    const QString daemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (daemon.isEmpty()) GTEST_SKIP() << "no gnome-keyring-daemon";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress_);
    env.insert(u"XDG_DATA_HOME"_s, home_.path() + u"/keyring"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, home_.path());
    env.insert(u"HOME"_s, home_.path());
    keyring_.setProcessEnvironment(env);
    keyring_.start(daemon, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    ASSERT_TRUE(keyring_.waitForStarted(60000));
    keyring_.write("\n");
    keyring_.closeWriteChannel();
    ASSERT_TRUE(test::waitUntil([&] {
        return bus().interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value();
    }));
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    // The time the same start takes with the keyring answering.
    const auto answersAfter = [&] {
        QElapsedTimer start;
        start.start();
        launch(photo);
        return test::waitUntil([&] { return up(); }) ? start.elapsed() : -1;
    };
    const qint64 answering = answersAfter();
    ASSERT_GE(answering, 0);
    app_.kill();
    app_.waitForFinished(test::kEventBound);

    // The service keeps its name and answers nothing.
    ASSERT_EQ(::kill(pid_t(keyring_.processId()), SIGSTOP), 0);
    const qint64 answered = answersAfter();
    ASSERT_GE(answered, 0);
    std::cout << "answered on its bus " << answered << " ms after the launch, "
              << answering << " ms with the keyring answering\n";
    // The bus's own time-out for one call is 25 s; a start that waited on the keyring took
    // 50 to 100 s. Half that call beside the same start unhindered leaves a busy machine room.
    EXPECT_LT(answered, answering + 12500);
    // It counts the keyring as not answering within a few seconds, and keeps answering (a call
    // waiting on the keyring would hold it for 25 s).
    EXPECT_TRUE(test::waitUntil([&] { return said(u"the keychain did not answer"_s); }));
    EXPECT_TRUE(answers(12500));
}

}  // namespace
}  // namespace sv
