#pragma once
// Whether the desktop shows the program's tray icon. A desktop without a tray host has nowhere
// to put it: texts that would point to it say how to reach the program instead.
#include <optional>

namespace sv::ui {

bool trayShown();
// Tests decide the answer (none: the desktop's own again).
void setTrayShownForTest(std::optional<bool> shown);

}  // namespace sv::ui
