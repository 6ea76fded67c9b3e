#pragma once
// Utp3::Arena: a main block list with a reserve plan of sizes it may still
// allocate, and an overflow list for requests the plan cannot serve. An arena
// belongs to one thread at a time; other threads only drop uses of its blocks
// through the spans they hold.

#include <cstdint>
#include <string>
#include <vector>

#include "arena/block_list.h"
#include "arena/span_ownership.h"

namespace zuza {

namespace Utp3 {

struct ArenaBlock;

class Arena {
 public:
  // Overflow blocks are never smaller than this.
  static constexpr uint64_t kMinOverflowSize = 1048576;

  // Up to count more main blocks of size bytes may be allocated.
  struct PlanEntry {
    uint64_t count;
    uint64_t size;
  };

  // A reference to a span: in a block, it holds one use of the block; without
  // a block it holds heap memory (see SpanOwnership). Moving hands the
  // reference over and leaves the source empty.
  class Ptr {
   public:
    Ptr() = default;
    Ptr(uint8_t* data, ArenaBlock* block, SpanOwnership kind) : data_(data), block_(block), kind_(kind) {}
    ~Ptr() { Reset(); }
    Ptr(Ptr&& other) noexcept;
    Ptr& operator=(Ptr&& other) noexcept;
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;

    uint8_t* data() const { return data_; }
    ArenaBlock* block() const { return block_; }
    SpanOwnership kind() const { return kind_; }
    // Drops the reference; the Ptr is empty afterwards.
    void Reset();
    // Empties a Ptr in a block without dropping its use, which the caller
    // then owns and gives back (several at once, say); returns the block.
    ArenaBlock* Detach();

   private:
    uint8_t* data_ = nullptr;
    ArenaBlock* block_ = nullptr;
    SpanOwnership kind_ = SpanOwnership::kNotOwned;
  };

  // Allocates count main blocks of size bytes at once.
  Arena(std::string name, uint64_t count, uint64_t size, std::vector<PlanEntry> plan, bool no_overflow);
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  const BlockList& main_blocks() const { return main_; }
  const BlockList& overflow_blocks() const { return overflow_; }
  bool overflow_enabled() const { return overflow_enabled_; }
  const std::vector<PlanEntry>& plan() const { return plan_; }

  // An idle block of at least n bytes, or null when the plan has no entry
  // large enough and overflow is disabled. The caller takes its own use.
  ArenaBlock* TrimAndAlloc(uint64_t n);
  // Frees every idle block, overflow list first, and restores the plan.
  void Trim();
  // Frees the blocks of both lists as they fall idle (BlockList::WaitAllFree).
  void WaitAllFree();
  void WaitAllFree(const Pause& pause);

 private:
  BlockList main_;
  BlockList overflow_;
  bool overflow_enabled_;
  std::vector<PlanEntry> plan_;
  std::vector<PlanEntry> pristine_plan_;
};

}  // namespace Utp3

}  // namespace zuza
