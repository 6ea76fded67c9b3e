#include "arena/arena.h"

#include <algorithm>
#include <utility>

#include "arena/arena_block.h"

namespace zuza {

namespace Utp3 {

Arena::Ptr::Ptr(Ptr&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      block_(std::exchange(other.block_, nullptr)),
      kind_(std::exchange(other.kind_, SpanOwnership::kNotOwned)) {}

Arena::Ptr& Arena::Ptr::operator=(Ptr&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    block_ = std::exchange(other.block_, nullptr);
    kind_ = std::exchange(other.kind_, SpanOwnership::kNotOwned);
  }
  return *this;
}

void Arena::Ptr::Reset() {
  if (block_)
    block_->DropUse();
  else if (data_ && kind_ != SpanOwnership::kNotOwned)
    delete[] data_;
  data_ = nullptr;
  block_ = nullptr;
  kind_ = SpanOwnership::kNotOwned;
}

ArenaBlock* Arena::Ptr::Detach() {
  ArenaBlock* block = std::exchange(block_, nullptr);
  data_ = nullptr;
  kind_ = SpanOwnership::kNotOwned;
  return block;
}

Arena::Arena(std::string name, uint64_t count, uint64_t size, std::vector<PlanEntry> plan, bool no_overflow)
    : main_(name), overflow_(std::move(name)), overflow_enabled_(!no_overflow), plan_(std::move(plan)) {
  main_.Reserve(std::max<uint64_t>(count, 16));
  for (uint64_t i = 0; i < count; ++i) main_.Insert(NewBlock(size));
  std::erase_if(plan_, [](const PlanEntry& e) { return e.count == 0; });
  std::stable_sort(plan_.begin(), plan_.end(),
                   [](const PlanEntry& a, const PlanEntry& b) { return a.size < b.size; });
  pristine_plan_ = plan_;
}

ArenaBlock* Arena::TrimAndAlloc(uint64_t n) {
  if (overflow_enabled_) overflow_.FreeUnused();
  if (ArenaBlock* block = main_.FindFree(n)) return block;
  auto entry = std::find_if(plan_.begin(), plan_.end(), [n](const PlanEntry& e) { return e.size >= n; });
  if (entry != plan_.end()) {
    BlockList::Allocation made = main_.AllocBySize(entry->size);
    if (made.is_new && --entry->count == 0) plan_.erase(entry);
    return made.block;
  }
  if (!overflow_enabled_) return nullptr;
  return overflow_.AllocBySize(std::max(n, kMinOverflowSize)).block;
}

void Arena::Trim() {
  if (overflow_enabled_) overflow_.FreeUnused();
  main_.FreeUnused();
  plan_ = pristine_plan_;
}

void Arena::WaitAllFree() {
  main_.WaitAllFree();
  if (overflow_enabled_) overflow_.WaitAllFree();
}

void Arena::WaitAllFree(const Pause& pause) {
  main_.WaitAllFree(pause);
  if (overflow_enabled_) overflow_.WaitAllFree(pause);
}

}  // namespace Utp3

}  // namespace zuza
