#pragma once
// SignalFlag: a one-word hand-over between threads. The flag is armed while
// no delivery is scheduled; whoever disarms it schedules one, and the
// delivery re-arms it. Any thread; every operation is sequentially
// consistent, so what was queued before a disarm is seen after the re-arm.

#include <atomic>
#include <cstdint>

namespace zuza {

class SignalFlag {
 public:
  explicit SignalFlag(bool armed) : value_(armed ? 1 : 0) {}
  SignalFlag(const SignalFlag&) = delete;
  SignalFlag& operator=(const SignalFlag&) = delete;

  bool IsArmed() const { return value_.load() == 1; }
  // True for the one caller that turned an armed flag off.
  bool TryDisarm() {
    int32_t expected = 1;
    return value_.load() != 0 && value_.compare_exchange_strong(expected, 0);
  }
  // Arms the flag; returns the value it had (1 armed, 0 not).
  int32_t Arm() { return value_.exchange(1); }

 private:
  std::atomic<int32_t> value_;
};

}  // namespace zuza
