#include "arena/numa_arena_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "arena/arena_mem_alloc.h"
#include "platform/numa_library.h"

namespace zuza {

namespace {

void ExpectUsableBlock(Utp3::ArenaMemAlloc& allocator, size_t size) {
  auto* block = static_cast<unsigned char*>(allocator.Allocate(size));
  ASSERT_NE(block, nullptr);
  memset(block, 0xA5, size);
  EXPECT_EQ(block[0], 0xA5);
  EXPECT_EQ(block[size - 1], 0xA5);
  allocator.Free(block, size);
}

// Runs in its own process under ctest; the allocator choice is process-wide
// and made once, like the daemon's.
TEST(ArenaMemAlloc, HeapUntilTheNumaLibraryIsLoadedThenLibraryOrMappings) {
  Utp3::ArenaMemAlloc& heap = Utp3::GetArenaMemAlloc();
  ExpectUsableBlock(heap, 4096);

  LoadNumaLibrary(1);
  EXPECT_EQ(GetNetworkNumaNode(), 1u);
  Utp3::ArenaMemAlloc& chosen = Utp3::GetArenaMemAlloc();
  EXPECT_NE(&chosen, &heap);
  // Node-local memory with libnuma.so.1, anonymous mappings without it:
  // either gives whole, writable blocks.
  ExpectUsableBlock(chosen, 1 << 20);
  ExpectUsableBlock(chosen, 100);

  Utp3::SetArenaMemAlloc(nullptr);
  EXPECT_EQ(&Utp3::GetArenaMemAlloc(), &heap);
}

}  // namespace

}  // namespace zuza
