#pragma once
// The neutral colours: the main window's fixed dark palette, and the black-or-white ink of the
// floating cards that follow the desktop's light or dark look.
//
// The main window's fixed palette. The window is always dark, whatever the desktop's theme:
// surfaces and secondary texts come from here, accents from Theme.
#include <QColor>

class QPalette;

namespace sv::Ink {

const QColor& background();  // 0x0E1116
const QColor& sidebar();     // 0x14171E
const QColor& surface();     // 0x1B1E24
const QColor& card();        // white at 0.06
const QColor& sub();         // white at 0.58
const QColor& faint();       // white at 0.38

// The window's look for what Qt draws itself (menus, drop-down lists, message boxes and their
// buttons): white text on a grey a step lighter than the cards, the accent blue for the item
// under the pointer.
QPalette palette();

}  // namespace sv::Ink

namespace sv {

// Black on a light card, white on a dark one.
struct CardInk {
    bool dark = false;
    QColor primary(double alpha = 1) const {
        const float v = dark ? 1.f : 0.f;
        return QColor::fromRgbF(v, v, v, float(alpha));
    }
    QColor secondary() const { return primary(dark ? 0.55 : 0.5); }
    QColor card() const { return dark ? QColor::fromRgbF(0.11f, 0.11f, 0.11f) : QColor(Qt::white); }
};

}  // namespace sv
