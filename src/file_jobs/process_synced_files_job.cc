#include "file_jobs/process_synced_files_job.h"

#include <utility>

#include "base/strfmt.h"
#include "database/synced_files_db.h"
#include "file_jobs/files_controller_access.h"
#include "files/path_vector.h"

namespace zuza {

ProcessSyncedFilesJob::ProcessSyncedFilesJob(std::vector<VavoFileInfo> files, FilesControllerAccess&,
                                             bool final_batch)
    : files_(std::move(files)), final_batch_(final_batch) {
  // The job's own address makes the path unique among the jobs alive.
  SetLockPath(PathVector::FromTokens({kLockPrefix, FormatString("%p", static_cast<const void*>(this))}, '/'));
}

JobState ProcessSyncedFilesJob::Setup(FilesControllerAccess*) {
  return JobState::kPerform;
}

bool ProcessSyncedFilesJob::Perform(FilesControllerAccess* controller) {
  const std::shared_ptr<SyncedFilesDB>& db = controller->GetSyncedFilesDb();
  if (!db) return true;
  std::vector<SyncedFileRecord> records;
  records.reserve(files_.size());
  for (const VavoFileInfo& file : files_) records.push_back(controller->MakeSyncedFileRecord(file));
  db->AddBatch(std::move(records));
  return true;
}

void ProcessSyncedFilesJob::Complete(FilesControllerAccess* controller) {
  if (final_batch_) controller->SaveFiles(true, true);
}

}  // namespace zuza
