/*
 * Answers questions about power, idle time and the screen through one replaceable platform object.
 * The free functions forward each question to the installed platform, or to a LinuxPower built on
 * first use, and keep no answer between calls. The saving, interval and label rules depend only on
 * their arguments. The locked and asleep flags are held here instead and change only through their
 * setters.
 */
#include "system/Power.h"

#include "platform/desktop/Desktop.h"
#include "platform/power/PowerSupply.h"
#include "platform/power/SessionBus.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace sv {

LinuxPower::LinuxPower(QString supplyRoot) : root_(std::move(supplyRoot)) {}

bool LinuxPower::onBattery() { return platform::onBattery(root_); }

std::optional<int> LinuxPower::batteryLevel() { return platform::batteryLevel(root_); }

bool LinuxPower::lowPowerMode() { return platform::powerSaverActive(); }

double LinuxPower::idleSeconds() {
    // Without any source the user counts as present.
    const auto ms = platform::idleMilliseconds();
    return ms ? double(*ms) / 1000.0 : 0.0;
}

bool LinuxPower::displayHeldAwake() { return platform::displayInhibited(); }

bool LinuxPower::fullscreenFront() {
    const auto w = platform::activeWindow();
    if (!w) return false;
    // The window's own hint settles it; sizes are compared only without one.
    if (w->fullscreenHint) return true;
    // The root size is a candidate even when no GUI application exists to list the screens.
    QList<QSizeF> screens{QSizeF(w->rootSize)};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Window sizes are device pixels; so are the screens' native sizes.
        for (const QScreen* s : QGuiApplication::screens())
            screens.append(QSizeF(s->geometry().size()) * s->devicePixelRatio());
    }
    return Power::coversScreen(QSizeF(w->size), screens);
}

// An unknown lock state counts as unlocked.
bool LinuxPower::sessionLocked() { return platform::sessionLockedHint().value_or(false); }

namespace Power {

namespace {

bool gScreenLocked = false;
bool gDisplaysAsleep = false;
// Borrowed, never deleted here: an installed platform must stay alive until it is replaced.
PowerPlatform* gInstalled = nullptr;

PowerPlatform& platform() {
    if (gInstalled) return *gInstalled;
    static LinuxPower real;
    return real;
}

}  // namespace

bool screenLocked() { return gScreenLocked; }
void setScreenLocked(bool locked) { gScreenLocked = locked; }
bool displaysAsleep() { return gDisplaysAsleep; }
void setDisplaysAsleep(bool asleep) { gDisplaysAsleep = asleep; }

bool onBattery() { return platform().onBattery(); }
std::optional<int> batteryLevel() { return platform().batteryLevel(); }
bool lowPowerMode() { return platform().lowPowerMode(); }
double idleSeconds() { return platform().idleSeconds(); }
bool displayHeldAwake() { return platform().displayHeldAwake(); }
bool fullscreenFront() { return platform().fullscreenFront(); }
bool sessionLocked() { return platform().sessionLocked(); }

bool saving() { return savingFor(lowPowerMode(), onBattery(), batteryLevel()); }

double checkInterval() { return checkIntervalFor(lowPowerMode(), onBattery(), batteryLevel()); }

QString label() { return labelFor(lowPowerMode(), onBattery(), batteryLevel()); }

bool savingFor(bool lowPower, bool battery, std::optional<int> level) {
    // An unknown level never saves by itself. On battery, 20 saves and 21 does not.
    return lowPower || (battery && level && *level < 21);
}

double checkIntervalFor(bool lowPower, bool battery, std::optional<int> level) {
    // Saving outranks the power source: low power mode on mains still gives 180.
    if (savingFor(lowPower, battery, level)) return 180;
    return battery ? 90 : 60;
}

QString labelFor(bool lowPower, bool battery, std::optional<int> level) {
    if (lowPower) return QStringLiteral("저전력 모드 · 배터리를 아끼는 중");
    if (!battery) return QStringLiteral("전원 연결");
    QString text = QStringLiteral("배터리");
    if (level) text += QStringLiteral(" %1%").arg(*level);
    // Low power mode has already returned, so only a low level adds this: 15 gives "배터리 15% · 아끼는
    // 중".
    if (savingFor(lowPower, battery, level)) text += QStringLiteral(" · 아끼는 중");
    return text;
}

bool coversScreen(const QSizeF& window, const QList<QSizeF>& screens) {
    for (const QSizeF& s : screens) {
        // Strictly under 2 on both sides: 1919 by 1079 covers 1920 by 1080, 1918 by 1080 does not.
        if (std::abs(window.width() - s.width()) < 2 && std::abs(window.height() - s.height()) < 2)
            return true;
    }
    return false;
}

void install(PowerPlatform* p) { gInstalled = p; }

}  // namespace Power
}  // namespace sv
