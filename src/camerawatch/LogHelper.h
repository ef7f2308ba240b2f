#pragma once
// The log helper child: the same executable started with "--camera-log-helper" before the
// application locks itself down. It never builds a user interface; it reads request lines on
// standard input and answers each on standard output from what its recorder saw of the
// camera since it started, pushes the camera's users while the live stream is on, and asks
// for the process behind a portal caller ("?<bus name>", answered by a "P" request). Its log
// goes to standard error, a pipe the application reads. The protocol is stated in LogLink.h.
#include "camerawatch/CameraFacts.h"
#include "platform/camerawatch/LogSource.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace sv::LogHelper {

inline constexpr const char* flag = "--camera-log-helper";
// The application's own identifier, as its own camera use is named.
inline QString ownIdentifier() { return QStringLiteral("kr.vostrel.sorvelimak"); }

using Entry = platform::LogEntry;
using Query = platform::LogSource::Query;

// The application's own process, whose camera use the answers leave out.
struct Own {
    long long parentPid = 0;
    QString exe;
};

// One party of a permission attribution line.
struct Party {
    QString identifier;
    long long pid = 0;
    QString path;
};

// One line of the log's JSON form as an entry; none without a text message or a readable stamp.
std::optional<Entry> readEntry(const QByteArray& line);
std::optional<Party> party(const QString& role, const QString& message);
QList<CameraUser> cams(const QString& message);

QList<CameraRecord> clientAnswer(const std::vector<Entry>& entries, const Own& own);
QList<CameraRecord> permissionAnswer(const std::vector<Entry>& entries, const Own& own);
std::optional<IndicatorUpdate> indicatorAnswer(const std::vector<Entry>& entries);
IndicatorUpdate push(const QString& message, double now);

// The request loop's rules over a source: one request line in, its whole answer out (record
// lines and the closing "." line, each ended by a line feed).
class Session {
public:
    // "P <caller> <pid>" tells the process behind a portal caller the helper asked about.
    Session(const platform::LogSource& source, Own own, std::function<void(bool on)> stream,
            std::function<void(const QString& sender, long long pid)> pidFound = {})
        : source_(source),
          own_(std::move(own)),
          stream_(std::move(stream)),
          pidFound_(std::move(pidFound)) {}
    QByteArray answer(QByteArray line);

private:
    const platform::LogSource& source_;
    Own own_;
    std::function<void(bool)> stream_;
    std::function<void(const QString&, long long)> pidFound_;
};

// The helper's main loop; returns the exit status when standard input ends, or kUnlocked at
// once when its lock could not be engaged.
inline constexpr int kUnlocked = 3;
int run(int argc, char** argv);

}  // namespace sv::LogHelper
