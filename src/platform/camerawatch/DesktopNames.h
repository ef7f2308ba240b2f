#pragma once
// Human names of programs from the installed desktop entries: the entry whose command is a
// given executable names it; an entry's id leads back to its executable.
#include <QString>
#include <optional>

namespace sv::platform {

struct DesktopApp {
    QString id;    // the entry's file name without ".desktop"
    QString name;  // Name[ko], else Name
    QString exe;   // the entry's program: resolved in the installed folders, else as written
};

// The entry whose program is this executable, if any. The path is compared as given, never
// resolved: a process's executable, as /proc names it, holds no links.
std::optional<DesktopApp> desktopAppForExe(const QString& exePath);
// The entry with this id, if any.
std::optional<DesktopApp> desktopAppForId(const QString& id);

// Reads the entries again (tests point XDG_DATA_DIRS elsewhere first).
void reloadDesktopApps();

}  // namespace sv::platform
