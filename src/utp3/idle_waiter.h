#pragma once
// IdleWaiter: the back-off of an engine service thread that ran out of work.
// Each empty pass is one Idle: a few short sleeps, then the waiter arms (from
// then on a producer must wake the thread), then it blocks on a condition
// variable. Producers wake it with one call that costs a load when the thread
// is already running or already woken. The waiter counts what its thread did
// for the context's statistics.
//
// Threads: Idle, Block and MarkBusy on the owner's thread only; Wake,
// TryConsumeSignal's producers and DumpCounters on any thread. The owner's
// changes of state are compare-and-swaps, so a Wake that lands between the
// owner's arm and its block makes the block return at once. Wake's store of
// Signalled and the owner's compare-and-swaps are sequentially consistent:
// a producer publishes its work, then wakes; the owner arms, then looks for
// work; one of the two always sees the other.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>

#include "utp3/sleep.h"

namespace zuza {

namespace Utp3 {

class IdleWaiter {
 public:
  enum class State : int32_t { Armed = 3, Blocked = 4, Signalled = 5, Running = 6 };

  static constexpr uint64_t kArmAfter = 7;
  static constexpr uint64_t kBlockAfter = 12;

  // id is the owning send thread's index, or -1 for the receive hand-over's
  // waiter; sleep_us of 0 or less makes the idle passes before blocking
  // spins. Blocks after arm_after + extra_passes idle passes.
  IdleWaiter(int64_t id, int64_t sleep_us, uint64_t arm_after = kArmAfter,
             uint64_t extra_passes = kBlockAfter - kArmAfter, Sleeper sleep = SleepMicros);
  // Copies the other's state and settings, with fresh counters.
  IdleWaiter(const IdleWaiter& other);
  IdleWaiter& operator=(const IdleWaiter&) = delete;

  // The owner found no work this pass.
  void Idle();
  // The owner found work: it runs on, whatever a producer signalled.
  void MarkBusy();
  void Block();
  // Any thread: makes an armed or blocked owner run its next pass.
  void Wake();
  bool TryConsumeSignal();
  bool TryArm();

  // How long an idle owner spins before it must be assumed armed.
  uint64_t SpinTimeMicros() const { return arm_after_ * 1000; }
  State state() const { return state_.load(std::memory_order_seq_cst); }
  int64_t id() const { return id_; }

  // Appends "s/i/b/p=" blocks/idles/busy/pokes and clears each as it reads
  // it; an increment racing with the clear may be lost.
  void DumpCounters(std::ostream& out);

 private:
  friend class IdleWaiterProbe;

  bool Exchange(State from, State to);

  std::atomic<State> state_{State::Blocked};
  int64_t id_;
  int64_t sleep_us_;
  uint64_t idle_passes_ = 0;
  uint64_t arm_after_;
  uint64_t block_after_;
  std::mutex mutex_;
  std::condition_variable condition_;
  // Statistics only: no other memory is published through them.
  std::atomic<uint64_t> idles_{0};
  std::atomic<uint64_t> busy_{0};
  std::atomic<uint64_t> pokes_{0};
  std::atomic<uint64_t> blocks_{0};
  Sleeper sleep_;
};

}  // namespace Utp3

}  // namespace zuza
