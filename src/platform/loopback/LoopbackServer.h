#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 that lives for one browser sign-in: it sends the browser
// on to the sign-in page from a one-time start address, takes the browser's return to "/done"
// (a GET query or a form POST), lets its owner decide on the fields (at once or later), and
// answers with the success or the failure page. Everything runs
// on the main thread's event loop. Every read is bounded, at most kMaxConnections are open at
// once (more are closed as they come) and a connection that has not brought a whole request
// within the idle time-out is closed, so a local client cannot make it hold more than a few
// pages of memory or a handful of descriptors. Only programs of the user it runs as are
// answered: another local user could otherwise take the start address before the browser, or
// send in an answer of their own, and have the app signed in to their account. Another user's
// connections are closed as they are accepted, so they hold none of the user's slots.
#include "platform/loopback/SocketOwner.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace sv::platform {

using Fields = QMap<QString, QString>;

class LoopbackServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kLimit = 16384;
    static constexpr int kMaxConnections = 16;
    static constexpr std::chrono::milliseconds kIdleTimeout{10000};

    // The owner's answer to one request: true sends the success page, false the failure page.
    // Only the first call counts; an answer dropped without a call counts as false.
    using Answer = std::function<void(bool)>;
    // decide gets a request's fields and answers now or later.
    explicit LoopbackServer(std::function<void(const Fields&, Answer)> decide,
                            QObject* parent = nullptr);
    // handle decides a request's fields at once: true answers with the success page.
    explicit LoopbackServer(std::function<bool(const Fields&)> handle, QObject* parent = nullptr);
    ~LoopbackServer() override;

    // How long a connection may take to bring its whole request (tests shorten it).
    void setIdleTimeout(std::chrono::milliseconds timeout) { idle_ = timeout; }
    // Who owns the far end of a connection, given as that end sees it; none when it cannot be
    // told. By default read from /proc/net/tcp and tcp6 (tests say "another user's").
    using OwnerOf = std::function<std::optional<uid_t>(const TcpEnds&)>;
    void setOwnerOf(OwnerOf ownerOf) { ownerOf_ = std::move(ownerOf); }
    // Connections accepted and not yet closed, answers under way included.
    int connections() const { return open_; }

    // Starts listening on a free port; report gets the port, or none when the listener could
    // not be opened. The report comes from the event loop, never from inside start().
    void start(std::function<void(std::optional<quint16>)> report);
    // Closes the listener and forgets the start address; connections already accepted finish
    // their request.
    void stop();
    bool listening() const;

    // The address to hand the browser, a one-time start address on this server: its first GET
    // is redirected to `target`, and any later request for it gets 404 with the failure page.
    // Connections of another user's programs (or of no owner found) are closed as they are
    // accepted, with 403 and the failure page when the socket takes it at once, and use up
    // nothing: no slot, no start address.
    // It holds nothing of `target`, so `target` may carry a secret while the start address
    // passes through other programs (a browser's command line, which other users can read);
    // its path is random, so no other program can take it before the browser without having
    // seen it, and once the browser has, it leads nowhere. A new call replaces the previous
    // address. Empty while the server is not listening.
    QUrl handOff(const QUrl& target);

    static const QByteArray& successPage();
    static const QByteArray& failurePage();
    // The method and the decoded path of a request's head; none when its first line is not a
    // request line with a target that parses.
    struct Target {
        QString method;
        QString path;
        QUrl url;  // the target on http://127.0.0.1
    };
    static std::optional<Target> target(const QByteArray& head);
    // The fields of one request's head and body (empty when it is not a usable "/done").
    static Fields fieldsOf(const QByteArray& head, const QByteArray& body);
    // The expected body length from a head (0 when not stated).
    static qint64 contentLength(const QByteArray& head);
    // The whole reply for a page.
    static QByteArray reply(const QByteArray& page, const QByteArray& status = "200 OK");
    // The whole reply sending the browser on to `to`.
    static QByteArray redirect(const QUrl& to);

private:
    void accept();
    // Whether the far end of a connection just accepted belongs to this process's user.
    bool fromThisUser(int fd) const;
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);

    std::function<void(const Fields&, Answer)> decide_;
    OwnerOf ownerOf_ = [](const TcpEnds& ends) { return tcpOwner(ends); };
    QTcpServer* server_ = nullptr;
    // The start address's path, and where its first GET goes (empty once it went).
    QString startPath_;
    QUrl startTarget_;
    std::chrono::milliseconds idle_ = kIdleTimeout;
    int open_ = 0;
};

}  // namespace sv::platform
