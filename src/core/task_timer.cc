#include "core/task_timer.h"

#include <utility>

#include "platform/clock_cache.h"

namespace zuza {

TaskTimer::TaskTimer(std::function<void()> function, int64_t delay_seconds)
    : function_(std::move(function)), due_(CachedNowSeconds.load() + delay_seconds) {}

TaskTimer::~TaskTimer() {
  if (destroyed_) *destroyed_ = true;
}

bool TaskTimer::Fire() {
  bool destroyed = false;
  destroyed_ = &destroyed;
  function_();
  if (destroyed) return false;
  destroyed_ = nullptr;
  return true;
}

void TaskTimer::OnLoop() {
  if (!armed_ || CachedNowSeconds.load() < due_) return;
  armed_ = false;
  Fire();
}

RepeatedTask::RepeatedTask(std::function<void()> function, int64_t period_seconds)
    : TaskTimer(std::move(function), period_seconds), period_(period_seconds) {}

void RepeatedTask::OnLoop() {
  const int64_t now = CachedNowSeconds.load();
  if (now < due_) return;
  // Set before the call: the function may read or re-arm the task.
  due_ = now + period_;
  Fire();
}

}  // namespace zuza
