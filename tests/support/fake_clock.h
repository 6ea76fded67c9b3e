#pragma once
// A clock that moves only when the test says so. While it lives it is the
// installed ClockSource, so every monotonic reading (µs, ms, s) and the wall
// clock come from it, and RefreshClockCache puts its readings into the clock
// cache (tests may also store CachedNowSeconds and CachedWallClockSeconds
// directly). The destructor restores the previous source and the clock cache.
// Event-object waits still use real time.
//
// Readings are atomic: threads under test may read while the test advances.

#include <cstdint>

#include "platform/monotonic_clock.h"

namespace zuza {

class FakeClock {
 public:
  // Starts at 1,000 s of monotonic time and 2023-11-14 22:13:20 UTC.
  explicit FakeClock(uint64_t monotonic_ns = 1000000000000ull, int64_t wall_seconds = 1700000000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // Both clocks move together (the wall clock in whole seconds).
  void AdvanceMicroseconds(uint64_t microseconds);
  void AdvanceMilliseconds(uint64_t milliseconds) { AdvanceMicroseconds(milliseconds * 1000); }
  void AdvanceSeconds(uint64_t seconds) { AdvanceMicroseconds(seconds * 1000000); }
  // Steps the wall clock alone, as an administrator or NTP would.
  void SetWallClockSeconds(int64_t seconds);
  // Makes the monotonic clock unreadable (fatal for its readers).
  void FailMonotonic();

 private:
  // The installed source is one object that lives until the process ends:
  // threads that outlive a test (the disk workers of the process's message
  // thread) may still be reading it while the test lets its clock go.
  ClockSource* previous_;
  int64_t saved_cached_now_;
  int64_t saved_cached_wall_;
};

}  // namespace zuza
