#include "file_jobs/trident_job.h"

#include "base/log.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "file_jobs/files_controller_access.h"
#include "jobs/worker_pool.h"

namespace zuza {

TridentJob::TridentJob(const FilesControllerAccess& controller) : services(controller.GetRunContext()) {}

TridentJob::TridentJob(const FilesControllerAccess& controller, std::string_view absolute_path)
    : BaseEntryJob(controller, absolute_path), services(controller.GetRunContext()) {}

TridentJob::TridentJob(const FilesControllerAccess& controller, VavoFileEntry* target)
    : BaseEntryJob(target), services(controller.GetRunContext()) {}

TridentJob::TridentJob(const FilesControllerAccess& controller, std::string_view relative_path,
                       VavoFileEntryRef target)
    : BaseEntryJob(relative_path, controller.GetPathSeparator(), std::move(target)),
      services(controller.GetRunContext()) {}

JobState TridentJob::AsyncIoPhase(FilesControllerAccess*) {
  return JobState::kSkip;
}

int64_t TridentJob::GetDriveId(FilesControllerAccess* controller) {
  return controller->GetDiskIoKey();
}

void TridentJob::SetCompletionQueue(uint32_t id) {
  if (first_completion_queue == -1) first_completion_queue = id;
  BaseEntryJob::SetCompletionQueue(id);
}

JobState TridentJob::Setup(FilesControllerAccess* controller) {
  const JobState next = SetupPhase(controller);
  state = static_cast<int32_t>(next);
  return next;
}

bool TridentJob::Perform(FilesControllerAccess* controller) {
  const JobState next = state == static_cast<int32_t>(JobState::kPerformDisk) ? DiskPhase(controller)
                                                                              : WorkerPhase(controller);
  state = static_cast<int32_t>(next);
  return Dispatch(controller);
}

bool TridentJob::ResumeAfterAsyncIo(FilesControllerAccess* controller) {
  state = static_cast<int32_t>(AsyncIoPhase(controller));
  return Dispatch(controller);
}

void TridentJob::Complete(FilesControllerAccess*) {}

bool TridentJob::Dispatch(FilesControllerAccess* controller) {
  switch (static_cast<JobState>(state)) {
    case JobState::kPerformDisk: {
      std::shared_ptr<DiskIO> disk_io = services ? services->disk_io() : nullptr;
      if (!disk_io) break;
      BaseEntryJob::SetCompletionQueue(static_cast<uint32_t>(first_completion_queue));
      const bool wake = GetDiskPriority(controller, *services) > 0;
      const int64_t drive = GetDriveId(controller);
      // From here on the job belongs to the disk worker.
      Worker::JobPtr self(this);
      disk_io->AddJob(self, drive, wake);
      return false;
    }
    case JobState::kPerform: {
      std::shared_ptr<WorkerPool> pool = services ? services->worker_pool() : nullptr;
      if (!pool) break;
      Worker::JobPtr self(this);
      pool->AddJob(self);
      return false;
    }
    case JobState::kComplete:
      return true;
    case JobState::kSkip:
      // Only the end of an asynchronous request may leave nothing to do.
      FATAL_ASSERT(IsAsync());
      return true;
    default:
      FATAL_ASSERT(false);
  }
  aborted = true;
  return true;
}

}  // namespace zuza
