#include "file_jobs/verify_files_removed_job.h"

#include "file_jobs/files_controller_access.h"
#include "file_jobs/vavo_mutex_file.h"

namespace zuza {

VerifyFilesRemovedJob::VerifyFilesRemovedJob(FilesControllerAccess& controller, VavoFileEntry* folder,
                                             std::set<std::string>&& found, VavoMutexFile* mutex_file)
    : IndexingJob(controller), folder_entry_(folder), found_(std::move(found)), mutex_file_(mutex_file) {
  found.clear();
}

JobState VerifyFilesRemovedJob::Setup(FilesControllerAccess*) {
  return JobState::kPerformDisk;
}

bool VerifyFilesRemovedJob::Perform(FilesControllerAccess*) {
  mutex_file_->TestDrive();
  if (mutex_file_->GetState() == VAVO_ERROR::SE_NO_ERROR) mutex_file_->Check(false);
  return true;
}

void VerifyFilesRemovedJob::Complete(FilesControllerAccess* controller) {
  if (mutex_file_->GetState() != VAVO_ERROR::SE_NO_ERROR) return;
  VavoFileEntry* folder = nullptr;
  if (!folder_entry_.IsNull()) {
    folder = folder_entry_.Resolve();
    // The folder went meanwhile: its own removal covers what was below it.
    if (!folder) return;
  }
  controller->ReconcileScannedFolder(folder, found_, true);
}

}  // namespace zuza
