#include "util/posix/util_posix.h"

#include <cstdlib>

void* AlignedAlloc(size_t size, size_t alignment) {
  // posix_memalign wants a multiple of the pointer size; any smaller power of
  // two is met by that alignment too.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, size) != 0) return nullptr;
  return memory;
}

void AlignedFree(void* memory) {
  free(memory);
}
