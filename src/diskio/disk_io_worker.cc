#include "diskio/disk_io_worker.h"

#include <utility>

#include "base/log.h"
#include "files/thread_io_stats.h"
#include "jobs/worker_job.h"
#include "platform/event_object.h"
#include "platform/thread_name.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

// The thread wakes at least this often even when nobody signals it.
constexpr uint32_t kIdleWaitMs = 5000;

// Counts the batches this thread has taken; see CurrentBatch.
thread_local uint64_t t_batch = 0;

}  // namespace

DiskIOWorker::DiskIOWorker(Completer* completer, std::string path, int64_t drive_id, DriveType drive_type,
                           uint64_t max_async_requests, SettingsView settings)
    : Worker(completer),
      drive_id_(drive_id),
      drive_type_(drive_type),
      path_(std::move(path)),
      max_async_requests_(max_async_requests == 0 ? 1 : max_async_requests),
      settings_(settings) {}

DiskIOWorker::~DiskIOWorker() {
  StopIfRunning();
  if (io_stats_) ThreadIoStatsRegistry::Get().Release(thread_id_);
}

uint64_t DiskIOWorker::Start() {
  const uint64_t id = Worker::Start();
  io_stats_ = &ThreadIoStatsRegistry::Get().Hold(id);
  return id;
}

uint64_t DiskIOWorker::GetPendingJobCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

uint64_t DiskIOWorker::CurrentBatch() { return t_batch; }

uintptr_t DiskIOWorker::Run() {
  SetCurrentThreadName("disk-io");
  // Scheduling and I/O priorities stay the process's; the setting only
  // names what the thread would ask for.
  LogMaskedStrict(kLogFiles, "DISK_WORKER[%p]: diskio thread start, drive_id = %Lu, priority = %s", this,
                  static_cast<uint64_t>(drive_id_), settings_->disk_low_priority.load() ? "low" : "normal");
  const uint64_t self = CurrentThreadId();
  ThreadIoStats& stats = ThreadIoStatsRegistry::Get().Hold(self);

  JobList batch;
  JobList waiting;  // asynchronous jobs past Run, in the order they started
  bool more_work = false;
  bool cancelled = false;
  for (;;) {
    if (!more_work || !waiting.empty()) {
      stats.loadMeter.BeginIdle();
      WaitEventObject(wake_event_, kIdleWaitMs);
      stats.loadMeter.EndIdle();
    }
    TakeJobs(batch, waiting.size());
    if (!record_.active) {
      if (SettleAtStop(batch, waiting, cancelled)) continue;
      break;
    }
    batch.sort([](const JobPtr& a, const JobPtr& b) { return a->IsBeforeOnDisk(b); });
    ++t_batch;
    if (!batch.empty()) more_work = RunDiskBatch(batch, waiting, stats);
    DeliverFinished(waiting);
    jobs_in_hand_.store(0);
    batch.clear();
  }

  jobs_in_hand_.store(0);
  batch.clear();
  LogMaskedStrict(kLogFiles, "DISK_WORKER[%p]: diskio thread stop, drive_id = %Lu", this,
                  static_cast<uint64_t>(drive_id_));
  ThreadIoStatsRegistry::Get().Release(self);
  return 0;
}

void DiskIOWorker::TakeJobs(JobList& batch, size_t waiting_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool at_limit = waiting_count >= max_async_requests_ && !jobs_.empty() && jobs_.front()->IsAsync();
  if (!at_limit) batch.splice(batch.end(), jobs_);
  jobs_in_hand_.store(batch.size() + waiting_count);
}

bool DiskIOWorker::RunDiskBatch(JobList& batch, JobList& waiting, ThreadIoStats& stats) {
  while (!batch.empty() && record_.active) {
    JobPtr job = std::move(batch.front());
    batch.pop_front();
    // Asked before Run: a job that answers false from Run is no longer ours.
    const bool async = job->IsAsync();
    const uint32_t kind = static_cast<uint32_t>(job->GetIoKind());
    current_job_ = job.get();
    stats.ioKindRunning.store(kind);
    const bool done = job->Execute();
    stats.ioKindsSeen.fetch_or(kind);
    stats.ioKindRunning.store(0);

    if (!done) {
      (void)job.release();
      jobs_in_hand_.fetch_sub(1);
    } else if (async) {
      waiting.push_back(std::move(job));  // still in hand
    } else {
      completer_->OnJobDone(job);
      job.reset();
      jobs_in_hand_.fetch_sub(1);
    }

    // Finished asynchronous jobs go first: the rest of the batch returns to
    // the front of the list, ahead of jobs queued meanwhile.
    if (!batch.empty() && ((!async && !waiting.empty()) || waiting.size() >= max_async_requests_)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.splice(jobs_.begin(), batch);
      }
      jobs_in_hand_.store(waiting.size());
      return true;
    }
  }
  return false;
}

void DiskIOWorker::DeliverFinished(JobList& waiting) {
  for (auto entry = waiting.begin(); entry != waiting.end();) {
    if (!(*entry)->IsAsyncDone()) {
      ++entry;
      continue;
    }
    JobPtr job = std::move(*entry);
    entry = waiting.erase(entry);
    jobs_in_hand_.fetch_sub(1);
    if (job->OnAsyncDone()) {
      completer_->OnJobDone(job);
      job.reset();
    } else {
      (void)job.release();
    }
  }
}

bool DiskIOWorker::SettleAtStop(JobList& batch, JobList& waiting, bool& cancelled) {
  batch.clear();
  if (run_pending_on_stop_) {
    DeliverFinished(waiting);
  } else {
    if (!cancelled) {
      for (JobPtr& job : waiting) job->CancelAsync();
      cancelled = true;
    }
    // Deleted only once their requests are over: those still write into them.
    waiting.remove_if([](const JobPtr& job) { return job->IsAsyncDone(); });
  }
  return !waiting.empty();
}

}  // namespace zuza
