#include "file_jobs/scheduled_job.h"

#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/scheduled_task.h"

namespace zuza {

ScheduledJob::ScheduledJob(std::function<int32_t()> interval, std::function<void()> make_job, const char* name)
    : count_(std::make_shared<Count>()), make_job_(std::move(make_job)) {
  count_->owner = this;
  task_ = std::make_shared<ScheduledTask>(
      std::move(interval), std::make_unique<ScheduledTaskCallback<ScheduledJob>>(this, &ScheduledJob::OnInvoke),
      name);
}

ScheduledJob::~ScheduledJob() {
  count_->owner = nullptr;
}

bool ScheduledJob::OnInvoke() {
  if (count_->alive > 0) return false;
  make_job_();
  return true;
}

ScheduledJob::Worker::~Worker() {
  if (!count_) return;
  CoreLock lock;
  --count_->alive;
}

void ScheduledJob::Worker::Bind(ScheduledJob* owner) {
  if (!LOG_ASSERT(owner && !count_)) return;
  count_ = owner->count_;
  ++count_->alive;
}

}  // namespace zuza
