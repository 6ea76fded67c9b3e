#include "platform/load_meter.h"

#include "platform/monotonic_clock.h"

namespace zuza {

namespace {
constexpr uint64_t kSecond = 1000000;
}  // namespace

void LoadMeter::BeginIdle() {
  idle_start_ = GetMonotonicMicroseconds();
  awake_since_ = 0;
}

void LoadMeter::EndIdle() {
  const uint64_t now = GetMonotonicMicroseconds();
  const uint64_t idle_start = idle_start_;
  const bool was_sleeping = idle_start != 0;
  const uint64_t sleep = was_sleeping ? now - idle_start : 0;
  idle_total_ += sleep;

  const uint64_t window_start = window_start_;
  const uint64_t elapsed = now - window_start;
  if (elapsed < kSecond) {
    idle_start_ = 0;
    awake_since_ = now;
    return;
  }
  if (window_start != 0) {
    const uint64_t idle_total = idle_total_;
    const uint64_t busy_time = elapsed > idle_total ? elapsed - idle_total : 0;
    const double busy = static_cast<double>(busy_time) / static_cast<double>(elapsed);
    // A sleep of more than a second through a window of more than two seconds
    // means the thread was idle, whatever the rest of the window held.
    const bool slept_through = was_sleeping && elapsed >= 2 * kSecond && sleep >= kSecond;
    load_ = slept_through ? 0.0 : busy;
  }
  idle_total_ = 0;
  window_start_ = now;
  idle_start_ = 0;
  awake_since_ = now;
}

// Compared as "now > start + 1 s": the measured thread may store a start
// taken after this thread read now.
double LoadMeter::GetLoad() const {
  const uint64_t now = GetMonotonicMicroseconds();
  const uint64_t awake_since = awake_since_;
  if (awake_since != 0) {
    if (now > awake_since + kSecond) return 1.0;
  } else {
    const uint64_t idle_start = idle_start_;
    if (idle_start != 0 && now > idle_start + kSecond) return 0.0;
  }
  return load_;
}

}  // namespace zuza
