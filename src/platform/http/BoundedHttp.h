#pragma once
// An HTTP/1.1 exchange of our own behind Qt's network access, for the language-model client.
// Qt 6.4 reads an answer's head without a bound and says nothing of it until it ends, so a head
// that never ends would hold the reply until its silence limit while Qt's network thread grows.
// Here the head is read with a bound and a head past it fails the reply at once; the body is
// handed on as it comes, for takeAnswer to judge as it judges Qt's own replies.
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>

namespace sv::platform {

// Reads one answer from the bytes of its connection as they come: the head (the status line
// and header lines, at most kMaxHead bytes together), then the body as the head frames it: by
// its length, in chunks, or by the connection closing.
class AnswerReader {
public:
    static constexpr qsizetype kMaxHead = 64 * 1024;
    // The longest line giving a chunk's size (with its extensions) taken.
    static constexpr qsizetype kMaxChunkLine = 1024;

    enum class State {
        head,       // the head has not ended yet
        body,       // the body is coming
        done,       // the answer is whole
        malformed,  // not an HTTP/1.x answer, or a head or a chunk line too long
        cutShort,   // the connection closed before the answer's end
    };

    // `bodiless`: the answer to a HEAD request, which has no body whatever its head says.
    explicit AnswerReader(bool bodiless = false) : bodiless_(bodiless) {}

    // Takes the bytes that came next; what they hold of the body is appended to `body`, never
    // more than `bytes` holds.
    void feed(const QByteArray& bytes, QByteArray& body);
    // The connection has closed: the end of an answer framed by that, any other is cut short.
    void closed();

    State state() const { return state_; }
    // The status line and header lines have been read (the state is past head, or failed
    // after it).
    bool headRead() const { return headRead_; }
    int status() const { return status_; }
    const QByteArray& reason() const { return reason_; }
    // The header lines as they came (a folded line joined to the one before), of the final
    // answer: interim answers (1xx) are passed over.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
    // The body's length as the head gives it; -1 when it gives none.
    qint64 length() const { return length_; }

private:
    enum class Framing { length, chunked, close };
    enum class Chunk { size, data, end, trailer };

    void run(QByteArray& body);
    // Takes the next line off the pending bytes (without its end), unless it has not ended;
    // a line (with its end) longer than `max` makes the answer malformed.
    bool takeLine(qsizetype& at, qsizetype max, QByteArray& line);
    void statusLine(const QByteArray& line);
    void headerLine(const QByteArray& line);
    void headEnded();
    void chunkSize(const QByteArray& line);

    bool bodiless_;
    State state_ = State::head;
    bool headRead_ = false;
    QByteArray pending_;      // bytes not taken yet (a line that has not ended)
    qsizetype searched_ = 0;  // how far pending_ is known to hold no line end
    qsizetype headSize_ = 0;  // of the heads so far, interim ones counted
    int status_ = 0;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    Framing framing_ = Framing::close;
    Chunk chunk_ = Chunk::size;
    qint64 length_ = -1;
    qint64 left_ = 0;  // of the body's length, or of the chunk
};

// A network access manager whose http and https requests go through the exchange above, one
// connection each (`Connection: close`), on the thread it lives on. No proxy, no redirects
// followed, no cookies, no cache; the request's raw headers are sent as they are, and a
// compressed answer is handed on as it came (takeAnswer inflates it). The read buffer bound
// (setReadBufferSize) holds as with Qt: while that much is unread, the connection is not read,
// so a flood waits in the kernel. HTTPS checks the server's certificate as the request's TLS
// configuration says (the system's certificates unless set). A transfer silent for the
// request's transfer timeout (else the manager's) is aborted, as Qt does.
class BoundedHttp final : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};

}  // namespace sv::platform
