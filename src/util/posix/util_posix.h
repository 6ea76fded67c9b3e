#pragma once
// The POSIX implementation of the portable platform operations the shared code
// is written against. Any thread may call them; none keeps state.

#include <cstddef>

// Memory aligned to `alignment` bytes (a power of two); null when the
// alignment is not one or memory runs out. Released only with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
// Accepts null.
void AlignedFree(void* memory);
