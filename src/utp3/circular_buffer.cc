#include "utp3/circular_buffer.h"

namespace zuza {

namespace Utp3 {

void BufferRunRelease::Add(Arena::Ptr& buffer) {
  ArenaBlock* block = buffer.block();
  if (!block) {
    buffer.Reset();
    return;
  }
  if (block != block_) {
    Flush();
    block_ = block;
  }
  ++run_;
  // The buffer's use is given back with its run's.
  buffer.Detach();
}

void BufferRunRelease::Flush() {
  // Release ordering, as for a single use: what the holders did with the
  // payload happens before the owner, seeing the block idle, reuses it.
  if (run_ != 0) block_->uses.fetch_sub(run_, std::memory_order_release);
  block_ = nullptr;
  run_ = 0;
}

namespace circular_buffer_detail {

ArenaBlock* NewArrayBlock(uint64_t bytes) {
  ArenaBlock* block = NewBlock(bytes);
  block->AddUses(1);
  return block;
}

void HoldArrayBlock(ArenaBlock* block) {
  block->AddUses(1);
}

bool DropArrayBlock(ArenaBlock* block) {
  // Acquire and release: the holder that drops the last use sees what every
  // other holder did with the array before it destroys it.
  return block->uses.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

uint64_t GrownCapacity(uint64_t capacity, uint64_t maximum, uint64_t needed) {
  if (capacity == 0 || capacity >= maximum) return 0;
  uint64_t grown = capacity;
  while (grown - 1 < needed && grown < maximum) grown = grown > maximum / 2 ? maximum : grown * 2;
  return grown - 1 < needed ? 0 : grown;
}

}  // namespace circular_buffer_detail

}  // namespace Utp3

}  // namespace zuza
