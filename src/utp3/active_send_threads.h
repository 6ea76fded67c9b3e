#pragma once
// ActiveSendThreads: which send threads take part in the dispatch thread's
// next pass. Send thread 0 always does; of the others the set prefers
// those that are already running, and wakes sleeping ones only when the
// previous pass found work (otherwise the dispatch thread wakes the active
// threads itself once it has handed them packets).
//
// Threads: the dispatch thread only. The waiters' states are read without a
// lock; waking goes through each waiter's own mutex and condition.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utp3/idle_waiter.h"

namespace zuza {

namespace Utp3 {

class ActiveSendThreads {
 public:
  static constexpr size_t kMaxThreads = 10;

  // waiters: the context's send-thread waiters, waiter i belonging to send
  // thread i; at least one, and they outlive the set. More than kMaxThreads
  // throw std::runtime_error "ActiveSendThreads() too many threads".
  explicit ActiveSendThreads(std::span<IdleWaiter> waiters);

  // Chooses up to wanted threads for the pass starting at t0_us: thread 0,
  // then the running ones in index order, then the others in index order.
  // With wake set, each chosen thread that is neither running nor already
  // woken is woken.
  void Activate(int64_t t0_us, uint64_t wanted, bool wake);

  // The threads chosen by the last Activate, thread 0 first.
  std::span<const uint32_t> active() const { return {active_.data(), count_}; }
  int64_t last_activation_us() const { return t0_us_; }
  // Advances the rotation by one and returns it: each socket's dispatch
  // step starts its writers at a different active thread.
  uint64_t Rotate() { return ++rotation_; }
  // How long after an activation an idle active thread must be assumed
  // armed, and woken again when the dispatch thread hands it packets.
  uint64_t wake_interval_us() const { return wake_interval_us_; }

 private:
  std::span<IdleWaiter> waiters_;
  std::array<uint32_t, kMaxThreads> active_{};
  size_t count_ = 1;
  int64_t t0_us_ = 0;
  uint64_t rotation_ = 0;
  uint64_t wake_interval_us_;
};

}  // namespace Utp3

}  // namespace zuza
