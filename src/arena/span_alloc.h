#pragma once
// Utp3::SpanAlloc cuts spans out of blocks of its own list. While consecutive
// spans come from one block, it counts their uses in a pending count instead
// of touching the block's atomic use count; the count is added when the
// allocator changes blocks and on SetSizeFunction, Clear and Close, so a
// block's use count is exact only after one of these. A SpanAlloc belongs to
// one thread; the spans it hands out may be dropped on any thread, but only
// after the owner has made their uses exact: a span dropped while its use is
// still pending takes the writer's use instead, and the block may be reused
// under the spans still in it.

#include <cstdint>
#include <string>

#include "arena/block_list.h"
#include "arena/pending_uses.h"

namespace zuza {

namespace Utp3 {

struct ArenaBlock;

class SpanAlloc {
 public:
  // A span and the block whose use it holds.
  struct Span {
    uint8_t* data;
    ArenaBlock* block;
  };

  SpanAlloc(std::string name, uint64_t element_size, SizeFunction size_function);
  // Clear: no span of the allocator may be alive any more.
  ~SpanAlloc();
  SpanAlloc(const SpanAlloc&) = delete;
  SpanAlloc& operator=(const SpanAlloc&) = delete;

  // An allocator whose blocks all have block_size bytes.
  static SpanAlloc InitFixed(std::string name, uint64_t block_size);
  // Sizes start x factor, start x factor^2, ... capped at max.
  static SizeFunction ExpSizeFunc(uint64_t start, uint64_t max, uint64_t factor);
  static SizeFunction Make1MBAllocFunc();

  // n bytes cut from the current block, or from a block of their own when
  // they are more than a new block of the size function holds.
  Span Alloc(uint64_t n);
  void SetSizeFunction(SizeFunction size_function);
  // Adds the pending uses to the current block: afterwards every span
  // handed out so far may be dropped on any thread.
  void Flush() { pending_.Flush(); }
  // Frees the idle blocks; the current block and blocks in use stay.
  void Trim();
  // Frees every block: only when no span of the allocator is alive.
  void Clear();
  // Frees the blocks as they fall idle (BlockList::WaitAllFree).
  void Close();
  void Close(const Pause& pause);

  const BlockList& blocks() const { return blocks_; }
  ArenaBlock* current_block() const { return current_; }
  uint64_t element_size() const { return element_size_; }
  uint64_t last_size() const { return last_size_; }

 private:
  void DropCurrent();
  Span CutFromCurrent(uint64_t n);

  BlockList blocks_;
  PendingUses pending_;
  ArenaBlock* current_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t last_size_ = 0;
  uint64_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  uint64_t element_size_;
  SizeFunction size_function_;
};

}  // namespace Utp3

}  // namespace zuza
