// The helper child's side of the camera-watch protocol: request lines from the app, and the
// facts it keeps as log entries, whose texts carry names other programs chose. Lines starting
// "+P ", "+C " or "+I " add a log entry (its one-line JSON form) of that kind; "+M " reads a
// text as the camera's users; "+R " is a portal caller's camera call and the portal taking it,
// "+A " the portal's answer to a caller's path part; every other line is a request and gets
// its answer ("P name pid" tells a caller's process).
#include "Support.h"
#include "camerawatch/LogHelper.h"
#include "platform/camerawatch/PermissionRecorder.h"

#include <QList>

using sv::platform::LogSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    LogSource source(64);
    bool streaming = false;
    sv::platform::PermissionRecorder portal(source);
    portal.now = [] { return sv::fuzz::now(); };
    int asked = 0;
    portal.askForCallerPid = [&asked](const QString&) { ++asked; };
    sv::LogHelper::Session session(
        source, {4242, QStringLiteral("/usr/bin/sorvelimak")},
        [&streaming](bool on) { streaming = on; },
        [&portal](const QString& sender, long long pid) { portal.pidFound(sender, pid); });
    for (const QByteArray& line : sv::fuzz::bytes(data, size).split('\n')) {
        const QByteArray head = line.left(3);
        const QByteArray rest = line.mid(3);
        const auto kind = head == "+P "   ? std::optional(LogSource::Query::permission)
                          : head == "+C " ? std::optional(LogSource::Query::client)
                          : head == "+I " ? std::optional(LogSource::Query::indicator)
                                          : std::nullopt;
        if (kind) {
            if (auto e = sv::LogHelper::readEntry(rest)) {
                sv::LogHelper::party(QStringLiteral("responsible"), e->message);
                source.add(*kind, *e);
            }
        } else if (head == "+R ") {
            portal.called(QString::fromUtf8(rest));
            portal.requested({QString::fromUtf8(rest), 1});
        } else if (head == "+A ") {
            portal.answered(QString::fromUtf8(rest), 0);
        } else if (head == "+M ") {
            const auto u = sv::LogHelper::push(QString::fromUtf8(rest), sv::fuzz::now());
            if (auto o = u.toJson()) sv::jsonLine(*o);
        } else {
            const QByteArray answer = session.answer(line);
            // Every answer is whole lines closed by ".".
            if (!answer.endsWith(".\n")) abort();
        }
    }
    return 0;
}
