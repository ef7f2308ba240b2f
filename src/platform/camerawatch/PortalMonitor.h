#pragma once
// Camera permission requests made through the desktop portal, seen from a session-bus
// monitor: a request is the camera call of an application, its outcome the portal's answer.
// Only the portal counts: a call is a request once the connection that owns the portal's name
// has replied to it, and only that connection's answers are taken (the bus itself stamps who
// sent a message, so another program cannot pass for the portal). The monitor speaks the bus
// protocol itself: a monitor connection must never send a message, which a general bus
// library would do (it answers calls it cannot serve).
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace sv::platform {

struct PortalRequest {
    QString sender;  // the caller's unique bus name
    quint32 serial = 0;
};

class PortalMonitor : public QObject {
    Q_OBJECT
public:
    // address: a bus address ("unix:path=…" or "unix:abstract=…"); empty: the session bus.
    explicit PortalMonitor(QString address = {}, QObject* parent = nullptr);
    ~PortalMonitor() override;

    // Connects and becomes a monitor, waiting up to 3 s for the bus to say so; false when the
    // bus cannot be reached or refuses (the connection is then closed). The bus's later messages
    // are read from the event loop.
    bool start();

    // A camera call to the portal, as it is made (the caller is surely still there).
    std::function<void(const QString& sender)> onCall;
    // A camera call by an application, once the portal has taken it.
    std::function<void(const PortalRequest&)> onRequest;
    // The portal's answer to the latest call of that caller: 0 granted, 1 cancelled, 2 other.
    std::function<void(const QString& sender, quint32 response)> onResponse;

    // One whole message of the bus protocol, as read (public for tests).
    void handleMessage(const QByteArray& message);
    // The unique name now owning the portal's name; empty while none does.
    const QByteArray& portalOwner() const { return owner_; }
    // The length of the first whole message in bytes, 0 when more is needed, -1 when broken.
    static qint64 messageLength(const QByteArray& bytes);

    // The reply serial of a method return (true) or error (false) from the bus itself.
    static std::optional<QPair<quint32, bool>> replyOf(const QByteArray& message);

private:
    void readReady();
    void drain();
    bool awaitMonitor();
    QString address_;
    QByteArray ownName_;  // this connection's unique name, from the bus's greeting
    QByteArray owner_;
    bool ownerAsked_ = false;
    // Camera calls made to the portal and not replied to yet (sender, serial), oldest first.
    QList<QPair<QByteArray, quint32>> calls_;
    int fd_ = -1;
    QByteArray buffer_;
    QSocketNotifier* notifier_ = nullptr;
};

// The bus's own name for a caller as it appears in a request path (":1.42" → "1_42").
QString requestPathPart(const QString& sender);

}  // namespace sv::platform
