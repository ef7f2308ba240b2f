#include "camerawatch/LogLink.h"

#include "camerawatch/LogHelper.h"
#include "platform/camerawatch/BusPeer.h"
#include "platform/camerawatch/OwnChild.h"
#include "platform/camerawatch/OwnProgram.h"
#include "platform/files/PlainText.h"
#include "system/Clock.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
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
QByteArray plainLine(const QByteArray& raw) { return platform::plainLine(raw, LogLink::kLogLineBytes); }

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
    auto child = std::make_unique<platform::OwnChild>();
    // At the program's own priority: its looks cost what changed, and one put behind a busy
    // machine's work sees a short camera use only after it ended.
    const bool started = child->start(
        program.isEmpty() ? platform::ownProgram() : program,
        arguments.isEmpty() ? QStringList{QString::fromLatin1(LogHelper::flag)} : arguments, in[1],
        out[1], log[1], 0);
    // Only the child keeps its ends, so its exit shows as the end of our output.
    ::close(in[1]);
    ::close(out[1]);
    ::close(log[1]);
    if (!started) {
        ::close(in[0]);
        ::close(out[0]);
        ::close(log[0]);
        return nullptr;
    }
    auto link = std::make_unique<LogLink>(in[0], out[0], std::move(child), log[0]);
    if (QCoreApplication::instance()) link->attach();
    return link;
}

LogLink::LogLink(int input, int output, std::unique_ptr<platform::OwnChild> child, int log)
    : input_(input), output_(output), log_(log), child_(std::move(child)) {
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
    // It keeps nothing to save: one that is slow to end, stopped or stuck is killed, and
    // given a moment to go. One held in the kernel (a stat on a mount that no longer answers)
    // goes only once that call returns: it is not waited for, and dies with its signal then.
    const int left = int(std::max<qint64>(0, graceMs - inputEnded_.elapsed()));
    if (child_ && child_->running() && !child_->endedWithin(left)) {
        child_->kill();
        child_->endedWithin(kKilledWaitMs);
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

bool LogLink::reaped() const { return !child_ || child_->ended(); }

qint64 LogLink::helperPid() const { return child_ ? child_->pid() : 0; }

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
        const bool asked = pending_.front().asked;
        pending_.pop_front();
        const bool wasStuck = std::exchange(stuck_, false);
        // The next request waits from now.
        frontSince_ = clock().awake();
        if (pending_.empty())
            stuckCheck_.cancel();
        else
            watchFront();
        if (wasStuck) {
            rest();
        } else if (asked && slow_ && !resting_) {
            // A request with someone waiting for it answered in time: the slow spell is over.
            slow_ = false;
            restSaid_ = false;
            restFor_ = 0;
            qWarning("camera-log helper: it answers in time again");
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
    if (child_ && child_->running()) {
        child_->kill();
        reapSoon();
    }
    if (wasAlive) say("cut off, " + why);
}

void LogLink::halt() {
    if (!alive_) return;
    alive_ = false;
    // Ended, it is no longer merely stuck or resting.
    stuck_ = false;
    resting_ = false;
    restTimer_.cancel();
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
        if (child_->reap()) {
            say(howItEnded());
            return;
        }
        say(whatItDid + ", and is ended");
        child_->kill();
    });
}

void LogLink::reapSoon() {
    // Waited for without blocking, a few times a second until it has ended.
    if (!child_ || reaper_.isActive()) return;
    auto tries = std::make_shared<int>(0);
    reaper_ = scheduler().every(0.1, this, [this, tries] {
        if (child_->reap() || ++*tries >= 100) reaper_.cancel();
    });
}

QByteArray LogLink::howItEnded() const {
    if (child_->signalled())
        return "it ended on signal " + QByteArray::number(child_->code()) + " (" +
               strsignal(child_->code()) + ")";
    return "it ended with status " + QByteArray::number(child_->code());
}

void LogLink::end() {
    std::deque<Waiting> taken;
    taken.swap(pending_);
    for (Waiting& w : taken)
        if (w.done) w.done({});
}

void LogLink::request(const QByteArray& text, Done done, bool patient) {
    if (!alive_) {
        if (done) done({});
        return;
    }
    // A resting helper is not asked: its caller hears at once that nothing came. What it
    // asked itself (a caller's process) is still answered.
    if (resting_ && done) {
        done({});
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
    const bool asked = done != nullptr;
    // A stuck helper is still sent what is asked, so that its answers stay in line, but the
    // caller hears at once that nothing came, unless it waits however late.
    if (stuck_ && done && !patient) std::exchange(done, nullptr)({});
    pending_.push_back({std::move(done), queuedTotal_, asked, patient});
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

void LogLink::rest() {
    // It answers, but slower than a request may wait: asked again at once it would be stuck
    // again at once, over and over. It is left alone for a while, longer each time.
    restFor_ = restFor_ <= 0 ? kFirstRest : std::min(2 * restFor_, kLongestRest);
    resting_ = true;
    restTimer_ = scheduler().after(restFor_, this, [this] {
        resting_ = false;
        if (alive_ && onStuckChanged) onStuckChanged();
    });
    if (!restSaid_) {
        restSaid_ = true;
        qWarning(
            "camera-log helper: it answers again, but slower than %g s; application names are "
            "read again in %g s, and after each slow answer the wait doubles, up to %g s",
            kStuckAfter, restFor_, kLongestRest);
    }
    if (onStuckChanged) onStuckChanged();
}

void LogLink::becomeStuck() {
    stuck_ = true;
    // Said once a slow spell: a helper that keeps answering late is said to, once (rest()).
    if (!std::exchange(slow_, true))
        qWarning(
            "camera-log helper: it has not answered a request for %g s; the camera watch goes "
            "on without application names until it does",
            kStuckAfter);
    // The waiting requests keep their places, for the answers it may still give, and their
    // callers hear now that nothing came.
    std::vector<Done> waiting;
    for (Waiting& w : pending_)
        if (w.done && !w.patient) waiting.push_back(std::exchange(w.done, nullptr));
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
                    std::function<void(QList<CameraRecord>)> done, bool patient) {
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
            },
            patient);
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
