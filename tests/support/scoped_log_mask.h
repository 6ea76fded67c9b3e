#pragma once
// Publishes a debug log mask for one test, so masked log lines are written;
// the destructor withdraws it (no mask: masked lines are dropped again).
//
// The mask lives in storage that is never destroyed: a thread the test
// started may still read it through the published source as the test ends.

#include <atomic>
#include <cstdint>

#include "base/log.h"

namespace zuza {

class ScopedLogMask {
 public:
  explicit ScopedLogMask(uint32_t mask) : previous_(Storage().exchange(mask)) { SetLogMaskSource(&Storage()); }
  ~ScopedLogMask() {
    Storage().store(previous_);
    if (previous_ == 0) SetLogMaskSource(nullptr);
  }
  ScopedLogMask(const ScopedLogMask&) = delete;
  ScopedLogMask& operator=(const ScopedLogMask&) = delete;

 private:
  static std::atomic<uint32_t>& Storage() {
    static auto* storage = new std::atomic<uint32_t>(0);
    return *storage;
  }

  const uint32_t previous_;
};

}  // namespace zuza
