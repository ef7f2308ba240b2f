// Sorvelimak: a tray application that watches posture through the camera.
// One executable, three modes: the log helper child, the diagnostic probe, the application.
#include "overlays/Alerts.h"
#include "platform/overlay/X11Overlay.h"
#include "system/LidSensor.h"
#include "system/Lockdown.h"
#include "system/Switches.h"
#include "ui/Theme.h"
#include "vision/Probe.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <csignal>

namespace {

constexpr const char* kLogHelperFlag = "--camera-log-helper";

// The camera-log helper child. Until it reads the system log it has nothing to serve, so it
// ends at once; a parent that cannot start it works without it.
int runLogHelper() { return 0; }

struct LogLink {};
std::unique_ptr<LogLink> spawnLogHelper() { return nullptr; }

QIcon trayIcon() {
    QPixmap pm(44, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 6, 36, 30), 14, 14);
    p.setBrush(sv::Theme::blue());
    p.drawEllipse(QRectF(13, 16, 6, 9));
    p.drawEllipse(QRectF(25, 16, 6, 9));
    return QIcon(pm);
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runProbe(int argc, char** argv, const sv::Lockdown& lock) {
    // The probe shows nothing; without a desktop it still runs.
    if (!hasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sv::LidSensor lid;
    sv::Probe::Options options;
    options.sandboxed = lock.sandboxed();
    options.lidAngle = [&lid] { return lid.angle(); };
    options.blurSelfTest = [] { return sv::BlurAlert::selfTest(); };
    return sv::Probe::run(options);
}

}  // namespace

int main(int argc, char** argv) {
    if (sv::hasSwitch(argc, argv, kLogHelperFlag)) return runLogHelper();

    // The helper must be running before the lock forbids starting programs, and the lock must
    // be in force before any thread starts (Qt starts some with the application object).
    auto link = spawnLogHelper();
    const sv::Lockdown lock = sv::Lockdown::engage();

    if (sv::hasSwitch(argc, argv, sv::Probe::flag)) return runProbe(argc, argv, lock);

    // Overlays place themselves only under X11; prefer it where the session offers both.
    sv::platform::preferX11();
    QApplication app(argc, argv);
    QApplication::setApplicationName("sorvelimak");
    QApplication::setQuitOnLastWindowClosed(false);

    QSystemTrayIcon tray(trayIcon());
    QMenu menu;
    QObject::connect(menu.addAction(QString::fromUtf8("솔벨리막 종료")), &QAction::triggered,
                     &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.setToolTip(QString::fromUtf8("솔벨리막"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();
    else qInfo("sorvelimak: no system tray on this desktop");
    return app.exec();
}
