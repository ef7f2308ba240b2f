// Another program's camera use on a machine with many open files: the built program, started
// offscreen in a home and on a session bus of its own with its posture checks off, beside a
// crowd of sleeping processes that hold 400,000 descriptors in all (2,000 of 200 each by
// default, as a desktop with a browser and an IDE holds tens of thousands), while another
// program opens its camera node, holds it and lets go, one use after another. Measured from
// outside through /proc, the uses' span against as long a span without uses on the same
// machine. Figures: the program's CPU per use (all its threads, and its main thread), its
// camera-log helper's CPU per use, the uses the program stored and named, the slowest answer
// on its bus while the uses ran, and how long a stop signal took to end it.
//   camerawatch_bench [--processes N] [--files N] [--uses N] [--hold S] [--gap S]
//                     [--results DIR] [--app PROGRAM]
// (PROGRAM: another build of the app, to compare). Nothing of the user's is touched.
#include "Figures.h"
#include "camerawatch/WatchEvent.h"
#include "support/Crowd.h"
#include "support/LearnedUser.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace sv;

namespace {

// utime + stime of a process, all its threads, in seconds.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 13) return 0;
    return (rest[11].toDouble() + rest[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Time on the CPU of one thread, from its scheduler statistics (finer than the ticks).
double threadSeconds(qint64 pid, qint64 tid) {
    QFile f(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() / 1e9 : 0;
}

// The program's child started with the helper's switch; 0 when none.
qint64 helperOf(qint64 pid) {
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!list.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& id : list.readAll().split(' ')) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(id)));
        if (!id.isEmpty() && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains("--camera-log-helper"))
            return id.toLongLong();
    }
    return 0;
}

struct Figures {
    double cpu = 0, main = 0, helper = 0;  // seconds
};

Figures sample(qint64 app, qint64 helper) {
    return {cpuSeconds(app), threadSeconds(app, app), helper ? cpuSeconds(helper) : 0};
}

void pause(double seconds) { QThread::msleep((unsigned long)(seconds * 1000)); }

}  // namespace

int main(int argc, char** argv) {
    int processes = 2000, files = 200, uses = 20;
    double hold = 1.0, gap = 1.0;
    std::string results;
    QString program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--processes" && more) {
            processes = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--files" && more) {
            files = std::max(8, std::atoi(argv[++i]));
        } else if (a == "--uses" && more) {
            uses = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--hold" && more) {
            hold = std::max(0.05, std::atof(argv[++i]));
        } else if (a == "--gap" && more) {
            gap = std::max(0.05, std::atof(argv[++i]));
        } else if (a == "--results" && more) {
            results = argv[++i];
        } else if (a == "--app" && more) {
            program = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: camerawatch_bench [--processes N] [--files N] [--uses N] "
                         "[--hold S] [--gap S] [--results DIR] [--app PROGRAM]\n");
            return 2;
        }
    }
    // The crowd is forked before anything starts a thread.
    std::printf("a crowd of %d processes holding %d descriptors each…\n", processes, files);
    std::fflush(stdout);
    auto crowd = std::make_unique<test::Crowd>(processes, files);
    QCoreApplication qapp(argc, argv);
    if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + "/sorvelimak";

    QTemporaryDir home;
    const QString config = home.path() + "/config";
    QDir().mkpath(config);
    test::storeLearnedUser(config + "/defaults.json", false);
    const QString photo = home.path() + "/photo.png";
    QImage(64, 48, QImage::Format_RGB32).save(photo);
    const QString node = home.path() + "/video0";
    QFile(node).open(QIODevice::WriteOnly);

    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 1;
    }
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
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
    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(home.path() + "/app.log");
    app.start(program, {});
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const qint64 pid = app.processId();

    QDBusConnection dbus = QDBusConnection::connectToBus(address, "bench");
    const auto answerMs = [&] {
        QElapsedTimer t;
        t.start();
        const QDBusMessage reply = dbus.call(
            QDBusMessage::createMethodCall("kr.vostrel.sorvelimak", "/kr/vostrel/sorvelimak",
                                           "kr.vostrel.sorvelimak.App", "Reopen"),
            QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage ? double(t.nsecsElapsed()) / 1e6 : -1;
    };
    QElapsedTimer started;
    started.start();
    while (answerMs() < 0 && started.elapsed() < 120000) pause(0.2);
    qint64 helper = 0;
    while (!(helper = helperOf(pid)) && started.elapsed() < 120000) pause(0.2);
    // The helper and the program each read every process's files once as they start: measured
    // once both are quiet (under 50 ms of CPU in 2 s), or after two minutes.
    for (Figures last = sample(pid, helper); started.elapsed() < 120000;) {
        pause(2);
        const Figures now = sample(pid, helper);
        const bool quiet = now.cpu - last.cpu < 0.05 && now.helper - last.helper < 0.05;
        last = now;
        if (quiet) break;
    }
    std::printf("the program answers and is quiet after %.1f s; helper %lld\n",
                started.elapsed() / 1000.0, helper);

    const double span = uses * (hold + gap);
    std::printf("%.0f s without uses, then %d uses of %.1f s, %.1f s apart…\n", span, uses, hold,
                gap);
    std::fflush(stdout);
    const Figures idle0 = sample(pid, helper);
    pause(span);
    const Figures idle1 = sample(pid, helper);
    QElapsedTimer usesSpan;
    usesSpan.start();
    double slowest = 0;
    for (int i = 0; i < uses; ++i) {
        QProcess use;
        use.start("/bin/sh",
                  {"-c", R"(exec 3<"$1"; exec sleep "$2")", "sh", node, QString::number(hold)});
        use.waitForStarted();
        pause(hold / 2);
        slowest = std::max(slowest, answerMs());
        use.waitForFinished(60000);
        pause(gap);
    }
    const Figures used = sample(pid, helper);
    const double spent = double(usesSpan.elapsed()) / 1000;
    const auto perUse = [&](double idleFrom, double idleTo, double usedTo) {
        const double background = (idleTo - idleFrom) / span * spent;
        return ((usedTo - idleTo) - background) / uses;
    };

    // What it stored: uses, and those named.
    int stored = 0, named = 0;
    QElapsedTimer naming;
    naming.start();
    do {
        pause(0.5);
        // Read from the file as it stands: a store opened on it would tidy it up under the
        // program.
        QFile file(config + "/defaults.json");
        file.open(QIODevice::ReadOnly);
        const QJsonValue data =
            QJsonDocument::fromJson(file.readAll()).object().value("watchEvents")["$data"];
        stored = named = 0;
        bool checking = false;
        for (const WatchEvent& e :
             WatchEvents::decode(QByteArray::fromBase64(data.toString().toLatin1()), 4e9).events) {
            if (e.kind != WatchEvent::Kind::cameraOn) continue;
            ++stored;
            checking = checking || e.app == QStringLiteral("확인 중");
            if (e.app != QStringLiteral("확인 중") && e.app != QStringLiteral("알 수 없음"))
                ++named;
        }
        if (stored >= uses && !checking) break;
    } while (naming.elapsed() < 30000);
    if (named < stored) {
        QFile log(home.path() + "/app.log");
        if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s", log.readAll().constData());
    }

    QElapsedTimer quit;
    quit.start();
    app.terminate();
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
    }
    const double quitMs = double(quit.nsecsElapsed()) / 1e6;
    bus.kill();
    bus.waitForFinished();
    crowd.reset();

    bench::Figures figures("camerawatch");
    if (!results.empty()) figures.setResultsDir(results);
    figures.add("CPU per camera use", perUse(idle0.cpu, idle1.cpu, used.cpu), "s");
    figures.add("main-thread CPU per camera use", perUse(idle0.main, idle1.main, used.main), "s");
    figures.add("helper CPU per camera use", perUse(idle0.helper, idle1.helper, used.helper), "s");
    figures.add("uses stored", stored, "", double(uses), true);
    figures.add("uses named", named, "", double(uses), true);
    figures.add("slowest answer on the bus during the uses", slowest, "ms");
    figures.add("quit after a stop signal", quitMs, "ms");
    figures.report();
    return 0;
}
