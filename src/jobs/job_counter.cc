#include "jobs/job_counter.h"

#include <utility>

#include "jobs/worker_pool.h"

namespace zuza {

RefCountingJob::RefCountingJob(Worker::JobPtr& inner, std::atomic<int64_t>* counter)
    : inner_(std::move(inner)), counter_(counter) {
  counter_->fetch_add(1);
}

RefCountingJob::~RefCountingJob() {
  counter_->fetch_sub(1);
  inner_.reset();
}

bool RefCountingJob::Run() {
  return inner_->Run();
}

void RefCountingJob::Complete() {
  inner_->Complete();
}

int64_t RefCountingJob::GetWorkerHint() const {
  return inner_->GetWorkerHint();
}

RefCountingOrderedJob::RefCountingOrderedJob(std::shared_ptr<Worker::JobSequence> sequence,
                                             Worker::JobPtr& inner, std::atomic<int64_t>* counter)
    : Worker::OrderedJob(std::move(sequence)), inner_(std::move(inner)), counter_(counter) {
  counter_->fetch_add(1);
}

RefCountingOrderedJob::~RefCountingOrderedJob() {
  counter_->fetch_sub(1);
  inner_.reset();
}

bool RefCountingOrderedJob::Run() {
  return inner_->Run();
}

void RefCountingOrderedJob::Complete() {
  inner_->Complete();
}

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
