#pragma once
// WorkerPool: the process-wide pool of general worker threads, for work that
// must not run on the owner threads. It owns N started workers, gives each
// job to the least-loaded one (or to the one its hint names), and, being a
// WorkCompleter, delivers the finished jobs to their owners' completion
// queues. Disk work goes to disk I/O's per-drive pools instead.
//
// Threads: AddJob and RunAsync from any thread; Stop from the core message
// thread, which also sets the default completion queue when it registers its
// queues, before anyone submits jobs with it. A submission racing with Stop
// must be excluded by its caller. Once stopped the pool refuses every job and
// cannot be restarted; a job cannot be withdrawn once given to it. Made with
// std::make_shared and shared by its users.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "jobs/work_completer.h"
#include "jobs/worker.h"

namespace zuza {

class WorkerPool final : public WorkCompleter {
 public:
  // worker_threads_count is the global setting of that name: 0 (or less)
  // starts one worker per online processor, and at least one.
  explicit WorkerPool(int32_t worker_threads_count);
  // Stops the workers still running (their queued jobs deleted), then
  // deletes the jobs still in completion queues, all without completion.
  ~WorkerPool();

  // Refused jobs (the pool is stopped) stay in the caller's pointer.
  void AddJob(Worker::JobPtr& job, uint32_t queue_id);
  // With the default completion queue; a refused job is deleted.
  void AddJob(Worker::JobPtr& job);
  // work runs on a pool thread, complete later on the default queue's owner
  // thread. Neither runs once the pool is stopped. Both must be non-empty.
  void RunAsync(std::function<void()> work, std::function<void()> complete);
  // The future is ready once work has run on a pool thread (carrying what it
  // threw); once the pool is stopped it reports a broken promise.
  std::future<void> RunAsync(std::function<void()> work);

  // New jobs are refused from now on; then every worker finishes the batch it
  // runs and is joined, its queued jobs deleted without running.
  void Stop();

  void SetDefaultCompletionQueue(uint32_t id) { default_completion_queue_.store(id); }
  uint32_t GetDefaultCompletionQueue() const { return default_completion_queue_.load(); }
  // Fixed after construction, in creation order.
  const std::vector<std::shared_ptr<Worker>>& GetWorkers() const { return workers_; }

 private:
  Worker& ChooseWorker(int64_t hint);

  std::atomic<bool> accepting_{true};
  std::vector<std::shared_ptr<Worker>> workers_;
  std::atomic<uint32_t> default_completion_queue_;
};

}  // namespace zuza
