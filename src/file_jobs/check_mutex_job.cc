#include "file_jobs/check_mutex_job.h"

#include "base/log.h"
#include "core/scheduled_task.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/vavo_mutex_file.h"

namespace zuza {

JobState CheckMutexJob::Setup(FilesControllerAccess*) {
  return JobState::kPerformDisk;
}

bool CheckMutexJob::Perform(FilesControllerAccess*) {
  if (!mutex_file_->Check(true)) {
    LogLine("CHECK_MUTEX_JOB: check failed with error : %d", static_cast<int32_t>(mutex_file_->GetState()));
  }
  return true;
}

void CheckMutexJob::Complete(FilesControllerAccess* controller) {
  if (mutex_file_->GetState() == VAVO_ERROR::SE_NO_ERROR) {
    controller->StartNotifications();
    return;
  }
  controller->StopNotifications();
  // Checked again one interval after the task's last run.
  if (ScheduledJob* owner = GetScheduledJob()) owner->task()->Schedule("check failed");
}

}  // namespace zuza
