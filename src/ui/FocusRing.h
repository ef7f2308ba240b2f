#pragma once
// The ring around the control that has the keyboard, shown only when the keyboard brought it
// there (Tab, Shift+Tab, a shortcut, or the program handing the keyboard on right after a key):
// a click moves the keyboard without a ring and takes a shown ring away.
#include <QPointer>
#include <QWidget>

namespace sv::ui {

// From now on every control that takes the keyboard in this application shows the ring (off:
// none from now on). Call once the application object exists.
void keyboardFocusRings(bool on = true);

// The ring's corners for `control`: a radius in points, or a capsule (half the height) when
// negative. A control that sets none gets small rounded corners.
void setFocusShape(QWidget* control, double radius);
inline constexpr double kCapsule = -1;

// Leaves `w` (a container the keyboard may stop in, a page's scroller) without a ring.
void noFocusRing(QWidget* w);

// Marks `part` as floating over the scrollers it stands over (the main window's mode bar).
// When a key (Tab, Shift+Tab, a shortcut) brings a control into view, every scroller around it
// scrolls it, ring and all, clear of such parts while they show, and whole into its viewport (Qt's
// own scrolling knows of no floating part, and stops once any of the control is in view).
void floatsOver(QWidget* part);

// How far down `w` (in its own coordinates) shows when the page around it is scrolled to its
// start: the viewport of its nearest scroller (or its window) less the floating parts over it.
// Painted parts that must show on arrival keep above it.
double firstViewBottom(const QWidget* w);

// Puts the Tab stops of `part`, made anew inside `holder` (a rebuilt card, a page's body),
// where `holder` stands in its window's Tab order: Qt would put a widget made later after
// every other, and Tab would jump there from the middle of the page.
void keepTabPlace(QWidget* holder, QWidget* part);

// The control the ring stands around now; null while none shows.
QWidget* focusRingTarget();

// How far the ring reaches past the control's edge, its width and colour.
inline constexpr double kRingGap = 1.5;
inline constexpr double kRingWidth = 3;
QColor focusRingColor();

}  // namespace sv::ui
