#include "utp3/active_send_threads.h"

#include <cassert>
#include <stdexcept>

namespace zuza {

namespace Utp3 {

namespace {

std::span<IdleWaiter> CheckedWaiters(std::span<IdleWaiter> waiters) {
  if (waiters.size() > ActiveSendThreads::kMaxThreads)
    throw std::runtime_error("ActiveSendThreads() too many threads");
  assert(!waiters.empty());
  return waiters;
}

}  // namespace

ActiveSendThreads::ActiveSendThreads(std::span<IdleWaiter> waiters)
    : waiters_(CheckedWaiters(waiters)), wake_interval_us_(waiters_.front().SpinTimeMicros()) {}

void ActiveSendThreads::Activate(int64_t t0_us, uint64_t wanted, bool wake) {
  t0_us_ = t0_us;
  active_[0] = 0;
  count_ = 1;
  // Wake does nothing for a waiter that is running or already woken.
  if (wake) waiters_[0].Wake();
  if (wanted <= 1) return;

  std::array<uint32_t, kMaxThreads> candidates;
  size_t candidate_count = 0;
  for (uint32_t i = 1; i < waiters_.size() && count_ < wanted; ++i) {
    if (waiters_[i].state() == IdleWaiter::State::Running)
      active_[count_++] = i;
    else
      candidates[candidate_count++] = i;
  }
  for (size_t c = 0; c < candidate_count && count_ < wanted; ++c) {
    const uint32_t i = candidates[c];
    if (wake) waiters_[i].Wake();
    active_[count_++] = i;
  }
}

}  // namespace Utp3

}  // namespace zuza
