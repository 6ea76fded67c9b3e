#pragma once
// HashingBudget: the system-wide bound on the memory held by file chunks that
// wait to be hashed. Every hash job charges its chunk's size when it is made
// and releases it when it completes; readers stop reading while the budget is
// over its limit. Two thresholds give hysteresis: the budget goes over once
// the charged bytes reach the limit and comes back only once they fall below
// half of it.
//
// One per system, made by the core manager at start and shared by
// std::shared_ptr. Its run context leads, weakly, to the system's disk I/O and
// worker pool while they exist.
//
// Threads: Charge on the readers' threads, Release on the core message thread
// (hash jobs complete there), IsOverLimit anywhere. The byte count is atomic;
// the over-limit flag is written after each change and read without a lock, so
// a reader may read one chunk more than the limit allows, which the
// hysteresis absorbs.

#include <atomic>
#include <cstdint>
#include <memory>

namespace zuza {

class ChunkBufferPool;
class RunContext;

class HashingBudget {
 public:
  // limit_mib is the global setting hashing_memory_limit; it is bounded to 1
  // to 4095 MiB, so the limit fits 32 bits and a budget can always come back
  // under its limit.
  HashingBudget(std::shared_ptr<RunContext> owner, int32_t limit_mib);
  HashingBudget(const HashingBudget&) = delete;
  HashingBudget& operator=(const HashingBudget&) = delete;

  void Charge(uint32_t bytes);
  void Release(uint32_t bytes);
  bool IsOverLimit() const { return overLimit_.load(); }

  uint32_t GetUsedBytes() const { return usedBytes_.load(); }
  uint32_t GetLimitBytes() const { return limitBytes_; }
  const std::shared_ptr<RunContext>& GetOwner() const { return owner_; }
  // Where readers get their chunk buffers; it keeps up to half the limit of
  // freed blocks for reuse.
  const std::shared_ptr<ChunkBufferPool>& GetChunkPool() const { return chunkPool_; }

 private:
  const std::shared_ptr<RunContext> owner_;
  std::atomic<uint32_t> usedBytes_{0};
  const uint32_t limitBytes_;
  std::atomic<bool> overLimit_{false};
  const std::shared_ptr<ChunkBufferPool> chunkPool_;
};

}  // namespace zuza
