#include "hashing/chunk_buffer_pool.h"

#include "files/disk_buffer.h"
#include "platform/util_posix.h"

namespace zuza {

ChunkBufferPool::~ChunkBufferPool() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeAll();
}

std::shared_ptr<DiskBuffer> ChunkBufferPool::Allocate(uint64_t size) {
  usedSinceTick_.store(true);
  const uint64_t capacity = RoundUpToPage(size);
  uint8_t* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = kept_.find(capacity); found != kept_.end()) {
      block = found->second;
      kept_.erase(found);
      keptBytes_ -= capacity;
    }
  }
  if (!block) block = static_cast<uint8_t*>(AlignedAlloc(capacity, DiskBuffer::kPageSize));
  // The buffer borrows the block; the holder's last release hands it back.
  std::shared_ptr<DiskBuffer> wrapped = DiskBuffer::Wrap(block, size);
  DiskBuffer* buffer = wrapped.get();
  std::weak_ptr<ChunkBufferPool> pool = weak_from_this();
  return std::shared_ptr<DiskBuffer>(
      buffer, [wrapped = std::move(wrapped), pool, block, capacity](DiskBuffer*) mutable {
        wrapped.reset();
        if (!block) return;
        if (const std::shared_ptr<ChunkBufferPool> alive = pool.lock())
          alive->Keep(block, capacity);
        else
          AlignedFree(block);
      });
}

void ChunkBufferPool::Keep(uint8_t* block, uint64_t capacity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keptBytes_ + capacity <= maxKeptBytes_) {
      kept_.emplace(capacity, block);
      keptBytes_ += capacity;
      return;
    }
  }
  AlignedFree(block);
}

void ChunkBufferPool::SecondsTick() {
  if (usedSinceTick_.exchange(false)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  FreeAll();
}

void ChunkBufferPool::FreeAll() {
  for (const auto& [capacity, block] : kept_) AlignedFree(block);
  kept_.clear();
  keptBytes_ = 0;
}

uint64_t ChunkBufferPool::GetKeptBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keptBytes_;
}

}  // namespace zuza
