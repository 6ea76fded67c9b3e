#pragma once
// Publishes a debug log mask for one test, so masked log lines are written;
// the destructor withdraws it (no mask: masked lines are dropped again).

#include <atomic>
#include <cstdint>

#include "base/log.h"

namespace zuza {

class ScopedLogMask {
 public:
  explicit ScopedLogMask(uint32_t mask) : mask_(mask) { SetLogMaskSource(&mask_); }
  ~ScopedLogMask() { SetLogMaskSource(nullptr); }
  ScopedLogMask(const ScopedLogMask&) = delete;
  ScopedLogMask& operator=(const ScopedLogMask&) = delete;

 private:
  std::atomic<uint32_t> mask_;
};

}  // namespace zuza
