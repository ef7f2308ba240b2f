/*
 * Sets the arena limit through mallopt where M_ARENA_MAX is defined, and does nothing elsewhere.
 */
#include "platform/vision/Arenas.h"

#include <malloc.h>

namespace sv::platform {

void fewerMallocArenas() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace sv::platform
