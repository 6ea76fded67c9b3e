#pragma once
// Cheap periodic and one-shot timers of one thread. A Timer is a callback with
// a deadline and a repeat period (monotonic microseconds); a TimerList holds
// weak references to timers and fires the due ones when its owner ticks it.
//
// No locks: the owner thread registers the timers and ticks the list, and
// callbacks running inside a tick may register more. The list never owns a
// timer: whoever registered it holds the strong reference, and dropping it
// removes the timer at the next processed tick.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zuza {

class Timer {
 public:
  using Callback = std::function<void()>;

  // A deadline of 0 means stopped; a period of 0 means one-shot.
  void InitWithCallback(const Callback& callback, uint64_t delay, uint64_t period);
  // Without a callback: set one with SetCallback before the timer is due.
  void Init(uint64_t delay, uint64_t period);
  // Takes the callback; the source is left empty.
  void SetCallback(Callback&& callback);
  void Rearm(uint64_t delay);
  // When due at now: moves the deadline to now + period (0 for one-shot)
  // before calling the callback, so the callback may rearm. Returns the
  // deadline it found.
  uint64_t Fire(uint64_t now);

  uint64_t deadline() const { return deadline_; }
  uint64_t period() const { return period_; }

 private:
  Callback callback_;
  uint64_t deadline_ = 0;
  uint64_t period_ = 0;
};

class TimerList {
 public:
  // Ticks closer together than min_tick_interval microseconds do nothing.
  explicit TimerList(int32_t min_tick_interval) : min_tick_interval_(min_tick_interval) {}

  // Registers the timer and hands the strong reference back.
  std::shared_ptr<Timer> Add(std::shared_ptr<Timer> timer);
  // Fires the due timers at the current time and drops the dead ones. Timers
  // added by callbacks are first considered at the next tick.
  void Tick();
  // When the next Tick can fire a timer: the earliest deadline of a live
  // timer, but not before the tick interval allows; 0 when none is armed.
  // Lets the owner sleep until then instead of polling. With a slack, the
  // latest deadline that lies within slack of the earliest one: a single
  // wake-up then serves them all, and timers of one period fired together
  // stay in step, so that they keep waking their owner once a period.
  uint64_t NextTickTime(uint64_t slack = 0) const;

  // Registered entries, dead ones included until the next processed tick.
  size_t size() const { return timers_.size(); }

 private:
  std::vector<std::weak_ptr<Timer>> timers_;  // in registration order
  int32_t min_tick_interval_;
  uint64_t last_tick_ = 0;
};

}  // namespace zuza
