// Lock, display sleep and machine sleep: the power flags, the monitor's holds, the camera
// watch's pause and, after an unlock, word of camera use while the user was away. And the
// end: a quit, a stop signal or the login session closing runs the quitting hooks once.
#include "app/AppDelegate.h"

#include "overlays/PillCenter.h"
#include "platform/session/SessionEvents.h"
#include "platform/session/StopSignals.h"

#include <QCoreApplication>
#include "system/Clock.h"
#include "system/Power.h"
#include "ui/Theme.h"

namespace sv {

void AppDelegate::observeSystem() {
    if (options_.session) {
        session_ = options_.session;
    } else {
        ownSession_ = std::make_unique<platform::LinuxSessionEvents>();
        session_ = ownSession_.get();
    }
    using E = platform::SessionEvents;
    connect(session_, &E::screenLocked, this, &AppDelegate::screenLocked);
    connect(session_, &E::screenUnlocked, this, &AppDelegate::screenUnlocked);
    connect(session_, &E::displaysAsleep, this, &AppDelegate::displaysAsleep);
    connect(session_, &E::displaysAwake, this, &AppDelegate::displaysAwake);
    connect(session_, &E::willSleep, this, &AppDelegate::willSleep);
    connect(session_, &E::didWake, this, &AppDelegate::didWake);
    // A logout may not wait for the event loop to wind down: save first, then quit.
    connect(session_, &E::sessionEnding, this, [this] {
        ending();
        quit();
    });
    // Every way out of the event loop passes here, the menus' 종료 (and Ctrl+Q) among them.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AppDelegate::ending);
    stopSignals_ = std::make_unique<platform::StopSignals>();
    connect(stopSignals_.get(), &platform::StopSignals::received, this, &AppDelegate::quit);

    // Launched into a locked session: no check before the first unlock.
    if (Power::sessionLocked()) {
        Power::setScreenLocked(true);
        monitor_->hold(QStringLiteral("lock"));
    }
    if (auto* linux = qobject_cast<platform::LinuxSessionEvents*>(session_))
        linux->assumeLocked(Power::screenLocked());
}

void AppDelegate::screenLocked() {
    Power::setScreenLocked(true);
    // The overlays stand above every window, the locker's too: no pill stays over it.
    pills_.withdraw();
    monitor_->hold(QStringLiteral("lock"));
    if (hooks_.watchPaused) hooks_.watchPaused(true);
}

void AppDelegate::screenUnlocked() {
    Power::setScreenLocked(false);
    if (hooks_.workRefresh) hooks_.workRefresh();
    monitor_->release(QStringLiteral("lock"));
    if (hooks_.watchPaused) hooks_.watchPaused(false);
    const int unseen = hooks_.unseenCameraEvents ? hooks_.unseenCameraEvents() : 0;
    if (unseen > 0) {
        QPointer<AppDelegate> self(this);
        showPill(Pill(QStringLiteral("exclamationmark.triangle.fill"), Theme::orange(),
                      QString::fromUtf8("자리를 비운 사이 카메라가 켜졌어요"),
                      QString::fromUtf8("기록 ") + QString::number(unseen) +
                          QString::fromUtf8("건 · 눌러서 확인")),
                 8, [self] {
                     if (self) self->present(panel::Page::camera);
                 });
    }
}

void AppDelegate::displaysAsleep() {
    Power::setDisplaysAsleep(true);
    monitor_->hold(QStringLiteral("display"));
}

void AppDelegate::displaysAwake() {
    Power::setDisplaysAsleep(false);
    monitor_->release(QStringLiteral("display"));
}

void AppDelegate::willSleep() {
    monitor_->hold(QStringLiteral("sleep"));
    if (hooks_.watchPaused) hooks_.watchPaused(true);
}

void AppDelegate::didWake() {
    // Qt's timers stood still through the sleep: what is due by the time that passed fires now.
    scheduler().resumed();
    for (const auto& f : hooks_.woke) f();
    monitor_->release(QStringLiteral("sleep"));
    if (!Power::screenLocked() && hooks_.watchPaused) hooks_.watchPaused(false);
}

}  // namespace sv

namespace sv {

void AppDelegate::ending() {
    if (ended_) return;
    ended_ = true;
    for (const auto& f : hooks_.quitting) f();
}

}  // namespace sv
