#include "core/scheduled_task.h"

#include "base/log.h"
#include "core/message_thread.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {}  // namespace

BaseTask::BaseTask() {
  GetVavoMessageThread()->AddTask(this);
}

BaseTask::~BaseTask() {
  GetVavoMessageThread()->RemoveTask(this);
}

ScheduledTask::ScheduledTask(int32_t interval_seconds, std::unique_ptr<ScheduledTaskCallbackBase> callback,
                             const char* name)
    : ScheduledTask([interval_seconds] { return interval_seconds; }, std::move(callback), name) {}

ScheduledTask::ScheduledTask(std::function<int32_t()> interval,
                             std::unique_ptr<ScheduledTaskCallbackBase> callback, const char* name)
    : callback_(std::move(callback)), interval_(std::move(interval)), name_(name) {}

ScheduledTask::~ScheduledTask() {
  if (destroyed_) *destroyed_ = true;
}

void ScheduledTask::Schedule(const char* reason) {
  reason_ = reason ? reason : "";
  if (armed_) return;
  const int32_t interval = interval_();
  // A task that never ran has last run 0 and is always overdue.
  if (CachedNowSeconds - last_run_ > interval) {
    run_now_ = true;
    GetVavoMessageThread()->Wake();
  }
  armed_ = true;
  due_ = last_run_ + interval;
}

void ScheduledTask::ScheduleWithReason(const char* reason) {
  reason_ = reason ? reason : "";
  due_ = 0;
  armed_ = true;
  run_now_ = true;
  GetVavoMessageThread()->Wake();
}

void ScheduledTask::ScheduleIn(int32_t seconds, const char* reason) {
  const int64_t due = CachedNowSeconds + seconds;
  if (armed_ && (run_now_ || due_ <= due)) return;
  reason_ = reason ? reason : "";
  armed_ = true;
  due_ = due;
}

void ScheduledTask::OnLoop() {
  if (!run_now_) return;
  Invoke(CachedNowSeconds, "immediately");
}

void ScheduledTask::OnSecond() {
  const int64_t now = CachedNowSeconds;
  if (!armed_ || due_ > now) return;
  Invoke(now, "timer");
}

void ScheduledTask::Invoke(int64_t now, const char* how) {
  const int64_t previous_run = last_run_;
  due_ = 0;
  armed_ = false;
  // Also on the timer path: a task armed to run now and reached by the
  // once-a-second walk first must not run again on the next pass.
  run_now_ = false;
  last_run_ = now;

  bool destroyed = false;
  destroyed_ = &destroyed;
  const bool done = callback_->Invoke();
  if (destroyed) return;
  destroyed_ = nullptr;

  if (done) {
    LogMasked(kLogNetwork, "ScheduledTask: \"%s\" invoked: %s, reason:%s", name_, how, reason_.c_str());
    return;
  }
  last_run_ = previous_run;
  armed_ = true;
  due_ = now + 1;
}

}  // namespace zuza
