#include "arena/numa_arena_alloc.h"

#include <sys/mman.h>

#include "arena/arena_mem_alloc.h"
#include "arena/recycling_mem_alloc.h"
#include "base/no_destructor.h"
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

// What the arenas keep of the blocks they free: a connection moving data at
// full speed frees and makes its pipes' overflow blocks (1 MiB and up) many
// times a second. A receiving connection's pipes hold what its peer sent
// ahead of the core thread, up to the requests it has outstanding (at most
// peer_max_queue, 256 MiB by default), and that backlog rises and falls
// through a transfer: a smaller budget unmaps the blocks of each fall and
// faults fresh ones in at the next rise. A new block is mapped only when none
// of its size is kept, so what is kept and in use together never passes the
// most that was in use at once; what then stays unused for a period of the
// network loop's buffer release is freed.
constexpr size_t kKeptArenaBytes = size_t{256} << 20;

NumaAlloc g_numa_alloc;
MmapAlloc g_mmap_alloc;

// Never destroyed: blocks come back from arenas that outlive static objects.
Utp3::ArenaMemAlloc& Recycling(Utp3::ArenaMemAlloc& backing) {
  if (&backing == &g_numa_alloc) {
    static NoDestructor<Utp3::RecyclingMemAlloc> numa(g_numa_alloc, kKeptArenaBytes);
    return *numa;
  }
  static NoDestructor<Utp3::RecyclingMemAlloc> mapped(g_mmap_alloc, kKeptArenaBytes);
  return *mapped;
}

}  // namespace

void LoadNumaLibrary(unsigned network_node) {
  SetNetworkNumaNode(network_node);
  Utp3::SetArenaMemAlloc(OpenNumaLibrary() ? &Recycling(g_numa_alloc) : &Recycling(g_mmap_alloc));
}

}  // namespace zuza
