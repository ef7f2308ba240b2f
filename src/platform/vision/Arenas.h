#pragma once

namespace sv::platform {

// Caps the C library's allocation arenas at two for the whole process. Each thread that
// allocates would otherwise get an arena of its own, and the frame thread's model runs leave
// several megabytes in theirs that the rest of the program never reuses. Call before any
// thread starts.
void fewerMallocArenas();

}  // namespace sv::platform
