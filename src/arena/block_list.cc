#include "arena/block_list.h"

#include <algorithm>
#include <utility>

#include "arena/arena_block.h"
#include "platform/util_posix.h"

namespace zuza {

namespace Utp3 {

namespace {

auto FirstOfAtLeast(const std::vector<ArenaBlock*>& blocks, uint64_t size) {
  return std::lower_bound(blocks.begin(), blocks.end(), size,
                          [](const ArenaBlock* block, uint64_t wanted) { return block->size < wanted; });
}

}  // namespace

BlockList::BlockList(std::string name) : name_(std::move(name)) {}

BlockList::~BlockList() {
  FreeAll();
}

BlockList::BlockList(BlockList&& other) noexcept
    : name_(std::move(other.name_)), blocks_(std::exchange(other.blocks_, {})) {}

BlockList& BlockList::operator=(BlockList&& other) noexcept {
  if (this != &other) {
    FreeAll();
    name_ = std::move(other.name_);
    blocks_ = std::exchange(other.blocks_, {});
  }
  return *this;
}

void BlockList::Insert(ArenaBlock* block) {
  blocks_.insert(FirstOfAtLeast(blocks_, block->size), block);
}

ArenaBlock* BlockList::FindFree(uint64_t size) const {
  for (auto it = FirstOfAtLeast(blocks_, size); it != blocks_.end(); ++it) {
    if ((*it)->IsIdle()) return *it;
  }
  return nullptr;
}

ArenaBlock* BlockList::GetFreeBlock(const SizeFunction& size_function) {
  for (ArenaBlock* block : blocks_) {
    if (block->IsIdle()) return block;
  }
  ArenaBlock* block = NewBlock(size_function());
  Insert(block);
  return block;
}

BlockList::Allocation BlockList::AllocBySize(uint64_t size) {
  if (ArenaBlock* block = FindFree(size)) return {block, false};
  ArenaBlock* block = NewBlock(size);
  Insert(block);
  return {block, true};
}

void BlockList::FreeUnused() {
  std::erase_if(blocks_, [](ArenaBlock* block) {
    if (!block->IsIdle()) return false;
    FreeBlock(block);
    return true;
  });
}

void BlockList::FreeAll() {
  for (ArenaBlock* block : blocks_) FreeBlock(block);
  blocks_.clear();
}

void BlockList::WaitAllFree() {
  WaitAllFree([] { SleepMs(kWaitPauseMs); });
}

void BlockList::WaitAllFree(const Pause& pause) {
  FreeUnused();
  for (int pauses = 0; !blocks_.empty() && pauses < kWaitPauses; ++pauses) {
    pause();
    FreeUnused();
  }
  // Still referenced: freeing them would pull memory from under live spans.
  blocks_.clear();
}

double BlockList::UsedRatio() const {
  uint64_t used = 0;
  uint64_t total = 0;
  for (const ArenaBlock* block : blocks_) {
    total += block->size;
    if (!block->IsIdle()) used += block->size;
  }
  return total == 0 ? 0.0 : static_cast<double>(used) / static_cast<double>(total);
}

}  // namespace Utp3

}  // namespace zuza
