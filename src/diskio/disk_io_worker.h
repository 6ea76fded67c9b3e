#pragma once
// DiskIOWorker: one thread of a disk I/O drive pool (diskio/disk_io.h). It is
// a Worker (same job list, mutex, wake event and completer) with a thread body
// of its own, which besides running jobs:
// - accounts its thread's busy time and kinds of work in the thread's
//   ThreadIoStats record (files/thread_io_stats.h), read by disk I/O for
//   its drive statistics;
// - runs each batch stably sorted by the jobs' IsBeforeOnDisk, so that disk
//   jobs of one file run in file order;
// - lets asynchronous jobs (IsAsync) wait after Run, without holding the
//   thread, until disk I/O marks them done (SetAsyncDone, then Wake); only
//   then do they go to the completer. While maxAsyncRequests jobs wait, an
//   asynchronous job at the front of the list is left there.
//
// Stopping: the thread finishes the job it runs and runs no other. With
// run-pending-on-stop (the service pool) it goes on delivering its waiting
// asynchronous jobs as they finish; otherwise it calls CancelAsync once on
// each and deletes them, uncompleted, as they finish. Either way it ends only
// once none of its asynchronous requests is in flight. Jobs not run are
// deleted without Complete.
//
// Threads: as Worker. GetCurrentJob on the worker's own thread only (disk I/O
// reads it when a running job issues a request); the other accessors from any
// thread. The ThreadIoStats record of the thread exists from Start until the
// worker is destroyed.

#include <cstdint>
#include <list>
#include <string>

#include "files/drive_info.h"
#include "jobs/worker.h"
#include "settings/settings_view.h"

namespace zuza {

struct ThreadIoStats;

class DiskIOWorker : public Worker {
 public:
  // A limit of 0 counts as 1: no asynchronous job could ever be taken. A
  // setting widened from a negative number is so large that it means none.
  // settings gives the drive priority the start line names.
  DiskIOWorker(Completer* completer, std::string path, int64_t drive_id, DriveType drive_type,
               uint64_t max_async_requests, SettingsView settings);
  ~DiskIOWorker() override;

  // Starts the thread as Worker::Start does and takes its ThreadIoStats
  // record; returns the thread's id.
  uint64_t Start() override;
  uintptr_t Run() override;

  int64_t GetDriveId() const { return drive_id_; }
  DriveType GetDriveType() const { return drive_type_; }
  const std::string& GetPath() const { return path_; }
  // Null before Start.
  ThreadIoStats* GetIoStats() const { return io_stats_; }
  // The job the thread runs now, or ran last.
  Job* GetCurrentJob() const { return current_job_; }
  // Jobs queued and not yet taken by the thread.
  uint64_t GetPendingJobCount();
  // On a disk-I/O thread, the number of the batch it runs now: every job of
  // one batch was taken from the queue at once, so all of them were queued,
  // and none finished, before the first of them ran. Never 0 on a disk-I/O
  // thread; 0 on any other.
  static uint64_t CurrentBatch();

 private:
  using JobList = std::list<JobPtr>;

  // Takes the whole job list into the batch, unless the limit of waiting jobs
  // is reached and the list starts with an asynchronous job.
  void TakeJobs(JobList& batch, size_t waiting_count);
  // Runs the batch from the front. True when it stopped early to let waiting
  // asynchronous jobs be delivered, the rest of the batch back in the list.
  bool RunDiskBatch(JobList& batch, JobList& waiting, ThreadIoStats& stats);
  // Hands on the waiting jobs whose asynchronous work is done.
  void DeliverFinished(JobList& waiting);
  // One pass of the stopped thread; true while asynchronous jobs still wait.
  bool SettleAtStop(JobList& batch, JobList& waiting, bool& cancelled);

  const int64_t drive_id_;
  const DriveType drive_type_;
  const std::string path_;
  const uint64_t max_async_requests_;
  const SettingsView settings_;
  ThreadIoStats* io_stats_ = nullptr;  // set by Start, before the owner shares the worker
  Job* current_job_ = nullptr;         // the worker's thread only
};

}  // namespace zuza
