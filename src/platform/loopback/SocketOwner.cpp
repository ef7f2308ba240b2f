/*
 * Finds the user who owns one end of a TCP connection by parsing the kernel's text tables of
 * sockets. The table is cut into lines, each line into fields, and strict number and address
 * readers turn the fields into an entry or reject the line. The first held entry whose two ends
 * both match gives the uid. Nothing is kept between calls, and each lookup without a given table
 * reads the kernel's files anew.
 */
#include "platform/loopback/SocketOwner.h"

#include <QFile>
#include <QtEndian>
#include <cstring>
#include <limits>

namespace sv::platform {
namespace {

// Exactly `digits` hex digits, nothing else (no sign, no prefix, no blank).
std::optional<quint32> hex(QByteArrayView text, qsizetype digits) {
    if (text.size() != digits) return std::nullopt;
    quint32 value = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) return std::nullopt;
        value = value << 4 | quint32(d);
    }
    return value;
}

// Decimal digits only, up to `max`.
std::optional<quint64> decimal(QByteArrayView text, quint64 max) {
    if (text.isEmpty() || text.size() > 20) return std::nullopt;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const quint64 d = quint64(c - '0');
        // Tests before multiplying, so value never wraps. With max 4294967295 and value 429496729,
        // a next digit 5 passes and a 6 is refused.
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// "0100007F:9C40", or the 32-digit IPv6 form. The kernel prints the address's 32-bit words as
// numbers in this machine's byte order, so their bytes in memory are the address's own.
bool readEnd(QByteArrayView text, QHostAddress& address, quint16& port) {
    const qsizetype colon = text.indexOf(':');
    if (colon < 0) return false;
    const QByteArrayView digits = text.first(colon);
    const auto p = hex(text.sliced(colon + 1), 4);
    if (!p) return false;
    if (digits.size() == 8) {
        const auto word = hex(digits, 8);
        if (!word) return false;
        // On a little-endian machine "0100007F" parses to 0x0100007F, which lies in memory as 7F
        // 00 00 01; read as big-endian that is 127.0.0.1. The port needs no such swap: "9C40" is
        // simply 40000.
        address = QHostAddress(qFromBigEndian<quint32>(&*word));
    } else if (digits.size() == 32) {
        Q_IPV6ADDR bytes;
        for (int i = 0; i < 4; ++i) {
            const auto word = hex(digits.sliced(8 * i, 8), 8);
            if (!word) return false;
            std::memcpy(bytes.c + 4 * i, &*word, 4);
        }
        address = QHostAddress(bytes);
    } else {
        return false;
    }
    port = quint16(*p);
    return true;
}

bool sameEnd(const QHostAddress& a, quint16 aPort, const QHostAddress& b, quint16 bPort) {
    return aPort == bPort && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace

std::optional<TcpEntry> tcpEntry(QByteArrayView line) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid
    //  timeout inode ..."
    const QList<QByteArray> f = line.toByteArray().simplified().split(' ');
    // The header's first field is "sl" without a colon, so it fails here. The size test also
    // covers the fixed indexes up to 9 used below.
    if (f.size() < 10 || !f[0].endsWith(':') ||
        !decimal(QByteArrayView(f[0]).chopped(1), std::numeric_limits<quint64>::max()))
        return std::nullopt;
    TcpEntry entry;
    if (!readEnd(f[1], entry.ends.local, entry.ends.localPort) ||
        !readEnd(f[2], entry.ends.remote, entry.ends.remotePort))
        return std::nullopt;
    const auto uid = decimal(f[7], std::numeric_limits<uid_t>::max());
    const auto inode = decimal(f[9], std::numeric_limits<quint64>::max());
    if (!uid || !inode) return std::nullopt;
    entry.uid = uid_t(*uid);
    entry.inode = *inode;
    return entry;
}

std::optional<uid_t> tcpOwner(const TcpEnds& ends, QByteArrayView table) {
    qsizetype from = 0;
    while (from < table.size()) {
        qsizetype end = table.indexOf('\n', from);
        if (end < 0) end = table.size();
        const auto e = tcpEntry(table.sliced(from, end - from));
        // Moved on before the line is judged, so that a skipped line cannot be read again for
        // ever.
        from = end + 1;
        // A socket no process holds any more (its owner shown as 0) answers for nobody.
        if (!e || e->inode == 0) continue;
        // Both sockets of a loopback connection can be in the table, with their ends swapped.
        // Local is therefore compared only with local, which picks the side the caller described.
        if (sameEnd(e->ends.local, e->ends.localPort, ends.local, ends.localPort) &&
            sameEnd(e->ends.remote, e->ends.remotePort, ends.remote, ends.remotePort))
            return e->uid;
    }
    return std::nullopt;
}

std::optional<uid_t> tcpOwner(const TcpEnds& ends) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        if (const auto uid = tcpOwner(ends, file.readAll())) return uid;
    }
    return std::nullopt;
}

}  // namespace sv::platform
