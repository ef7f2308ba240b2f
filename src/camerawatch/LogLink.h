#pragma once
// The application's side of the log helper child: starts it (before the privacy lock forbids
// starting programs), writes request lines, matches each "." line to the oldest request and
// hands pushes of the camera's users on. Everything runs on the main thread.
#include "camerawatch/CameraFacts.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QProcess;
class QSocketNotifier;

namespace sv {

class LogLink : public QObject {
    Q_OBJECT
public:
    // Starts `program` (this executable by default) in helper mode, at a lower priority, its
    // standard input and output joined to the link. None when it cannot start.
    static std::unique_ptr<LogLink> spawn(const QString& program = QStringLiteral("/proc/self/exe"),
                                          const QStringList& arguments = {});
    // Over two descriptors the link owns: requests are written to `input`, answers read from
    // `output`.
    LogLink(int input, int output, QProcess* child = nullptr);
    ~LogLink() override;

    // Starts reading; needs the application object (the link may be made before it).
    void attach();

    bool available() const { return alive_; }
    void query(double from, double to, bool clients, std::function<void(QList<CameraRecord>)> done);
    void indicator(double from, double to,
                   std::function<void(std::optional<IndicatorUpdate>)> done);
    void stream(bool on);
    std::function<void(const IndicatorUpdate&)> onIndicator;
    // How a portal caller's process is found (the session bus by default); done on the main
    // thread, never after context is gone.
    std::function<void(const QString& sender, QObject* context,
                       std::function<void(long long)> done)>
        peerPid;

    // One chunk of bytes from the child, in order; empty means the child's output ended.
    void receive(const QByteArray& bytes);
    // The helper process has been waited for.
    bool reaped() const;

private:
    using Done = std::function<void(const QList<QByteArray>&)>;
    void request(const QByteArray& text, Done done);
    void handle(const QByteArray& line);
    void askPid(const QString& sender);
    void end();
    void readReady();

    int input_ = -1;
    int output_ = -1;
    QProcess* child_ = nullptr;
    QSocketNotifier* reader_ = nullptr;
    QByteArray buffer_;
    QList<QByteArray> current_;
    std::deque<Done> pending_;
    bool alive_ = true;
    bool ended_ = false;  // the output's end was read
    static constexpr int kAsking = 16;
    int asking_ = 0;  // callers' processes being asked for
};

}  // namespace sv
