/*
 * Speaks the D-Bus wire protocol by hand over a unix socket to follow camera requests made to the
 * desktop portal. start connects, authenticates, sends its three calls in one go and keeps the
 * connection only once the bus has made it a monitor. From then on bytes gather in buffer_,
 * messageLength finds where a whole message ends, and handleMessage checks it against the portal's
 * current owner and the calls still open. A camera call gives onCall, the portal's reply to it
 * onRequest, and the later Response signal onResponse.
 */
#include "platform/camerawatch/PortalMonitor.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStringList>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace sv::platform {

namespace {

// Writing little-endian messages -----------------------------------------------------------------

void pad(QByteArray& b, int to) {
    while (b.size() % to) b.append('\0');
}
void u32(QByteArray& b, quint32 v) {
    // Padding counts from the start of b, not of the message, so a part built in its own buffer
    // must be placed at a multiple of 8. methodCall does so for both the fields and the body.
    pad(b, 4);
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}
void str(QByteArray& b, const QByteArray& s) {
    // The length leaves out the ending zero byte.
    u32(b, quint32(s.size()));
    b.append(s);
    b.append('\0');
}
// Unlike a string, a signature has a one-byte length and needs no alignment.
void sig(QByteArray& b, const QByteArray& s) {
    b.append(char(s.size()));
    b.append(s);
    b.append('\0');
}
// Each header field is a struct aligned to 8: its code, then a variant, which is the value's type
// as a signature followed by the value.
void field(QByteArray& h, char code, char type, const QByteArray& value) {
    pad(h, 8);
    h.append(code);
    sig(h, QByteArray(1, type));
    if (type == 'g')
        sig(h, value);
    else
        str(h, value);
}

// A fixed head of 16 bytes, the header fields, padding to 8, then the body, which the caller has
// already encoded to match the signature.
QByteArray methodCall(quint32 serial, const QByteArray& path, const QByteArray& iface,
                      const QByteArray& member, const QByteArray& signature,
                      const QByteArray& body) {
    QByteArray fields;
    field(fields, 1, 'o', path);
    field(fields, 2, 's', iface);
    field(fields, 3, 's', member);
    field(fields, 6, 's', "org.freedesktop.DBus");
    if (!signature.isEmpty()) field(fields, 8, 'g', signature);
    QByteArray m;
    m.append('l');
    m.append(char(1));  // method call
    // No flags are set, so the bus answers the call; start relies on that for its three calls.
    m.append(char(0));
    m.append(char(1));
    u32(m, quint32(body.size()));
    u32(m, serial);
    // The padding after the last field is not counted here. With 109 bytes of fields the header
    // ends at 125 and the body starts at 128.
    u32(m, quint32(fields.size()));
    m.append(fields);
    pad(m, 8);
    m.append(body);
    return m;
}

// Reading either byte order
// ------------------------------------------------------------------------

struct Reader {
    // Held by reference: the bytes must outlive the reader.
    const QByteArray& b;
    bool little;
    qsizetype pos = 0;
    // Goes false at the first read past the end and is never set back, so several values can be
    // read and checked once.
    bool ok = true;

    // Rounds up to a multiple of n: 13 aligned to 4 becomes 16, and 16 stays.
    void align(int n) { pos = (pos + n - 1) / n * n; }
    quint32 u32() {
        align(4);
        if (pos + 4 > b.size()) {
            ok = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const uchar*>(b.constData() + pos);
        pos += 4;
        return little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    }
    QByteArray string() {
        const quint32 n = u32();
        // The one more byte is the ending zero, which must be there too but is not part of the
        // result.
        if (!ok || pos + qsizetype(n) + 1 > b.size()) {
            ok = false;
            return {};
        }
        QByteArray s = b.mid(pos, n);
        pos += qsizetype(n) + 1;
        return s;
    }
    QByteArray signature() {
        if (pos >= b.size()) {
            ok = false;
            return {};
        }
        const int n = uchar(b[pos]);
        if (pos + 1 + n + 1 > b.size()) {
            ok = false;
            return {};
        }
        QByteArray s = b.mid(pos + 1, n);
        pos += 1 + n + 1;
        return s;
    }
};

// A message's header fields, as far as the monitor reads them; none when they are broken.
struct Header {
    int type = 0;
    quint32 serial = 0;
    QByteArray path, iface, member, destination, sender, signature;
    std::optional<quint32> replySerial;
    qsizetype body = 0;  // where the body starts
};

std::optional<Header> readHeader(const QByteArray& m) {
    if (m.size() < 16) return std::nullopt;
    Header h;
    // 1 is a method call, 2 its reply, 3 an error and 4 a signal.
    h.type = m[1];
    // Starts at byte 8, the serial, past the byte order, type, flags, version and body length.
    Reader r{m, m[0] == 'l', 8};
    h.serial = r.u32();
    const quint32 fieldsLength = r.u32();
    const qsizetype end = 16 + qsizetype(fieldsLength);
    while (r.ok && r.pos < end) {
        r.align(8);
        if (r.pos >= end) break;
        const int code = uchar(m[r.pos++]);
        const QByteArray t = r.signature();
        // Header values here are of a single basic type; after anything else the place of the next
        // field is not known, so the whole header is given up.
        if (!r.ok || t.size() != 1) return std::nullopt;
        QByteArray value;
        quint32 number = 0;
        if (t == "s" || t == "o")
            value = r.string();
        else if (t == "g")
            value = r.signature();
        else if (t == "u")
            number = r.u32();
        else
            return std::nullopt;
        if (!r.ok) return std::nullopt;
        // A field with another code has been read past by now and is ignored.
        if (code == 1)
            h.path = value;
        else if (code == 2)
            h.iface = value;
        else if (code == 3)
            h.member = value;
        else if (code == 5 && t == "u")
            h.replySerial = number;
        else if (code == 6)
            h.destination = value;
        else if (code == 7)
            h.sender = value;
        else if (code == 8)
            h.signature = value;
    }
    if (!r.ok) return std::nullopt;
    // The body starts at the next multiple of 8: an end of 61 gives 64.
    h.body = (end + 7) / 8 * 8;
    return h;
}

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kBus[] = "org.freedesktop.DBus";
// The serials of this connection's own calls, by which the bus's answers are told apart.
constexpr quint32 kHelloSerial = 1;
constexpr quint32 kOwnerSerial = 2;
constexpr quint32 kMonitorSerial = 3;
// Calls the portal never replied to are dropped beyond this many.
constexpr int kOpenCalls = 64;

QByteArray monitorBody() {
    QByteArray body;
    QByteArray rules;
    const QByteArray list[] = {
        "type='method_call',interface='org.freedesktop.portal.Camera',member='AccessCamera'",
        // The portal's replies: a call counts once the portal has taken it.
        "type='method_return',sender='org.freedesktop.portal.Desktop'",
        "type='signal',sender='org.freedesktop.portal.Desktop',"
        "interface='org.freedesktop.portal.Request',member='Response',"
        "path_namespace='/org/freedesktop/portal/desktop/request'",
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
    };
    // The rules are built apart because the array's length in bytes has to be written before them.
    for (const QByteArray& r : list) str(rules, r);
    u32(body, quint32(rules.size()));
    // Array elements of type string align to 4, which the length already is.
    body.append(rules);
    // The flags argument, of which BecomeMonitor defines none. The padding u32 may add before it
    // lies outside the array's counted length.
    u32(body, 0);
    return body;
}

QByteArray stringBody(const QByteArray& s) {
    QByteArray body;
    str(body, s);
    return body;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes. MSG_NOSIGNAL turns a closed connection into an
        // error instead of a SIGPIPE that would end the process.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Reads until a line ends or the wait runs out (the bus answers the handshake at once).
QByteArray readLine(int fd) {
    QByteArray line;
    char c = 0;
    while (!line.endsWith("\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return {};
        // Read byte by byte so that nothing after the line is taken from the socket. The wait
        // above is for each byte, and a failure gives an empty line, which the caller's check for
        // "OK " refuses.
        if (::recv(fd, &c, 1, 0) != 1) return {};
        line.append(c);
    }
    return line;
}

}  // namespace

// Spells a unique bus name as request paths do, ":1.42" becoming "1_42", so that an answer, which
// names its caller only in its path, can be matched to the request.
QString requestPathPart(const QString& sender) {
    QString s = sender;
    if (s.startsWith(':')) s.remove(0, 1);
    s.replace('.', '_');
    return s;
}

PortalMonitor::PortalMonitor(QString address, QObject* parent)
    : QObject(parent), address_(std::move(address)) {
    // With the variable unset the address stays empty, and start finds nothing to connect to.
    if (address_.isEmpty()) address_ = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

PortalMonitor::~PortalMonitor() {
    if (fd_ >= 0) close(fd_);
}

bool PortalMonitor::start() {
    if (fd_ >= 0) return true;
    // The first unix address the bus offers.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len = 0;
    for (const QString& entry : address_.split(';')) {
        if (!entry.startsWith(QLatin1String("unix:"))) continue;
        for (const QString& kv : entry.mid(5).split(',')) {
            const QByteArray value = kv.section('=', 1).toUtf8();
            // Leaves room in sun_path for the zero byte that ends a path or begins an abstract
            // name; a longer value is passed over.
            if (value.size() >= int(sizeof addr.sun_path) - 1) continue;
            if (kv.startsWith(QLatin1String("path="))) {
                std::memcpy(addr.sun_path, value.constData(), size_t(value.size()));
                // The length takes in the ending zero, which is there because addr began zeroed.
                len = socklen_t(offsetof(sockaddr_un, sun_path) + value.size() + 1);
            } else if (kv.startsWith(QLatin1String("abstract="))) {
                // A first byte of zero marks an abstract name. It has no ending zero: the length
                // alone says where it stops, so it must be exact.
                std::memcpy(addr.sun_path + 1, value.constData(), size_t(value.size()));
                len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + value.size());
            }
        }
        if (len) break;
    }
    if (!len) return false;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // EXTERNAL takes the user id as the hex of its decimal digits: 1000 becomes "31303030".
    const QByteArray uid = QByteArray::number(getuid()).toHex();
    // The order is fixed by the protocol: a zero byte and the authentication first, BEGIN only
    // after the OK, and Hello before any other call. The three calls go out without waiting;
    // awaitMonitor reads their answers.
    bool ok =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        writeAll(fd_, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n") &&
        readLine(fd_).startsWith("OK ") && writeAll(fd_, "BEGIN\r\n") &&
        writeAll(fd_, methodCall(kHelloSerial, "/org/freedesktop/DBus", kBus, "Hello", {}, {})) &&
        // Who holds the portal's name now; later changes come as NameOwnerChanged.
        writeAll(fd_, methodCall(kOwnerSerial, "/org/freedesktop/DBus", kBus, "GetNameOwner", "s",
                                 stringBody(kPortal))) &&
        writeAll(fd_, methodCall(kMonitorSerial, "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Monitoring", "BecomeMonitor", "asu",
                                 monitorBody()));
    // Set before awaitMonitor, since handleMessage takes the GetNameOwner answer only while this
    // is true.
    ownerAsked_ = true;
    // Only a monitor is kept: the bus takes no message from one, so the connection cannot be
    // used to ask the bus or another program for anything, whoever holds it from now on.
    if (!ok || !awaitMonitor()) {
        // Back at -1, the descriptor is not closed a second time by the destructor.
        close(fd_);
        fd_ = -1;
        buffer_.clear();
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readReady(); });
    // What came after the bus's answer is read with the rest, from the event loop.
    if (!buffer_.isEmpty())
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    return true;
}

bool PortalMonitor::awaitMonitor() {
    QElapsedTimer waited;
    // One limit of 3 seconds covers all the answers together, not each read.
    waited.start();
    for (;;) {
        // The bus's own answers come first: to Hello, to GetNameOwner, then to BecomeMonitor.
        for (;;) {
            const qint64 size = messageLength(buffer_);
            if (size <= 0) break;
            const QByteArray message = buffer_.left(size);
            const auto reply = replyOf(message);
            // An error in reply to BecomeMonitor makes this false, and start then drops the
            // connection.
            if (reply && reply->first == kMonitorSerial) {
                buffer_.remove(0, size);
                return reply->second;
            }
            buffer_.remove(0, size);
            // The answers to Hello and GetNameOwner pass through here, so the own name and the
            // portal's owner are recorded before monitoring begins.
            handleMessage(message);
        }
        // The loop above also stops at a broken start of a message, which no further bytes would
        // mend.
        if (messageLength(buffer_) < 0) return false;
        const qint64 left = 3000 - waited.elapsed();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(chunk, int(n));
    }
}

std::optional<QPair<quint32, bool>> PortalMonitor::replyOf(const QByteArray& m) {
    const auto h = readHeader(m);
    // Only the bus itself counts: a reply sent by another program could carry the same serial.
    if (!h || (h->type != 2 && h->type != 3) || !h->replySerial || h->sender != kBus)
        return std::nullopt;
    return qMakePair(*h->replySerial, h->type == 2);
}

void PortalMonitor::readReady() {
    char chunk[16384];
    // One read for each wake is enough, as the notifier fires again while bytes are left.
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // The bus went away: nothing more will come.
        notifier_->setEnabled(false);
        return;
    }
    buffer_.append(chunk, int(n));
    drain();
}

void PortalMonitor::drain() {
    if (!notifier_) return;
    for (;;) {
        const qint64 size = messageLength(buffer_);
        if (size < 0) {
            // Once a length cannot be trusted, the start of the next message cannot be found
            // either, so reading stops for good.
            notifier_->setEnabled(false);
            buffer_.clear();
            return;
        }
        if (size == 0) return;
        const QByteArray message = buffer_.left(size);
        // Taken out before it is handled, so the buffer already starts at the next message when
        // the callbacks run.
        buffer_.remove(0, size);
        handleMessage(message);
    }
}

// The size of the first message once all of it is there, 0 while more bytes are needed, -1 when
// this cannot be a message.
qint64 PortalMonitor::messageLength(const QByteArray& bytes) {
    if (bytes.size() < 16) return 0;
    if (bytes[0] != 'l' && bytes[0] != 'B') return -1;
    Reader r{bytes, bytes[0] == 'l', 4};
    const quint32 body = r.u32();
    // The serial, read only to get past it to the fields' length.
    r.u32();
    const quint32 fields = r.u32();
    // Checked before waiting for the rest, so a broken length cannot make the buffer grow without
    // end: at most 128 MiB of body and 64 MiB of fields.
    if (body > (1u << 27) || fields > (1u << 26)) return -1;
    // 109 bytes of fields give a header of 128; with a body of 20 the message is 148 bytes long.
    const qint64 header = (16 + qint64(fields) + 7) / 8 * 8;
    const qint64 total = header + body;
    return bytes.size() >= total ? total : 0;
}

void PortalMonitor::handleMessage(const QByteArray& m) {
    const auto h = readHeader(m);
    if (!h) return;
    const int type = h->type;
    const quint32 serial = h->serial;
    const QByteArray &path = h->path, &iface = h->iface, &member = h->member,
                     &destination = h->destination, &sender = h->sender, &signature = h->signature;
    const std::optional<quint32> replySerial = h->replySerial;
    // Alignment counts from the start of the message, so the reader gets all of it and begins at
    // the body.
    Reader body{m, m[0] == 'l', h->body};

    // The bus's own answers to this connection: its name, then the portal's owner.
    if ((type == 2 || type == 3) && sender == kBus && replySerial &&
        (ownName_.isEmpty() || destination == ownName_)) {
        if (*replySerial == kHelloSerial && type == 2 && signature == "s" && ownName_.isEmpty()) {
            const QByteArray name = body.string();
            if (body.ok) ownName_ = name;
            return;
        }
        // An error here, as when nobody holds the portal's name, also settles the question and
        // leaves owner_ as it was.
        if (*replySerial == kOwnerSerial && ownerAsked_ && !ownName_.isEmpty()) {
            ownerAsked_ = false;
            if (type == 2 && signature == "s") {
                const QByteArray name = body.string();
                if (body.ok) owner_ = name;
            }
            return;
        }
    }
    if (type == 4 && sender == kBus && iface == kBus && member == "NameOwnerChanged" &&
        signature == "sss") {
        // The three strings are the name, its old owner, which is read past, and its new owner,
        // empty when the name was given up.
        const QByteArray name = body.string();
        body.string();
        const QByteArray now = body.string();
        if (!body.ok || name != kPortal) return;
        // A new portal knows nothing of calls made to the old one.
        if (now != owner_) calls_.clear();
        owner_ = now;
        // The signal's word stands from here on: a GetNameOwner answer still to come is no longer
        // taken.
        ownerAsked_ = false;
        return;
    }
    if (type == 1 && iface == "org.freedesktop.portal.Camera" && member == "AccessCamera") {
        // Only a call to the portal can become a request; one to any other name is not.
        if (sender.isEmpty() ||
            !(destination == kPortal || (!owner_.isEmpty() && destination == owner_)))
            return;
        // Serials are counted by each connection for itself, so only the sender and serial
        // together identify a call.
        calls_.append({sender, serial});
        while (calls_.size() > kOpenCalls) calls_.removeFirst();
        // Told before the portal has replied, while the caller is still waiting and its process
        // can be looked up.
        if (onCall) onCall(QString::fromUtf8(sender));
        return;
    }
    // Everything below must come from the portal's present owner; while none is known, replies and
    // signals are dropped.
    if (owner_.isEmpty() || sender != owner_) return;
    if (type == 2 && replySerial) {
        // A reply goes back to the caller and names the call's serial, the same pair that was
        // stored. Removing it makes each call count as one request at most.
        const qsizetype i = calls_.indexOf(qMakePair(destination, *replySerial));
        if (i < 0) return;
        calls_.removeAt(i);
        if (onRequest) onRequest({QString::fromUtf8(destination), *replySerial});
        return;
    }
    if (type == 4 && iface == "org.freedesktop.portal.Request" && member == "Response" &&
        signature.startsWith('u')) {
        // /org/freedesktop/portal/desktop/request/<caller>/<token>
        const QList<QByteArray> parts = path.split('/');
        // The leading slash gives an empty first part, so a full path splits into 8, and the
        // caller, such as 1_42, is the last but one.
        if (parts.size() < 7) return;
        // Only the first value of the body is needed; the results after it are left unread.
        const quint32 response = body.u32();
        if (!body.ok) return;
        if (onResponse) onResponse(QString::fromUtf8(parts[parts.size() - 2]), response);
    }
}

}  // namespace sv::platform
