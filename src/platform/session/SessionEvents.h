#pragma once
// The desktop's lock, display-power and machine-sleep changes as six plain signals, and the
// end of the login session as a seventh. The Linux source listens to logind (the session's
// Lock/Unlock, LockedHint and State, the manager's PrepareForSleep and PrepareForShutdown) and
// to the screen saver's ActiveChanged over D-Bus, and reads the X server's DPMS state for
// display sleep when the X screen saver starts or stops (the server starts its saver when it
// powers the displays down), polling it only while the saver runs. Each signal fires on a
// change only, on the thread that owns the object; a missing bus or display just never fires.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace sv::platform {

class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void screenLocked();
    void screenUnlocked();
    void displaysAsleep();
    void displaysAwake();
    void willSleep();
    void didWake();
    // The session is being closed (a logout) or the machine shuts down; told once.
    void sessionEnding();
};

// Whether the X server reports its displays powered down (DPMS standby, suspend or off); none
// without an X server or without the DPMS extension.
std::optional<bool> x11DisplaysOff();

// The X server's screen saver as it starts (blanking, or the displays powering down) and stops.
class SaverWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool active() const = 0;

Q_SIGNALS:
    void changed(bool active);
};

// The screen saver extension's notify events on a connection of its own; none without an X
// server or the extension.
SaverWatch* x11SaverWatch(QObject* parent);

class LinuxSessionEvents : public SessionEvents {
    Q_OBJECT
public:
    // Seconds between two reads of the display power state.
    static constexpr int kDisplayPollMs = 4000;
    // Milliseconds one bus call may wait; tests on a loaded machine give stand-ins longer.
    static constexpr int kCallTimeoutMs = 200;
    static void setCallTimeoutMs(int ms);

    // systemBus carries logind; sessionBus the screen savers. displayProbe reads the display
    // power state (default: the X server's DPMS state); saverWatch tells when to read it
    // (default: the X screen saver). Without a watch the state is polled while the probe
    // answers.
    LinuxSessionEvents(QDBusConnection systemBus, QDBusConnection sessionBus,
                       std::function<std::optional<bool>()> displayProbe = x11DisplaysOff,
                       std::function<SaverWatch*(QObject*)> saverWatch = x11SaverWatch,
                       QObject* parent = nullptr);
    explicit LinuxSessionEvents(QObject* parent = nullptr);

    // The object path of this process's logind session, or none when logind gives no answer.
    static std::optional<QString> sessionPath(const QDBusConnection& systemBus);

    // Reads the display power state now (the poll timer calls this).
    void pollDisplays();
    // Whether the display power state is being polled now.
    bool polling() const { return poll_.isActive(); }
    // The lock state the session had before listening began, so the first real change is
    // told and a repeated one is not.
    void assumeLocked(bool locked) { locked_ = locked; }

private Q_SLOTS:
    void onLock();
    void onUnlock();
    void onSaverActive(bool active);
    void onPrepareForSleep(bool sleeping);
    void onPrepareForShutdown(bool stopping);
    void onSessionProperties(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    void setLocked(bool locked);
    void end();

    QDBusConnection system_;
    QDBusConnection session_;
    std::function<std::optional<bool>()> displayProbe_;
    QTimer poll_;
    SaverWatch* saver_ = nullptr;
    bool locked_ = false;
    bool asleep_ = false;
    bool displaysOff_ = false;
    bool ending_ = false;
};

}  // namespace sv::platform
