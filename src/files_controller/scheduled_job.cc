#include "files_controller/scheduled_job.h"

#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/scheduled_task.h"

namespace zuza {

ScheduledJob::ScheduledJob(std::function<int32_t()> interval, std::function<void()> make_job, const char* name)
    : make_job_(std::move(make_job)) {
  task_ = std::make_shared<ScheduledTask>(
      std::move(interval), std::make_unique<ScheduledTaskCallback<ScheduledJob>>(this, &ScheduledJob::OnInvoke),
      name);
}

ScheduledJob::~ScheduledJob() = default;

bool ScheduledJob::OnInvoke() {
  if (alive_ > 0) return false;
  make_job_();
  return true;
}

ScheduledJob::Worker::~Worker() {
  if (!owner_) return;
  CoreLock lock;
  --owner_->alive_;
}

void ScheduledJob::Worker::Bind(ScheduledJob* owner) {
  if (!LOG_ASSERT(owner && !owner_)) return;
  owner_ = owner;
  ++owner_->alive_;
}

}  // namespace zuza
