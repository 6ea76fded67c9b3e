#pragma once
// An arena allocator in front of another that keeps the blocks given back,
// up to a byte budget, for the next request of the same size. An arena frees
// its idle overflow blocks at its next allocation and soon makes new ones of
// the same sizes; through the kernel each such round trip would map, fault in
// and unmap every page again. Safe to call from any thread.

#include <cstddef>

#include "arena/arena_mem_alloc.h"
#include "platform/recycled_blocks.h"

namespace zuza {

namespace Utp3 {

class RecyclingMemAlloc final : public ArenaMemAlloc {
 public:
  // `backing` must outlive this allocator and every block it gave.
  // Kept blocks go back to the backing allocator when the budget, the
  // periodic release of idle ones or the end of this allocator lets them go.
  RecyclingMemAlloc(ArenaMemAlloc& backing, size_t budget);
  RecyclingMemAlloc(const RecyclingMemAlloc&) = delete;
  RecyclingMemAlloc& operator=(const RecyclingMemAlloc&) = delete;

  void Free(void* address, size_t size) override;
  void* Allocate(size_t size) override;

  size_t kept_bytes() const { return kept_.kept_bytes(); }

 private:
  ArenaMemAlloc& backing_;
  RecycledBlocks kept_;
};

}  // namespace Utp3

}  // namespace zuza
