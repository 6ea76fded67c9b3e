#include "arena/arena_mem_alloc.h"

#include <atomic>
#include <cstdlib>

namespace zuza {

namespace Utp3 {

namespace {
ArenaMemAlloc g_heap_alloc;
std::atomic<ArenaMemAlloc*> g_current{&g_heap_alloc};
}  // namespace

void ArenaMemAlloc::Free(void* address, size_t) {
  free(address);
}

void* ArenaMemAlloc::Allocate(size_t size) {
  return malloc(size);
}

ArenaMemAlloc& GetArenaMemAlloc() {
  return *g_current.load(std::memory_order_acquire);
}

void SetArenaMemAlloc(ArenaMemAlloc* allocator) {
  g_current.store(allocator ? allocator : &g_heap_alloc, std::memory_order_release);
}

}  // namespace Utp3

}  // namespace zuza
