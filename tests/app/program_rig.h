#pragma once
// The built program run as a user runs it: offscreen, in a home and on a session bus of its
// own, with a learned baseline (its window opens, and its frame is saved at the quit), looked
// at from outside: its log, its settings file, its camera-log helper, its memory, its bus.
#include "support/LearnedUser.h"
#include "support/Paths.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/types.h>
#include <unistd.h>

namespace sv::test {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") +
                        testSource(QStringLiteral("support/session-bus.conf")),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(kEventBound) && bus_.waitForReadyRead(kEventBound));
        busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("program-rig"));
        for (QProcess* p : {&app_, &bus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    // Starts the program with `camera` as its camera, `more` in its environment ("NAME=value"),
    // and its settings in `config_` when the test set it.
    void launch(const QString& camera, const QStringList& arguments = {},
                const QStringList& more = {}) {
        if (config_.isEmpty()) config_ = home_.path() + QStringLiteral("/config");
        QDir().mkpath(config_);
        if (learnedUser_) storeLearnedUser(settings());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
        env.insert(QStringLiteral("HOME"), home_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("SORVELIMAK_CONFIG_DIR"), config_);
        env.insert(QStringLiteral("SORVELIMAK_CAMERA"), camera);
        env.insert(QStringLiteral("SORVELIMAK_VIDEO_DIR"), home_.path());
        for (const QString& setting : more)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        QFile::remove(log());
        app_.setProcessEnvironment(env);
        app_.setStandardOutputFile(QProcess::nullDevice());
        app_.setStandardErrorFile(log());
        app_.start(appProgram(), arguments);
        ASSERT_TRUE(app_.waitForStarted(10000));
    }

    QString settings() const { return config_ + QStringLiteral("/defaults.json"); }
    QString log() const { return home_.path() + QStringLiteral("/app.log"); }
    QString logText() const {
        QFile f(log());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool said(const QString& text) const { return logText().contains(text); }
    bool saved(const QString& key) const {
        QFile f(settings());
        return f.open(QIODevice::ReadOnly) &&
               QJsonDocument::fromJson(f.readAll()).object().contains(key);
    }

    // The program's camera-log helper: its child started with the helper's switch; 0 when none.
    pid_t helper() const {
        const QString parent = QString::number(app_.processId());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (pid.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray fields = stat.readAll();
            // After the command in parentheses: state, then the parent's id.
            const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (rest.size() < 2 || rest[1] != parent.toUtf8()) continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().contains("--camera-log-helper"))
                return pid_t(pid.toLongLong());
        }
        return 0;
    }

    // The process decoding the program's camera file (a child of the program's decoder mode,
    // whose first child answers looks at the file); 0 when none.
    pid_t decoder() const {
        pid_t launcher = 0;
        for (const pid_t pid : childrenOf(app_.processId()))
            if (commandOf(pid).contains("--camera-decoder")) launcher = pid;
        const QList<pid_t> decoders = launcher > 0 ? childrenOf(launcher).mid(1) : QList<pid_t>();
        return decoders.isEmpty() ? 0 : decoders.last();
    }

    static QList<pid_t> childrenOf(qint64 pid) {
        QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        QList<pid_t> out;
        if (list.open(QIODevice::ReadOnly))
            for (const QByteArray& id : list.readAll().split(' '))
                if (!id.isEmpty()) out << pid_t(id.toLongLong());
        return out;
    }

    static QByteArray commandOf(pid_t pid) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    }

    // The program's child processes, waited for or not (a zombie counts), but for the one that
    // decodes its camera file, which lives as long as it does.
    int children() const {
        if (!QFile::exists(QStringLiteral("/proc/%1").arg(app_.processId()))) return -1;
        int n = 0;
        for (const pid_t pid : childrenOf(app_.processId()))
            if (!commandOf(pid).contains("--camera-decoder")) ++n;
        return n;
    }

    // Whether a process runs: there, and not a zombie waiting for its parent.
    static bool running(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
    }

    QDBusConnection bus() {
        return QDBusConnection::connectToBus(busAddress_, QStringLiteral("program-rig"));
    }
    // The program is up: launched, and answering on its bus from its event loop.
    bool up() { return answers(kEventBound); }
    // Whether the program's main thread answers a call on its bus within `ms`.
    bool answers(int ms) {
        const QDBusMessage reply = bus().call(
            QDBusMessage::createMethodCall(
                QStringLiteral("kr.vostrel.sorvelimak"), QStringLiteral("/kr/vostrel/sorvelimak"),
                QStringLiteral("kr.vostrel.sorvelimak.App"), QStringLiteral("Reopen")),
            QDBus::Block, ms);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    // The most memory the program has held, in MB.
    double peakMb() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(app_.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024;
        return -1;
    }

    // The CPU time the program has spent, in seconds.
    double cpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(app_.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray fields = stat.readAll();
        // After the command: utime and stime are the 12th and 13th fields.
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 13) return -1;
        return (rest[11].toDouble() + rest[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }

    QTemporaryDir home_;
    QString config_, busAddress_;
    // The settings file is made a learned user's at each launch; a test that lays the file out
    // itself turns this off.
    bool learnedUser_ = true;
    QProcess bus_, app_;
};

}  // namespace sv::test
