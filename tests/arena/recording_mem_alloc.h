#pragma once
// An arena allocator for tests that records every live allocation. While it
// exists it is the process's arena allocator; blocks the code under test
// keeps on purpose (still referenced when it gave up waiting) are freed when
// it goes away, so a test can check they were kept without leaking them.

#include <cstdlib>
#include <map>
#include <mutex>

#include "arena/arena_mem_alloc.h"

namespace zuza {

class RecordingMemAlloc final : public Utp3::ArenaMemAlloc {
 public:
  RecordingMemAlloc() { Utp3::SetArenaMemAlloc(this); }
  ~RecordingMemAlloc() override {
    Utp3::SetArenaMemAlloc(nullptr);
    for (auto& [address, size] : live_) free(address);
  }
  RecordingMemAlloc(const RecordingMemAlloc&) = delete;
  RecordingMemAlloc& operator=(const RecordingMemAlloc&) = delete;

  void* Allocate(size_t size) override {
    void* address = malloc(size);
    std::lock_guard lock(mutex_);
    live_[address] = size;
    ++allocations_;
    return address;
  }
  void Free(void* address, size_t size) override {
    std::lock_guard lock(mutex_);
    auto it = live_.find(address);
    if (it == live_.end() || it->second != size) {
      ++bad_frees_;
      return;
    }
    live_.erase(it);
    free(address);
  }

  bool IsLive(const void* address) const {
    std::lock_guard lock(mutex_);
    return live_.count(const_cast<void*>(address)) != 0;
  }
  size_t live() const {
    std::lock_guard lock(mutex_);
    return live_.size();
  }
  size_t allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
  }
  // Frees of unknown addresses or with another size than was allocated.
  size_t bad_frees() const {
    std::lock_guard lock(mutex_);
    return bad_frees_;
  }
  // The size of a live allocation, 0 when there is none at address.
  size_t SizeOf(const void* address) const {
    std::lock_guard lock(mutex_);
    auto it = live_.find(const_cast<void*>(address));
    return it == live_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<void*, size_t> live_;
  size_t allocations_ = 0;
  size_t bad_frees_ = 0;
};

}  // namespace zuza
