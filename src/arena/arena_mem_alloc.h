#pragma once
// Where the datagram engine's packet arenas get their memory. The engine reads
// the current allocator for every arena block it allocates or frees; the
// allocator is chosen once, by LoadNumaLibrary during the core manager's
// start, and is the ordinary heap until then. Allocators may be called from
// any thread; the daemon's keep some freed blocks for reuse.

#include <cstddef>

namespace zuza {

namespace Utp3 {

// The base allocates from the ordinary heap.
class ArenaMemAlloc {
 public:
  virtual ~ArenaMemAlloc() = default;
  // Returns a block of size bytes taken from Allocate of the same allocator.
  virtual void Free(void* address, size_t size);
  // null when no memory is left.
  virtual void* Allocate(size_t size);
};

// The current allocator. A block must go back to the allocator that gave it,
// so the allocator is replaced only before the engine allocates. The setter
// does not take ownership: the allocator lives for the rest of the process
// (the daemon's are static objects); null restores the ordinary heap.
ArenaMemAlloc& GetArenaMemAlloc();
void SetArenaMemAlloc(ArenaMemAlloc* allocator);

}  // namespace Utp3

}  // namespace zuza
