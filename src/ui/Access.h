#pragma once
// What assistive technology reads from the app's own controls.
#include <QString>

class QAbstractButton;

namespace sv::ui {

// The value an on/off switch reads as: "켬" while on, "끔" while off.
QString switchValue(bool on);

// Makes assistive technology read `button`, a checkable button drawn as an on/off switch, as a
// check box named by its accessible name (the label of the row it switches; its owner sets it)
// whose value is switchValue(isChecked()). Each change of state announces the new value.
void readAsSwitch(QAbstractButton& button);

}  // namespace sv::ui
