#pragma once
// UdpManagerPace: how long the UDP socket manager's thread waits before its
// next pass. A pass reports what the transports need (RunOnce's flags): bit
// 0 when a transport needs a pass every millisecond (the engine's
// connections, second-generation sockets with work), bit 1 when only the
// first generation has work, which is served every 20 ms. A pass that
// reports neither leaves the thread idle: it waits until its next thread
// timer falls due, at most a second, so that an idle daemon's manager
// thread wakes at its timers' pace and not 50 times a second.
//
// An idle wait relies on whoever hands the thread work waking it: the
// engine's receive path signals the wake condition for every foreign
// datagram, and a task posted during an idle wait signals it too.
//
// Manager thread only.

#include <algorithm>
#include <cstdint>

namespace zuza {

class UdpManagerPace {
 public:
  static constexpr int64_t kBusyWaitUs = 1000;
  static constexpr int64_t kWorkWaitUs = 20000;
  static constexpr int64_t kIdleWaitUs = 1000000;
  // How long an idle wait may run past a timer's deadline to serve a later
  // one with it: half the 50 ms period of the manager's timers (the quota
  // refill and the stream pipes' steps), so that they fall into step and
  // wake the thread once a period. A transport with work is never served
  // later for it: its passes keep the short waits.
  static constexpr uint64_t kTimerSlackUs = 25000;

  static constexpr int kFlagBusy = 1;
  static constexpr int kFlagWork = 2;

  // After every pass, with its flags.
  void Finished(int flags) { flags_ = flags; }
  bool idle() const { return (flags_ & (kFlagBusy | kFlagWork)) == 0; }

  // The next wait at now_us, the thread's next timer falling due at
  // next_timer_us (0 when none is armed), both on the monotonic clock.
  int64_t NextWaitUs(uint64_t now_us, uint64_t next_timer_us) const {
    if (flags_ & kFlagBusy) return kBusyWaitUs;
    if (flags_ & kFlagWork) return kWorkWaitUs;
    if (next_timer_us == 0) return kIdleWaitUs;
    if (next_timer_us <= now_us) return 0;
    return static_cast<int64_t>(std::min<uint64_t>(next_timer_us - now_us, kIdleWaitUs));
  }

 private:
  // The first wait is the first generation's: nothing has been looked at.
  int flags_ = kFlagWork;
};

}  // namespace zuza
