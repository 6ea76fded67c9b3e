#pragma once
// The process start time set to the cached clock's now for one test (the
// clock cache refreshed first), and the earlier start put back afterwards.
// What compares dates with the start reads GetStartWallClockTime.

#include <cstdint>

#include "platform/clock_cache.h"

namespace zuza {

class ScopedStartTime {
 public:
  ScopedStartTime() : previous_(GetStartTime()) {
    RefreshClockCache();
    SetStartTime(CachedNowSeconds.load());
  }
  ~ScopedStartTime() { SetStartTime(previous_); }
  ScopedStartTime(const ScopedStartTime&) = delete;
  ScopedStartTime& operator=(const ScopedStartTime&) = delete;

  // The start on the wall clock.
  int64_t wall_clock() const { return GetStartWallClockTime(); }

 private:
  const int64_t previous_;
};

}  // namespace zuza
