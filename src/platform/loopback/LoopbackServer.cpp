/*
 * Listens on a loopback port the kernel picks and turns a request for /done into fields that the
 * owner's callback judges, answered with a success or a failure page. A connection is checked for
 * its user while still a bare descriptor; accept then wires its socket to readFrom, which gathers
 * bytes until the request is whole and passes it to answer. What is known of one connection
 * travels on its socket as properties, while the server keeps the connection count and the
 * one-time start address. handOff needs a successful start first, and stop forgets the address it
 * gave.
 */
#include "platform/loopback/LoopbackServer.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sv::platform {
namespace {

// Name of the socket property that carries the bytes read so far from one readFrom call to the
// next.
const char* kBuffer = "sv.buffer";

// Reads "a=b&c" into fields: names and values percent-decoded, a repeated name keeps its
// last value, an item without "=" has the empty value.
void readQuery(const QString& query, Fields& out) {
    const QStringList items = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Cut at the first "=" and decoded only afterwards: "a=b=c" gives a the value "b=c", and
        // an encoded "&" or "=" inside a value separates nothing.
        const QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        out.insert(QUrl::fromPercentEncoding(name.toUtf8()),
                   QUrl::fromPercentEncoding(value.toUtf8()));
    }
}

// Empty lines are dropped, so the first entry is the request line even when a line break comes
// before it.
QStringList lines(const QByteArray& head) {
    return QString::fromUtf8(head).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Writes a whole reply and closes the connection once it has gone; the socket then goes.
void sendAndClose(QTcpSocket* s, const QByteArray& reply) {
    // A socket that is no longer connected will not emit disconnected again, so it is released
    // here instead of by the connection made below.
    if (s->state() != QAbstractSocket::ConnectedState) {
        s->deleteLater();
        return;
    }
    // One reply may leave in several writes; the connection is closed only when none of it is left
    // in Qt's buffer.
    QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
        if (s->bytesToWrite() == 0) s->disconnectFromHost();
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    s->write(reply);
}

// The reply owed on one connection: sent once, by the owner's answer or, failing that, as the
// failure page when the last copy of the answer goes.
struct Owed {
    explicit Owed(QTcpSocket* s) : socket(s) {}
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;
    ~Owed() { send(false); }

    void send(bool ok) {
        if (sent) return;
        // Set before sending, so the destructor's failure page cannot follow an answer already
        // given, and a second answer does nothing.
        sent = true;
        if (!socket) return;
        sendAndClose(socket, LoopbackServer::reply(ok ? LoopbackServer::successPage()
                                                      : LoopbackServer::failurePage()));
    }

    // Guarded because the answer may come long after the request: it turns null if the socket is
    // deleted first, and send then has nothing to do.
    QPointer<QTcpSocket> socket;
    bool sent = false;
};

// Hands each new connection to `admit` before Qt makes a socket of it; only those it keeps
// become pending connections, the others are its to close.
class Listener final : public QTcpServer {
public:
    Listener(std::function<bool(int)> admit, QObject* parent)
        : QTcpServer(parent), admit_(std::move(admit)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        const int fd = int(descriptor);
        // On false, admit has already closed the descriptor, so it must not be touched again here.
        if (!admit_(fd)) return;
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(fd);
            return;
        }
        addPendingConnection(socket);
    }

private:
    std::function<bool(int)> admit_;
};

// The address and port of an IPv4 or IPv6 socket, the port turned from network to host byte order.
// Another family gives nothing, which farEnds passes on and fromThisUser takes as a no.
std::optional<std::pair<QHostAddress, quint16>> address(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return std::pair{QHostAddress(reinterpret_cast<const sockaddr*>(&a)),
                         quint16(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port))};
    if (a.ss_family == AF_INET6)
        return std::pair{QHostAddress(reinterpret_cast<const sockaddr*>(&a)),
                         quint16(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port))};
    return std::nullopt;
}

// The connection's far end as that end sees it: its own address first, then ours.
std::optional<TcpEnds> farEnds(int fd) {
    sockaddr_storage peer{}, self{};
    socklen_t peerSize = sizeof peer, selfSize = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfSize) != 0)
        return std::nullopt;
    const auto far = address(peer), near = address(self);
    if (!far || !near) return std::nullopt;
    // For a browser on port 50000 talking to this server on port 40000, the ends read 50000 first,
    // then 40000, as the browser's own socket has them.
    return TcpEnds{far->first, far->second, near->first, near->second};
}

// Closes another user's connection at once, with the 403 page if the socket takes it now:
// nothing waits on it, so it holds no slot however many the other user keeps opening.
void refuse(int fd) {
    // What the far end sent already is read first: closing on unread bytes resets the
    // connection, and the page with it.
    char sink[4096];
    // Never waits: it stops when nothing more is there at the moment, or once kLimit bytes have
    // been read, so a far end that keeps sending cannot hold the thread.
    for (qsizetype read = 0; read < LoopbackServer::kLimit;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        read += n;
    }
    static const QByteArray forbidden =
        LoopbackServer::reply(LoopbackServer::failurePage(), "403 Forbidden");
    (void)!::send(fd, forbidden.constData(), size_t(forbidden.size()),
                  MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace

LoopbackServer::LoopbackServer(std::function<void(const Fields&, Answer)> decide, QObject* parent)
    : QObject(parent), decide_(std::move(decide)) {}

LoopbackServer::LoopbackServer(std::function<bool(const Fields&)> handle, QObject* parent)
    : LoopbackServer(
          [handle = std::move(handle)](const Fields& fields, Answer answer) {
              // Answers before returning; an empty handle counts as a refusal and gives the
              // failure page.
              answer(handle && handle(fields));
          },
          parent) {}

LoopbackServer::~LoopbackServer() { stop(); }

const QByteArray& LoopbackServer::successPage() {
    static const QByteArray page =
        QStringLiteral(
            "<!doctype html><meta charset=utf-8><title>솔벨리막</title><body "
            "style=\"font-family:-apple-system,sans-serif;background:#0e1116;color:#fff;display:"
            "flex;align-items:center;justify-content:center;height:100vh;margin:0\"><div "
            "style=\"text-align:center\"><div "
            "style=\"font-size:22px;font-weight:700\">로그인했어요</div><div "
            "style=\"color:#9aa3ad;margin-top:8px\">이 탭을 닫고 솔벨리막으로 "
            "돌아가세요</div></div>")
            .toUtf8();
    return page;
}

const QByteArray& LoopbackServer::failurePage() {
    static const QByteArray page =
        QStringLiteral(
            "<!doctype html><meta charset=utf-8><title>솔벨리막</title><body "
            "style=\"font-family:-apple-system,sans-serif;background:#0e1116;color:#fff;display:"
            "flex;align-items:center;justify-content:center;height:100vh;margin:0\"><div "
            "style=\"text-align:center;color:#9aa3ad\">요청을 확인하지 못했어요.<br>솔벨리막에서 "
            "로그인을 다시 눌러 주세요.</div>")
            .toUtf8();
    return page;
}

QByteArray LoopbackServer::reply(const QByteArray& page, const QByteArray& status) {
    // The length is counted in bytes of the encoded page, not in characters: a Hangul syllable
    // counts as three.
    QByteArray out =
        "HTTP/1.1 " + status +
        "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        QByteArray::number(page.size()) +
        "\r\n"
        "Connection: close\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "\r\n";
    return out + page;
}

QByteArray LoopbackServer::redirect(const QUrl& to) {
    // Fully encoded, so the address can hold no line break.
    return "HTTP/1.1 302 Found\r\n"
           "Location: " +
           to.toEncoded(QUrl::FullyEncoded) +
           "\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n"
           "Cache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "\r\n";
}

qint64 LoopbackServer::contentLength(const QByteArray& head) {
    // The first Content-Length line decides. A missing, empty or unreadable number counts as 0, so
    // readFrom then takes the request as whole once its head has ended.
    for (const QString& line : lines(head)) {
        if (!line.toLower().startsWith(QStringLiteral("content-length:"))) continue;
        const QStringList pieces = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (pieces.isEmpty()) return 0;
        QString last = pieces.last();
        while (!last.isEmpty() && (last.front() == u' ' || last.front() == u'\t'))
            last.remove(0, 1);
        while (!last.isEmpty() && (last.back() == u' ' || last.back() == u'\t')) last.chop(1);
        bool ok = false;
        const qint64 n = last.toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

std::optional<LoopbackServer::Target> LoopbackServer::target(const QByteArray& head) {
    const QStringList ls = lines(head);
    if (ls.isEmpty()) return std::nullopt;
    const QStringList parts = ls.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2) return std::nullopt;
    // The request line holds only a path and query, so a host is put in front to let QUrl parse
    // it: "GET /done?a=1 HTTP/1.1" gives the method GET, the path /done and the query a=1.
    const QUrl url(QStringLiteral("http://127.0.0.1") + parts[1], QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return Target{parts[0], url.path(QUrl::FullyDecoded), url};
}

// Empty for any path but /done and any method but GET and POST; answer takes empty fields as a
// failed request and does not ask the owner.
Fields LoopbackServer::fieldsOf(const QByteArray& head, const QByteArray& body) {
    Fields fields;
    const auto t = target(head);
    if (!t || t->path != QStringLiteral("/done")) return fields;
    if (t->method == QStringLiteral("POST")) {
        // In a form body "+" stands for a space, and a real plus comes as %2B. Replacing before
        // decoding keeps them apart: "x+y%2Bz" becomes "x y+z".
        QString text = QString::fromUtf8(body);
        text.replace(QLatin1Char('+'), QStringLiteral("%20"));
        readQuery(text, fields);
    } else if (t->method == QStringLiteral("GET")) {
        // Taken still encoded, since readQuery splits first and decodes each piece itself;
        // decoding here too would decode twice.
        readQuery(t->url.query(QUrl::FullyEncoded), fields);
    }
    return fields;
}

bool LoopbackServer::listening() const { return server_ && server_->isListening(); }

void LoopbackServer::start(std::function<void(std::optional<quint16>)> report) {
    // A restart drops the earlier listener and its start address, so a server has one port at a
    // time.
    stop();
    server_ = new Listener(
        [this](int fd) {
            // Looked up at once, while the far end surely still holds its socket.
            if (fromThisUser(fd)) return true;
            refuse(fd);
            return false;
        },
        this);
    connect(server_, &QTcpServer::newConnection, this, &LoopbackServer::accept);
    std::optional<quint16> port;
    if (server_->listen(QHostAddress::LocalHost, 0)) port = server_->serverPort();
    // Reported from the event loop, so the callback runs after start has returned, on failure too
    // (with no port), and not at all if this object is gone by then.
    QTimer::singleShot(0, this, [report = std::move(report), port] {
        if (report) report(port);
    });
}

void LoopbackServer::stop() {
    startPath_.clear();
    startTarget_ = QUrl();
    if (!server_) return;
    server_->close();
    // Deleted later, not now: stop may be called by the owner's callback while accept is still
    // looping over this very listener. Connections already accepted belong to the server object
    // and stay open.
    server_->deleteLater();
    server_ = nullptr;
}

QUrl LoopbackServer::handOff(const QUrl& target) {
    if (!listening()) return QUrl();
    // Four 32-bit numbers from the system's generator make 16 bytes, so the path ends in 32 hex
    // digits that another program cannot foresee.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    startPath_ = QStringLiteral("/start/") +
                 QString::fromLatin1(
                     QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
    // A second handOff replaces both path and target, so the address given earlier leads nowhere.
    startTarget_ = target;
    QUrl start;
    start.setScheme(QStringLiteral("http"));
    start.setHost(QStringLiteral("127.0.0.1"));
    start.setPort(server_->serverPort());
    start.setPath(startPath_);
    return start;
}

void LoopbackServer::accept() {
    // The sender is used, not server_, which may turn null during the loop when a request read
    // below makes the owner call stop.
    auto* server = qobject_cast<QTcpServer*>(sender());
    if (!server) return;
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (open_ >= kMaxConnections) {
            // Full: the newcomer goes at once, so idle connections cannot pile up descriptors.
            socket->abort();
            // Not counted yet and not connected to anything here, so it can be deleted directly
            // and open_ stays as it is.
            delete socket;
            continue;
        }
        ++open_;
        // The slot is freed when the socket is destroyed, not when it is answered, so a request
        // the owner is still deciding on keeps its slot. With this object as context, a socket
        // that outlives it no longer touches the count.
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        // Connections belong to this object, so dropping the server closes them.
        socket->setParent(this);
        auto* idle = new QTimer(socket);
        idle->setObjectName(QStringLiteral("sv.idle"));
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            if (socket->property("sv.done").toBool()) return;
            socket->setProperty("sv.done", true);
            socket->abort();
            socket->deleteLater();
        });
        // Started once and not renewed by arriving bytes: it limits the time for the whole
        // request, not the gaps within it.
        idle->start(idle_);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { readFrom(socket); });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read now.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

bool LoopbackServer::fromThisUser(int fd) const {
    const auto ends = farEnds(fd);
    // Doubt counts as no: unreadable ends, no lookup set or an owner not found all refuse the
    // connection.
    if (!ends || !ownerOf_) return false;
    const auto owner = ownerOf_(*ends);
    return owner && *owner == ::getuid();
}

void LoopbackServer::readFrom(QTcpSocket* socket) {
    // Once answered or dropped, a connection still emits signals that lead here; the flag makes
    // them do nothing.
    if (socket->property("sv.done").toBool()) return;
    QByteArray buffer = socket->property(kBuffer).toByteArray();
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(kLimit);
        if (chunk.isEmpty()) break;
        buffer += chunk;
        if (buffer.size() > 2 * kLimit) break;  // judged below
    }
    socket->setProperty(kBuffer, buffer);
    const bool ended = socket->state() != QAbstractSocket::ConnectedState ||
                       socket->error() != QAbstractSocket::UnknownSocketError;
    // The blank line ends the head. Until it has come, the function returns and waits for more,
    // unless the connection ended or already sent more than kLimit bytes.
    const qsizetype mark = buffer.indexOf("\r\n\r\n");
    if (mark >= 0 && mark <= kLimit) {
        const QByteArray head = buffer.left(mark);
        const QByteArray body = buffer.mid(mark + 4);
        const qint64 expected = contentLength(head);
        // With a Content-Length of 300 and 120 body bytes here, this waits for the next signal. If
        // the connection has ended, the 120 are judged as they are. A larger announced length is
        // waited for only up to kLimit.
        if (body.size() < std::min<qint64>(expected, kLimit) && !ended) return;
        answer(socket, head, body.left(kLimit));
        return;
    }
    if (ended || buffer.size() > kLimit) {
        // Set before abort, which emits disconnected at once and so calls readFrom again from
        // within.
        socket->setProperty("sv.done", true);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackServer::answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body) {
    socket->setProperty("sv.done", true);
    // The request is whole: the owner may take its time deciding.
    if (auto* idle = socket->findChild<QTimer*>(QStringLiteral("sv.idle"))) idle->stop();
    // The owner may drop this server while deciding; the answer still goes out.
    socket->setParent(nullptr);
    const auto t = target(head);
    if (t && !startPath_.isEmpty() && t->path == startPath_) {
        // The start address: its first GET goes on to the target, nothing else gets anywhere.
        const bool first = startTarget_.isValid() && t->method == QStringLiteral("GET");
        // Only a GET that was sent on clears the target: a POST gets the 404 page and leaves the
        // address usable. The path itself stays set, so a repeated GET comes here again and gets
        // the 404 page.
        sendAndClose(socket,
                     first ? redirect(startTarget_) : reply(failurePage(), "404 Not Found"));
        if (first) startTarget_ = QUrl();
        return;
    }
    // Shared because the answer is a copyable function: each copy holds the reply owed, and the
    // failure page goes out when the last one is dropped unanswered.
    auto owed = std::make_shared<Owed>(socket);
    const Fields fields = fieldsOf(head, body);
    if (fields.isEmpty() || !decide_) return;  // owed goes now: the failure page
    decide_(fields, [owed](bool ok) { owed->send(ok); });
}

}  // namespace sv::platform
