/*
 * Bytes from a client gather in a buffer of their own until the headers and the announced body are
 * in; read() then records the request, looks its path up in answers and responds through a timer.
 * Everything runs on Qt signals and timers, so a test needs a running event loop for anything to
 * be received or sent. Set an answer before its request arrives, because the entry is copied once
 * the request is complete.
 */
#pragma once
// A stand-in model server on 127.0.0.1 for the client tests: answers each path as the test
// says (a body and status, after a delay, a dropped connection, never, or a byte at a time
// without end) and keeps what it was sent.
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <vector>

namespace sv::test {

class StandInServer : public QObject {
public:
    // drip: the body's bytes are the answer's first ones, written one every delayMs, then
    // "a" after "a" until the client goes.
    enum class Mode { reply, close, never, drip };
    // delayMs is the wait before a reply or a drop, but the gap between bytes for drip. Drip does
    // not use status, so its body has to hold the status line and headers itself if the client is
    // to see them.
    struct Answer {
        Mode mode = Mode::reply;
        int status = 200;
        QByteArray body;
        int delayMs = 0;
    };
    struct Request {
        QByteArray method, path, body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    StandInServer() {
        // Port 0 lets the system pick a free port, which url() reads back, so servers can run side
        // by side.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
        answers["/v1/models"] = {Mode::reply, 200, R"({"object":"list","data":[{"id":"tiny"}]})"};
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    static QByteArray chatReply(const QString& text) {
        return QJsonDocument(
                   QJsonObject{{"choices", QJsonArray{QJsonObject{
                                               {"message", QJsonObject{{"role", "assistant"},
                                                                       {"content", text}}}}}}})
            .toJson();
    }

    std::map<QByteArray, Answer> answers;
    std::vector<Request> requests;

private:
    void read(QTcpSocket* s) {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buf.left(end);
        qsizetype length = 0;
        // Lines keep their '\r', which trimmed() takes off along with the space after the 15
        // characters of the name. Without this header length stays 0 and the request counts as
        // complete at the blank line.
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buf.size() < end + 4 + length) return;
        const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
        Request r{first.value(0), first.value(1), buf.mid(end + 4, length)};
        buf.clear();
        requests.push_back(r);
        // The count() check comes first because operator[] alone would add an empty 200 answer for
        // an unknown path.
        const Answer a = answers.count(r.path) ? answers[r.path] : Answer{Mode::reply, 404, "{}"};
        QPointer<QTcpSocket> socket(s);
        if (a.mode == Mode::drip) {
            auto* drip = new QTimer(s);
            connect(drip, &QTimer::timeout, s, [s, a, at = qsizetype(0)]() mutable {
                s->write(at < a.body.size() ? a.body.mid(at++, 1) : QByteArray("a"));
            });
            drip->start(a.delayMs);
            return;
        }
        // A delay of 0 still goes through the event loop. The socket may be destroyed before the
        // timer fires, hence the QPointer.
        QTimer::singleShot(a.delayMs, this, [socket, a] {
            if (!socket) return;
            if (a.mode == Mode::never) return;
            if (a.mode == Mode::close) {
                socket->abort();
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(a.status) +
                          " X\r\nContent-Type: "
                          "application/json\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(a.body.size()) + "\r\n\r\n" + a.body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace sv::test
