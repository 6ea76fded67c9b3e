#pragma once
// NetworkLoopPace: how long the network loop's next wait for socket events
// may last. While an iteration leaves work that no event or wake-up will
// announce (a socket the sweep must look at again, one the bandwidth
// allowance holds back, a task the loop queued for itself) the loop is busy
// and waits the short timeout, so that work is served within 25 ms. Once an
// iteration leaves none, the loop is idle and waits the long timeout, cut at
// the next point of the tick grid so that the once-a-second tick keeps its
// time: an idle network thread wakes about once a second, not 40 times.
//
// An idle wait relies on every other thread that hands the loop work waking
// it (NetworkWakeup): during it the loop timeout stays long, so that even a
// wake-up that is not forced ends it.
//
// Network thread only.

#include <algorithm>
#include <cstdint>

#include "net/network_tick_grid.h"
#include "net/network_wakeup.h"

namespace zuza {

class NetworkLoopPace {
 public:
  static constexpr int kBusyWaitMs = NetworkWakeup::kBusyTimeoutMs;
  static constexpr int kIdleWaitMs = NetworkWakeup::kIdleTimeoutMs;

  // At the end of every iteration: whether it left work of that kind.
  void Finished(bool work_left) { busy_ = work_left; }
  bool busy() const { return busy_; }

  // The next wait in milliseconds, at now_ms on a tick grid whose current
  // point is tick_point_ms. A tick already due is not waited for; one due
  // within the short timeout is waited for that long, no shorter, as a busy
  // loop would (the grid keeps its points, so a tick served late does not
  // move the next one).
  int NextWaitMs(uint64_t now_ms, uint64_t tick_point_ms) const {
    if (busy_) return kBusyWaitMs;
    // A clock that went back: the grid starts afresh at now.
    if (now_ms < tick_point_ms) return kIdleWaitMs;
    const uint64_t since_point = now_ms - tick_point_ms;
    if (since_point >= NetworkTickGrid::kTickMs) return 0;
    const uint64_t to_tick = NetworkTickGrid::kTickMs - since_point;
    return static_cast<int>(std::clamp<uint64_t>(to_tick, kBusyWaitMs, kIdleWaitMs));
  }

 private:
  // The first wait is short: nothing has been looked at yet.
  bool busy_ = true;
};

}  // namespace zuza
