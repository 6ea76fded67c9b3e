#include "platform/monotonic_clock.h"

#include <atomic>
#include <ctime>

#include "base/log.h"

namespace zuza {

namespace {

class SystemClock final : public ClockSource {
 public:
  bool ReadMonotonicNanoseconds(uint64_t* nanoseconds) override {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    *nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return true;
  }
  int64_t ReadWallClockSeconds() override { return static_cast<int64_t>(time(nullptr)); }
};

SystemClock g_system_clock;
std::atomic<ClockSource*> g_source{&g_system_clock};

ClockSource* Source() {
  return g_source.load(std::memory_order_acquire);
}

uint64_t MonotonicNanoseconds() {
  uint64_t nanoseconds = 0;
  if (!Source()->ReadMonotonicNanoseconds(&nanoseconds)) FatalAssert(__FILE__, __LINE__);
  return nanoseconds;
}

}  // namespace

ClockSource* InstallClockSource(ClockSource* source) {
  ClockSource* previous = g_source.exchange(source ? source : &g_system_clock, std::memory_order_acq_rel);
  return previous == &g_system_clock ? nullptr : previous;
}

uint64_t GetMonotonicMicroseconds() {
  return MonotonicNanoseconds() / 1000;
}

uint64_t GetMonotonicMs() {
  return GetMonotonicMicroseconds() / 1000;
}

int64_t GetMonotonicSeconds() {
  constexpr uint64_t kOffsetNanoseconds = static_cast<uint64_t>(kMonotonicSecondsOffset) * 1000000000u;
  return static_cast<int64_t>((MonotonicNanoseconds() + kOffsetNanoseconds) / 1000000000u);
}

void CheckMonotonicClock() {
  MonotonicNanoseconds();
}

int64_t GetWallClockSeconds() {
  return Source()->ReadWallClockSeconds();
}

}  // namespace zuza
