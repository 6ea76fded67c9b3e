#pragma once
// ChunkBufferPool: page-aligned blocks for the chunks in which new files are
// read for hashing, kept for reuse while reading goes on. A fresh block costs
// a page fault per page the first time the read fills it, which can cost
// more than the read itself; the chunks of one scan are all of a few sizes
// and live only until their hash job completes, so a freed block is kept and
// handed out again for the next chunk of the same capacity.
//
// Kept blocks are bounded in bytes, and all of them are freed at a seconds
// tick (the manager's) that finds no chunk handed out since the previous
// one: an idle daemon keeps nothing.
//
// Threads: Allocate on the readers' threads; blocks come back from whichever
// thread lets go of a buffer last; SecondsTick on the core message thread.
// One mutex guards the kept blocks and is held for list work only. Buffers
// may outlive the pool: their blocks are then freed. Made with
// std::make_shared.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zuza {

class DiskBuffer;

class ChunkBufferPool : public std::enable_shared_from_this<ChunkBufferPool> {
 public:
  explicit ChunkBufferPool(uint64_t max_kept_bytes) : maxKeptBytes_(max_kept_bytes) {}
  ~ChunkBufferPool();
  ChunkBufferPool(const ChunkBufferPool&) = delete;
  ChunkBufferPool& operator=(const ChunkBufferPool&) = delete;

  // A buffer of size bytes (>= 1) on whole pages, its block kept here when
  // the last holder lets go. Its data is null when memory runs out.
  std::shared_ptr<DiskBuffer> Allocate(uint64_t size);
  // Frees every kept block unless a buffer was handed out since the last call.
  void SecondsTick();

  uint64_t GetKeptBytes();

 private:
  void Keep(uint8_t* block, uint64_t capacity);
  // Mutex held.
  void FreeAll();

  std::mutex mutex_;
  std::multimap<uint64_t, uint8_t*> kept_;  // capacity -> block, guarded by mutex_
  uint64_t keptBytes_ = 0;                  // guarded by mutex_
  const uint64_t maxKeptBytes_;
  std::atomic<bool> usedSinceTick_{false};
};

}  // namespace zuza
