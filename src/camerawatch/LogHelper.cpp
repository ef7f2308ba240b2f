#include "camerawatch/LogHelper.h"

#include "platform/camerawatch/OwnProgram.h"
#include "platform/camerawatch/PermissionRecorder.h"
#include "platform/camerawatch/Recorder.h"
#include "platform/lockdown/Sandbox.h"
#include "system/Lockdown.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace sv::LogHelper {

namespace {

QByteArray lines(const QList<CameraRecord>& records) {
    QByteArray out;
    for (const CameraRecord& r : records)
        if (auto o = r.toJson()) out += jsonLine(*o) + '\n';
    return out;
}

// Writes all of it, or gives up quietly when nobody reads any more.
void writeAll(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
}

}  // namespace

QByteArray Session::answer(QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    QList<QByteArray> words;
    for (const QByteArray& w : line.split(' '))
        if (!w.isEmpty()) words << w;
    QByteArray out;
    if (words.size() == 2 && words[0] == "S") {
        if (stream_) stream_(words[1] == "1");
    } else if (words.size() == 3 && words[0] == "P") {
        bool ok = false;
        const long long pid = words[2].toLongLong(&ok);
        if (ok && pid >= 0 && pidFound_) pidFound_(QString::fromUtf8(words[1]), pid);
    } else if (words.size() == 3 && (words[0] == "Q" || words[0] == "C" || words[0] == "I")) {
        const auto t0 = parseTime(words[1]);
        const auto t1 = parseTime(words[2]);
        if (t0 && t1 && *t0 < *t1) {
            if (words[0] == "Q") {
                out = lines(permissionAnswer(source_.entries(Query::permission, *t0, *t1), own_));
            } else if (words[0] == "C") {
                out = lines(clientAnswer(source_.entries(Query::client, *t0, *t1), own_));
                out += lines(permissionAnswer(source_.entries(Query::permission, *t0, *t1), own_));
            } else if (auto u = indicatorAnswer(source_.entries(Query::indicator, *t0, *t1))) {
                if (auto o = u->toJson()) out = jsonLine(*o) + '\n';
            }
        }
    }
    return out + ".\n";
}

int run(int argc, char** argv) {
    // Whatever the parent held open stays with the parent.
    platform::keepStandardDescriptorsOnly();
    // Started through /proc/self/exe it would show as "exe".
    platform::nameAfterOwnProgram();
    // A parent that stopped reading makes writes fail instead of ending the helper.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Own own;
    own.parentPid = getppid();
    own.exe = QCoreApplication::applicationFilePath();

    platform::LogSource source;
    // Its one connection, made before the lock: a monitor of the portal's camera requests
    // (without a bus there are none). The bus takes no message from a monitor, so the process
    // behind a caller is asked of the application.
    platform::PermissionRecorder permissions(source);
    permissions.askForCallerPid = [](const QString& sender) {
        writeAll('?' + sender.toUtf8() + '\n');
    };
    permissions.start();
    platform::Recorder recorder(source, own.parentPid, ownIdentifier());

    // It parses messages from any bus peer and reads /proc: locked before it reads anything,
    // and not run at all unlocked.
    if (!Lockdown::lockHelper()) return kUnlocked;

    bool streaming = false;
    recorder.onUsers = [&streaming](const QString& message) {
        if (!streaming) return;
        const IndicatorUpdate u = push(message, QDateTime::currentMSecsSinceEpoch() / 1000.0);
        if (auto o = u.toJson()) writeAll('@' + jsonLine(*o) + '\n');
    };
    bool pushNow = false;
    Session session(
        source, own,
        [&](bool on) {
            // A fresh stream starts with the state as it is now, after the request's answer.
            pushNow = on && !streaming;
            streaming = on;
        },
        [&permissions](const QString& sender, long long pid) {
            permissions.pidFound(sender, pid);
        });
    recorder.scan();

    QByteArray buffer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            input.setEnabled(false);
            app.exit(0);
            return;
        }
        buffer.append(chunk, int(n));
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            writeAll(session.answer(line));
            if (pushNow && !recorder.lastUsers().isEmpty()) recorder.onUsers(recorder.lastUsers());
            pushNow = false;
        }
    });
    return app.exec();
}

}  // namespace sv::LogHelper
