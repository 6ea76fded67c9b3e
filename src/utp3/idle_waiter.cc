#include "utp3/idle_waiter.h"

#include <utility>

namespace zuza {

namespace Utp3 {

IdleWaiter::IdleWaiter(int64_t id, int64_t sleep_us, uint64_t arm_after, uint64_t extra_passes, Sleeper sleep)
    : id_(id),
      sleep_us_(sleep_us),
      arm_after_(arm_after),
      block_after_(arm_after + extra_passes),
      sleep_(std::move(sleep)) {}

IdleWaiter::IdleWaiter(const IdleWaiter& other)
    : state_(other.state_.load(std::memory_order_seq_cst)),
      id_(other.id_),
      sleep_us_(other.sleep_us_),
      idle_passes_(other.idle_passes_),
      arm_after_(other.arm_after_),
      block_after_(other.block_after_),
      sleep_(other.sleep_) {}

bool IdleWaiter::Exchange(State from, State to) {
  return state_.compare_exchange_strong(from, to, std::memory_order_seq_cst);
}

void IdleWaiter::Idle() {
  if (Exchange(State::Signalled, State::Running)) {
    idle_passes_ = 0;
    pokes_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ++idle_passes_;
  idles_.fetch_add(1, std::memory_order_relaxed);
  if (idle_passes_ >= block_after_) {
    Block();
    blocks_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A waiter that is not running (made blocked, or already signalled) does
  // not arm, and goes round again at once.
  if (idle_passes_ == arm_after_ && !TryArm()) return;
  if (sleep_us_ > 0) sleep_(std::chrono::microseconds(sleep_us_));
}

void IdleWaiter::MarkBusy() {
  busy_.fetch_add(1, std::memory_order_relaxed);
  idle_passes_ = 0;
  state_.store(State::Running, std::memory_order_seq_cst);
}

void IdleWaiter::Block() {
  Exchange(State::Armed, State::Blocked);
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return state_.load(std::memory_order_seq_cst) != State::Blocked; });
}

void IdleWaiter::Wake() {
  const State state = state_.load(std::memory_order_seq_cst);
  if (state == State::Running || state == State::Signalled) return;
  state_.store(State::Signalled, std::memory_order_seq_cst);
  // Under the mutex, so that the owner cannot test the state and then miss
  // this signal before it waits.
  std::lock_guard<std::mutex> lock(mutex_);
  condition_.notify_one();
}

bool IdleWaiter::TryConsumeSignal() {
  return Exchange(State::Signalled, State::Running);
}

bool IdleWaiter::TryArm() {
  return Exchange(State::Running, State::Armed);
}

void IdleWaiter::DumpCounters(std::ostream& out) {
  out << "s/i/b/p=" << blocks_.exchange(0, std::memory_order_relaxed) << '/'
      << idles_.exchange(0, std::memory_order_relaxed) << '/' << busy_.exchange(0, std::memory_order_relaxed) << '/'
      << pokes_.exchange(0, std::memory_order_relaxed);
}

}  // namespace Utp3

}  // namespace zuza
