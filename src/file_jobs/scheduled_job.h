#pragma once
// ScheduledJob: a kind of files-controller job run as a periodic task of the
// core message thread, never two jobs of the kind alive at once. When the
// task is due and a job of the previous run still exists (queued or
// running), the task stays armed and tries again on its next tick; otherwise
// make_job builds and queues one.
//
// ScheduledJob::Worker is the mix-in base of the jobs it builds; whoever
// builds one binds it at once, and it counts as alive until destroyed. A
// ScheduledJob may be replaced (its owner re-creates its tasks) while a job
// it made still lives: the job then finds no ScheduledJob any more, and its
// end changes only the count it shared with the old one.
//
// Threads: the core message thread under the core lock. A pool that discards
// a job at shutdown destroys it elsewhere: the count is then changed under
// the core lock.

#include <cstdint>
#include <functional>
#include <memory>

namespace zuza {

class ScheduledTask;

class ScheduledJob {
 public:
  class Worker;

  // interval: asked each time the task arms itself. name: shown in the log;
  // lives as long as the program. Under the core lock.
  ScheduledJob(std::function<int32_t()> interval, std::function<void()> make_job, const char* name);
  ~ScheduledJob();
  ScheduledJob(const ScheduledJob&) = delete;
  ScheduledJob& operator=(const ScheduledJob&) = delete;

  // The task's callback: false while a job of the previous run is alive.
  // std::bad_function_call for an empty make_job.
  bool OnInvoke();

  const std::shared_ptr<ScheduledTask>& task() const { return task_; }
  int32_t alive() const { return count_->alive; }

 private:
  // Shared with the bound workers, which may outlive the ScheduledJob.
  struct Count {
    ScheduledJob* owner = nullptr;
    int32_t alive = 0;
  };

  std::shared_ptr<ScheduledTask> task_;
  std::shared_ptr<Count> count_;
  std::function<void()> make_job_;
};

class ScheduledJob::Worker {
 public:
  Worker() = default;
  virtual ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Counts the job as alive for its ScheduledJob, once.
  void Bind(ScheduledJob* owner);
  // Null until bound, and once the ScheduledJob is gone.
  ScheduledJob* GetScheduledJob() const { return count_ ? count_->owner : nullptr; }

 private:
  std::shared_ptr<Count> count_;
};

}  // namespace zuza
