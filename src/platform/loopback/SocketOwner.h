#pragma once
// Who owns a local TCP socket, read from the kernel's socket tables (/proc/net/tcp and
// /proc/net/tcp6): the loopback server answers only programs of the user it runs as, and TCP
// itself says nothing of who is at the other end.
#include <QByteArrayView>
#include <QHostAddress>
#include <optional>
#include <sys/types.h>

namespace sv::platform {

// A TCP connection as one of its ends sees it.
struct TcpEnds {
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress remote;
    quint16 remotePort = 0;
};

// One socket line of /proc/net/tcp or /proc/net/tcp6.
struct TcpEntry {
    TcpEnds ends;
    uid_t uid = 0;
    quint64 inode = 0;  // 0 once no process holds the socket (closing, or waiting out its time)
};

// A socket line's ends, owner and inode; none for the header or anything malformed.
std::optional<TcpEntry> tcpEntry(QByteArrayView line);
// The owner of the socket with these ends in a table's text (one socket a line); none when no
// socket a process holds has them. An IPv4-mapped IPv6 address counts as its IPv4 address.
std::optional<uid_t> tcpOwner(const TcpEnds& ends, QByteArrayView table);
// The same from /proc/net/tcp and /proc/net/tcp6.
std::optional<uid_t> tcpOwner(const TcpEnds& ends);

}  // namespace sv::platform
