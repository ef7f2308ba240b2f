#pragma once
// The five things the system uses, as the privacy page lists them, and the short looping
// drawing that shows what each is for. Every frame is a pure function of its arguments.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <vector>

namespace sv::guide {

struct PermissionArt {
    struct Item {
        QString symbol;
        QColor tint;
        QString title;
        QString detail;
    };
    // Camera, camera-use record, keyboard and mouse, alerts, launch at login.
    static const std::vector<Item>& items();
    // Seconds of one loop of every drawing.
    static constexpr double cycle = 3.2;

    // Draws row `index` at `t` seconds since its scene began (not wrapped); `icon` is the
    // tray image, `now` the wall time (Unix seconds) for the clock text.
    static void draw(int index, QPainter& p, QSizeF size, double t, bool dark, const QImage& icon,
                     double now);

    // The curves the drawings are made of.
    static double ramp(double t, double a, double b);   // linear, clamped
    static double eased(double t, double a, double b);  // smoothstep of ramp
    static double spring45(double u);
    static double spring40(double u);
    // Row 2's counter: minutes shown and the flip of the new number (0…1).
    static int minutes(double rawT);
    static double flip(double rawT);
    // How far a key of the keyboard drawing is pressed at local time t.
    static double keyPress(int key, double t);
};

}  // namespace sv::guide
