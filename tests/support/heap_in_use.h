#pragma once
// The bytes the process's heap holds for live allocations, for tests that
// check a value takes no heap of its own: under a sanitizer its allocator's
// count, otherwise the C library's. Process-wide: a test reads it around
// work of its own thread while no other thread allocates.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUZA_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUZA_SANITIZER_HEAP 1
#endif
#endif

#ifdef ZUZA_SANITIZER_HEAP
// The sanitizers' common allocator interface; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace zuza {

inline size_t HeapBytesInUse() {
#ifdef ZUZA_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace zuza
