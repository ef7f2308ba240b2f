// The built program quits within two seconds of a stop signal whatever its camera's reader is
// doing, with what the quit saves saved: run offscreen in a home and on a session bus of its
// own, with a stand-in camera that holds the reader.
#include "platform/camera/Stills.h"
#include "posture/Baseline.h"
#include "support/Paths.h"
#include "support/Wait.h"
#include "system/Defaults.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

// CPU seconds the busiest thread of a process other than its main one has used.
double busiestThread(qint64 pid) {
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    double most = 0;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid.toLongLong() == pid) continue;
        std::ifstream in((tasks + u"/"_s + tid + u"/stat"_s).toStdString());
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t name = stat.rfind(')');
        if (name == std::string::npos) continue;
        std::istringstream fields(stat.substr(name + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; user and system time are fields 14 and 15.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);
        most = std::max(most, ticks / double(sysconf(_SC_CLK_TCK)));
    }
    return most;
}

class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        bus_.start(u"dbus-daemon"_s,
                   {u"--config-file="_s + test::testSource(u"support/session-bus.conf"_s),
                    u"--nofork"_s, u"--print-address=1"_s});
        ASSERT_TRUE(bus_.waitForStarted(5000) && bus_.waitForReadyRead(5000));
        busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
    }
    void TearDown() override {
        for (QProcess* p : {&app_, &bus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    // Starts the program with a learned baseline (its window opens, and its frame is saved at
    // the quit) and the study watch on, which opens the camera at once.
    void launch(const QString& camera) {
        config_ = home_.path() + u"/config"_s;
        QDir().mkpath(config_);
        {
            Defaults d(settings());
            Defaults::setShared(&d);
            Baseline b;
            b.eyeDistance = 60;
            b.learnedAt = 1.7e9;
            Store::setBaseline(b);
            Store::setGuideDone(true);
            Defaults::setShared(nullptr);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress_);
        env.insert(u"HOME"_s, home_.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home_.path() + u"/xdg"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home_.path() + u"/cache"_s);
        env.insert(u"SORVELIMAK_CONFIG_DIR"_s, config_);
        env.insert(u"SORVELIMAK_CAMERA"_s, camera);
        env.insert(u"SORVELIMAK_VIDEO_DIR"_s, home_.path());
        app_.setProcessEnvironment(env);
        app_.setStandardOutputFile(QProcess::nullDevice());
        app_.setStandardErrorFile(log());
        app_.start(test::appProgram(), {u"--start=watch"_s});
        ASSERT_TRUE(app_.waitForStarted(10000));
    }

    QString settings() const { return config_ + u"/defaults.json"_s; }
    QString log() const { return home_.path() + u"/app.log"_s; }
    bool said(const QString& text) const {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text);
    }
    bool saved(const QString& key) const {
        QFile f(settings());
        return f.open(QIODevice::ReadOnly) &&
               QJsonDocument::fromJson(f.readAll()).object().contains(key);
    }

    QTemporaryDir home_;
    QString config_, busAddress_;
    QProcess bus_, app_;
};

TEST_F(QuitTest, AStopSignalEndsTheProgramWithinTwoSecondsWhateverTheReaderDoes) {
    struct Case {
        const char* name;
        QString file;
        std::function<void(const QString&)> make;
        // The reader is at it: held by the file, or done with it (the file refused).
        std::function<bool()> reading;
    };
    int writer = -1;
    const Case cases[] = {
        {"a FIFO", u"pipe.mp4"_s,
         [](const QString& path) { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); },
         [this, &writer] {
             // A reader waiting in its open lets a writer open without waiting; the writer
             // stays, so that the reader goes on waiting, now for data.
             const QString path = home_.path() + u"/pipe.mp4"_s;
             if (writer < 0) writer = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
             return writer >= 0 || said(u"pipe.mp4: refused"_s);
         }},
        {"a JPEG of endless scans", u"scans.jpg"_s,
         [](const QString& path) {
             test::writeFile(path.toStdString(), test::manyScans(8000, 8000, 2000));
         },
         [this] {
             return busiestThread(app_.processId()) >= 0.5 || said(u"scans.jpg: unreadable"_s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString camera = home_.path() + u"/"_s + c.file;
        c.make(camera);
        launch(camera);
        ASSERT_TRUE(test::waitUntil(c.reading)) << "the camera never read";
        EXPECT_FALSE(saved(u"SorvelimakPanel"_s));

        QElapsedTimer quitting;
        quitting.start();
        app_.terminate();
        const bool ended = app_.waitForFinished(2000);
        EXPECT_TRUE(ended) << "still running 2 s after SIGTERM";
        if (ended) {
            std::cout << c.name << ": ended " << quitting.elapsed() << " ms after SIGTERM\n";
            EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app_.exitCode(), 0);
            EXPECT_TRUE(saved(u"SorvelimakPanel"_s)) << "the window's frame, saved at the quit";
        } else {
            app_.kill();
            app_.waitForFinished(5000);
        }
        if (writer >= 0) ::close(writer);
        writer = -1;
        QFile::remove(settings());
    }
}

}  // namespace
