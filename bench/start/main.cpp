// The program's start with a large settings file, and its quit: the built program, started
// offscreen in a home and on a session bus of its own, with a learned user's settings, then with
// a year of daily use of every kind of record (live checks 18 h a day, or interval ones; the file
// as this build's history keeps it), then with a record list that makes the file 4 MB (read) or
// 10 MB (kept aside unread). The goal: a year of use answers within 1.5 times a learned user's
// start. Figures: the time until it answers on its bus (its window could open), the CPU it spent
// by then, its peak memory, and the size of the settings file its first saves leave (what every
// later save writes); then the time from a stop signal to its end, with its camera-log helper
// running and stopped (as a stuck one would be: the quit gives it a moment, then kills it).
//   start_bench [--runs N] [--results DIR] [--app PROGRAM]
//   start_bench --write-year FILE
// (PROGRAM: another build of the app, to compare; --write-year writes the settings file of a
// year of live use and ends, for a profiler's run of the program). Nothing of the user's is
// touched.
#include "Figures.h"
#include "posture/PostureLog.h"
#include "support/LearnedUser.h"
#include "support/YearOfUse.h"
#include "system/Clock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace sv;

namespace {

struct Run {
    double answerMs = -1, cpuS = 0, peakMb = 0, savedKb = 0;
};

double statusField(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field)) + 1).trimmed().split(' ')[0].toDouble();
    return 0;
}

double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 13) return 0;
    return (rest[11].toDouble() + rest[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A learned user's settings, with a year of use (-1: live, -2: interval) or a record list of
// `padBytes` more.
void storeSettings(const QString& path, qint64 padBytes) {
    test::storeLearnedUser(path);
    if (padBytes < 0) {
        Defaults d(path);
        test::YearOfUse y;
        y.now = sv::clock().now();
        y.live = padBytes == -1;
        test::writeYearOfUse(d, y);
        // The history as this build keeps it: loaded once, bounded and written back (as it is
        // taken in).
        PostureLog log(d);
        (void)log.entries();
        return;
    }
    if (padBytes <= 0) return;
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray text = f.readAll().trimmed();
    f.close();
    text.chop(1);  // the closing brace
    QByteArray pad = ",\n    \"recordsKept\": [";
    for (int i = 0; pad.size() < padBytes; ++i)
        pad += (i ? "," : "") + QByteArray("{\"t\": ") +
               QByteArray::number(7.0e8 + i * 60.5, 'f', 1) + ", \"v\": 0.42}";
    text += pad + "]\n}\n";
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

// The settings file as the program holds it after a year of daily use: a learned user whose
// checks came every `every` seconds for `hours` a day (only the last month is kept, so a month
// and a day of checks stand for the year), loaded by the history and one check recorded.
double yearOfUseKb(double every, double hours) {
    QTemporaryDir home;
    const QString path = home.path() + "/defaults.json";
    test::storeLearnedUser(path);
    const double now = sv::clock().now();
    const double today = sv::clock().startOfDay(now);
    QJsonArray checks;
    int n = 0;
    for (int day = 31; day >= 0; --day)
        for (double t = today - day * 86400.0 + 8 * 3600;
             t < today - day * 86400.0 + (8 + hours) * 3600 && t < now; t += every, ++n) {
            const bool alert = n % 7 == 3;
            checks.append(QJsonObject{{"t", t - 978307200.0},
                                      {"k", alert ? 1 : 0},
                                      {"i", alert ? QJsonArray{"forwardHead"} : QJsonArray()},
                                      {"m", QJsonObject{{"forward", 1.2345},
                                                        {"drop", 0.87654},
                                                        {"nod", 12.3456},
                                                        {"shoulder", -2.3457},
                                                        {"tilt", 3.4568},
                                                        {"lean", -1.2346},
                                                        {"close", 0.98765},
                                                        {"dist", 61.2346}}}});
        }
    Defaults d(path);
    // Held in memory as an older version would have written it (larger than the file may be).
    d.set("postureLog", QJsonDocument(checks).toJson(QJsonDocument::Compact));
    PostureLog log(d);
    log.record(PostureEntry::Kind::good, {}, std::nullopt);
    return double(QFileInfo(path).size()) / 1024;
}

// The program on a session bus of its own, in a home of its own with `padBytes` more settings.
struct Launch {
    QTemporaryDir home;
    QString settings, address;
    QProcess bus, app;

    // `since` starts as the (measured) program does.
    bool start(const QString& program, qint64 padBytes, QElapsedTimer& since,
               bool startedBefore = false) {
        const QString config = home.path() + "/config";
        QDir().mkpath(config);
        settings = config + "/defaults.json";
        storeSettings(settings, padBytes);
        const QString photo = home.path() + "/photo.png";
        QImage(64, 48, QImage::Format_RGB32).save(photo);

        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
            std::fprintf(stderr, "no dbus-daemon\n");
            return false;
        }
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/xdg");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("SORVELIMAK_CONFIG_DIR", config);
        env.insert("SORVELIMAK_CAMERA", photo);
        env.insert("SORVELIMAK_VIDEO_DIR", home.path());
        app.setProcessEnvironment(env);
        app.setStandardOutputFile(QProcess::nullDevice());
        // The start a user makes day after day: the program has started on its file before (a
        // first start writes back what it reads, says the day's wrap-up) and was quit. A file
        // over the limit is measured at its first start, which keeps it aside.
        if (startedBefore && padBytes <= 0) {
            app.setStandardErrorFile(home.path() + "/first.log");
            QElapsedTimer first;
            first.start();
            app.start(program, {});
            if (!app.waitForStarted(10000) || answered(first) < 0) return false;
            QThread::msleep(3000);
            app.terminate();
            if (!app.waitForFinished(20000)) app.kill();
            app.waitForFinished(5000);
        }
        app.setStandardErrorFile(home.path() + "/app.log");
        since.start();
        app.start(program, {});
        return app.waitForStarted(10000);
    }

    // Asks the program on its bus until it answers; the time that took in ms, -1 if never.
    double answered(const QElapsedTimer& since) {
        const QString name = QStringLiteral("start-bench-peer");
        double ms = -1;
        {
            QDBusConnection peer = QDBusConnection::connectToBus(address, name);
            while (since.elapsed() < 120000 && app.state() == QProcess::Running) {
                const QDBusMessage reply = peer.call(
                    QDBusMessage::createMethodCall("kr.vostrel.sorvelimak",
                                                   "/kr/vostrel/sorvelimak",
                                                   "kr.vostrel.sorvelimak.App", "Reopen"),
                    QDBus::Block, 120000);
                if (reply.type() == QDBusMessage::ReplyMessage) {
                    ms = double(since.nsecsElapsed()) / 1e6;
                    break;
                }
                QThread::msleep(5);
            }
        }
        QDBusConnection::disconnectFromBus(name);
        return ms;
    }

    // Its camera-log helper: its child started with the helper's switch; 0 when none.
    qint64 helper() const {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(app.processId()));
        if (!children.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile cmdline("/proc/" + QString::fromLatin1(pid) + "/cmdline");
            if (!pid.isEmpty() && cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().contains("--camera-log-helper"))
                return pid.toLongLong();
        }
        return 0;
    }

    ~Launch() {
        for (QProcess* p : {&app, &bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

Run runOnce(const QString& program, qint64 padBytes) {
    Run r;
    Launch l;
    QElapsedTimer t;
    if (!l.start(program, padBytes, t, true)) return r;
    r.answerMs = l.answered(t);
    if (r.answerMs >= 0) {
        r.cpuS = cpuSeconds(l.app.processId());
        r.peakMb = statusField(l.app.processId(), "VmHWM:") / 1024;
    }
    // Its first saves are made by then or soon after.
    QThread::msleep(1500);
    r.savedKb = double(QFileInfo(l.settings).size()) / 1024;
    return r;
}

// The time from a stop signal to the program's end in ms, its camera-log helper stopped first
// when `stopHelper`; -1 when it did not end within a minute.
double quitMs(const QString& program, bool stopHelper) {
    Launch l;
    QElapsedTimer t;
    if (!l.start(program, 0, t) || l.answered(t) < 0) return -1;
    QThread::msleep(1500);  // settled: its first saves made
    const qint64 helper = l.helper();
    if (stopHelper && helper > 0) kill(pid_t(helper), SIGSTOP);
    QElapsedTimer quitting;
    quitting.start();
    l.app.terminate();
    const bool ended = l.app.waitForFinished(60000);
    const double ms = double(quitting.nsecsElapsed()) / 1e6;
    if (stopHelper && helper > 0) kill(pid_t(helper), SIGKILL);  // were it left behind
    return ended ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int runs = 3;
    std::string results;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvelimak");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--results" && i + 1 < argc)
            results = argv[++i];
        else if (a == "--app" && i + 1 < argc)
            program = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--write-year" && i + 1 < argc) {
            storeSettings(QString::fromLocal8Bit(argv[++i]), -1);
            return 0;
        } else {
            std::fprintf(stderr, "usage: start_bench [--runs N] [--results DIR] [--app PROGRAM]\n");
            return 2;
        }
    }
    bench::Figures figures("start");
    if (!results.empty()) figures.setResultsDir(results);
    const struct {
        const char* name;
        qint64 pad;
    } files[] = {{"learned", 0},
                 {"a year, live", -1},
                 {"a year, interval", -2},
                 {"4 MB", 4000000},
                 {"10 MB", 10 * 1024 * 1024}};
    double learnedMs = 0;
    for (const auto& file : files) {
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) all.push_back(runOnce(program, file.pad));
        // The median run by its answer time.
        std::sort(all.begin(), all.end(),
                  [](const Run& a, const Run& b) { return a.answerMs < b.answerMs; });
        const Run& m = all[all.size() / 2];
        const std::string n = file.name;
        if (file.pad == 0) learnedMs = m.answerMs;
        figures.add(n + ": answers after", m.answerMs, "ms",
                    file.pad < 0 ? std::optional<double>(1.5 * learnedMs) : std::nullopt);
        figures.add(n + ": CPU by then", m.cpuS, "s");
        figures.add(n + ": peak memory", m.peakMb, "MB");
        figures.add(n + ": file each save writes", m.savedKb, "kB");
    }
    // The quit, side by side: a stopped helper costs at most its grace (200 ms) and the wait
    // for the killed helper's end (100 ms).
    for (const bool stopped : {false, true}) {
        std::vector<double> all;
        for (int i = 0; i < runs; ++i) all.push_back(quitMs(program, stopped));
        std::sort(all.begin(), all.end());
        figures.add(stopped ? "quit, its helper stopped: ends after" : "quit: ends after",
                    all[all.size() / 2], "ms", 1000);
    }
    // Live checks come once a minute; interval ones every 60 to 90 s (stretched after good ones).
    for (const double hours : {9.0, 18.0}) {
        const std::string h = std::to_string(int(hours)) + " h a day";
        figures.add("a year of live mode, " + h + ": file", yearOfUseKb(60, hours), "kB");
        figures.add("a year of interval mode, " + h + ": file", yearOfUseKb(90, hours), "kB");
    }
    figures.report();
    return 0;
}
