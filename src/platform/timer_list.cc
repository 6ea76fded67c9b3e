#include "platform/timer_list.h"

#include <algorithm>

#include "base/log.h"
#include "platform/monotonic_clock.h"

namespace zuza {

void Timer::InitWithCallback(const Callback& callback, uint64_t delay, uint64_t period) {
  callback_ = callback;
  deadline_ = GetMonotonicMicroseconds() + delay;
  period_ = period;
}

void Timer::Init(uint64_t delay, uint64_t period) {
  callback_ = nullptr;
  deadline_ = GetMonotonicMicroseconds() + delay;
  period_ = period;
}

void Timer::SetCallback(Callback&& callback) {
  callback_ = std::move(callback);
  callback = nullptr;
}

void Timer::Rearm(uint64_t delay) {
  deadline_ = GetMonotonicMicroseconds() + delay;
}

uint64_t Timer::Fire(uint64_t now) {
  const uint64_t deadline = deadline_;
  if (deadline == 0 || deadline > now) return deadline;
  deadline_ = period_ ? now + period_ : 0;
  // Every timer gets its callback before it can become due.
  if (LOG_ASSERT(callback_)) callback_();
  return deadline;
}

std::shared_ptr<Timer> TimerList::Add(std::shared_ptr<Timer> timer) {
  timers_.emplace_back(timer);
  return timer;
}

void TimerList::Tick() {
  const uint64_t now = GetMonotonicMicroseconds();
  // A clock behind the last tick (a replaced clock source) starts the
  // interval afresh rather than holding every timer until it catches up.
  if (now >= last_tick_ && static_cast<int64_t>(now - last_tick_) < min_tick_interval_) return;
  last_tick_ = now;

  // Taken out whole, so callbacks that add timers append to an empty list.
  std::vector<std::weak_ptr<Timer>> pass;
  pass.swap(timers_);
  size_t kept = 0;
  for (size_t i = 0; i < pass.size(); ++i) {
    std::shared_ptr<Timer> timer = pass[i].lock();
    if (!timer) continue;
    timer->Fire(now);
    if (kept != i) pass[kept] = std::move(pass[i]);
    ++kept;
  }
  pass.resize(kept);
  for (std::weak_ptr<Timer>& added : timers_) pass.push_back(std::move(added));
  timers_.swap(pass);
}

uint64_t TimerList::NextTickTime(uint64_t slack) const {
  uint64_t earliest = 0;
  for (const std::weak_ptr<Timer>& entry : timers_) {
    std::shared_ptr<Timer> timer = entry.lock();
    if (timer && timer->deadline() != 0 && (earliest == 0 || timer->deadline() < earliest)) {
      earliest = timer->deadline();
    }
  }
  if (earliest == 0) return 0;
  uint64_t serves_all = earliest;
  if (slack != 0) {
    for (const std::weak_ptr<Timer>& entry : timers_) {
      std::shared_ptr<Timer> timer = entry.lock();
      if (timer && timer->deadline() > serves_all && timer->deadline() - earliest <= slack) {
        serves_all = timer->deadline();
      }
    }
  }
  return std::max(serves_all, last_tick_ + static_cast<uint64_t>(min_tick_interval_));
}

}  // namespace zuza
