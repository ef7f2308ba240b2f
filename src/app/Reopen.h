#pragma once
// One running copy per session: the first launch takes the program's name on the session bus
// and answers "Reopen"; a later launch asks the running copy to show itself and then ends.
#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace sv {

class ReopenService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "kr.vostrel.sorvelimak.App")
public:
    static const QString kName;  // "kr.vostrel.sorvelimak"
    static const QString kPath;  // "/kr/vostrel/sorvelimak"

    // Takes the name on `bus` and serves onReopen there; claimed() tells whether it worked.
    ReopenService(std::function<void()> onReopen,
                  QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~ReopenService() override;
    bool claimed() const { return claimed_; }

    // Asks a running copy to show itself; true when one answered.
    static bool askRunning(QDBusConnection bus = QDBusConnection::sessionBus());

public Q_SLOTS:
    void Reopen();

private:
    std::function<void()> onReopen_;
    QDBusConnection bus_;
    bool claimed_ = false;
};

}  // namespace sv
