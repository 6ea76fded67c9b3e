#include "platform/recycled_blocks.h"

#include <iterator>

namespace zuza {

void* RecycledBlocks::Take(size_t size) {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->size != size) continue;
    void* address = it->address;
    kept_bytes_ -= size;
    kept_.erase(std::next(it).base());
    return address;
  }
  return nullptr;
}

std::vector<RecycledBlocks::Block> RecycledBlocks::Keep(void* address, size_t size) {
  if (size > budget_) return {{address, size}};
  std::vector<Block> released;
  std::lock_guard lock(mutex_);
  kept_.push_back({address, size});
  kept_bytes_ += size;
  while (kept_bytes_ > budget_) {
    released.push_back(kept_.front());
    kept_bytes_ -= kept_.front().size;
    kept_.pop_front();
  }
  return released;
}

std::vector<RecycledBlocks::Block> RecycledBlocks::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<Block> all(kept_.begin(), kept_.end());
  kept_.clear();
  kept_bytes_ = 0;
  return all;
}

size_t RecycledBlocks::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return kept_bytes_;
}

}  // namespace zuza
