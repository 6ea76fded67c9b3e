#pragma once
// DiskIO: runs disk jobs on threads that belong to a drive. It keeps one pool
// of DiskIOWorker threads (diskio/disk_io_worker.h) per drive id, and a job
// queued for an id runs on a worker of that id's pool. Being a WorkCompleter,
// it carries every finished job to its completion queue; being the AsyncIO of
// asynchronous file handles (diskio/async_io.h), it learns which job issued
// each request and wakes that job's worker when the request is over.
//
// Drive ids: -2 the service pool (one worker, made by the constructor, for
// QueueJob and for users that queue on -2 themselves), -1 every path whose
// drive the probe cannot identify, below 2^51 the drives of ProbeDriveInfo
// (files/drive_info.h), from 2^51 the anonymous pools. Every id below 2^51
// counts as a drive in the statistics. Pools grow on demand, never shrink,
// and go only through RemoveDrivePool or the destructor, which stop and join
// their threads after letting go of the pools lock, so a job still running on
// them may queue jobs here meanwhile.
//
// A cloud drive's pool has at least kCloudDriveWorkers workers, and a job
// without a hint goes to its least loaded one: each request a job sends
// holds its worker until the service answers, so one slow answer must
// leave workers for the folder's other entries.
//
// Threads: every operation from any thread, except SecondsTick (the core
// message thread, once a second) and OnRequestIssued (a disk worker's thread,
// while the job that issues the request runs). Lock order: the pools lock
// before the thread map's lock, a worker's mutex and the monitor's; the async
// lock before the thread map's lock and a worker's wake event; the pools lock
// and the async lock are never held together. Made with std::make_shared;
// the core manager owns it and stops its service threads before letting go.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diskio/async_io.h"
#include "files/drive_info.h"
#include "jobs/work_completer.h"
#include "jobs/worker.h"
#include "settings/settings_view.h"

namespace zuza {

class DiskIOWorker;
class JobActivityMonitor;
class TransferSettings;

class DiskIO final : public WorkCompleter, public AsyncIO {
 public:
  static constexpr int64_t kServiceDriveId = -2;
  static constexpr int64_t kUnknownDriveId = -1;
  static constexpr int64_t kFirstAnonymousDriveId = int64_t{1} << 51;
  static constexpr uint64_t kCloudDriveWorkers = 4;

  // Byte rates of a drive's workers, from their threads' speed meters.
  struct DriveSpeeds {
    uint64_t read = 0;
    uint64_t write = 0;
  };

  // settings is the global store: it gives async_io_max_requests and
  // detect_stuck_jobs_timeout; main_settings is handed to the workers.
  // Builds the service pool.
  DiskIO(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);
  // Stops and joins every worker; jobs not yet completed are deleted.
  ~DiskIO();
  DiskIO(const DiskIO&) = delete;
  DiskIO& operator=(const DiskIO&) = delete;

  // Stops the service pool's workers after they deliver their waiting
  // asynchronous jobs; other pools keep running.
  void StopServiceThreads();

  // The id of the drive that holds the path; its pool is made or grown to at
  // least size workers (0 counts as 1).
  int64_t GetDriveIdForPath(const std::string& path, uint64_t size);
  // A new pool of its own, under an id from 2^51 that no pool has now.
  int64_t CreateAnonymousPool(uint64_t size);
  // Stops and joins the pool's workers; jobs they have not run are deleted.
  void RemoveDrivePool(int64_t drive_id);

  // For work that must stay on one worker while any of it is queued or
  // running: the hint of the worker a job without one would get now on a
  // cloud drive's pool (its least loaded), -1 for any other pool (it picks
  // in turn).
  int64_t PickFreeWorker(int64_t drive_id);
  // Takes the job, whose completion queue must be set, and queues it on a
  // worker of the drive's pool (the one its GetWorkerHint names, or the next
  // in turn). Without wake it waits for the worker's next pass. A job for a
  // drive id without a pool is logged and deleted.
  void AddJob(Worker::JobPtr& job, int64_t drive_id, bool wake);
  // AddJob for the core message thread's background work: the worker is
  // woken at the end of the thread's pass (WakeHeldWorkers), so the jobs one
  // pass starts reach it as one batch, instead of a wake per job that, on a
  // busy machine, lets the worker take the thread's processor once per job.
  // Without such a thread (SetPassEndWaker) the worker is woken at once.
  void AddJobWakingAtPassEnd(Worker::JobPtr& job, int64_t drive_id);
  // Whether a message thread calls WakeHeldWorkers at the end of its passes.
  void SetPassEndWaker(bool present);
  // Wakes the workers given jobs by AddJobWakingAtPassEnd since the last call.
  void WakeHeldWorkers();
  // Takes the job and runs it on the service pool; it completes on the core
  // message thread. Until that thread's queue is known (SetCoreQueueId) the
  // job is logged and deleted without running.
  void QueueJob(Worker::JobPtr& job);
  // The core message thread's completion queue on this object;
  // Worker::Job::kUnsetCompletionQueue until it is set.
  void SetCoreQueueId(uint32_t id);
  uint32_t GetCoreQueueId() const { return core_queue_id_.load(); }

  // Queries: a drive id without a pool has no workers, so they answer 0.
  // Jobs queued on the drive and not yet taken by a worker.
  uint64_t GetPendingJobCount(int64_t drive_id);
  // Sum of the workers' busy fractions: up to n for n workers.
  double GetDriveLoad(int64_t drive_id);
  DriveSpeeds GetDriveSpeeds(int64_t drive_id);
  // Arithmetic sum over the workers of the kinds of work (GetIoKind bits)
  // each did in the last second.
  uint32_t GetDriveIoKinds(int64_t drive_id);
  // The workers that did some kind of work in the second the last SecondsTick
  // closed.
  uint32_t GetActiveWorkerCount(int64_t drive_id);
  // The type of the pool's first worker.
  DriveType GetDriveType(int64_t drive_id);
  // GetDriveLoad of every pool under 2^51.
  std::map<int64_t, double> GetDriveLoads();
  // The largest of GetDriveLoads when above 0.01, else 0.
  double GetMaxDriveLoad();
  // Wakes the pool's workers; false when it has none.
  bool WakeDrivePool(int64_t drive_id);

  // Once a second: recomputes the workers' speeds, rolls their kinds of work
  // and looks for stuck jobs.
  void SecondsTick();

  void OnRequestIssued(uintptr_t request_id, int fd, CompletionRoutine routine) override;
  void OnRequestCompleted(uintptr_t request_id) override;

 private:
  using WorkerList = std::vector<std::shared_ptr<DiskIOWorker>>;

  struct DrivePool {
    WorkerList workers;  // in creation order
    uint64_t nextWorker = 0;
  };
  struct AsyncRequest {
    DiskIOWorker* worker;
    Worker::Job* job;
  };

  // Pools lock held. Returns the id's pool, made or grown to size workers.
  // probe is what ProbeDriveInfo said of the path, when it was asked already.
  DrivePool& CreateDrivePool(int64_t drive_id, const std::string& path, uint64_t size,
                             const DriveInfo* probe);
  // Pools lock held: makes and starts count workers and maps their threads.
  void AddWorkers(WorkerList& workers, int64_t drive_id, const std::string& path, DriveType type,
                  uint64_t count);
  // Pools lock held. The pool of the id, or an empty one.
  const DrivePool& FindPool(int64_t drive_id) const;
  // Pools lock held; the pool has workers.
  static DiskIOWorker& PickWorker(DrivePool& pool, int64_t hint);
  // Pools lock held; the pool has workers. The next in turn, or on a cloud
  // drive the least loaded from the next in turn on.
  static uint64_t NextWorker(DrivePool& pool);
  // Pools lock held: the sum of the workers' busy fractions.
  static double PoolLoad(const DrivePool& pool);
  // Takes the pools lock: the sum of count(worker) over the workers of the
  // drive's pool.
  template <typename Total, typename Count>
  Total SumOverPool(int64_t drive_id, Count count);
  // The worker that runs on the calling thread, or null.
  DiskIOWorker* GetCurrentWorker();
  // Pools lock not held: stops and joins the workers, then lets go of them.
  void ReleaseWorkers(WorkerList workers);

  std::map<int64_t, DrivePool> pools_;  // guarded by pools_mutex_
  std::mutex thread_workers_mutex_;
  std::map<uint64_t, DiskIOWorker*> thread_workers_;  // guarded by thread_workers_mutex_
  const std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  std::mutex pools_mutex_;
  std::atomic<uint32_t> core_queue_id_;
  std::atomic<bool> pass_end_waker_{false};
  std::atomic<bool> wakes_held_{false};
  std::vector<int64_t> held_drives_;  // guarded by pools_mutex_
  std::map<uintptr_t, AsyncRequest> async_requests_;  // guarded by async_mutex_
  std::mutex async_mutex_;
  const std::shared_ptr<JobActivityMonitor> monitor_;
};

}  // namespace zuza
