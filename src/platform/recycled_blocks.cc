#include "platform/recycled_blocks.h"
#include "base/no_destructor.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace zuza {

namespace {

// Every list in existence, for ReleaseIdle. Never destroyed: lists may go
// during static destruction.
struct Registry {
  std::mutex mutex;
  std::vector<RecycledBlocks*> lists;  // guarded by mutex
};

Registry& Lists() {
  static NoDestructor<Registry> registry;
  return *registry;
}

}  // namespace

RecycledBlocks::RecycledBlocks(size_t budget, FreeFunction free) : free_(std::move(free)), budget_(budget) {
  Registry& registry = Lists();
  std::lock_guard lock(registry.mutex);
  registry.lists.push_back(this);
}

RecycledBlocks::~RecycledBlocks() {
  {
    Registry& registry = Lists();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.lists, this);
  }
  for (const Kept& kept : kept_) free_(kept.block);
}

void* RecycledBlocks::Take(size_t size) {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->block.size != size) continue;
    void* address = it->block.address;
    kept_bytes_ -= size;
    kept_.erase(std::next(it).base());
    return address;
  }
  return nullptr;
}

void RecycledBlocks::Keep(void* address, size_t size) {
  // Freed outside the lock.
  std::vector<Block> released;
  {
    std::lock_guard lock(mutex_);
    if (size > budget_) {
      released.push_back({address, size});
    } else {
      kept_.push_back({{address, size}, epoch_});
      kept_bytes_ += size;
      TakeOverBudget(released);
    }
  }
  for (const Block& block : released) free_(block);
}

void RecycledBlocks::SetBudget(size_t budget) {
  std::vector<Block> released;
  {
    std::lock_guard lock(mutex_);
    budget_ = budget;
    TakeOverBudget(released);
  }
  for (const Block& block : released) free_(block);
}

void RecycledBlocks::TakeOverBudget(std::vector<Block>& released) {
  while (kept_bytes_ > budget_) {
    released.push_back(kept_.front().block);
    kept_bytes_ -= kept_.front().block.size;
    kept_.pop_front();
  }
}

size_t RecycledBlocks::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

void RecycledBlocks::ReleaseIdle() {
  Registry& registry = Lists();
  std::lock_guard lock(registry.mutex);
  for (RecycledBlocks* list : registry.lists) list->ReleaseOwnIdle();
}

void RecycledBlocks::ReleaseOwnIdle() {
  std::vector<Block> idle;
  {
    std::lock_guard lock(mutex_);
    // Blocks are kept in time order, so the idle ones lead.
    while (!kept_.empty() && kept_.front().epoch < epoch_) {
      idle.push_back(kept_.front().block);
      kept_bytes_ -= kept_.front().block.size;
      kept_.pop_front();
    }
    ++epoch_;
  }
  for (const Block& block : idle) free_(block);
}

}  // namespace zuza
