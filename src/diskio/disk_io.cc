#include "diskio/disk_io.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "diskio/disk_io_worker.h"
#include "files/thread_io_stats.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/worker_job.h"
#include "platform/thread_record.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Loads up to this are reported as an idle disk.
constexpr double kLeastReportedLoad = 0.01;

}  // namespace

DiskIO::DiskIO(std::shared_ptr<TransferSettings> settings, SettingsView main_settings)
    : settings_(std::move(settings)),
      main_settings_(main_settings),
      core_queue_id_(Worker::Job::kUnsetCompletionQueue),
      monitor_(std::make_shared<JobActivityMonitor>(settings_->Get<int32_t>(kDetectStuckJobsTimeout))) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  // The service workers deliver their waiting asynchronous jobs when they
  // stop: the core thread is owed those completions.
  for (const std::shared_ptr<DiskIOWorker>& worker :
       CreateDrivePool(kServiceDriveId, std::string(), 1, nullptr).workers)
    worker->SetRunPendingOnStop(true);
  LogMaskedStrict(kLogFiles, "DISKIO[%p]: created", this);
}

DiskIO::~DiskIO() {
  std::map<int64_t, DrivePool> pools;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    pools.swap(pools_);
  }
  WorkerList workers;
  for (auto& [id, pool] : pools)
    for (std::shared_ptr<DiskIOWorker>& worker : pool.workers) workers.push_back(std::move(worker));
  ReleaseWorkers(std::move(workers));
  LogMaskedStrict(kLogFiles, "DISKIO[%p]: deleted", this);
}

void DiskIO::StopServiceThreads() {
  LogMaskedStrict(kLogFiles, "DISKIO[%p]: stopping service threads", this);
  WorkerList workers;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    workers = FindPool(kServiceDriveId).workers;
  }
  // Joined without the pools lock: the job a worker finishes may queue here.
  for (const std::shared_ptr<DiskIOWorker>& worker : workers) worker->StopIfRunning();
  LogMaskedStrict(kLogFiles, "DISKIO[%p]: service threads stopped", this);
}

int64_t DiskIO::GetDriveIdForPath(const std::string& path, uint64_t size) {
  // Probed before the lock that every queueing takes: probing reads the disk.
  const DriveInfo drive = ProbeDriveInfo(path);
  std::lock_guard<std::mutex> lock(pools_mutex_);
  CreateDrivePool(drive.id, path, size, &drive);
  return drive.id;
}

int64_t DiskIO::CreateAnonymousPool(uint64_t size) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  int64_t id;
  do {
    id = std::rand() / 2 + kFirstAnonymousDriveId;
  } while (pools_.contains(id));
  CreateDrivePool(id, std::string(), size, nullptr);
  return id;
}

DiskIO::DrivePool& DiskIO::CreateDrivePool(int64_t drive_id, const std::string& path, uint64_t size,
                                           const DriveInfo* probe) {
  auto existing = pools_.find(drive_id);
  if (existing != pools_.end()) {
    // A pool never shrinks; it keeps its first creator's type.
    DrivePool& pool = existing->second;
    const uint64_t count = pool.workers.size();
    if (count < size) {
      LogMaskedStrict(kLogFiles,
                      "DISKIO[%p]: Resize diskio pool for drive with id %Lu, path: %s, old size: %Lu, "
                      "new size: %Lu",
                      this, static_cast<uint64_t>(drive_id), path.c_str(), count, size);
      AddWorkers(pool.workers, drive_id, path, pool.workers.front()->GetDriveType(), size - count);
    }
    return pool;
  }

  // An explicit id whose path lies on another drive (the service pool's
  // empty path) has no known type.
  DriveType type = DriveType::kUnknown;
  if (drive_id < kFirstAnonymousDriveId) {
    const DriveInfo drive = probe ? *probe : ProbeDriveInfo(path);
    if (drive.id == drive_id) type = drive.type;
  }
  size = std::max<uint64_t>(size, type == DriveType::kCloud ? kCloudDriveWorkers : 1);
  LogMaskedStrict(kLogFiles,
                  "DISKIO[%p]: Create diskio pool for drive with id %Lu, path: %s, type: %d, size: %Lu", this,
                  static_cast<uint64_t>(drive_id), path.c_str(), static_cast<int32_t>(type), size);
  DrivePool& pool = pools_[drive_id];
  AddWorkers(pool.workers, drive_id, path, type, size);
  return pool;
}

void DiskIO::AddWorkers(WorkerList& workers, int64_t drive_id, const std::string& path, DriveType type,
                        uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    // Widened with its sign: a negative setting means no limit.
    const auto max_async_requests =
        static_cast<uint64_t>(static_cast<int64_t>(settings_->Get<int32_t>(kAsyncIoMaxRequests)));
    auto worker =
        std::make_shared<DiskIOWorker>(this, path, drive_id, type, max_async_requests, main_settings_);
    const uint64_t thread_id = worker->Start();
    workers.push_back(worker);
    std::lock_guard<std::mutex> lock(thread_workers_mutex_);
    thread_workers_[thread_id] = worker.get();
  }
}

void DiskIO::RemoveDrivePool(int64_t drive_id) {
  WorkerList workers;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    auto pool = pools_.find(drive_id);
    if (pool == pools_.end()) return;
    workers = std::move(pool->second.workers);
    pools_.erase(pool);
  }
  ReleaseWorkers(std::move(workers));
}

void DiskIO::ReleaseWorkers(WorkerList workers) {
  for (const std::shared_ptr<DiskIOWorker>& worker : workers) worker->StopIfRunning();
  {
    // A completing request wakes its worker under the async lock, after
    // marking the job done: once the lock is ours, no such wake-up of these
    // joined workers is still under way.
    std::lock_guard<std::mutex> async_lock(async_mutex_);
    std::lock_guard<std::mutex> lock(thread_workers_mutex_);
    for (const std::shared_ptr<DiskIOWorker>& worker : workers) {
      auto entry = thread_workers_.find(worker->GetThreadId());
      // A thread started since the join may have been given the same id.
      if (entry != thread_workers_.end() && entry->second == worker.get()) thread_workers_.erase(entry);
    }
  }
  workers.clear();
}

void DiskIO::AddJob(Worker::JobPtr& job, int64_t drive_id, bool wake) {
  Worker::JobPtr refused;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    const int64_t hint = job->GetWorkerHint();
    auto pool = pools_.find(drive_id);
    if (pool != pools_.end() && !pool->second.workers.empty()) {
      PickWorker(pool->second, hint).AddJob(job, wake);
      return;
    }
    refused = std::move(job);
  }
  LogLine("DISKIO[%p]: no disk thread for drive id %Lu, job %s deleted", this,
          static_cast<uint64_t>(drive_id), refused->GetTypeName());
}

void DiskIO::AddJobWakingAtPassEnd(Worker::JobPtr& job, int64_t drive_id) {
  if (!pass_end_waker_.load()) {
    AddJob(job, drive_id, true);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    if (std::find(held_drives_.begin(), held_drives_.end(), drive_id) == held_drives_.end())
      held_drives_.push_back(drive_id);
  }
  wakes_held_.store(true);
  AddJob(job, drive_id, false);
}

void DiskIO::SetPassEndWaker(bool present) { pass_end_waker_.store(present); }

void DiskIO::WakeHeldWorkers() {
  if (!wakes_held_.exchange(false)) return;
  std::vector<int64_t> drives;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    drives.swap(held_drives_);
  }
  for (const int64_t drive : drives) WakeDrivePool(drive);
}

void DiskIO::QueueJob(Worker::JobPtr& job) {
  const uint32_t queue = core_queue_id_.load();
  if (queue == Worker::Job::kUnsetCompletionQueue) {
    Worker::JobPtr refused = std::move(job);
    LogLine("DISKIO[%p]: no core completion queue, job %s deleted", this, refused->GetTypeName());
    return;
  }
  job->SetCompletionQueue(queue);
  AddJob(job, kServiceDriveId, true);
}

void DiskIO::SetCoreQueueId(uint32_t id) {
  core_queue_id_.store(id);
}

const DiskIO::DrivePool& DiskIO::FindPool(int64_t drive_id) const {
  static const DrivePool kNoPool;
  auto pool = pools_.find(drive_id);
  return pool == pools_.end() ? kNoPool : pool->second;
}

uint64_t DiskIO::NextWorker(DrivePool& pool) {
  const uint64_t count = pool.workers.size();
  const uint64_t next = ++pool.nextWorker % count;
  if (pool.workers.front()->GetDriveType() != DriveType::kCloud) return next;
  uint64_t best = next;
  uint64_t best_load = pool.workers[next]->GetLoad();
  for (uint64_t step = 1; step < count && best_load > 0; ++step) {
    const uint64_t index = (next + step) % count;
    const uint64_t load = pool.workers[index]->GetLoad();
    if (load < best_load) {
      best = index;
      best_load = load;
    }
  }
  return best;
}

DiskIOWorker& DiskIO::PickWorker(DrivePool& pool, int64_t hint) {
  const uint64_t count = pool.workers.size();
  if (hint == -1) return *pool.workers[NextWorker(pool)];
  // Negative hints and hints past the end name the last worker.
  return *pool.workers[std::min(static_cast<uint64_t>(hint), count - 1)];
}

int64_t DiskIO::PickFreeWorker(int64_t drive_id) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  auto pool = pools_.find(drive_id);
  if (pool == pools_.end() || pool->second.workers.empty() ||
      pool->second.workers.front()->GetDriveType() != DriveType::kCloud) {
    return -1;
  }
  return static_cast<int64_t>(NextWorker(pool->second));
}

double DiskIO::PoolLoad(const DrivePool& pool) {
  double load = 0;
  for (const std::shared_ptr<DiskIOWorker>& worker : pool.workers)
    load += worker->GetIoStats()->loadMeter.GetLoad();
  return load;
}

template <typename Total, typename Count>
Total DiskIO::SumOverPool(int64_t drive_id, Count count) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  Total total = 0;
  for (const std::shared_ptr<DiskIOWorker>& worker : FindPool(drive_id).workers) total += count(*worker);
  return total;
}

uint64_t DiskIO::GetPendingJobCount(int64_t drive_id) {
  return SumOverPool<uint64_t>(drive_id, [](DiskIOWorker& worker) { return worker.GetPendingJobCount(); });
}

double DiskIO::GetDriveLoad(int64_t drive_id) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  return PoolLoad(FindPool(drive_id));
}

DiskIO::DriveSpeeds DiskIO::GetDriveSpeeds(int64_t drive_id) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  DriveSpeeds speeds;
  // The first channel of a thread's meter counts bytes written, the second
  // bytes read.
  for (const std::shared_ptr<DiskIOWorker>& worker : FindPool(drive_id).workers) {
    const SpeedMeter& meter = worker->GetIoStats()->speedMeter;
    speeds.read += meter.GetUpSpeed();
    speeds.write += meter.GetDownSpeed();
  }
  return speeds;
}

uint32_t DiskIO::GetDriveIoKinds(int64_t drive_id) {
  return SumOverPool<uint32_t>(drive_id,
                               [](DiskIOWorker& worker) { return worker.GetIoStats()->ioKindsLastSecond.load(); });
}

uint32_t DiskIO::GetActiveWorkerCount(int64_t drive_id) {
  return SumOverPool<uint32_t>(drive_id, [](DiskIOWorker& worker) {
    return worker.GetIoStats()->ioKindsLastSecond.load() != 0 ? 1u : 0u;
  });
}

DriveType DiskIO::GetDriveType(int64_t drive_id) {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  const WorkerList& workers = FindPool(drive_id).workers;
  return workers.empty() ? DriveType::kUnknown : workers.front()->GetDriveType();
}

std::map<int64_t, double> DiskIO::GetDriveLoads() {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  std::map<int64_t, double> loads;
  for (const auto& [id, pool] : pools_)
    if (id < kFirstAnonymousDriveId) loads[id] = PoolLoad(pool);
  return loads;
}

double DiskIO::GetMaxDriveLoad() {
  double most = 0;
  for (const auto& [id, load] : GetDriveLoads()) most = std::max(most, load);
  return most > kLeastReportedLoad ? most : 0;
}

bool DiskIO::WakeDrivePool(int64_t drive_id) {
  WorkerList workers;
  {
    std::lock_guard<std::mutex> lock(pools_mutex_);
    workers = FindPool(drive_id).workers;
  }
  for (const std::shared_ptr<DiskIOWorker>& worker : workers) worker->Wake();
  return !workers.empty();
}

void DiskIO::SecondsTick() {
  std::lock_guard<std::mutex> lock(pools_mutex_);
  for (const auto& [id, pool] : pools_) {
    for (const std::shared_ptr<DiskIOWorker>& worker : pool.workers) {
      ThreadIoStats& stats = *worker->GetIoStats();
      stats.speedMeter.Update();
      // A job running across the tick counts in both seconds.
      stats.ioKindsLastSecond.store(stats.ioKindRunning.load() | stats.ioKindsSeen.exchange(0));
    }
  }
  monitor_->DetectStuckJobs();
}

DiskIOWorker* DiskIO::GetCurrentWorker() {
  std::lock_guard<std::mutex> lock(thread_workers_mutex_);
  auto entry = thread_workers_.find(CurrentThreadId());
  return entry == thread_workers_.end() ? nullptr : entry->second;
}

void DiskIO::OnRequestIssued(uintptr_t request_id, int, CompletionRoutine) {
  std::lock_guard<std::mutex> lock(async_mutex_);
  DiskIOWorker* worker = GetCurrentWorker();
  // Only a job running on a disk thread may issue requests: nobody else could
  // be told of their end.
  if (!LOG_ASSERT(worker && worker->GetCurrentJob())) return;
  async_requests_.try_emplace(request_id, AsyncRequest{worker, worker->GetCurrentJob()});
}

void DiskIO::OnRequestCompleted(uintptr_t request_id) {
  std::lock_guard<std::mutex> lock(async_mutex_);
  auto request = async_requests_.find(request_id);
  if (request == async_requests_.end()) return;
  // The job may be handed on and deleted as soon as it is marked; the worker
  // lives until the async lock is free again (ReleaseWorkers).
  request->second.job->SetAsyncDone(true);
  request->second.worker->Wake();
  async_requests_.erase(request);
}

}  // namespace zuza
