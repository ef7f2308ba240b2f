// Sorvelimak: a tray application that watches posture through the camera.
#include "ui/Theme.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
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
