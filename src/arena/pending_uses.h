#pragma once
// Utp3::PendingUses: the uses of consecutive spans cut from one block,
// counted here instead of in the block's atomic use count and added to the
// block in one step when the spans move on to another block or on Flush. The
// block's count is exact only after a flush, so a span counted here must not
// leave its cutter's thread before one. One thread at a time, the cutter's.

#include <cstdint>
#include <utility>

#include "arena/arena_block.h"

namespace zuza {

namespace Utp3 {

class PendingUses {
 public:
  PendingUses() = default;
  // Takes other's count; other is left with none.
  PendingUses(PendingUses&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  PendingUses& operator=(PendingUses&&) = delete;

  // One more use of block; a block other than the counted one flushes first.
  void Add(ArenaBlock* block) {
    if (block == block_) {
      ++count_;
      return;
    }
    Flush();
    block_ = block;
    count_ = 1;
  }
  // Gives back one pending use of block, as when a span joins the one before
  // it; false (and nothing changes) when no use of block is pending.
  bool TakeBack(const ArenaBlock* block) {
    if (block != block_ || count_ == 0) return false;
    --count_;
    return true;
  }
  void Flush() {
    if (block_ && count_ != 0) block_->AddUses(count_);
    block_ = nullptr;
    count_ = 0;
  }

 private:
  ArenaBlock* block_ = nullptr;
  uint64_t count_ = 0;
};

}  // namespace Utp3

}  // namespace zuza
