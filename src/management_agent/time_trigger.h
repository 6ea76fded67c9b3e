#pragma once
// Timer records of the agent's once-a-second work: {last time, interval} in
// seconds of the cached monotonic clock. A trigger is due when its interval
// is not -1 (disarmed) and now - last >= interval; its users read and rearm
// it inline.

#include <cstdint>

namespace zuza {

struct TimeTrigger {
  static constexpr int64_t kDisarmed = -1;

  TimeTrigger(int64_t last, int64_t interval) : last(last), interval(interval) {}
  virtual ~TimeTrigger() = default;

  bool IsDue(int64_t now) const { return interval != kDisarmed && now - last >= interval; }
  // The trigger fired at now.
  virtual void Fire(int64_t now) { last = now; }

  int64_t last;
  int64_t interval;
};

// Disarms itself when it fires.
struct OneShotTimeTrigger final : TimeTrigger {
  using TimeTrigger::TimeTrigger;
  void Fire(int64_t now) override {
    last = now;
    interval = kDisarmed;
  }
};

}  // namespace zuza
