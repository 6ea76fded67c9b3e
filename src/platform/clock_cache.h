#pragma once
// The clock cache: the "now" that most of the daemon reads instead of asking
// the operating system. Start-up fills it before the service threads start;
// the network thread refreshes it after every wait for socket events. Any
// thread reads it without a lock; a reader may see the pair mid-update.
//
// Also the process start time, set once at start-up.

#include <atomic>
#include <cstdint>

namespace zuza {

// GetMonotonicSeconds at the last refresh.
extern std::atomic<int64_t> CachedNowSeconds;
// The wall-clock time (seconds since 1970) at the same refresh.
extern std::atomic<int64_t> CachedWallClockSeconds;

// The two readings, for a reader that orders nothing by them.
inline int64_t CachedNow() {
  return CachedNowSeconds.load(std::memory_order_relaxed);
}
inline int64_t CachedWallNow() {
  return CachedWallClockSeconds.load(std::memory_order_relaxed);
}

// Reads both clocks (through the installed ClockSource) into the cache.
void RefreshClockCache();

// 0 and the all-ones value are returned unchanged; other monotonic seconds
// become wall-clock seconds through the cached pair.
int64_t MonotonicToWallClock(int64_t seconds);

// The start time is on the monotonic clock (CachedNowSeconds); setting it
// also records the wall-clock time it stands for, through the cached pair
// as it is then, for what compares the start with wall-clock dates.
void SetStartTime(int64_t seconds);
int64_t GetStartTime();
// The wall-clock seconds of the start time; 0 before it is set.
int64_t GetStartWallClockTime();
// CachedNowSeconds - the start time.
int64_t GetSecondsSinceStart();

}  // namespace zuza
