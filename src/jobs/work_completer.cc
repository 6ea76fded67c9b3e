#include "jobs/work_completer.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "jobs/worker_job.h"

namespace zuza {

WorkCompleter::~WorkCompleter() = default;

uint32_t WorkCompleter::RegisterCompletionQueue(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t id = next_id_++;
  queues_[id].wake = std::move(wake);
  LogMasked(kLogFiles, "register completion queue with id %u", id);
  return id;
}

void WorkCompleter::UnregisterCompletionQueue(uint32_t id) {
  std::vector<Worker::JobPtr> undelivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QueueRecord& record = queues_[id];
    record.wake = nullptr;
    undelivered.swap(record.finished);
    LogMasked(kLogFiles, "unregister completion queue with id %u", id);
  }
}

void WorkCompleter::OnJobDone(Worker::JobPtr& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueRecord& record = queues_[job->GetCompletionQueue()];
  if (!record.wake) return;
  record.finished.push_back(std::move(job));
  record.wake();
}

void WorkCompleter::ProcessCompletions(uint32_t id) {
  std::vector<Worker::JobPtr> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queues_[id].finished);
  }
  std::stable_sort(batch.begin(), batch.end(),
                   [](const Worker::JobPtr& a, const Worker::JobPtr& b) { return a->IsBefore(b); });

  // Completions run without the mutex: workers keep delivering meanwhile, and
  // Complete may queue jobs or drain queues itself.
  std::vector<Worker::JobPtr> held_back;
  for (Worker::JobPtr& job : batch) {
    if (!job->ReadyToComplete()) {
      held_back.push_back(std::move(job));
      continue;
    }
    job->FinishActivity();
    job->Complete();
    job.reset();
  }
  if (held_back.empty()) return;

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Worker::JobPtr>& finished = queues_[id].finished;
  for (Worker::JobPtr& job : held_back) finished.push_back(std::move(job));
}

}  // namespace zuza
