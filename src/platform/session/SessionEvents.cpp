/*
 * Merges D-Bus signals from logind and the screen savers with readings of the display power state
 * into one set of change signals. The constructor finds the login session, subscribes to the buses
 * and takes a first display reading. From then on the slots and the poll timer drive everything,
 * passing through small setters that compare the news with a stored flag and emit on a difference.
 * Several sources can therefore report the same event without it being told twice.
 */
#include "platform/session/SessionEvents.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>

namespace sv::platform {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// Shared by the whole process and read anew for each call, so a change also affects objects that
// already exist.
std::atomic<int> gCallTimeoutMs{LinuxSessionEvents::kCallTimeoutMs};

// Blocks the calling thread until the reply or the time-out. A closed bus, an error reply, a
// time-out and a reply without arguments all come back as none. With auto-start off, asking does
// not launch a service that isn't running.
std::optional<QVariant> callFirst(const QDBusConnection& bus, QDBusMessage msg) {
    if (!bus.isConnected()) return std::nullopt;
    msg.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection(bus).call(msg, QDBus::Block, gCallTimeoutMs.load());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first();
}

}  // namespace

// Asks logind twice: first for the id of the caller's session, then for the object path belonging
// to that id. D-Bus matches signals by path, so the subscriptions need the real path and not the
// "auto" alias. Each call has its own time-out, so with the default 200 ms this can block for
// about 400 ms.
std::optional<QString> LinuxSessionEvents::sessionPath(const QDBusConnection& systemBus) {
    auto get = QDBusMessage::createMethodCall(
        kLogin, QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kSession << QStringLiteral("Id");
    auto id = callFirst(systemBus, get);
    if (!id) return std::nullopt;
    QVariant v = *id;
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the type
    // check below can see a string.
    if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
    auto find = QDBusMessage::createMethodCall(kLogin, kManagerPath, kManager,
                                               QStringLiteral("GetSession"));
    find << v.toString();
    auto path = callFirst(systemBus, find);
    if (!path || !path->canConvert<QDBusObjectPath>()) return std::nullopt;
    const QString p = path->value<QDBusObjectPath>().path();
    if (p.isEmpty()) return std::nullopt;
    return p;
}

LinuxSessionEvents::LinuxSessionEvents(QObject* parent)
    : LinuxSessionEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                         x11DisplaysOff, x11SaverWatch, parent) {}

LinuxSessionEvents::LinuxSessionEvents(QDBusConnection systemBus, QDBusConnection sessionBus,
                                       std::function<std::optional<bool>()> displayProbe,
                                       std::function<SaverWatch*(QObject*)> saverWatch,
                                       QObject* parent)
    : SessionEvents(parent),
      system_(std::move(systemBus)),
      session_(std::move(sessionBus)),
      displayProbe_(std::move(displayProbe)) {
    if (system_.isConnected()) {
        // Sleep and shutdown concern the whole machine, so these two come from the manager and
        // work even when no session path is found.
        system_.connect(kLogin, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
        system_.connect(kLogin, kManagerPath, kManager, QStringLiteral("PrepareForShutdown"),
                        this, SLOT(onPrepareForShutdown(bool)));
        // Without a resolvable session the signals of every session of ours would be heard;
        // better to hear none and rely on the screen savers.
        if (auto path = sessionPath(system_)) {
            system_.connect(kLogin, *path, kSession, QStringLiteral("Lock"), this, SLOT(onLock()));
            system_.connect(kLogin, *path, kSession, QStringLiteral("Unlock"), this,
                            SLOT(onUnlock()));
            system_.connect(kLogin, *path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(onSessionProperties(QString, QVariantMap, QStringList)));
        }
    }
    if (session_.isConnected()) {
        // The freedesktop name is the common one; GNOME's shell and Cinnamon/MATE also speak
        // under their own names.
        static const char* const savers[][2] = {
            {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
            {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
            {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
            {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
            {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
        };
        // The empty sender name matches whoever emits the signal at that path and interface. A
        // saver announcing one change at two paths reaches the slot twice, and setLocked() drops
        // the second.
        for (const auto& s : savers)
            session_.connect(QString(), QString::fromLatin1(s[1]), QString::fromLatin1(s[0]),
                             QStringLiteral("ActiveChanged"), this, SLOT(onSaverActive(bool)));
    }
    if (displayProbe_) {
        // This reading is the baseline and emits nothing: if the displays are already off, the
        // first signal will be displaysAwake.
        const auto off = displayProbe_();
        if (off) displaysOff_ = *off;
        // In milliseconds: with 4000, displays that go dark 5 s after the timer starts are noticed
        // at the 8 s tick.
        poll_.setInterval(kDisplayPollMs);
        connect(&poll_, &QTimer::timeout, this, &LinuxSessionEvents::pollDisplays);
        // The displays go dark only with the saver running: between its start and stop nothing
        // wakes the process. Without the saver's events, poll while there is a state to read.
        saver_ = off && saverWatch ? saverWatch(this) : nullptr;
        if (saver_) {
            connect(saver_, &SaverWatch::changed, this, [this](bool active) {
                // Read on both edges. When the saver stops, the timer stops too, so this reading
                // is what reports the displays coming back.
                pollDisplays();
                if (active)
                    poll_.start();
                else
                    poll_.stop();
            });
            // A saver already running sends no start event, so the timer has to be started here.
            if (saver_->active()) poll_.start();
        } else if (off) {
            poll_.start();
        }
    }
}

// A probe without an answer leaves the last state standing: off, none, off emits displaysAsleep
// once.
void LinuxSessionEvents::pollDisplays() {
    if (!displayProbe_) return;
    const auto off = displayProbe_();
    if (!off || *off == displaysOff_) return;
    displaysOff_ = *off;
    if (displaysOff_)
        Q_EMIT displaysAsleep();
    else
        Q_EMIT displaysAwake();
}

// The flag is stored before the signal goes out, so a directly connected receiver that causes
// another report of the same state does not trigger a second signal.
void LinuxSessionEvents::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    if (locked)
        Q_EMIT screenLocked();
    else
        Q_EMIT screenUnlocked();
}

void LinuxSessionEvents::onLock() { setLocked(true); }
void LinuxSessionEvents::onUnlock() { setLocked(false); }
void LinuxSessionEvents::onSaverActive(bool active) { setLocked(active); }

void LinuxSessionEvents::onSessionProperties(const QString& interface, const QVariantMap& changed,
                                             const QStringList&) {
    // PropertiesChanged is shared by all interfaces at the object's path; the first argument tells
    // whose properties changed.
    if (interface != kSession) return;
    const auto value = [&changed](const QString& name) -> std::optional<QVariant> {
        const auto it = changed.find(name);
        if (it == changed.end()) return std::nullopt;
        QVariant v = *it;
        if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        return v;
    };
    if (const auto v = value(QStringLiteral("LockedHint")); v && v->typeId() == QMetaType::Bool)
        setLocked(v->toBool());
    // A logout puts the session in "closing" before its programs are asked to end.
    if (const auto v = value(QStringLiteral("State"));
        v && v->typeId() == QMetaType::QString && v->toString() == QStringLiteral("closing"))
        end();
}

// A false, sent when a shutdown is called off, is ignored, and ending_ stays set if it already
// was.
void LinuxSessionEvents::onPrepareForShutdown(bool stopping) {
    if (stopping) end();
}

// A logout that leads to a shutdown can arrive by both routes; the flag, which is not reset, lets
// the first one through.
void LinuxSessionEvents::end() {
    if (ending_) return;
    ending_ = true;
    Q_EMIT sessionEnding();
}

// As asleep_ starts false, a wake-up without a preceding sleep notice emits nothing.
void LinuxSessionEvents::onPrepareForSleep(bool sleeping) {
    if (sleeping == asleep_) return;
    asleep_ = sleeping;
    if (sleeping)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

// Zero or a negative value restores the default: both 0 and -5 give 200.
void LinuxSessionEvents::setCallTimeoutMs(int ms) { gCallTimeoutMs = ms > 0 ? ms : kCallTimeoutMs; }

}  // namespace sv::platform
