#pragma once
// The daemon's clocks: monotonic microseconds, milliseconds and seconds, and
// the wall clock in seconds since 1970. Thread-safe.
//
// Every reading goes through the installed ClockSource, the system clocks by
// default; a test installs a fake so timing behaviour runs without sleeping.
// Event-object waits always use the real monotonic clock.

#include <cstdint>

namespace zuza {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // The monotonic clock in nanoseconds; false when it cannot be read.
  virtual bool ReadMonotonicNanoseconds(uint64_t* nanoseconds) = 0;
  // Seconds since 1970 (the system time call).
  virtual int64_t ReadWallClockSeconds() = 0;
};

// Installs source (null restores the system clocks); returns the previous
// source, null for the system clocks. Meant for start-up and tests, before the
// threads that read the clocks run.
ClockSource* InstallClockSource(ClockSource* source);

// A failed monotonic read stops the process (FatalAssert).
uint64_t GetMonotonicMicroseconds();
// Callers that keep only 32 bits compare with wrap-around.
uint64_t GetMonotonicMs();
// Whole seconds since an origin 946,080,000 s (30 years) before the monotonic
// clock's, so that no value is near 0.
int64_t GetMonotonicSeconds();
// Reads the monotonic clock once; a failure is fatal. Start-up calls it.
void CheckMonotonicClock();

int64_t GetWallClockSeconds();

constexpr int64_t kMonotonicSecondsOffset = 946080000;

}  // namespace zuza
