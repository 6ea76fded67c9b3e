#pragma once
// Timed work of the core message thread, on BaseTask: a one-shot timer and a
// repeated task, each calling a function when the cached current time
// (CachedNowSeconds, whole seconds) reaches its due time. The thread looks
// at them on every pass (OnLoop).
//
// Threads: built, armed, run and destroyed on the core message thread (or
// before it starts), like every BaseTask. The owner of the function owns the
// task, so the function's object outlives it; a task destroyed while its
// function runs is not touched afterwards.

#include <cstdint>
#include <functional>

#include "core/scheduled_task.h"

namespace zuza {

class TaskTimer : public BaseTask {
 public:
  // Armed, due at the cached current time plus the delay.
  TaskTimer(std::function<void()> function, int64_t delay_seconds);
  ~TaskTimer() override;

  void OnLoop() override;

  bool armed() const { return armed_; }
  int64_t due() const { return due_; }

 protected:
  // Calls the function; false when the task was destroyed meanwhile.
  bool Fire();

  std::function<void()> function_;
  int64_t due_;
  bool armed_ = true;

 private:
  bool* destroyed_ = nullptr;
};

// Runs the function every period: when the due time is reached the
// function is called and the next run is due a period after that moment.
class RepeatedTask : public TaskTimer {
 public:
  // First due a period from now.
  RepeatedTask(std::function<void()> function, int64_t period_seconds);

  void OnLoop() override;

 private:
  const int64_t period_;
};

}  // namespace zuza
