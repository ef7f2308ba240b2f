#pragma once
// This program's own file, which the camera-log helper is started from: the helper then shows
// under the program's name (`ps -C`), not as "exe".
#include <QString>

namespace sv::platform {

// The program's path while it still names this very file; "/proc/self/exe" (which always
// does) once an update has replaced it.
QString ownProgram();

// Sets the process's command name to its program file's name, as started by path it would be.
void nameAfterOwnProgram();

}  // namespace sv::platform
