#include "arena/numa_arena_alloc.h"

#include <sys/mman.h>

#include "arena/arena_mem_alloc.h"
#include "platform/numa_library.h"

namespace zuza {

namespace {

class NumaAlloc final : public Utp3::ArenaMemAlloc {
 public:
  void Free(void* address, size_t size) override { NumaFree(address, size); }
  void* Allocate(size_t size) override { return NumaAllocLocal(size); }
};

class MmapAlloc final : public Utp3::ArenaMemAlloc {
 public:
  void Free(void* address, size_t size) override {
    if (address) munmap(address, size);
  }
  void* Allocate(size_t size) override {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
  }
};

NumaAlloc g_numa_alloc;
MmapAlloc g_mmap_alloc;

}  // namespace

void LoadNumaLibrary(unsigned network_node) {
  SetNetworkNumaNode(network_node);
  if (OpenNumaLibrary())
    Utp3::SetArenaMemAlloc(&g_numa_alloc);
  else
    Utp3::SetArenaMemAlloc(&g_mmap_alloc);
}

}  // namespace zuza
