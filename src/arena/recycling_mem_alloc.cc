#include "arena/recycling_mem_alloc.h"

namespace zuza {

namespace Utp3 {

RecyclingMemAlloc::RecyclingMemAlloc(ArenaMemAlloc& backing, size_t budget)
    : backing_(backing),
      kept_(budget, [&backing](const RecycledBlocks::Block& block) { backing.Free(block.address, block.size); }) {}

void RecyclingMemAlloc::Free(void* address, size_t size) {
  if (!address) return;
  kept_.Keep(address, size);
}

void* RecyclingMemAlloc::Allocate(size_t size) {
  if (void* address = kept_.Take(size)) return address;
  return backing_.Allocate(size);
}

}  // namespace Utp3

}  // namespace zuza
