#pragma once
// The application's side of the log helper child: starts it (before the privacy lock forbids
// starting programs), writes request lines, matches each "." line to the oldest request, hands
// pushes of the camera's users on, answers the helper's questions and forwards its log.
// Everything runs on the main thread, and nothing the helper does can hold it or grow it:
// requests are written without blocking through a queue bounded in bytes, what is kept of the
// helper's output is bounded, and so is what is read of it each minute, on both channels. A
// helper past a bound, or one that breaks the protocol, is cut off: the link ends, the helper
// is killed, the camera watch goes on without application names, and one line says why, as it
// does when the helper ends by itself. It is not started again: the application may no longer
// start programs.
//
// The protocol, one line each way, ended by a line feed:
//   to the helper    "Q t0 t1", "C t0 t1", "I t0 t1", "S 1", "S 0"  requests, each answered
//                    "P <name> <pid>"                                  the process behind a bus
//                                                                      name the helper asked
//                                                                      about (0: not known), a
//                                                                      request answered "." too
//   from the helper  a JSON record                                     a line of the answer
//                    "."                                               the end of the oldest
//                                                                      request's answer (one
//                                                                      with none waiting, or
//                                                                      before the request was
//                                                                      sent, breaks the link)
//                    "@" and a JSON update                             a push of the camera's
//                                                                      users, between answers,
//                                                                      taken while "S 1" holds
//                                                                      (the last of a burst)
//                    "?<name>"                                         a question: the process
//                                                                      behind a portal caller's
//                                                                      bus name
// Every question is answered once: a unique bus name by asking the bus (16 at a time; beyond,
// 0 at once), any other name with 0. A question whose name is not one word of printable ASCII
// of at most 255 bytes cannot be named back and is dropped. The helper's standard error is a
// pipe of its own, whose lines are forwarded to ours, a few a minute.
//
// Each channel is read in bursts: what is there at a wake, then a rest, so a helper writing a
// byte at a time wakes the application a bounded number of times a second, and the wakes count
// in the minute's budget. The facts of an answer or a push are checked as they enter (see
// checkRecord); those set aside are counted and said at most once a minute. A request left
// unanswered for a few seconds marks the helper stuck: every waiting request completes with
// nothing, the link is not available, and one line says so; an answer that comes later ends
// that, and the helper is then left alone for a while before it is asked again, a wait that
// doubles while it stays slow; one line says so, once, until a request is answered in time.
//
// The helper is a child of our own, never waited on for long: one held in the kernel (a stat
// on a mount that no longer answers) cannot be ended before its call returns, and a quit kills
// it and goes.
#include "camerawatch/CameraFacts.h"
#include "platform/camerawatch/OwnChild.h"
#include "system/Clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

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
    // Bytes of requests it has not taken yet.
    static constexpr qsizetype kQueuedBytes = 256 * 1024;
    // What is read of it each minute, dropped or not: a real helper writes a few lines, and two
    // answers at their bounds still fit.
    static constexpr double kMinute = 60;
    static constexpr int kMinuteLines = 2 * kAnswerLines + 10000;  // its output
    static constexpr qsizetype kMinuteBytes = 2 * kAnswerBytes + (4 << 20);
    // Wakes each minute on each channel; a read rests kRest before the next.
    static constexpr int kMinuteWakes = 1200;
    static constexpr double kRest = 0.02;
    static constexpr int kReadsAWake = 16;
    static constexpr int kLogMinuteLines = 1000;            // its log
    static constexpr qsizetype kLogMinuteBytes = 256 * 1024;
    // Lines of its log forwarded each minute, each cut to a length; the rest are counted.
    static constexpr int kLogLines = 50;
    static constexpr qsizetype kLogLineBytes = 300;
    // How long a helper whose output ended may take to end before it is taken as having
    // closed its output, and killed.
    static constexpr double kEndGrace = 0.3;
    // How long a quit waits for the helper to end by itself before it is killed, and then for
    // the kill to take: one held in the kernel is not waited for longer.
    static constexpr int kQuitGraceMs = 200;
    static constexpr int kKilledWaitMs = 100;
    // How long a request may wait for its answer before the helper is taken as stuck.
    static constexpr double kStuckAfter = 6;
    // How long a helper that answered after being taken as stuck is left alone before it is
    // asked again: doubled after each slow answer, up to the longest; an answer in time ends it.
    static constexpr double kFirstRest = 15;
    static constexpr double kLongestRest = 240;

    // Starts `program` (this executable by default) in helper mode, at our own priority, its
    // standard input and output joined to the link and its standard error to the link's log.
    // None when it cannot start.
    static std::unique_ptr<LogLink> spawn(const QString& program = {},
                                          const QStringList& arguments = {});
    // Over descriptors the link owns: requests are written to `input`, answers read from
    // `output`, the helper's log from `log` (none: -1).
    LogLink(int input, int output, std::unique_ptr<platform::OwnChild> child = nullptr,
            int log = -1);
    ~LogLink() override;

    // Starts reading; needs the application object (the link may be made before it).
    void attach();
    // Ends the link for good: closes the helper's input (done already as the event loop began
    // to quit), gives it `graceMs` from then to end by itself and then kills it. Requests still
    // waiting are dropped: the program is ending.
    void close(int graceMs = kQuitGraceMs);

    // Requests are answered: the helper runs, is not stuck and is not left alone after a slow
    // answer.
    bool available() const { return alive_ && !stuck_ && !resting_; }
    // The helper ended or was cut off (not by a quit).
    bool stopped() const { return stopped_; }
    // Answers may still come: the link has not ended.
    bool alive() const { return alive_; }
    // The helper left a request unanswered past kStuckAfter and has not answered since.
    bool stuck() const { return stuck_; }
    // It answered after being taken as stuck, and is not asked for a while (kFirstRest on).
    bool resting() const { return resting_; }
    // Requests sent and not answered yet, their callers told or not.
    int unanswered() const { return int(pending_.size()); }
    // Facts of answers and pushes set aside so far.
    int setAside() const { return setAsideTotal_; }
    // A patient query (a sweep) is not given up on when the helper is taken as stuck: it waits
    // for its answer however late, or for the link's end.
    void query(double from, double to, bool clients, std::function<void(QList<CameraRecord>)> done,
               bool patient = false);
    void indicator(double from, double to,
                   std::function<void(std::optional<IndicatorUpdate>)> done);
    void stream(bool on);
    std::function<void(const IndicatorUpdate&)> onIndicator;
    // The helper ended or was cut off; said once.
    std::function<void()> onStopped;
    // The helper became stuck, answers again, or is asked again after a rest.
    std::function<void()> onStuckChanged;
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
    // Its process id (0 when the link has no process of its own).
    qint64 helperPid() const;
    // Bytes of requests written but not yet taken by the helper.
    qsizetype queued() const { return outgoing_.size(); }

private:
    using Done = std::function<void(const QList<QByteArray>&)>;
    struct Waiting {
        Done done;
        qint64 end;          // where its text ends in all that was queued
        bool asked = false;  // someone waited for its answer
        bool patient = false;  // its caller waits however late the answer
    };
    // What was read within the current minute, on the elapsed clock.
    struct Minute {
        double start = -1;
        int lines = 0;
        qsizetype bytes = 0;
        int wakes = 0;
        // Starts a new minute once the last is over.
        void roll(double now);
    };
    void request(const QByteArray& text, Done done, bool patient = false);
    void handle(const QByteArray& line);
    void answerCallerQuestion(const QByteArray& name);
    void flush();
    // The link is over: it halts, the helper is killed, and `why` is said once.
    void cutOff(const QByteArray& why);
    // Nothing more is read or written, and the waiting requests complete with nothing.
    void halt();
    void end();
    // Says once why the link ended (not as the program quits).
    void say(const QByteArray& why);
    // Its output ended or its input was found closed: it ended, or, still running after a
    // moment, is ended and said to have done `whatItDid`.
    void gone(const QByteArray& whatItDid);
    // Waits for the helper without blocking, once it is ending.
    void reapSoon();
    QByteArray howItEnded() const;
    void deliverPush();
    void readReady();
    void readLog();
    // Reads what `fd` holds now, up to kReadsAWake chunks; an end or a failure as an empty
    // last piece. The notifier rests before the next wake.
    QList<QByteArray> readBurst(int fd, QSocketNotifier* notifier, Minute& minute,
                                const char* channel);
    void watchFront();
    void becomeStuck();
    void rest();
    void countSetAside(int n);
    void forwardLog(const QByteArray& line);
    void stopWatching();
    void endInput();

    int input_ = -1;
    int output_ = -1;
    int log_ = -1;
    std::unique_ptr<platform::OwnChild> child_;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QSocketNotifier* logReader_ = nullptr;
    QByteArray buffer_;
    QByteArray outgoing_;
    QList<QByteArray> current_;
    qsizetype currentBytes_ = 0;
    std::deque<Waiting> pending_;
    qint64 queuedTotal_ = 0;  // bytes of requests ever queued
    qint64 sentTotal_ = 0;    // of which the socket took
    bool streamOn_ = false;
    QByteArray push_;  // the latest push not yet handed on
    Minute outputMinute_;
    Minute logMinute_;
    bool alive_ = true;
    bool stopped_ = false;
    bool ended_ = false;        // the output's end was read
    bool logEnded_ = false;     // its log's end was read
    bool closed_ = false;       // close() ran
    QElapsedTimer inputEnded_;  // since the helper's input was closed
    static constexpr int kAsking = 16;
    int asking_ = 0;  // callers' processes being asked for
    Timer reaper_;
    QByteArray logBuffer_;
    bool logShut_ = false;  // its log ran past its budget
    Minute forwarded_;
    int logLinesDropped_ = 0;
    bool stuck_ = false;
    double frontSince_ = 0;  // when the oldest request began to wait (awake clock)
    Timer stuckCheck_;
    bool slow_ = false;  // stuck since the last answer in time to someone waiting
    bool resting_ = false;
    bool restSaid_ = false;  // the rests are said once
    double restFor_ = 0;     // the last rest's length
    Timer restTimer_;
    int setAsideTotal_ = 0;
    int setAsideUnsaid_ = 0;
    double setAsideSaidAt_ = -1;  // elapsed clock
    bool setAsideDue_ = false;
};

}  // namespace sv
