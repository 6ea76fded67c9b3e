#include "jobs/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "jobs/worker_job.h"

namespace zuza {

namespace {

size_t CountWorkers(int32_t worker_threads_count) {
  if (worker_threads_count > 0) return static_cast<size_t>(worker_threads_count);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace

WorkerPool::WorkerPool(int32_t worker_threads_count)
    : default_completion_queue_(Worker::Job::kUnsetCompletionQueue) {
  const size_t count = CountWorkers(worker_threads_count);
  workers_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    workers_.push_back(std::make_shared<Worker>(this));
    workers_.back()->Start();
  }
}

WorkerPool::~WorkerPool() {
  // The workers go first: a running worker may still deliver to the queues.
  workers_.clear();
}

void WorkerPool::AddJob(Worker::JobPtr& job, uint32_t queue_id) {
  if (!accepting_.load()) return;
  job->SetCompletionQueue(queue_id);
  ChooseWorker(job->GetWorkerHint()).AddJob(job, true);
}

void WorkerPool::AddJob(Worker::JobPtr& job) {
  AddJob(job, GetDefaultCompletionQueue());
  job.reset();
}

Worker& WorkerPool::ChooseWorker(int64_t hint) {
  if (hint != -1) {
    const uint64_t last = workers_.size() - 1;
    return *workers_[std::min(static_cast<uint64_t>(hint), last)];
  }
  // Loads are read worker by worker without a pool-wide lock: two concurrent
  // submissions may pick the same worker.
  Worker* chosen = workers_.front().get();
  uint64_t least = UINT64_MAX;
  for (const std::shared_ptr<Worker>& worker : workers_) {
    const uint64_t load = worker->GetLoad();
    if (load == 0) return *worker;
    if (load < least) {
      least = load;
      chosen = worker.get();
    }
  }
  return *chosen;
}

void WorkerPool::RunAsync(std::function<void()> work, std::function<void()> complete) {
  // An empty closure would throw from a worker thread, where nothing catches.
  if (!LOG_ASSERT(work && complete)) return;

  class AnonJob : public Worker::Job {
   public:
    AnonJob(std::function<void()> work, std::function<void()> complete)
        : work_(std::move(work)), complete_(std::move(complete)) {}
    bool Run() override {
      work_();
      return true;
    }
    void Complete() override { complete_(); }

   private:
    std::function<void()> work_;
    std::function<void()> complete_;
  };

  Worker::JobPtr job(new AnonJob(std::move(work), std::move(complete)));
  AddJob(job);
}

std::future<void> WorkerPool::RunAsync(std::function<void()> work) {
  class AnonJob : public Worker::Job {
   public:
    explicit AnonJob(std::packaged_task<void()> task) : task_(std::move(task)) {}
    bool Run() override {
      task_();
      return true;
    }
    void Complete() override {}

   private:
    std::packaged_task<void()> task_;
  };

  std::packaged_task<void()> task(std::move(work));
  std::future<void> future = task.get_future();
  Worker::JobPtr job(new AnonJob(std::move(task)));
  AddJob(job);
  return future;
}

void WorkerPool::Stop() {
  accepting_.store(false);
  for (const std::shared_ptr<Worker>& worker : workers_) worker->StopIfRunning();
}

}  // namespace zuza
