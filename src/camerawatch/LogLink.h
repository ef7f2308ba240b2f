#pragma once
// The application's side of the log helper child: starts it (before the privacy lock forbids
// starting programs), writes request lines, matches each "." line to the oldest request, hands
// pushes of the camera's users on, answers the helper's questions and forwards its log.
// Everything runs on the main thread, and nothing the helper does can hold it: requests are
// written without blocking through a bounded queue, and what is kept of the helper's output is
// bounded too. A helper past a bound is cut off: the link ends, the helper is killed, the camera
// watch goes on without application names, and one line says why.
//
// The protocol, one line each way, ended by a line feed:
//   to the helper    "Q t0 t1", "C t0 t1", "I t0 t1", "S 1", "S 0"  requests, each answered
//                    "P <name> <pid>"                                  the process behind a bus
//                                                                      name the helper asked
//                                                                      about (0: not known), a
//                                                                      request answered "." too
//   from the helper  a JSON record                                     a line of the answer
//                    "."                                               the end of the oldest
//                                                                      request's answer
//                    "@" and a JSON update                             a push of the camera's
//                                                                      users, between answers
//                    "?<name>"                                         a question: the process
//                                                                      behind a portal caller's
//                                                                      bus name
// Every question is answered once: a unique bus name by asking the bus (16 at a time; beyond,
// 0 at once), any other name with 0. A question whose name is not one word of printable ASCII
// of at most 255 bytes cannot be named back and is dropped. The helper's standard error is a
// pipe of its own, whose lines are forwarded to ours, a few a minute.
#include "camerawatch/CameraFacts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QProcess;
class QSocketNotifier;

namespace sv {

class LogLink : public QObject {
    Q_OBJECT
public:
    // What the link keeps from the helper at most: past any of these the helper is cut off.
    static constexpr qsizetype kLineBytes = 64 * 1024;  // one line
    static constexpr int kAnswerLines = 20000;          // lines of one answer
    static constexpr qsizetype kAnswerBytes = 8 << 20;  // bytes of one answer
    // Requests it has not answered, also the bound of those it has not read yet.
    static constexpr int kWaiting = 1024;
    // Lines of its log forwarded each minute, each cut to a length; the rest are counted.
    static constexpr int kLogLines = 50;
    static constexpr qsizetype kLogLineBytes = 300;
    static constexpr double kLogWindow = 60;
    // How long a quit waits for the helper to end by itself before it is killed.
    static constexpr int kQuitGraceMs = 200;

    // Starts `program` (this executable by default) in helper mode, at a lower priority, its
    // standard input and output joined to the link and its standard error to the link's log.
    // None when it cannot start.
    static std::unique_ptr<LogLink> spawn(const QString& program = {},
                                          const QStringList& arguments = {});
    // Over descriptors the link owns: requests are written to `input`, answers read from
    // `output`, the helper's log from `log` (none: -1).
    LogLink(int input, int output, QProcess* child = nullptr, int log = -1);
    ~LogLink() override;

    // Starts reading; needs the application object (the link may be made before it).
    void attach();
    // Ends the link for good: closes the helper's input (done already as the event loop began
    // to quit), gives it `graceMs` from then to end by itself and then kills it. Requests still
    // waiting are dropped: the program is ending.
    void close(int graceMs = kQuitGraceMs);

    bool available() const { return alive_; }
    void query(double from, double to, bool clients, std::function<void(QList<CameraRecord>)> done);
    void indicator(double from, double to,
                   std::function<void(std::optional<IndicatorUpdate>)> done);
    void stream(bool on);
    std::function<void(const IndicatorUpdate&)> onIndicator;
    // How a portal caller's process is found (the session bus by default); done on the main
    // thread, never after context is gone.
    std::function<void(const QString& sender, QObject* context,
                       std::function<void(long long)> done)>
        peerPid;

    // One chunk of bytes from the child, in order; empty means the child's output ended.
    void receive(const QByteArray& bytes);
    // One chunk of the child's log, in order; empty means it ended.
    void receiveLog(const QByteArray& bytes);
    // The helper process has been waited for.
    bool reaped() const;
    // Bytes of requests written but not yet taken by the helper.
    qsizetype queued() const { return outgoing_.size(); }

private:
    using Done = std::function<void(const QList<QByteArray>&)>;
    void request(const QByteArray& text, Done done);
    void handle(const QByteArray& line);
    void answerCallerQuestion(const QByteArray& name);
    void flush();
    // The link is over: nothing more is read or written, the helper is killed and the waiting
    // requests complete with nothing; `why`, when given, is said once.
    void cutOff(const QByteArray& why);
    void end();
    void readReady();
    void readLog();
    void forwardLog(const QByteArray& line);
    void stopWatching();
    void endInput();

    int input_ = -1;
    int output_ = -1;
    int log_ = -1;
    QProcess* child_ = nullptr;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QSocketNotifier* logReader_ = nullptr;
    QByteArray buffer_;
    QByteArray outgoing_;
    QList<QByteArray> current_;
    qsizetype currentBytes_ = 0;
    std::deque<Done> pending_;
    bool alive_ = true;
    bool ended_ = false;        // the output's end was read
    bool closed_ = false;       // close() ran
    QElapsedTimer inputEnded_;  // since the helper's input was closed
    static constexpr int kAsking = 16;
    int asking_ = 0;  // callers' processes being asked for
    QByteArray logBuffer_;
    double logWindowStart_ = -1;
    int logLinesInWindow_ = 0;
    int logLinesDropped_ = 0;
};

}  // namespace sv
