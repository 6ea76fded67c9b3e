#include "arena/arena_block.h"

#include <new>

#include "arena/arena_mem_alloc.h"

namespace zuza {

namespace Utp3 {

ArenaBlock* NewBlock(uint64_t size) {
  void* base = GetArenaMemAlloc().Allocate(size + ArenaBlock::kOverhead);
  if (!base) throw std::bad_alloc();
  auto address = reinterpret_cast<uintptr_t>(base);
  auto* data = reinterpret_cast<uint8_t*>((address + ArenaBlock::kHeaderSpace + 15) & ~uintptr_t{15});
  auto* block = new (base) ArenaBlock{base, data, size, 1, {0}};
  static_assert(sizeof(ArenaBlock) <= ArenaBlock::kHeaderSpace);
  return block;
}

void FreeBlock(ArenaBlock* block) {
  if (!block || block->owned != 1) return;
  void* base = block->base;
  uint64_t size = block->size;
  block->~ArenaBlock();
  GetArenaMemAlloc().Free(base, size + ArenaBlock::kOverhead);
}

}  // namespace Utp3

}  // namespace zuza
