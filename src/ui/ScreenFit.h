#pragma once
// Top-level windows kept inside the part of their screen that windows may take (the screen
// without its panels and docks), their window manager's frame included: a window larger than
// that shrinks to it (a minimum size larger than it gives way), one that crosses its edge moves
// in.
#include <QMargins>
#include <QRect>
#include <functional>

class QWidget;

namespace sv::ui {

// The frame rectangle `frame` shrunk to `area` where it is larger, then moved inside it.
QRect fitInto(QRect frame, const QRect& area);

// Where windows may go on the screen that holds the window (the primary one before it shows).
QRect availableArea(const QWidget* window);

// The room the window manager's frame takes around a top-level window, in whole points that
// hold its pixels: once the window is framed, what the window manager says of that frame (what
// Qt reports where it says nothing); before that, what the window manager answers when asked
// (once the window has its native window), else the frame of another framed window of the
// program, else none.
QMargins frameMargins(QWidget* window);

// Keeps a top-level window on screen: whenever it is shown, again once the window manager
// has framed it (only then is its frame known for sure), at once when the window manager states
// the frame of a window shown before it had answered, and when the available area changes
// while it shows, it is sized for the room it has and moved inside the area. Without `size`
// it is shrunk where it is larger than the room and its minimum size (as set now) gives way
// where the room is smaller; with it, the window takes the size `size` gives for the room (a
// sheet whose content scrolls in it). Once per window; where it is placed is left to its owner.
void keepOnScreen(QWidget* window, std::function<QSize(QSize room)> size = {});
// Sizes a kept window again now (its content changed), and places it if it shows.
void refit(QWidget* window);

// Centres the window with its frame in the available area; a kept window is centred again
// while the window manager settles it into its frame (a window it does not frame, once).
void centreOnScreen(QWidget* window);
// The same over `over`'s window (a sheet over the window it belongs to), inside the area.
void centreOver(QWidget* window, QWidget* over);

}  // namespace sv::ui
