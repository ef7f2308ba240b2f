// The C library's allocation functions, passed through, so that in a camera decoder an
// allocation refused under its memory limit ends it whichever library asked: libtiff and
// FFmpeg turn such a failure into a broken picture, which would be said as unreadable rather
// than as one that needs more memory than a decoder has. Everywhere else a failure is returned
// as it always is. Part of the executable only (nothing else links it), and left out of
// sanitizer builds, whose runtime provides these functions itself.
#include "platform/camera/DecoderProcess.h"

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SV_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define SV_OWN_ALLOCATOR 0
#endif
#endif
#ifndef SV_OWN_ALLOCATOR
#define SV_OWN_ALLOCATOR 1
#endif

#if SV_OWN_ALLOCATOR

extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

}  // extern "C"

namespace {

inline void* checked(void* block, bool asked) {
    if (!block && asked) sv::platform::allocationFailed();
    return block;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return checked(__libc_malloc(size), size != 0); }
void* calloc(size_t count, size_t size) {
    return checked(__libc_calloc(count, size), count != 0 && size != 0);
}
void* realloc(void* block, size_t size) { return checked(__libc_realloc(block, size), size != 0); }
void* memalign(size_t alignment, size_t size) {
    return checked(__libc_memalign(alignment, size), size != 0);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return checked(__libc_memalign(alignment, size), size != 0);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = checked(__libc_memalign(alignment, size), size != 0);
    if (!block && size != 0) return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t size) { return checked(__libc_valloc(size), size != 0); }
void* pvalloc(size_t size) { return checked(__libc_pvalloc(size), true); }

}  // extern "C"

#endif
