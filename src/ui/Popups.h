#pragma once
// What Qt draws as windows of their own — menus, drop-down lists, a date field's calendar,
// message boxes — wears the main window's dark look when the window opens it; the tray's menus,
// the guide and the floating cards keep the desktop's.
#include <QPalette>
#include <QString>
#include <functional>

class QMessageBox;
class QObject;
class QWidget;

namespace sv::ui {

// From now on every popup (a menu, a drop-down's list, a calendar) and every message box opened
// from inside `host` (its children, their sheets and submenus, or `host` itself) takes
// Ink::palette when it is first shown. A message box without an icon also loses the empty column
// Qt keeps for one, and sets its text as a title over a dimmer explanation.
void darkPopups(QWidget& host);

// Whether `w` is, or lies inside, a widget given to darkPopups.
bool insideDark(const QWidget& w);

// The palette a popup made inside `w` will wear: for colours chosen before it is shown (a menu's
// icons).
QPalette popupPalette(const QWidget& w);

// Qt's own texts in Korean from now on (a dialog's standard buttons, a text field's menu), and
// every dialog that has no title of its own named after the program: Qt would show English and
// the program's file name. Call once the application object exists.
void koreanQtTexts();

// A question before an action, as a window-modal message box with two buttons, `action` and
// "취소", titled after the program. One that cannot be undone (`lasting`) stands on its safe
// button: Enter and Escape cancel, and the action takes a click, or Tab and then Space. `act`
// runs when the action's button is chosen, unless `context` is gone by then. The box is shown
// and deletes itself when closed. `parent` outlives the question (the window, not a part of a
// page that is built again).
QMessageBox* confirm(QWidget* parent, const QString& question, const QString& detail,
                     const QString& action, bool lasting, const QObject* context,
                     std::function<void()> act);

// A message box holding a destructive button defaults to its cancel: the button Enter presses
// and the one Escape presses. Every message box shown in the program gets this (see
// koreanQtTexts); confirm builds it so from the start.
void keepSafe(QMessageBox& box);

// The title a dialog without one of its own gets.
inline constexpr char16_t kProgramName[] = u"솔벨리막";

}  // namespace sv::ui
