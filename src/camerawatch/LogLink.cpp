#include "camerawatch/LogLink.h"

#include "camerawatch/LogHelper.h"
#include "platform/camerawatch/BusPeer.h"
#include "platform/lockdown/Sandbox.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>

namespace sv {

std::unique_ptr<LogLink> LogLink::spawn(const QString& program, const QStringList& arguments) {
    if (program.isEmpty()) return nullptr;
    // Socket pairs rather than plain pipes: a write to a helper that is gone fails instead of
    // raising SIGPIPE. Close-on-exec keeps our ends out of the child.
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        close(in[0]);
        close(in[1]);
        return nullptr;
    }
    shutdown(in[0], SHUT_RD);
    shutdown(out[0], SHUT_WR);
    auto* child = new QProcess();
    child->setProgram(program);
    child->setArguments(arguments.isEmpty() ? QStringList{QString::fromLatin1(LogHelper::flag)}
                                            : arguments);
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardOutputFile(QProcess::nullDevice());
    // Its log (what its lock refused, say) is ours.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int childIn = in[1], childOut = out[1];
    child->setChildProcessModifier([childIn, childOut] {
        dup2(childIn, STDIN_FILENO);
        dup2(childOut, STDOUT_FILENO);
        // It gets its standard descriptors and nothing else we hold.
        platform::closeOnExecAboveStandard();
        setpriority(PRIO_PROCESS, 0, 10);
    });
    child->start();
    const bool started = child->waitForStarted(5000);
    // Only the child keeps its ends, so its exit shows as the end of our output.
    close(in[1]);
    close(out[1]);
    if (!started) {
        close(in[0]);
        close(out[0]);
        delete child;
        return nullptr;
    }
    auto link = std::make_unique<LogLink>(in[0], out[0], child);
    if (QCoreApplication::instance()) link->attach();
    return link;
}

LogLink::LogLink(int input, int output, QProcess* child)
    : input_(input), output_(output), child_(child) {
    if (child_) child_->setParent(this);
    peerPid = platform::askBusPeerPid;
}

LogLink::~LogLink() {
    delete reader_;
    if (input_ >= 0) close(input_);  // the helper ends at the end of its input
    if (output_ >= 0) close(output_);
    if (child_ && child_->state() != QProcess::NotRunning) child_->waitForFinished(2000);
}

void LogLink::attach() {
    if (reader_ || output_ < 0 || !QCoreApplication::instance()) return;
    reader_ = new QSocketNotifier(output_, QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, [this] { readReady(); });
    // The reader goes with the event loop, not after it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        delete reader_;
        reader_ = nullptr;
    });
}

void LogLink::readReady() {
    char chunk[16384];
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
        alive_ = false;
        // The helper is gone: wait for it so it does not linger as a zombie.
        if (child_) child_->waitForFinished(1000);
        end();
        return;
    }
    buffer_ += bytes;
    qsizetype nl;
    while ((nl = buffer_.indexOf('\n')) >= 0) {
        const QByteArray line = buffer_.left(nl);
        buffer_.remove(0, nl + 1);
        handle(line);
    }
}

void LogLink::handle(const QByteArray& line) {
    if (line == ".") {
        if (!pending_.empty()) {
            Done done = std::move(pending_.front());
            pending_.pop_front();
            const QList<QByteArray> lines = std::move(current_);
            current_.clear();
            if (done) done(lines);
        }
        current_.clear();
        return;
    }
    if (line.startsWith('?')) {
        askPid(QString::fromUtf8(line.mid(1)));
        return;
    }
    if (line.startsWith('@')) {
        const auto o = parseObject(line.mid(1));
        const auto u = o ? IndicatorUpdate::fromJson(*o) : std::nullopt;
        if (u && onIndicator) onIndicator(*u);
        return;
    }
    current_.append(line);
}

void LogLink::askPid(const QString& sender) {
    // The helper names portal callers it cannot ask the bus about: only names the bus gives,
    // a few at a time (beyond those, the helper hears at once that none is known).
    if (!alive_ || !platform::isUniqueBusName(sender)) return;
    if (asking_ >= kAsking) {
        request("P " + sender.toUtf8() + " 0", nullptr);
        return;
    }
    ++asking_;
    peerPid(sender, this, [this, sender](long long pid) {
        --asking_;
        if (alive_) request("P " + sender.toUtf8() + ' ' + QByteArray::number(pid), nullptr);
    });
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
    pending_.push_back(std::move(done));
    const QByteArray bytes = text + '\n';
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(input_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            alive_ = false;
            end();
            return;
        }
        sent += n;
    }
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
