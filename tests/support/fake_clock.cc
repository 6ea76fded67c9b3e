#include "support/fake_clock.h"

#include "platform/clock_cache.h"

namespace zuza {

FakeClock::FakeClock(uint64_t monotonic_ns, int64_t wall_seconds)
    : monotonic_ns_(monotonic_ns),
      wall_ns_(wall_seconds * 1000000000),
      previous_(InstallClockSource(this)),
      saved_cached_now_(CachedNowSeconds),
      saved_cached_wall_(CachedWallClockSeconds) {}

FakeClock::~FakeClock() {
  InstallClockSource(previous_);
  CachedNowSeconds = saved_cached_now_;
  CachedWallClockSeconds = saved_cached_wall_;
}

void FakeClock::AdvanceMicroseconds(uint64_t microseconds) {
  monotonic_ns_ += microseconds * 1000;
  wall_ns_ += static_cast<int64_t>(microseconds * 1000);
}

void FakeClock::SetWallClockSeconds(int64_t seconds) {
  wall_ns_ = seconds * 1000000000;
}

bool FakeClock::ReadMonotonicNanoseconds(uint64_t* nanoseconds) {
  if (fail_) return false;
  *nanoseconds = monotonic_ns_;
  return true;
}

int64_t FakeClock::ReadWallClockSeconds() {
  return wall_ns_ / 1000000000;
}

}  // namespace zuza
