#pragma once
// The main window's fixed palette. The window is always dark, whatever the desktop's theme:
// surfaces and secondary texts come from here, accents from Theme.
#include <QColor>

namespace sv::Ink {

const QColor& background();  // 0x0E1116
const QColor& sidebar();     // 0x14171E
const QColor& surface();     // 0x1B1E24
const QColor& card();        // white at 0.06
const QColor& sub();         // white at 0.58
const QColor& faint();       // white at 0.38

}  // namespace sv::Ink
