// The built program's camera watch as a user meets it: other programs using the camera node,
// short uses one after another, among processes that hold many files, and during the
// program's own posture check. Every use is stored, and named.
#include "camerawatch/WatchEvent.h"
#include "program_rig.h"
#include "support/Crowd.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <iostream>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class CameraUseTest : public test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        QFile node(this->node());
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        photo_ = home_.path() + u"/photo.png"_s;
        ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo_));
    }
    // Starts the program with its posture checks on or off, and waits until it answers and its
    // helper has answered its first sweep (it reads the holders as it starts).
    void start(bool checking) {
        if (!checking) {
            // Kept by the learned user the launch writes over it.
            QDir().mkpath(home_.path() + u"/config"_s);
            Defaults d(home_.path() + u"/config/defaults.json"_s);
            d.set(u"enabled"_s, false);
        }
        launch(photo_);
        ASSERT_TRUE(test::waitUntil([&] { return up(); }));
        ASSERT_TRUE(test::waitUntil([&] { return helper() != 0; }));
        // A first use, held until it is named: the program and its helper are at work. (Not
        // with the checks on: their first would begin meanwhile.)
        if (checking) return;
        const pid_t first = hold(node(), 60);
        ASSERT_GT(first, 0);
        const bool named = storedAndNamed(1);
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        ASSERT_TRUE(named) << account();
        QThread::msleep(500);
    }
    QString node() const { return home_.path() + u"/video0"_s; }
    // Another program holds the camera node for `seconds` (a child of this one, which opens it
    // as itself: its name is this test's, from its open to its end).
    static pid_t hold(const QString& node, double seconds) {
        const QByteArray path = QFile::encodeName(node);
        const timespec span{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(path.constData(), O_RDONLY);
            nanosleep(&span, nullptr);
            if (fd >= 0) close(fd);
            _exit(0);
        }
        return pid;
    }
    static void use(const QString& node, double seconds) {
        const pid_t pid = hold(node, seconds);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    // The camera uses the program stored, newest first: the names of their applications. Read
    // from its settings file as it stands (a store opened on it would tidy it up under the
    // program).
    QStringList stored(bool spans = false) const {
        QFile file(settings());
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QJsonValue data =
            QJsonDocument::fromJson(file.readAll()).object().value(u"watchEvents"_s)["$data"];
        QStringList out;
        for (const WatchEvent& e :
             WatchEvents::decode(QByteArray::fromBase64(data.toString().toLatin1()), 4e9).events)
            if (e.kind == WatchEvent::Kind::cameraOn)
                out << (spans ? e.app + QString::asprintf(" at %.2f for %.2f s", e.time,
                                                          e.end ? *e.end - e.time : -1)
                              : e.app);
        return out;
    }
    // What was stored, and when, and the program's log: what a failure shows.
    std::string account() const {
        return (stored(true).join(u", "_s) + u"\n"_s + logText()).toStdString();
    }
    // Waits until `n` uses are stored and named (one stored while the helper did not answer
    // is named once it does).
    bool storedAndNamed(int n) const {
        return test::waitUntil([&] {
            const QStringList s = stored();
            return s.size() >= n && !s.contains(u"확인 중"_s) && !s.contains(u"알 수 없음"_s);
        });
    }
    // The name a use by this test's own children goes by.
    static QString self() {
        return QFileInfo(QFile::symLinkTarget(u"/proc/self/exe"_s)).fileName();
    }
    QString photo_;
};

// 20 short uses among processes holding 40,000 descriptors: each is stored, and named after
// the program that held the node.
TEST_F(CameraUseTest, EveryUseAmongManyProcessesWithManyFilesIsStoredAndNamed) {
    test::Crowd crowd(8, 5000);
    ASSERT_EQ(crowd.pids().size(), 8u);
    start(false);
    constexpr int kUses = 20;
    for (int i = 0; i < kUses; ++i) {
        use(node(), 0.3);
        QThread::msleep(500);
    }
    EXPECT_TRUE(storedAndNamed(1 + kUses)) << account();
    const QStringList s = stored().mid(0, kUses);  // the first one's left out
    EXPECT_EQ(stored().size(), 1 + kUses) << account();
    EXPECT_EQ(s.count(self()), kUses) << account();
    std::cout << stored().size() - 1 << " of " << kUses << " uses stored, " << s.count(self())
              << " named\n";
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
}

// Uses that begin while the program's own check holds its camera (its camera file's decoder
// runs) are stored as any other.
TEST_F(CameraUseTest, UsesThatBeginDuringTheProgramsOwnCheckAreStored) {
    start(true);
    ASSERT_TRUE(test::waitUntil([&] { return decoder() != 0; }, test::kEventBound))
        << "no posture check began";
    // Each begins while the check runs.
    int uses = 0;
    for (; decoder() != 0 && uses < 20; ++uses) {
        use(node(), 0.3);
        QThread::msleep(300);
    }
    ASSERT_GE(uses, 1);
    EXPECT_TRUE(storedAndNamed(uses)) << account();
    const QStringList s = stored();
    EXPECT_EQ(s.size(), uses) << account();
    EXPECT_EQ(s.count(self()), uses) << account();
    std::cout << s.size() << " of " << uses << " uses during the check stored, " << s.count(self())
              << " named\n";
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
}

}  // namespace
