#pragma once
// An arena block: one raw allocation from the current ArenaMemAlloc, whose
// header sits at the start of the allocation and whose payload is cut into
// spans. Spans may be dropped on any thread; the only shared state is the use
// count, changed by atomic add and subtract. Everything else belongs to the
// owner of the list the block is in.

#include <atomic>
#include <cstdint>

namespace zuza {

namespace Utp3 {

struct ArenaBlock {
  // Header bytes before the payload, and the allocation's total overhead.
  static constexpr uint64_t kHeaderSpace = 48;
  static constexpr uint64_t kOverhead = 80;

  void* base;     // the raw allocation itself
  uint8_t* data;  // payload: base + 48 rounded up to a multiple of 16
  uint64_t size;  // usable payload bytes
  uint8_t owned;  // 1: the block goes back to the allocator when freed
  // Live span references, plus one while a writer uses the block as its
  // current block. 0 means idle: the owner may reuse or free the block.
  std::atomic<uint64_t> uses;

  bool IsIdle() const { return uses.load(std::memory_order_acquire) == 0; }
  void AddUses(uint64_t count) { uses.fetch_add(count, std::memory_order_relaxed); }
  // Release ordering: what the releasing thread did with the payload happens
  // before the owner, seeing 0, writes into it again.
  void DropUse() { uses.fetch_sub(1, std::memory_order_release); }
  // Drops count uses at once, as count DropUse calls would.
  void DropUses(uint64_t count) { uses.fetch_sub(count, std::memory_order_release); }
};

// A new owned block of size payload bytes with no uses. The raw allocator
// must not fail; running out of memory throws std::bad_alloc.
ArenaBlock* NewBlock(uint64_t size);
// Returns an owned block to the allocator (the current one, which must be
// the one that made it); a block that is not owned is left alone.
void FreeBlock(ArenaBlock* block);

}  // namespace Utp3

}  // namespace zuza
