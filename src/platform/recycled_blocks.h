#pragma once
// RecycledBlocks: memory blocks given back and kept, up to a byte budget, for
// the next request of the same size. Large buffers that the allocator maps
// for each use and unmaps when freed cost a page fault for every page on each
// use and TLB shootdowns on all of the process's threads for each unmap; the
// data paths that free such buffers many times a second keep them here
// instead. Kept blocks stay resident: the budget bounds that (an owner that
// counts kept memory against a limit of its own moves it with SetBudget),
// and ReleaseIdle, on the network loop's periodic buffer release, frees what
// stayed unused since the release before. The owner makes and frees the
// blocks; this only holds them. Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zuza {

// From this size up the C library maps each allocation by itself and unmaps
// it when freed: main sets its threshold here. The data paths keep buffers of
// this size and more for reuse.
inline constexpr size_t kHeapMappingThreshold = 128 * 1024;

class RecycledBlocks {
 public:
  struct Block {
    void* address;
    size_t size;
  };

  using FreeFunction = std::function<void(const Block&)>;

  // `free` gives a block back for good: the list calls it for what the
  // budget, ReleaseIdle or its own end lets go. The list takes part in
  // ReleaseIdle while it exists.
  RecycledBlocks(size_t budget, FreeFunction free);
  // Frees every kept block.
  ~RecycledBlocks();
  RecycledBlocks(const RecycledBlocks&) = delete;
  RecycledBlocks& operator=(const RecycledBlocks&) = delete;

  // A kept block of exactly `size` bytes, the most recently kept first (its
  // pages are the likeliest still cached); null when there is none.
  void* Take(size_t size);
  // Keeps the block. What no longer fits the budget (the oldest blocks, or
  // this one when it alone is larger than the budget) is freed.
  void Keep(void* address, size_t size);
  // From now on at most `budget` bytes are kept; the oldest blocks past it
  // are freed at once.
  void SetBudget(size_t budget);

  size_t kept_bytes() const;

  // Every list frees the blocks kept since before the previous call and
  // not taken again since.
  static void ReleaseIdle();

 private:
  struct Kept {
    Block block;
    uint64_t epoch;  // the release count when it was kept
  };

  void ReleaseOwnIdle();
  // Takes the oldest blocks off the list until it fits the budget; the
  // caller frees them outside the lock.
  void TakeOverBudget(std::vector<Block>& released);

  const FreeFunction free_;
  mutable std::mutex mutex_;
  size_t budget_;          // guarded by mutex_
  std::deque<Kept> kept_;  // guarded by mutex_; oldest first
  size_t kept_bytes_ = 0;  // guarded by mutex_
  uint64_t epoch_ = 0;     // guarded by mutex_
};

}  // namespace zuza
