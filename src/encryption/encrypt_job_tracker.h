#pragma once
// What the encryption pipe's stop steps wait for, kept apart from the pipe so
// that its jobs may outlive it: a job deleted after the pipe (left in the
// completion queue of a thread that stopped, then deleted with the pool)
// still lowers the counters of a live tracker.
//
// EncryptPipeJob is the base of the pipe's jobs: it counts itself in the
// tracker from construction until its Run has ended or it is deleted unrun.
// Only a job whose Run is pending can still touch the pipe; once the stack's
// thread has stopped, the pipe may go when no run is pending even though
// finished jobs still wait for a completion that will never come.
//
// Threads: the counters are atomic; jobs are made on the stack's thread or
// the clean-up thread, run on the pipe's worker, completed on the stack's
// thread and deleted wherever the pool lets go of them.

#include <atomic>
#include <cstdint>
#include <memory>

#include "jobs/job_counter.h"
#include "jobs/worker_job.h"

namespace zuza {

class WorkerPool;

struct EncryptJobTracker {
  explicit EncryptJobTracker(std::weak_ptr<WorkerPool> pool) : jobs(std::move(pool)) {}

  // The pipe's jobs that are still alive, each counted by its wrapper.
  JobCounter jobs;
  // The pipe's jobs whose Run has neither ended nor been skipped.
  std::atomic<int64_t> runs_pending{0};
};

class EncryptPipeJob : public Worker::Job {
 public:
  EncryptPipeJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index);
  ~EncryptPipeJob() override;

  // RunOnWorker, then the job no longer counts as pending.
  bool Run() final;
  int64_t GetWorkerHint() const final { return worker_index_; }

 protected:
  virtual void RunOnWorker() = 0;

 private:
  void EndRun();

  std::shared_ptr<EncryptJobTracker> tracker_;
  const int64_t worker_index_;
  bool run_pending_ = true;
};

}  // namespace zuza
