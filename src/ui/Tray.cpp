/*
 * The desktop's tray availability is asked afresh on every call unless a forced answer exists.
 */
#include "ui/Tray.h"

#include <QSystemTrayIcon>

namespace sv::ui {

namespace {
std::optional<bool> forced;
}  // namespace

bool trayShown() { return forced ? *forced : QSystemTrayIcon::isSystemTrayAvailable(); }

void setTrayShownForTest(std::optional<bool> shown) { forced = shown; }

}  // namespace sv::ui
