#include "camerawatch/LogLink.h"

#include "camerawatch/LogHelper.h"
#include "platform/camerawatch/BusPeer.h"
#include "platform/camerawatch/OwnProgram.h"
#include "platform/lockdown/Sandbox.h"
#include "system/Clock.h"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace sv {

namespace {

// One word of printable ASCII: what can be named back in a "P" line.
bool nameable(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 255) return false;
    for (const char c : name)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// A line of the helper's log as plain text: what does not print replaced, cut to its length.
QByteArray plainLine(const QByteArray& raw) {
    QByteArray line = plainText(QString::fromUtf8(raw.left(LogLink::kLogLineBytes))).toUtf8();
    if (raw.size() > LogLink::kLogLineBytes) line += "...";
    return line;
}

void closeBoth(int pair[2]) {
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace

std::unique_ptr<LogLink> LogLink::spawn(const QString& program, const QStringList& arguments) {
    // Socket pairs rather than plain pipes: a write to a helper that is gone fails instead of
    // raising SIGPIPE. Close-on-exec keeps our ends out of the child. Its log is a pipe of its
    // own: the helper can neither seek nor write over what our standard error is.
    int in[2], out[2], log[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        closeBoth(in);
        return nullptr;
    }
    if (pipe2(log, O_CLOEXEC) != 0) {
        closeBoth(in);
        closeBoth(out);
        return nullptr;
    }
    shutdown(in[0], SHUT_RD);
    shutdown(out[0], SHUT_WR);
    fcntl(log[0], F_SETFL, O_NONBLOCK);
    auto* child = new QProcess();
    child->setProgram(program.isEmpty() ? platform::ownProgram() : program);
    child->setArguments(arguments.isEmpty() ? QStringList{QString::fromLatin1(LogHelper::flag)}
                                            : arguments);
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    const int childIn = in[1], childOut = out[1], childLog = log[1];
    const pid_t parent = getpid();
    child->setChildProcessModifier([childIn, childOut, childLog, parent] {
        dup2(childIn, STDIN_FILENO);
        dup2(childOut, STDOUT_FILENO);
        dup2(childLog, STDERR_FILENO);
        // It gets its standard descriptors and nothing else we hold.
        platform::closeOnExecAboveStandard();
        setpriority(PRIO_PROCESS, 0, 10);
        // It never outlives us, whatever state it is in.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
    });
    child->start();
    const bool started = child->waitForStarted(5000);
    // Only the child keeps its ends, so its exit shows as the end of our output.
    ::close(in[1]);
    ::close(out[1]);
    ::close(log[1]);
    if (!started) {
        ::close(in[0]);
        ::close(out[0]);
        ::close(log[0]);
        delete child;
        return nullptr;
    }
    auto link = std::make_unique<LogLink>(in[0], out[0], child, log[0]);
    if (QCoreApplication::instance()) link->attach();
    return link;
}

LogLink::LogLink(int input, int output, QProcess* child, int log)
    : input_(input), output_(output), log_(log), child_(child) {
    if (child_) child_->setParent(this);
    // Read in bursts until nothing is left: no read may wait.
    for (const int fd : {output_, log_})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    peerPid = platform::askBusPeerPid;
}

LogLink::~LogLink() { close(); }

void LogLink::attach() {
    if (reader_ || output_ < 0 || closed_ || !QCoreApplication::instance()) return;
    reader_ = new QSocketNotifier(output_, QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, [this] { readReady(); });
    if (input_ >= 0) {
        writer_ = new QSocketNotifier(input_, QSocketNotifier::Write, this);
        writer_->setEnabled(!outgoing_.isEmpty());
        connect(writer_, &QSocketNotifier::activated, this, [this] { flush(); });
    }
    if (log_ >= 0) {
        logReader_ = new QSocketNotifier(log_, QSocketNotifier::Read, this);
        connect(logReader_, &QSocketNotifier::activated, this, [this] { readLog(); });
    }
    // The notifiers go with the event loop, not after it; and as the quit begins the helper
    // is told to end, so that it has ended by the time close() looks.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        stopWatching();
        endInput();
    });
}

void LogLink::Minute::roll(double now) {
    if (start >= 0 && now >= start && now - start < kMinute) return;
    start = now;
    lines = 0;
    bytes = 0;
    wakes = 0;
}

void LogLink::endInput() {
    if (input_ < 0) return;
    alive_ = false;
    pending_.clear();
    ::close(input_);  // the helper ends at the end of its input
    input_ = -1;
    inputEnded_.start();
}

void LogLink::stopWatching() {
    delete reader_;
    delete writer_;
    delete logReader_;
    reader_ = writer_ = logReader_ = nullptr;
}

void LogLink::close(int graceMs) {
    if (closed_) return;
    closed_ = true;
    alive_ = false;
    stopWatching();
    endInput();
    // It keeps nothing to save: one that is slow to end, stopped or stuck is killed.
    const int left = int(std::max<qint64>(0, graceMs - inputEnded_.elapsed()));
    if (child_ && child_->state() != QProcess::NotRunning && !child_->waitForFinished(left)) {
        child_->kill();
        child_->waitForFinished(1000);
    }
    for (int* fd : {&output_, &log_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

QList<QByteArray> LogLink::readBurst(int fd, QSocketNotifier* notifier, Minute& minute,
                                     const char* channel) {
    QList<QByteArray> pieces;
    minute.roll(clock().elapsed());
    if (++minute.wakes > kMinuteWakes) {
        if (notifier) notifier->setEnabled(false);
        if (notifier && notifier == logReader_) logShut_ = true;
        cutOff(QByteArray("it woke us more than ") + QByteArray::number(kMinuteWakes) +
               " times within a minute on its " + channel);
        return pieces;
    }
    // What is there now is read in one go, then the channel rests: a helper that writes a
    // byte at a time wakes us once a rest, not once a byte.
    if (notifier) {
        notifier->setEnabled(false);
        QPointer<QSocketNotifier> n(notifier);
        scheduler().after(kRest, this, [this, n] {
            if (!n) return;
            const bool open = n == reader_ ? alive_ && !ended_ : !logShut_ && !logEnded_;
            n->setEnabled(open);
        });
    }
    for (int reads = 0; reads < kReadsAWake;) {
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        ++reads;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            pieces.append(QByteArray());  // its end
            break;
        }
        pieces.append(QByteArray(chunk, int(got)));
        if (size_t(got) < sizeof chunk) break;
    }
    return pieces;
}

void LogLink::readReady() {
    for (const QByteArray& piece : readBurst(output_, reader_, outputMinute_, "output")) {
        receive(piece);
        if (piece.isEmpty()) break;
    }
}

bool LogLink::reaped() const { return !child_ || child_->state() == QProcess::NotRunning; }

void LogLink::receive(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        // The end of the output stays readable: watched on, it would wake the loop at once,
        // forever, also when a failed write found the helper gone first.
        if (reader_) reader_->setEnabled(false);
        if (ended_) return;
        ended_ = true;
        gone("it closed its output");
        return;
    }
    if (!alive_) return;
    outputMinute_.roll(clock().elapsed());
    outputMinute_.bytes += bytes.size();
    // Only the new bytes are looked through for line feeds.
    qsizetype from = buffer_.size();
    buffer_ += bytes;
    qsizetype start = 0, nl;
    while (alive_ && outputMinute_.bytes <= kMinuteBytes &&
           (nl = buffer_.indexOf('\n', from)) >= 0) {
        if (nl - start > kLineBytes || ++outputMinute_.lines > kMinuteLines) break;
        handle(buffer_.mid(start, nl - start));
        start = from = nl + 1;
    }
    deliverPush();
    if (!alive_) return;
    if (outputMinute_.lines > kMinuteLines || outputMinute_.bytes > kMinuteBytes) {
        cutOff("it wrote more than " + QByteArray::number(kMinuteLines) + " lines or " +
               QByteArray::number(kMinuteBytes >> 20) + " MB within a minute");
        return;
    }
    buffer_.remove(0, start);
    if (buffer_.size() > kLineBytes)
        cutOff("it wrote a line longer than " + QByteArray::number(kLineBytes / 1024) + " KB");
}

void LogLink::handle(const QByteArray& line) {
    if (line == ".") {
        // Only a request it was sent can be answered.
        if (pending_.empty() || pending_.front().end > sentTotal_) {
            cutOff("it ended an answer to no request it had been sent");
            return;
        }
        // A push that came before the answer's end is handed on before it.
        deliverPush();
        if (!alive_) return;
        QList<QByteArray> lines;
        lines.swap(current_);
        currentBytes_ = 0;
        Done done = std::move(pending_.front().done);
        pending_.pop_front();
        const bool wasStuck = std::exchange(stuck_, false);
        // The next request waits from now.
        frontSince_ = clock().awake();
        if (pending_.empty())
            stuckCheck_.cancel();
        else
            watchFront();
        if (wasStuck) {
            qWarning("camera-log helper: it answers again; application names are read again");
            if (onStuckChanged) onStuckChanged();
        }
        if (done) done(lines);
        return;
    }
    if (line.startsWith('?')) {
        answerCallerQuestion(line.mid(1));
        return;
    }
    if (line.startsWith('@')) {
        // Of a burst only the last counts: it is read once the chunk is through.
        if (streamOn_) push_ = line;
        return;
    }
    current_.append(line);
    currentBytes_ += line.size();
    if (current_.size() > kAnswerLines || currentBytes_ > kAnswerBytes)
        cutOff("it wrote an answer of more than " + QByteArray::number(kAnswerLines) +
               " lines or " + QByteArray::number(kAnswerBytes >> 20) + " MB");
}

void LogLink::answerCallerQuestion(const QByteArray& name) {
    if (!alive_ || !nameable(name)) return;
    const QString sender = QString::fromLatin1(name);
    // Only names the bus gives are asked about, a few at a time; every other question is
    // answered at once that none is known.
    if (!platform::isUniqueBusName(sender) || asking_ >= kAsking) {
        request("P " + name + " 0", nullptr);
        return;
    }
    ++asking_;
    peerPid(sender, this, [this, name](long long pid) {
        --asking_;
        if (alive_) request("P " + name + ' ' + QByteArray::number(pid), nullptr);
    });
}

void LogLink::deliverPush() {
    if (push_.isEmpty()) return;
    const QByteArray line = std::exchange(push_, {});
    if (!alive_ || !streamOn_ || !onIndicator) return;
    const auto o = parseObject(line.mid(1));
    auto u = o ? IndicatorUpdate::fromJson(*o) : std::nullopt;
    if (!u) return;
    // A push tells the present: one from longer ago than a minute is no longer true.
    const double now = clock().now();
    if (!checkUpdate(*u, now - kMinute, now, now)) {
        countSetAside(1);
        return;
    }
    onIndicator(*u);
}

void LogLink::cutOff(const QByteArray& why) {
    const bool wasAlive = alive_;
    halt();
    // Whatever it is doing, it has nothing more to give: it goes now.
    if (child_ && child_->state() != QProcess::NotRunning) {
        child_->kill();
        reapSoon();
    }
    if (wasAlive) say("cut off, " + why);
}

void LogLink::halt() {
    if (!alive_) return;
    alive_ = false;
    // Ended, it is no longer merely stuck.
    stuck_ = false;
    stuckCheck_.cancel();
    // Its log is still read to its end: the last lines of a helper that ended say why.
    for (QSocketNotifier* n : {reader_, writer_})
        if (n) n->setEnabled(false);
    outgoing_.clear();
    buffer_.clear();
    current_.clear();
    currentBytes_ = 0;
    push_.clear();
    end();
}

void LogLink::say(const QByteArray& why) {
    // A quit ends it on purpose.
    if (stopped_ || inputEnded_.isValid()) return;
    stopped_ = true;
    qWarning("camera-log helper: %s; the camera watch goes on without application names",
             why.constData());
    if (onStopped) onStopped();
}

void LogLink::gone(const QByteArray& whatItDid) {
    if (!alive_) return;  // cut off, or ending with the program
    halt();
    if (!child_) {
        say(whatItDid);
        return;
    }
    // Its end shows in its output first: how it ended is known once it has been waited for.
    reapSoon();
    scheduler().after(kEndGrace, this, [this, whatItDid] {
        child_->waitForFinished(0);
        if (child_->state() == QProcess::NotRunning) {
            say(howItEnded());
            return;
        }
        say(whatItDid + ", and is ended");
        child_->kill();
    });
}

void LogLink::reapSoon() {
    // Its own watch on the child was made before the event loop was, so the child is waited for
    // here, a few times a second until it has ended.
    if (!child_ || reaper_.isActive()) return;
    auto tries = std::make_shared<int>(0);
    reaper_ = scheduler().every(0.1, this, [this, tries] {
        child_->waitForFinished(0);
        if (child_->state() == QProcess::NotRunning || ++*tries >= 100) reaper_.cancel();
    });
}

QByteArray LogLink::howItEnded() const {
    if (child_->exitStatus() == QProcess::CrashExit)
        return "it ended on signal " + QByteArray::number(child_->exitCode()) + " (" +
               strsignal(child_->exitCode()) + ")";
    return "it ended with status " + QByteArray::number(child_->exitCode());
}

void LogLink::end() {
    std::deque<Waiting> taken;
    taken.swap(pending_);
    for (Waiting& w : taken)
        if (w.done) w.done({});
}

void LogLink::request(const QByteArray& text, Done done) {
    if (!alive_) {
        if (done) done({});
        return;
    }
    if (int(pending_.size()) >= kWaiting) {
        cutOff("it left " + QByteArray::number(kWaiting) + " requests unanswered");
        if (done) done({});
        return;
    }
    if (outgoing_.size() + text.size() + 1 > kQueuedBytes) {
        cutOff("it left " + QByteArray::number(kQueuedBytes / 1024) + " KB of requests unread");
        if (done) done({});
        return;
    }
    outgoing_ += text + '\n';
    queuedTotal_ += text.size() + 1;
    // A stuck helper is still sent what is asked, so that its answers stay in line, but the
    // caller hears at once that nothing came.
    if (stuck_ && done) std::exchange(done, nullptr)({});
    pending_.push_back({std::move(done), queuedTotal_});
    if (pending_.size() == 1) {
        frontSince_ = clock().awake();
        watchFront();
    }
    flush();
}

void LogLink::watchFront() {
    stuckCheck_.cancel();
    if (stuck_) return;
    // The oldest request waits from when it was made or the one before it was answered.
    const double wait = std::max(0.0, frontSince_ + kStuckAfter - clock().awake());
    stuckCheck_ = scheduler().after(wait, this, [this] {
        // Awake seconds: a helper that slept with the machine had none to answer in.
        if (frontSince_ + kStuckAfter - clock().awake() > 0) return watchFront();
        if (alive_ && !stuck_ && !pending_.empty()) becomeStuck();
    });
}

void LogLink::becomeStuck() {
    stuck_ = true;
    qWarning(
        "camera-log helper: it has not answered a request for %g s; the camera watch goes "
        "on without application names until it does",
        kStuckAfter);
    // The waiting requests keep their places, for the answers it may still give, and their
    // callers hear now that nothing came.
    std::vector<Done> waiting;
    for (Waiting& w : pending_)
        if (w.done) waiting.push_back(std::exchange(w.done, nullptr));
    for (Done& d : waiting) d({});
    if (onStuckChanged) onStuckChanged();
}

void LogLink::countSetAside(int n) {
    setAsideTotal_ += n;
    setAsideUnsaid_ += n;
    if (setAsideDue_) return;
    const auto sayNow = [this] {
        if (setAsideUnsaid_ == 0) return;
        qWarning(
            "camera-log helper: %d facts set aside: a field out of range (a length, a time, "
            "a process id)",
            setAsideUnsaid_);
        setAsideUnsaid_ = 0;
        setAsideSaidAt_ = clock().elapsed();
    };
    const double wait = setAsideSaidAt_ < 0 ? 0 : setAsideSaidAt_ + kMinute - clock().elapsed();
    if (wait <= 0) {
        sayNow();
        return;
    }
    setAsideDue_ = true;
    scheduler().after(wait, this, [this, sayNow] {
        setAsideDue_ = false;
        sayNow();
    });
}

void LogLink::flush() {
    while (alive_ && !outgoing_.isEmpty()) {
        const ssize_t n = ::send(input_, outgoing_.constData(), size_t(outgoing_.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            gone("it closed its input");
            return;
        }
        outgoing_.remove(0, n);
        sentTotal_ += n;
    }
    if (writer_) writer_->setEnabled(alive_ && !outgoing_.isEmpty());
}

void LogLink::readLog() {
    for (const QByteArray& piece : readBurst(log_, logReader_, logMinute_, "log")) {
        receiveLog(piece);
        if (piece.isEmpty() || logShut_) break;
    }
}

void LogLink::receiveLog(const QByteArray& bytes) {
    if (logShut_) return;
    if (bytes.isEmpty()) {
        logEnded_ = true;
        if (logReader_) logReader_->setEnabled(false);
        if (!logBuffer_.isEmpty()) forwardLog(logBuffer_);
        logBuffer_.clear();
        return;
    }
    // What it writes is counted as it is read, forwarded or not.
    logMinute_.roll(clock().elapsed());
    logMinute_.bytes += bytes.size();
    logMinute_.lines += int(bytes.count('\n'));
    if (logMinute_.lines > kLogMinuteLines || logMinute_.bytes > kLogMinuteBytes) {
        logShut_ = true;
        if (logReader_) logReader_->setEnabled(false);
        logBuffer_.clear();
        cutOff("its log ran past " + QByteArray::number(kLogMinuteLines) + " lines or " +
               QByteArray::number(kLogMinuteBytes / 1024) + " KB within a minute");
        return;
    }
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', at);
        const qsizetype stop = nl < 0 ? bytes.size() : nl;
        // Past its length a line is cut: the rest of it is dropped up to its line feed.
        if (logBuffer_.size() <= kLogLineBytes)
            logBuffer_ += bytes.mid(at, std::min(stop - at, kLogLineBytes + 1 - logBuffer_.size()));
        if (nl < 0) break;
        forwardLog(logBuffer_);
        logBuffer_.clear();
        at = nl + 1;
    }
}

void LogLink::forwardLog(const QByteArray& raw) {
    const double now = clock().elapsed();
    forwarded_.roll(now);
    if (forwarded_.lines >= kLogLines) {
        if (logLinesDropped_++ == 0) {
            // Said once the minute is over.
            scheduler().after(kMinute - (now - forwarded_.start), this, [this] {
                qWarning("camera-log helper: %d more lines of its log not shown", logLinesDropped_);
                logLinesDropped_ = 0;
            });
        }
        return;
    }
    ++forwarded_.lines;
    // Marked as its words, so that none reads as one of the link's own lines.
    QByteArray line = plainLine(raw);
    const QByteArray prefix = "camera-log helper: ";
    if (line.startsWith(prefix)) line.remove(0, prefix.size());
    qWarning("camera-log helper says: %s", line.constData());
}

void LogLink::query(double from, double to, bool clients,
                    std::function<void(QList<CameraRecord>)> done) {
    request((clients ? "C " : "Q ") + timeText(from) + ' ' + timeText(to),
            [this, from, to, done = std::move(done)](const QList<QByteArray>& lines) {
                QList<CameraRecord> records;
                int aside = 0;
                const double now = clock().now();
                for (const QByteArray& l : lines) {
                    const auto o = parseObject(l);
                    auto r = o ? CameraRecord::fromJson(*o) : std::nullopt;
                    if (!r) continue;
                    if (checkRecord(*r, from, to, now))
                        records.append(*r);
                    else
                        ++aside;
                }
                if (aside) countSetAside(aside);
                if (done) done(records);
            });
}

void LogLink::indicator(double from, double to,
                        std::function<void(std::optional<IndicatorUpdate>)> done) {
    request("I " + timeText(from) + ' ' + timeText(to),
            [this, from, to, done = std::move(done)](const QList<QByteArray>& lines) {
                std::optional<IndicatorUpdate> last;
                int aside = 0;
                const double now = clock().now();
                for (const QByteArray& l : lines) {
                    const auto o = parseObject(l);
                    auto u = o ? IndicatorUpdate::fromJson(*o) : std::nullopt;
                    if (!u) continue;
                    if (checkUpdate(*u, from, to, now))
                        last = u;
                    else
                        ++aside;
                }
                if (aside) countSetAside(aside);
                if (done) done(last);
            });
}

void LogLink::stream(bool on) {
    streamOn_ = on;
    if (!on) push_.clear();
    if (!alive_) return;
    request(on ? "S 1" : "S 0", nullptr);
}

}  // namespace sv
