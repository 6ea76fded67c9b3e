#include "arena/numa_arena_alloc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "arena/arena_mem_alloc.h"
#include "platform/numa_library.h"

namespace zuza {

namespace {

// Whole and writable; false with the reason on stderr otherwise.
bool UsableBlock(Utp3::ArenaMemAlloc& allocator, size_t size) {
  auto* block = static_cast<unsigned char*>(allocator.Allocate(size));
  if (block == nullptr) {
    fprintf(stderr, "no block of %zu bytes\n", size);
    return false;
  }
  memset(block, 0xA5, size);
  const bool whole = block[0] == 0xA5 && block[size - 1] == 0xA5;
  allocator.Free(block, size);
  if (!whole) fprintf(stderr, "block of %zu bytes not writable\n", size);
  return whole;
}

// The allocator choice is process-wide and made once, like the daemon's.
bool HeapUntilLoadedThenLibraryOrMappings() {
  Utp3::ArenaMemAlloc& heap = Utp3::GetArenaMemAlloc();
  if (!UsableBlock(heap, 4096)) return false;

  LoadNumaLibrary(1);
  if (GetNetworkNumaNode() != 1u) {
    fprintf(stderr, "network node not recorded\n");
    return false;
  }
  Utp3::ArenaMemAlloc& chosen = Utp3::GetArenaMemAlloc();
  if (&chosen == &heap) {
    fprintf(stderr, "still the heap after loading\n");
    return false;
  }
  // Node-local memory with libnuma.so.1, anonymous mappings without it:
  // either gives whole, writable blocks.
  if (!UsableBlock(chosen, 1 << 20) || !UsableBlock(chosen, 100)) return false;

  Utp3::SetArenaMemAlloc(nullptr);
  if (&Utp3::GetArenaMemAlloc() != &heap) {
    fprintf(stderr, "the heap not restored\n");
    return false;
  }
  return true;
}

// In a child process: the choice and the loaded library stay for the
// process's life, and the leak checker cannot walk the thread-local storage
// of a library loaded at run time once other threads have come and gone
// (it crashes at exit), so the child leaves without it.
TEST(ArenaMemAlloc, HeapUntilTheNumaLibraryIsLoadedThenLibraryOrMappings) {
  EXPECT_EXIT(_exit(HeapUntilLoadedThenLibraryOrMappings() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace zuza
