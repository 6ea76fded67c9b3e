#include "support/fake_clock.h"

#include <atomic>

#include "platform/clock_cache.h"

namespace zuza {

namespace {

class FakeClockSource final : public ClockSource {
 public:
  bool ReadMonotonicNanoseconds(uint64_t* nanoseconds) override {
    if (fail.load()) return false;
    *nanoseconds = monotonic_ns.load();
    return true;
  }
  int64_t ReadWallClockSeconds() override { return wall_ns.load() / 1000000000; }

  std::atomic<uint64_t> monotonic_ns{0};
  std::atomic<int64_t> wall_ns{0};  // nanoseconds, so sub-second steps add up
  std::atomic<bool> fail{false};
};

// Made once, never destroyed: see FakeClock.
FakeClockSource& Source() {
  static FakeClockSource* const source = new FakeClockSource;
  return *source;
}

}  // namespace

FakeClock::FakeClock(uint64_t monotonic_ns, int64_t wall_seconds)
    : previous_(nullptr), saved_cached_now_(CachedNowSeconds), saved_cached_wall_(CachedWallClockSeconds) {
  FakeClockSource& source = Source();
  source.monotonic_ns = monotonic_ns;
  source.wall_ns = wall_seconds * 1000000000;
  source.fail = false;
  previous_ = InstallClockSource(&source);
}

FakeClock::~FakeClock() {
  InstallClockSource(previous_);
  CachedNowSeconds = saved_cached_now_;
  CachedWallClockSeconds = saved_cached_wall_;
}

void FakeClock::AdvanceMicroseconds(uint64_t microseconds) {
  Source().monotonic_ns += microseconds * 1000;
  Source().wall_ns += static_cast<int64_t>(microseconds * 1000);
}

void FakeClock::SetWallClockSeconds(int64_t seconds) {
  Source().wall_ns = seconds * 1000000000;
}

void FakeClock::FailMonotonic() {
  Source().fail = true;
}

}  // namespace zuza
