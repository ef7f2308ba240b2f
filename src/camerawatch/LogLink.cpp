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
#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace sv {

namespace {

// One word of printable ASCII: what can be named back in a "P" line.
bool nameable(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 255) return false;
    for (const char c : name)
        if (c <= ' ' || c > '~') return false;
    return true;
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

void LogLink::readReady() {
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    receive(n > 0 ? QByteArray(chunk, int(n)) : QByteArray());
}

bool LogLink::reaped() const { return !child_ || child_->state() == QProcess::NotRunning; }

void LogLink::receive(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        // The end of the output stays readable: watched on, it would wake the loop at once,
        // forever, also when a failed write found the helper gone first.
        if (reader_) reader_->setEnabled(false);
        if (ended_) return;
        ended_ = true;
        cutOff({});
        return;
    }
    if (!alive_) return;
    // Only the new bytes are looked through for line feeds.
    qsizetype from = buffer_.size();
    buffer_ += bytes;
    qsizetype start = 0, nl;
    while (alive_ && (nl = buffer_.indexOf('\n', from)) >= 0) {
        if (nl - start > kLineBytes) break;
        handle(buffer_.mid(start, nl - start));
        start = from = nl + 1;
    }
    if (!alive_) return;
    buffer_.remove(0, start);
    if (buffer_.size() > kLineBytes)
        cutOff("it wrote a line longer than " + QByteArray::number(kLineBytes / 1024) + " KB");
}

void LogLink::handle(const QByteArray& line) {
    if (line == ".") {
        QList<QByteArray> lines;
        lines.swap(current_);
        currentBytes_ = 0;
        if (!pending_.empty()) {
            Done done = std::move(pending_.front());
            pending_.pop_front();
            if (done) done(lines);
        }
        return;
    }
    if (line.startsWith('?')) {
        answerCallerQuestion(line.mid(1));
        return;
    }
    if (line.startsWith('@')) {
        const auto o = parseObject(line.mid(1));
        const auto u = o ? IndicatorUpdate::fromJson(*o) : std::nullopt;
        if (u && onIndicator) onIndicator(*u);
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

void LogLink::cutOff(const QByteArray& why) {
    if (!alive_ && why.isEmpty()) return;
    const bool wasAlive = alive_;
    alive_ = false;
    // Its log is still read to its end: the last lines of a helper that ended say why.
    for (QSocketNotifier* n : {reader_, writer_})
        if (n) n->setEnabled(false);
    outgoing_.clear();
    buffer_.clear();
    current_.clear();
    currentBytes_ = 0;
    // Whatever it is doing, it has nothing more to give: it goes now, and is waited for by the
    // event loop.
    if (child_ && child_->state() != QProcess::NotRunning) child_->kill();
    if (!why.isEmpty() && wasAlive)
        qWarning(
            "camera-log helper: cut off, %s; the camera watch goes on without application "
            "names",
            why.constData());
    end();
}

void LogLink::end() {
    std::deque<Done> taken;
    taken.swap(pending_);
    for (Done& d : taken)
        if (d) d({});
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
    pending_.push_back(std::move(done));
    outgoing_ += text + '\n';
    flush();
}

void LogLink::flush() {
    while (alive_ && !outgoing_.isEmpty()) {
        const ssize_t n = ::send(input_, outgoing_.constData(), size_t(outgoing_.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // The helper is gone.
            cutOff({});
            return;
        }
        outgoing_.remove(0, n);
    }
    if (writer_) writer_->setEnabled(alive_ && !outgoing_.isEmpty());
}

void LogLink::readLog() {
    char chunk[16384];
    const ssize_t n = ::read(log_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    receiveLog(n > 0 ? QByteArray(chunk, int(n)) : QByteArray());
}

void LogLink::receiveLog(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        if (logReader_) logReader_->setEnabled(false);
        if (!logBuffer_.isEmpty()) forwardLog(logBuffer_);
        logBuffer_.clear();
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
    const double now = clock().now();
    if (logWindowStart_ < 0 || now - logWindowStart_ >= kLogWindow || now < logWindowStart_) {
        logWindowStart_ = now;
        logLinesInWindow_ = 0;
    }
    if (logLinesInWindow_ >= kLogLines) {
        if (logLinesDropped_++ == 0) {
            // Said once the minute is over.
            scheduler().after(kLogWindow - (now - logWindowStart_), this, [this] {
                qWarning("camera-log helper: %d more lines of its log not shown", logLinesDropped_);
                logLinesDropped_ = 0;
            });
        }
        return;
    }
    ++logLinesInWindow_;
    // Shown as plain text: controls are replaced, and a line past its length is marked cut.
    QByteArray line = raw.left(kLogLineBytes);
    for (char& c : line)
        if ((c >= 0 && c < ' ' && c != '\t') || c == 0x7f) c = '?';
    if (raw.size() > kLogLineBytes) line += "...";
    const QByteArray prefix = "camera-log helper: ";
    if (line.startsWith(prefix)) line.remove(0, prefix.size());
    qWarning("camera-log helper: %s", line.constData());
}

void LogLink::query(double from, double to, bool clients,
                    std::function<void(QList<CameraRecord>)> done) {
    request((clients ? "C " : "Q ") + timeText(from) + ' ' + timeText(to),
            [done = std::move(done)](const QList<QByteArray>& lines) {
                QList<CameraRecord> records;
                for (const QByteArray& l : lines) {
                    const auto o = parseObject(l);
                    if (auto r = o ? CameraRecord::fromJson(*o) : std::nullopt) records.append(*r);
                }
                if (done) done(records);
            });
}

void LogLink::indicator(double from, double to,
                        std::function<void(std::optional<IndicatorUpdate>)> done) {
    request("I " + timeText(from) + ' ' + timeText(to),
            [done = std::move(done)](const QList<QByteArray>& lines) {
                std::optional<IndicatorUpdate> last;
                for (const QByteArray& l : lines) {
                    const auto o = parseObject(l);
                    if (auto u = o ? IndicatorUpdate::fromJson(*o) : std::nullopt) last = u;
                }
                if (done) done(last);
            });
}

void LogLink::stream(bool on) {
    if (!alive_) return;
    request(on ? "S 1" : "S 0", nullptr);
}

}  // namespace sv
