/*
 * Carries one HTTP/1.x request and its answer over a socket opened for it, with the answer's head
 * held to a fixed bound. BoundedHttp makes a reply object, which starts its exchange on a later
 * turn of the event loop and writes the request once the connection, or the TLS handshake, is up.
 * pump() then moves bytes from the socket through AnswerReader into `unread_`, from where the
 * caller's reads take them. Room in `unread_` decides whether the socket is read further, so each
 * read by the caller queues another pump. The reader's state tells pump() when to finish or fail
 * the reply, and both ways let the socket go before the closing signals.
 */
#include "platform/http/BoundedHttp.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace sv::platform {

namespace {

// Rules out empty text, signs and spaces before the callers convert: toLongLong alone would take
// "-5" and give a negative length.
bool digits(const QByteArray& text, bool hex) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

}  // namespace

// Once the answer is done or has failed, later bytes are dropped here, so a final state is never
// left again.
void AnswerReader::feed(const QByteArray& bytes, QByteArray& body) {
    if (state_ != State::head && state_ != State::body) return;
    pending_ += bytes;
    run(body);
}

// Only a body framed by the closing ends well here. A head, a counted body or a chunked one still
// under way becomes cutShort, and a state that was already final stays as it is.
void AnswerReader::closed() {
    if (state_ == State::body && framing_ == Framing::close)
        state_ = State::done;
    else if (state_ == State::head || state_ == State::body)
        state_ = State::cutShort;
    pending_.clear();
}

// `at` moves past the line only when a whole one was found. A false return means either that more
// bytes are needed or that the answer is malformed, and `state_` tells which.
bool AnswerReader::takeLine(qsizetype& at, qsizetype max, QByteArray& line) {
    // A line that comes a few bytes at a time is searched only in what is new.
    const qsizetype end = pending_.indexOf('\n', std::max(at, searched_));
    // An unfinished line is measured too, so one that never ends fails as soon as it passes `max`
    // instead of piling up in `pending_`.
    if ((end < 0 ? pending_.size() : end + 1) - at > max) {
        state_ = State::malformed;
        return false;
    }
    if (end < 0) {
        searched_ = pending_.size();
        return false;
    }
    line = pending_.mid(at, end - at);
    // A bare line feed ends a line just as a carriage return and line feed do.
    if (line.endsWith('\r')) line.chop(1);
    at = end + 1;
    return true;
}

// Works through `pending_` with `at` as the read position, one line or stretch of body per turn.
// `more` goes false when the bytes at hand are used up; the state members keep the place for the
// next feed().
void AnswerReader::run(QByteArray& body) {
    qsizetype at = 0;
    QByteArray line;
    // Takes a line of the head (or of the trailers, counted with it).
    auto headLine = [&] {
        const qsizetype from = at;
        // The limit is what earlier lines left of kMaxHead, line ends counted. After 65,000 bytes
        // of head, the next line may take 536.
        if (!takeLine(at, kMaxHead - headSize_, line)) return false;
        headSize_ += at - from;
        return true;
    };
    // Hands on up to `left_` bytes of the body; whether all of them came.
    auto bodyBytes = [&] {
        // With 26 bytes left of a chunk and 10 pending, all 10 are taken, `left_` becomes 16 and
        // the caller waits. With 40 pending, 26 are taken and the other 14 stay for the next step.
        const qsizetype n = qsizetype(std::min<qint64>(left_, pending_.size() - at));
        body.append(pending_.constData() + at, n);
        at += n;
        left_ -= n;
        return left_ == 0;
    };
    bool more = true;
    while (more && (state_ == State::head || state_ == State::body)) {
        if (state_ == State::head) {
            more = headLine();
            if (!more) break;
            // A zero status means the status line is still awaited, at the start and again after
            // an interim answer. An accepted status is at least 100, so it cannot be mistaken for
            // this.
            if (status_ == 0)
                statusLine(line);
            else if (line.isEmpty())
                headEnded();
            else
                headerLine(line);
            continue;
        }
        switch (framing_) {
            case Framing::close:
                // No length is known, so everything pending belongs to the body, and the state
                // stays at body until closed() is called.
                body.append(pending_.constData() + at, pending_.size() - at);
                at = pending_.size();
                more = false;
                break;
            case Framing::length:
                more = bodyBytes();
                if (more) state_ = State::done;
                break;
            case Framing::chunked:
                switch (chunk_) {
                    case Chunk::size:
                        more = takeLine(at, kMaxChunkLine, line);
                        if (more) chunkSize(line);
                        break;
                    case Chunk::data:
                        more = bodyBytes();
                        if (more) chunk_ = Chunk::end;
                        break;
                    case Chunk::end:  // the line break after a chunk's data, and nothing else
                        // Two bytes are just enough for a carriage return and line feed. A third
                        // byte without a line end, or any other text on the line, makes the answer
                        // malformed.
                        more = takeLine(at, 2, line);
                        if (!more) break;
                        if (!line.isEmpty()) state_ = State::malformed;
                        chunk_ = Chunk::size;
                        break;
                    case Chunk::trailer:  // trailer lines are passed over
                        more = headLine();
                        if (more && line.isEmpty()) state_ = State::done;
                        break;
                }
                break;
        }
    }
    if (state_ == State::head || state_ == State::body) {
        // Positions count from the start of `pending_`, so `searched_` shifts with the bytes
        // removed: with 100 pending and searched and 80 taken, 20 remain and `searched_` becomes
        // 20.
        pending_.remove(0, at);
        searched_ = std::max<qsizetype>(searched_ - at, 0);
    } else {
        // Bytes after the answer's end are thrown away; the connection carries no second answer.
        pending_.clear();
    }
}

// Checks fixed positions: in "HTTP/1.1 200 OK" the minor version is at 7, a space at 8, the status
// at 9 to 11 and the reason from 13. The reason may be missing, which leaves it empty.
void AnswerReader::statusLine(const QByteArray& line) {
    if (line.isEmpty()) return;  // blank lines before the status line are passed over
    // HTTP/1.x NNN reason
    const bool ok = line.size() >= 12 && line.startsWith("HTTP/1.") &&
                    digits(line.mid(7, 1), false) && line[8] == ' ' &&
                    digits(line.mid(9, 3), false) && line[9] != '0' &&
                    (line.size() == 12 || line[12] == ' ');
    if (!ok) {
        state_ = State::malformed;
        return;
    }
    status_ = line.mid(9, 3).toInt();
    reason_ = line.mid(13);
}

void AnswerReader::headerLine(const QByteArray& line) {
    // run() sends empty lines to headEnded(), so there is a first character to look at. A folded "
    // b" after "X: a" makes the value "a b"; one before any header is dropped.
    if (line[0] == ' ' || line[0] == '\t') {
        // An obsolete folded line continues the one before.
        if (!headers_.isEmpty()) headers_.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return;  // no header line: passed over
    headers_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

// Runs at the blank line after the headers and settles how the body is framed, or that there is
// none.
void AnswerReader::headEnded() {
    if (status_ < 200) {
        // An interim answer: the final one follows, its head counted with this one.
        status_ = 0;
        reason_.clear();
        headers_.clear();
        return;
    }
    // Set before the lengths are judged, so a reply whose lengths disagree still shows its status
    // and headers before it fails.
    headRead_ = true;
    if (bodiless_ || status_ == 204 || status_ == 304) {
        state_ = State::done;
        return;
    }
    std::optional<QByteArray> coding;
    QList<QByteArray> lengths;
    for (const auto& [name, value] : headers_) {
        // Only the last coding named counts: "gzip, chunked" is read in chunks, while "chunked,
        // gzip" runs until the connection closes.
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            coding = value.split(',').last().trimmed().toLower();
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths += value.split(',');
    }
    state_ = State::body;
    if (coding) {
        // A transfer coding decides the framing, whatever length is given.
        framing_ = *coding == "chunked" ? Framing::chunked : Framing::close;
        return;
    }
    if (lengths.isEmpty()) {
        framing_ = Framing::close;
        return;
    }
    // Lengths given more than once must agree.
    const QByteArray length = lengths.first().trimmed();
    // The first entry is compared with itself too, so a single length also gets its digits
    // checked. "5, 5" passes and "5, 6" does not. Eighteen decimal digits always fit in a qint64.
    for (const QByteArray& other : lengths)
        if (other.trimmed() != length || !digits(length, false) || length.size() > 18) {
            state_ = State::malformed;
            return;
        }
    framing_ = Framing::length;
    length_ = left_ = length.toLongLong();
    // With nothing to wait for, the answer must end now; no further byte may come to end it.
    if (length_ == 0) state_ = State::done;
}

// "1a;name=x" gives 26 bytes of data, the extension being ignored. Fifteen hex digits are 60 bits,
// so the value stays positive in a qint64. A size of zero marks the last chunk, after which only
// trailer lines follow.
void AnswerReader::chunkSize(const QByteArray& line) {
    const qsizetype extensions = line.indexOf(';');
    const QByteArray size = (extensions < 0 ? line : line.left(extensions)).trimmed();
    if (!digits(size, true) || size.size() > 15) {
        state_ = State::malformed;
        return;
    }
    left_ = size.toLongLong(nullptr, 16);
    chunk_ = left_ == 0 ? Chunk::trailer : Chunk::data;
}

namespace {

// How much is read off the connection at once, and what its socket holds at most.
constexpr qint64 kPiece = 64 * 1024;

// Gives socket errors the codes that callers of a QNetworkReply know. The TLS failures share one
// code, and whatever has no counterpart here becomes UnknownNetworkError.
QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return QNetworkReply::ConnectionRefusedError;
        case QAbstractSocket::HostNotFoundError:
            return QNetworkReply::HostNotFoundError;
        case QAbstractSocket::SocketTimeoutError:
            return QNetworkReply::TimeoutError;
        case QAbstractSocket::RemoteHostClosedError:
            return QNetworkReply::RemoteHostClosedError;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return QNetworkReply::SslHandshakeFailedError;
        default:
            return QNetworkReply::UnknownNetworkError;
    }
}

// A byte string that may stand in a request's head as it is.
bool headSafe(const QByteArray& text) {
    // A line break inside a name or value would end its line early and change what the head says.
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// One request and its answer over a connection of its own.
class BoundedReply final : public QNetworkReply {
public:
    BoundedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request,
                 std::optional<QByteArray> body, int timeout, QObject* parent)
        : QNetworkReply(parent),
          body_(std::move(body)),
          reader_(op == QNetworkAccessManager::HeadOperation),
          timeout_(timeout) {
        setOperation(op);
        setRequest(request);
        setUrl(request.url());
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so the size of
        // `unread_` tells pump() how much the caller has yet to take.
        QNetworkReply::open(ReadOnly | Unbuffered);
        silence_.setSingleShot(true);
        silence_.setInterval(timeout);
        QObject::connect(&silence_, &QTimer::timeout, this, [this] { abort(); });
        // Nothing is said before the caller has had the reply.
        QMetaObject::invokeMethod(
            this, [this, op] { start(op); }, Qt::QueuedConnection);
    }

    // The device is closed first, so handlers of the signals that fail() emits find it no longer
    // open. Those signals, finished() among them, come before this returns.
    void abort() override {
        if (isFinished()) return;
        QNetworkReply::close();
        fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    void close() override {
        if (!isFinished())
            abort();
        else
            QNetworkReply::close();
    }
    // Without `unread_` in the sum, callers that ask before reading would see no body at all.
    qint64 bytesAvailable() const override {
        return QNetworkReply::bytesAvailable() + unread_.size();
    }
    // A larger bound may make room for bytes already waiting, and no new readyRead from the socket
    // need come to fetch them.
    void setReadBufferSize(qint64 size) override {
        QNetworkReply::setReadBufferSize(size);
        pumpSoon();
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qsizetype n = qsizetype(std::min<qint64>(max, unread_.size()));
        // Zero means nothing yet, -1 that nothing more will come. What was left in `unread_` when
        // the reply finished can still be read first.
        if (n == 0) return isFinished() ? -1 : 0;
        std::copy_n(unread_.constData(), n, data);
        unread_.remove(0, n);
        pumpSoon();  // room again for what waits in the connection
        return n;
    }

private:
    void start(QNetworkAccessManager::Operation op) {
        const QUrl url = request().url();
        const QString scheme = url.scheme().toLower();
        if ((scheme != "http" && scheme != "https") || url.host().isEmpty()) {
            fail(ProtocolUnknownError, QStringLiteral("Protocol not taken"));
            return;
        }
        const std::optional<QByteArray> head = requestHead(op);
        if (!head) {
            fail(ProtocolInvalidOperationError, QStringLiteral("Request not sendable"));
            return;
        }
        // Copied into the lambda below, because it is written only when the connection is up,
        // after this method has returned.
        const QByteArray out = *head + body_.value_or(QByteArray());
        const bool tls = scheme == "https";
        QSslSocket* ssl = tls ? new QSslSocket(this) : nullptr;
        socket_ = tls ? ssl : new QTcpSocket(this);
        socket_->setProxy(QNetworkProxy::NoProxy);
        // Without this bound the socket would go on taking bytes in while pump() holds back for
        // want of room.
        socket_->setReadBufferSize(kPiece);
        auto send = [this, out, tls] {
            if (tls) Q_EMIT encrypted();
            progress();
            socket_->write(out);
        };
        // With TLS, connected() comes before the handshake, so the request waits for encrypted()
        // instead.
        if (tls)
            QObject::connect(ssl, &QSslSocket::encrypted, this, send);
        else
            QObject::connect(socket_, &QTcpSocket::connected, this, send);
        // A long upload counts as activity, so it is not aborted for silence while bytes still go
        // out.
        QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { progress(); });
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { pump(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] {
            peerClosed_ = true;
            pump();
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError error) {
                             // The peer closing is no failure in itself, as it is how an answer
                             // without a length ends. The reader judges whether the answer was
                             // whole.
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 peerClosed_ = true;  // what it left is still read
                                 pump();
                             } else {
                                 fail(replyError(error), socket_->errorString());
                             }
                         });
        // Starts the silence limit before connecting, so that looking up the host, connecting and
        // the handshake fall under it too.
        progress();
        const quint16 port = quint16(url.port(tls ? 443 : 80));
        if (tls) {
            ssl->setSslConfiguration(request().sslConfiguration());
            ssl->connectToHostEncrypted(url.host(), port);
        } else {
            socket_->connectToHost(url.host(), port);
        }
    }

    // The request line and header lines, up to the blank line; none when a part of them
    // could not stand in a head.
    std::optional<QByteArray> requestHead(QNetworkAccessManager::Operation op) const {
        QByteArray method;
        switch (op) {
            case QNetworkAccessManager::HeadOperation:
                method = "HEAD";
                break;
            case QNetworkAccessManager::GetOperation:
                method = "GET";
                break;
            case QNetworkAccessManager::PutOperation:
                method = "PUT";
                break;
            case QNetworkAccessManager::PostOperation:
                method = "POST";
                break;
            case QNetworkAccessManager::DeleteOperation:
                method = "DELETE";
                break;
            default:
                method = request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        }
        // A custom verb that was not set comes out empty and is refused here. A space would split
        // the request line into too many parts.
        if (method.isEmpty() || method.contains(' ') || !headSafe(method)) return std::nullopt;
        const QUrl url = request().url();
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        // The request line needs a path: an address with only the query "x=1" after its host asks
        // for "/?x=1".
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QUrl authority = url;
        // A user name or password in the address must not end up in the Host line.
        authority.setUserInfo(QString());
        QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " +
                          authority.authority(QUrl::FullyEncoded).toLatin1() +
                          "\r\nConnection: close\r\n";
        // An empty body still announces "Content-Length: 0", whereas a request given no body has
        // no such line.
        if (body_) head += "Content-Length: " + QByteArray::number(body_->size()) + "\r\n";
        for (const QByteArray& name : request().rawHeaderList()) {
            // The ones that frame the exchange are ours.
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "connection" || lower == "content-length" ||
                lower == "transfer-encoding")
                continue;
            const QByteArray value = request().rawHeader(name);
            // One unfit header refuses the whole request rather than being left out unnoticed.
            if (name.isEmpty() || name.contains(':') || !headSafe(name) || !headSafe(value))
                return std::nullopt;
            head += name + ": " + value + "\r\n";
        }
        return head + "\r\n";
    }

    // Bytes went or came: the transfer is not silent.
    void progress() {
        if (timeout_ > 0) silence_.start();
    }

    // Queued, so that readyRead and finished are not emitted from inside a caller's own read().
    // The flag folds many small reads into one pump.
    void pumpSoon() {
        if (pumpQueued_ || isFinished()) return;
        pumpQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before pumping, so that a read made in a readyRead handler can queue the
                // next round.
                pumpQueued_ = false;
                pump();
            },
            Qt::QueuedConnection);
    }

    // Reads the connection while the read buffer has room, and tells what came.
    void pump() {
        // There is no socket before start() has run or after end().
        if (isFinished() || !socket_) return;
        const qsizetype before = unread_.size();
        for (;;) {
            const auto state = reader_.state();
            if (state != AnswerReader::State::head && state != AnswerReader::State::body) break;
            qint64 room = kPiece;
            // With a bound of 65,536 and 60,000 bytes unread, at most 5,536 are read. A bound of
            // zero or less sets no limit beyond the piece size.
            if (readBufferSize() > 0) room = std::min(room, readBufferSize() - unread_.size());
            if (room <= 0) break;
            // The body never holds more than the bytes it came in.
            const QByteArray in = socket_->read(room);
            if (in.isEmpty()) {
                // The end is told only when the socket is empty. If the read buffer is full, the
                // loop stops before this, and the pump queued by the caller's next read gets here
                // later.
                if (peerClosed_ && socket_->bytesAvailable() == 0) reader_.closed();
                break;
            }
            progress();
            reader_.feed(in, unread_);
        }
        // Handlers of the signals below may delete or abort the reply, so both are checked after
        // each before any member is used again.
        QPointer<BoundedReply> alive(this);
        // Status and headers are set before the first readyRead, so a handler can judge the body
        // by them.
        if (!told_ && reader_.headRead()) {
            told_ = true;
            tell();
            Q_EMIT metaDataChanged();
            if (!alive || isFinished()) return;
        }
        if (unread_.size() > before) {
            Q_EMIT readyRead();
            if (!alive || isFinished()) return;
        }
        switch (reader_.state()) {
            case AnswerReader::State::done:
                // An answer of 404 ends here as well: its status is an attribute, and no network
                // error is set for it.
                end();
                Q_EMIT readChannelFinished();
                Q_EMIT finished();
                break;
            case AnswerReader::State::malformed:
                fail(ProtocolFailure, QStringLiteral("Answer not HTTP/1.x or its head too long"));
                break;
            // What came of the body stays readable; only the error tells that it is not whole.
            case AnswerReader::State::cutShort:
                fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
                break;
            default:
                break;
        }
    }

    // Sets the status and headers the head gave.
    void tell() {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, reader_.status());
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                     QString::fromLatin1(reader_.reason()));
        setAttribute(QNetworkRequest::ConnectionEncryptedAttribute,
                     request().url().scheme().compare("https", Qt::CaseInsensitive) == 0);
        for (const auto& [name, value] : reader_.headers()) {
            // A header given again is joined to the one before, as Qt joins it.
            QByteArray joined = rawHeader(name);
            // Two "Vary" lines "a" and "b" become "a, b". Cookies are parted by a line break,
            // since a comma may stand inside one.
            if (!joined.isEmpty())
                joined += name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
            setRawHeader(name, joined + value);
        }
        if (reader_.length() >= 0)
            setHeader(QNetworkRequest::ContentLengthHeader, reader_.length());
    }

    // Lets the connection go and marks the reply finished.
    void end() {
        silence_.stop();
        if (socket_) {
            // Must precede abort(), whose disconnected signal would otherwise run pump() again in
            // the middle of ending.
            socket_->disconnect(this);
            socket_->abort();
            // Deleted later because this often runs inside one of the socket's own signals.
            socket_->deleteLater();
            socket_ = nullptr;
        }
        setFinished(true);
    }

    // Only the first failure counts. The reply is finished and its error set before any handler
    // hears of it.
    void fail(NetworkError error, const QString& text) {
        if (isFinished()) return;
        end();
        setError(error, text);
        QPointer<BoundedReply> alive(this);
        Q_EMIT errorOccurred(error);
        if (!alive) return;
        Q_EMIT readChannelFinished();
        Q_EMIT finished();
    }

    std::optional<QByteArray> body_;
    AnswerReader reader_;
    int timeout_;  // milliseconds a transfer may stay silent; 0: no limit
    QTcpSocket* socket_ = nullptr;
    QByteArray unread_;  // of the body
    QTimer silence_;
    // May be true while bytes still wait in the socket, so it does not mean that the answer has
    // ended.
    bool peerClosed_ = false;
    bool told_ = false;
    bool pumpQueued_ = false;
};

}  // namespace

// Reads the outgoing device to its end at once, so the device is not needed after this returns,
// but the whole body is held in memory. The request's own timeout wins over the manager's when it
// is above zero. The reply is a child of the manager and goes with it if not deleted before.
QNetworkReply* BoundedHttp::createRequest(Operation op, const QNetworkRequest& request,
                                          QIODevice* outgoingData) {
    std::optional<QByteArray> body;
    if (outgoingData) body = outgoingData->readAll();
    const int timeout =
        request.transferTimeout() > 0 ? request.transferTimeout() : transferTimeout();
    return new BoundedReply(op, request, std::move(body), timeout, this);
}

}  // namespace sv::platform
