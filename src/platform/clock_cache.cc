#include "platform/clock_cache.h"

#include "platform/monotonic_clock.h"

namespace zuza {

std::atomic<int64_t> CachedNowSeconds{0};
std::atomic<int64_t> CachedWallClockSeconds{0};

namespace {
std::atomic<int64_t> g_start_time{0};
std::atomic<int64_t> g_start_wall_clock_time{0};
}  // namespace

void RefreshClockCache() {
  CachedWallClockSeconds = GetWallClockSeconds();
  CachedNowSeconds = GetMonotonicSeconds();
}

int64_t MonotonicToWallClock(int64_t seconds) {
  if (seconds == 0 || seconds == -1) return seconds;
  return seconds + CachedWallClockSeconds - CachedNowSeconds;
}

void SetStartTime(int64_t seconds) {
  g_start_time = seconds;
  g_start_wall_clock_time = MonotonicToWallClock(seconds);
}

int64_t GetStartTime() {
  return g_start_time;
}

int64_t GetStartWallClockTime() {
  return g_start_wall_clock_time;
}

int64_t GetSecondsSinceStart() {
  return CachedNowSeconds - g_start_time;
}

}  // namespace zuza
