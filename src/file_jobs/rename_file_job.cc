#include "file_jobs/rename_file_job.h"

#include <utility>

#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/vavo_file_info.h"
#include "file_jobs/rename_file_job_callback.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"

namespace zuza {

RenameFileJob::RenameFileJob(uint64_t folder_id, std::string source_path, std::string destination_path,
                             RenameFileJobCallback* callback)
    : folder_id_(folder_id),
      source_path_(std::move(source_path)),
      destination_path_(std::move(destination_path)),
      callback_(callback) {}

bool RenameFileJob::IsAllowed(FilesControllerAccess& controller) {
  VavoFileEntry* source = controller.FindEntry(controller.GetRelativePath(source_path_));
  if (!source) return false;
  source_entry_.Reset(source);
  if (!controller.GetFolderKey()->CanWrite()) return false;
  // Only a deleted entry (or one hanging under a non-folder) may be
  // replaced in the tree.
  const VavoFileEntry* destination = controller.FindEntry(controller.GetRelativePath(destination_path_));
  if (destination && destination->GetLiveState(true) != EntryState::kDeleted) return false;
  // A wanted file that is not here yet cannot be moved on disk.
  return !(source->IsSelectedForDownload() && !source->IsPresentLocally(true));
}

JobState RenameFileJob::Setup(FilesControllerAccess* controller) {
  if (!IsAllowed(*controller)) {
    ReportFailure();
    return JobState::kSkip;
  }
  return JobState::kPerformDisk;
}

bool RenameFileJob::Perform(FilesControllerAccess* controller) {
  const VavoFileInfo source = controller->GetFileInfo(source_path_, 0);
  const VavoFileInfo destination = controller->GetFileInfo(destination_path_, 0);
  if (destination.Exists()) {
    done_ = false;
  } else if (source.Exists()) {
    done_ = RenameNoReplace(source_path_.c_str(), destination_path_.c_str());
  } else {
    done_ = true;
  }
  return true;
}

void RenameFileJob::Complete(FilesControllerAccess* controller) {
  if (!done_) {
    ReportFailure();
    return;
  }
  VavoFileEntry* old_entry = source_entry_.Resolve();
  VavoFileEntry* new_entry = controller->RenameEntry(controller->GetRelativePath(source_path_),
                                                     controller->GetRelativePath(destination_path_), ScanOptions());
  if (callback_) callback_->OnRenamed(folder_id_, old_entry, new_entry);
}

void RenameFileJob::ReportFailure() {
  if (callback_) callback_->OnRenameFailed(folder_id_, source_path_);
}

}  // namespace zuza
