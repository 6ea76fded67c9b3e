#include "jobs/job_counter.h"

#include <utility>

#include "jobs/worker_pool.h"

namespace zuza {

bool JobCounter::Post(Worker::JobPtr& job, uint32_t queue_id) {
  std::shared_ptr<WorkerPool> pool = pool_.lock();
  if (!pool) return false;
  auto* wrapper = new RefCountingJob(job, &outstanding_);
  Worker::JobPtr queued(wrapper);
  pool->AddJob(queued, queue_id);
  if (!queued) return true;
  job = wrapper->TakeInner();
  return false;
}

bool JobCounter::PostOrdered(Worker::JobPtr& job, const std::shared_ptr<Worker::JobSequence>& sequence) {
  std::shared_ptr<WorkerPool> pool = pool_.lock();
  if (!pool) return false;
  auto* wrapper = new RefCountingOrderedJob(sequence, job, &outstanding_);
  Worker::JobPtr queued(wrapper);
  pool->AddJob(queued, pool->GetDefaultCompletionQueue());
  if (!queued) return true;
  job = wrapper->TakeInner();
  // Numbers are issued on this thread only, so the drawn one is still the last.
  if (sequence->next_to_issue == wrapper->GetSequenceNumber() + 1)
    sequence->next_to_issue = wrapper->GetSequenceNumber();
  return false;
}

}  // namespace zuza
