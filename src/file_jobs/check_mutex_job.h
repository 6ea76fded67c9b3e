#pragma once
// CheckMutexJob: the periodic check of the folder's ID file, run on the
// folder's disk worker while no other job of the folder runs (it holds the
// folder root). A failed check turns the folder's file-system notifications
// off and arms its task again ("check failed"); a passed one turns them back
// on.

#include "file_jobs/base_entry_job.h"
#include "file_jobs/scheduled_job.h"

namespace zuza {

class VavoMutexFile;

class CheckMutexJob final : public BaseEntryJob, public ScheduledJob::Worker {
 public:
  // The controller owns the mutex file and outlives the job.
  explicit CheckMutexJob(VavoMutexFile* mutex_file) : mutex_file_(mutex_file) {}

  const char* GetTypeName() const override { return "CheckMutexJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  VavoMutexFile* mutex_file_;
};

}  // namespace zuza
