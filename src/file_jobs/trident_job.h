#pragma once
// TridentJob: an entry job whose work is split into phases on different
// threads: a setup phase on the core thread, then any sequence of disk-I/O
// and worker-pool phases, each choosing the next by its JobState, and a
// completion on the core thread. The job moves itself from pool to pool
// without going back to the core thread; a pool that is gone meanwhile ends
// the job at once with aborted set, and Complete must then take the work as
// not done.
//
// Threads: phases never overlap; only the running phase touches the job.
// SetupPhase and Complete run under the core lock; the other phases must not
// touch the controller's trees.

#include <cstdint>
#include <memory>
#include <string_view>

#include "file_jobs/base_entry_job.h"

namespace zuza {

class RunContext;

class TridentJob : public BaseEntryJob {
 public:
  // No services: a job that never leaves the core thread.
  TridentJob() = default;
  // The folder root of the controller.
  explicit TridentJob(const FilesControllerAccess& controller);
  TridentJob(const FilesControllerAccess& controller, std::string_view absolute_path);
  TridentJob(const FilesControllerAccess& controller, VavoFileEntry* entry);
  TridentJob(const FilesControllerAccess& controller, std::string_view path, VavoFileEntryRef entry);
  TridentJob(const TridentJob& other) = default;

  virtual JobState SetupPhase(FilesControllerAccess* controller) = 0;
  virtual JobState DiskPhase(FilesControllerAccess* controller) = 0;
  // After an asynchronous disk request ended.
  virtual JobState AsyncIoPhase(FilesControllerAccess* controller);
  virtual JobState WorkerPhase(FilesControllerAccess* controller) = 0;
  // The disk-I/O priority of a disk phase: above 0 wakes the drive's worker
  // at once, 0 lets it find the job on its next pass.
  virtual int32_t GetDiskPriority(FilesControllerAccess* controller, const RunContext& services) = 0;
  // The drive of a disk phase; the folder's by default.
  virtual int64_t GetDriveId(FilesControllerAccess* controller);

  void SetCompletionQueue(uint32_t id) override;
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  bool ResumeAfterAsyncIo(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Hands the job to the pool that its last phase asked for: false when it
  // went (it belongs to that pool now), true when it is to complete.
  bool Dispatch(FilesControllerAccess* controller);

  // The JobState of the last phase.
  int32_t state = 0;
  // The folder's settings, disk I/O and worker pool.
  std::shared_ptr<const RunContext> services;
  // The pool the next phase needed no longer existed.
  bool aborted = false;
  // Where the completion goes, whichever pool ran the job last.
  int64_t first_completion_queue = -1;
};

}  // namespace zuza
