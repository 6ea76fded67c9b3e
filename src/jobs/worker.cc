#include "jobs/worker.h"

#include "base/log.h"
#include "jobs/worker_job.h"
#include "platform/affinity_masks.h"
#include "platform/thread_name.h"

namespace zuza {

namespace {

// The thread wakes at least this often even when nobody signals it.
constexpr uint32_t kIdleWaitMs = 5000;

}  // namespace

Worker::Worker(Completer* completer) : completer_(completer) {
  LogMasked(kLogFiles, "WORKER[%p]: created", this);
}

Worker::~Worker() {
  Stop();
  LogMasked(kLogFiles, "WORKER[%p]: deleted", this);
}

uint64_t Worker::Start() {
  Start(&record_, GetThreadAffinityMask(kAffinityWorkers));
  return thread_id_;
}

void Worker::AddJob(JobPtr& job, bool wake) {
  if (job->GetCompletionQueue() == Job::kUnsetCompletionQueue) FatalAssert(__FILE__, __LINE__);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->NotifyQueued();
    jobs_.push_back(std::move(job));
  }
  if (wake) Wake();
}

uint64_t Worker::GetLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size() + jobs_in_hand_.load();
}

void Worker::Stop() {
  Stop(&record_);
  std::list<JobPtr> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(jobs_);
  }
}

void Worker::StopIfRunning() {
  if (IsRunning()) Stop();
}

uintptr_t Worker::Run() {
  SetCurrentThreadName("worker");
  LogMasked(kLogFiles, "WORKER[%p]: thread start", this);
  while (record_.active) {
    WaitEventObject(wake_event_, kIdleWaitMs);
    std::list<JobPtr> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.splice(batch.end(), jobs_);
      jobs_in_hand_.store(batch.size());
    }
    if (!record_.active) {
      // Told to stop: this is the last pass. Jobs queued after it are deleted
      // by Stop.
      if (run_pending_on_stop_) RunBatch(batch);
      batch.clear();
      jobs_in_hand_.store(0);
      break;
    }
    RunBatch(batch);
  }
  LogMasked(kLogFiles, "WORKER[%p]: thread stop", this);
  return 0;
}

void Worker::RunBatch(std::list<JobPtr>& batch) {
  for (JobPtr& job : batch) {
    if (job->Execute()) {
      completer_->OnJobDone(job);
      job.reset();
    } else {
      // The job has passed itself on (queued itself again, for instance): it
      // is no longer ours to complete or delete.
      (void)job.release();
    }
    jobs_in_hand_.fetch_sub(1);
  }
  batch.clear();
}

}  // namespace zuza
